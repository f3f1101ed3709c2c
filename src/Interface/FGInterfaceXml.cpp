// The interface's XML description: where it lies on the interface port, its
// download and node map, and the XML document of the event lookups.
#include <tinyxml2.h>

#include <cstring>
#include <new>

#include "CFGInterface.h"
#include "FGInterfaceLog.h"
#include "QzGenTLError.h"
#include "QzTransportLayer.h"

namespace {
// Room for 127 characters and the terminator; GetXmlStoreInfo refuses a URL that leaves no NUL
// within these bytes.
constexpr size_t kUrlSize = 128;
}

// Asks the port for its URL count, then for the text of URL 0, and lets ParseXmlURL fill the
// record from that text. Only the first URL is looked at, however many the port reports. Errors of
// the producer come back converted by ConvertGenTLError.
uint32_t CFGInterface::GetXmlStoreInfo(XML_STORE_INFO* pstXmlInfo) {
    static const char* const kMethod = "CFGInterface::GetXmlStoreInfo";
    if (m_hInterface == nullptr) {
        IF_LOG(LOG_LEVEL_ERROR, kMethod, "Interface handle is NULL, please open interface first");
        return QZ_FG_ERR_NOT_INITIALIZED;
    }
    if (pstXmlInfo == nullptr) {
        IF_LOG(LOG_LEVEL_ERROR, kMethod, "pstXmlInfo is NULL");
        return QZ_FG_ERR_INVALID_PARAMETER;
    }
    const GENTL_FUNC_TABLE& fn = m_stCtiInfo.stFunc;
    uint32_t nNumUrls = 0;
    int32_t g = fn.QZ_GCGetNumPortURLs(m_hInterface, &nNumUrls);
    if (g != 0) {
        const uint32_t nRet = ConvertGenTLError(g);
        IF_LOG(LOG_LEVEL_ERROR, kMethod, "Get port url num failed, nRet[0x%x]", nRet);
        return nRet;
    }
    // Without URLs there is no entry 0 to ask for, so a successful call that reports zero counts
    // as a failure too.
    if (nNumUrls == 0) {
        IF_LOG(LOG_LEVEL_ERROR, kMethod, "Port url num error, nNumURLs[%d]", 0);
        return QZ_FG_ERR_NOT_INITIALIZED;
    }
    // The zero fill matters: when a producer writes a short text without its NUL, the byte after
    // it is already 0 and the string still ends.
    char chUrl[kUrlSize] = {};
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    // Capacity of the buffer on the way in, size reported by the producer on the way out.
    size_t nSize = sizeof(chUrl);
    g = fn.QZ_GCGetPortURLInfo(m_hInterface, 0, URL_INFO_URL, &type, chUrl, &nSize);
    if (g != 0) {
        const uint32_t nRet = ConvertGenTLError(g);
        IF_LOG(LOG_LEVEL_ERROR, kMethod, "Get port url failed, nRet[0x%x]", nRet);
        return nRet;
    }
    // A URL that fills the whole buffer without a terminator is cut off, not a URL.
    if (nSize == 0 || std::memchr(chUrl, '\0', sizeof(chUrl)) == nullptr) {
        IF_LOG(LOG_LEVEL_ERROR, kMethod, "Port url error, nURLAddrSize[%d]", static_cast<int32_t>(nSize));
        return QZ_FG_ERR_NOT_AVAILABLE;
    }
    // A non-zero nLength marks a record that was filled earlier; it is left as it is and the call
    // succeeds. To have the URL parsed again, the caller sets nLength to 0 first.
    if (pstXmlInfo->nLength == 0) return ParseXmlURL(chUrl, pstXmlInfo);
    return QZ_FG_OK;
}

// Builds the node map in a fixed order: port object, parser, location, download, load. Objects and
// the location left by an earlier call are reused, but the download and the load run again on each
// call that gets that far. A failed attach leaves no port object, parser or downloaded data
// behind.
uint32_t CFGInterface::AttachXmlParse() {
    static const char* const kMethod = "CFGInterface::AttachXmlParse";
    // Undoes the whole attach and hands the given code back. The buffer and nLength are dropped
    // together because one was sized by the other; when no buffer exists yet, a location already
    // found is kept for the next attempt. The parser is deleted before the transport layer it was
    // loaded with.
    auto fail = [&](uint32_t nRet) {
        if (m_pXmlData != nullptr) {
            delete[] m_pXmlData;
            m_pXmlData = nullptr;
            // The next attach locates the description again.
            m_stXmlInfo.nLength = 0;
        }
        delete m_pcXmlParse;
        m_pcXmlParse = nullptr;
        delete m_pcTransportLayer;
        m_pcTransportLayer = nullptr;
        return nRet;
    };
    if (m_pcTransportLayer == nullptr) {
        m_pcTransportLayer = new (std::nothrow) CTransportLayer();
        if (m_pcTransportLayer == nullptr) {
            IF_LOG(LOG_LEVEL_ERROR, kMethod, "new TransportLayer failed, nRet[0x%x]", QZ_FG_ERR_RESOURCE_EXHAUSTED);
            return fail(QZ_FG_ERR_RESOURCE_EXHAUSTED);
        }
    }
    if (m_pcXmlParse == nullptr) {
        m_pcXmlParse = new (std::nothrow) CQzXmlParse(m_chInterfaceID, "");
        if (m_pcXmlParse == nullptr) {
            IF_LOG(LOG_LEVEL_ERROR, kMethod, "new XmlParse failed, nRet[0x%x]", QZ_FG_ERR_RESOURCE_EXHAUSTED);
            return fail(QZ_FG_ERR_RESOURCE_EXHAUSTED);
        }
    }
    if (m_stXmlInfo.nLength == 0) {
        const uint32_t nRet = GetXmlStoreInfo(&m_stXmlInfo);
        if (nRet != QZ_FG_OK) {
            IF_LOG(LOG_LEVEL_ERROR, kMethod, "GetXmlStoreInfo failed, nRet[0x%x]", nRet);
            return fail(nRet);
        }
    }
    // A kept buffer needs no size check: nLength is looked up anew only when it is 0, and fail
    // clears both together.
    if (m_pXmlData == nullptr) {
        m_pXmlData = new (std::nothrow) uint8_t[m_stXmlInfo.nLength];
        if (m_pXmlData == nullptr) {
            IF_LOG(LOG_LEVEL_ERROR, kMethod, "Malloc xml buffer failed, nRet[0x%x]", QZ_FG_ERR_RESOURCE_EXHAUSTED);
            return fail(QZ_FG_ERR_RESOURCE_EXHAUSTED);
        }
    }
    // One read of the whole description; the size the producer writes back is
    // not used, the description is nLength bytes.
    size_t nSize = m_stXmlInfo.nLength;
    const int32_t g = m_stCtiInfo.stFunc.QZ_GCReadPort(m_hInterface, m_stXmlInfo.nAddress, m_pXmlData, &nSize);
    if (g != 0) {
        const uint32_t nRet = ConvertGenTLError(g);
        IF_LOG(LOG_LEVEL_ERROR, kMethod, "Download xml failed, nRet[%#x]", nRet);
        return fail(nRet);
    }
    // The port object must have its function table and handle before the load below, which
    // receives it together with the data.
    m_pcTransportLayer->SetCtiInfo(m_stCtiInfo);
    m_pcTransportLayer->SetPortHandle(m_hInterface);
    uint32_t nRet = QZ_FG_OK;
    if (m_stXmlInfo.nExtension == XML_EXTENSION_ZIP) {
        nRet = m_pcXmlParse->XML_LoadFromZip(m_pcTransportLayer, m_pXmlData, m_stXmlInfo.nLength);
    } else if (m_stXmlInfo.nExtension == XML_EXTENSION_XML) {
        // All of it, trailing NULs included.
        nRet = m_pcXmlParse->XML_LoadFromData(m_pcTransportLayer, reinterpret_cast<const char*>(m_pXmlData),
                                              m_stXmlInfo.nLength);
    } else {
        // An unknown extension is refused only after the download, so the fail below also discards
        // the data and the location.
        IF_LOG(LOG_LEVEL_ERROR, kMethod, "extension:[%d] not support", static_cast<int32_t>(m_stXmlInfo.nExtension));
        nRet = QZ_FG_ERR_NOT_IMPLEMENTED;
    }
    if (nRet != QZ_FG_OK) return fail(nRet);
    return QZ_FG_OK;
}

// Parses the description into a tinyxml2 document and finds its root element, keeping both for
// later calls. It works on the bytes AttachXmlParse downloaded, so calling it before a successful
// attach gives QZ_FG_ERR_INVALID_PARAMETER. A failed parse deletes the document, so the next call
// starts over.
uint32_t CFGInterface::XmlParseInit() {
    static const char* const kMethod = "CFGInterface::XmlParseInit";
    if (m_pXmlDoc == nullptr) {
        // The arguments turn on entity processing and keep white space in text as it is written.
        m_pXmlDoc = new (std::nothrow) tinyxml2::XMLDocument(true, tinyxml2::PRESERVE_WHITESPACE);
        if (m_pXmlDoc == nullptr) {
            IF_LOG(LOG_LEVEL_ERROR, kMethod, "new Xml document failed, nRet[0x%x]", QZ_FG_ERR_RESOURCE_EXHAUSTED);
            return QZ_FG_ERR_RESOURCE_EXHAUSTED;
        }
        uint32_t nRet = QZ_FG_OK;
        // Set when the allocation failure below has written its own line, so that one failure is
        // not logged twice.
        bool bLogged = false;
        if (m_pXmlData == nullptr || m_stXmlInfo.nLength == 0) {
            nRet = QZ_FG_ERR_INVALID_PARAMETER;
        } else if (m_stXmlInfo.nExtension == XML_EXTENSION_XML) {
            // The error number of tinyxml2 is passed on unconverted. Comparing it with QZ_FG_OK
            // below works because XML_SUCCESS is 0.
            nRet = static_cast<uint32_t>(
                m_pXmlDoc->Parse(reinterpret_cast<const char*>(m_pXmlData), m_stXmlInfo.nLength));
        } else {
            // Zipped data goes through GetXMLFile, which is asked at most twice. The first call
            // uses the text buffer as it stands, possibly null with size 0; if it answers "too
            // small" with a length of, say, 5000, a buffer of 5000 bytes is allocated and the call
            // repeated.
            nRet = GetXMLFile(reinterpret_cast<uint8_t*>(m_pXmlText), m_nXmlTextSize, &m_nXmlTextLen);
            if (nRet == QZ_FG_ERR_BUFFER_TOO_SMALL && m_nXmlTextLen != 0) {
                const uint32_t nNeeded = m_nXmlTextLen;
                delete[] m_pXmlText;
                // Cleared before the allocation, so that a failed new leaves a null buffer with
                // size 0 and not the size of the freed one.
                m_nXmlTextSize = 0;
                m_nXmlTextLen = 0;
                m_pXmlText = new (std::nothrow) char[nNeeded];
                if (m_pXmlText == nullptr) {
                    IF_LOG(LOG_LEVEL_ERROR, kMethod, "Malloc xml buffer failed, nXmlLen[%d], nRet[0x%x]",
                           static_cast<int32_t>(nNeeded), QZ_FG_ERR_RESOURCE_EXHAUSTED);
                    nRet = QZ_FG_ERR_RESOURCE_EXHAUSTED;
                    bLogged = true;
                } else {
                    m_nXmlTextSize = nNeeded;
                    nRet = GetXMLFile(reinterpret_cast<uint8_t*>(m_pXmlText), m_nXmlTextSize, &m_nXmlTextLen);
                }
            }
            if (nRet == QZ_FG_OK) nRet = static_cast<uint32_t>(m_pXmlDoc->Parse(m_pXmlText, m_nXmlTextLen));
        }
        if (nRet != QZ_FG_OK) {
            if (!bLogged) IF_LOG(LOG_LEVEL_ERROR, kMethod, "Xml Parse failed, nRet[0x%x]", nRet);
            delete m_pXmlDoc;
            m_pXmlDoc = nullptr;
            return nRet;
        }
    }
    // The root belongs to the document and is only borrowed here. When no element is found the
    // document stays, and the next call skips the parse and searches again.
    if (m_pXmlRoot == nullptr) {
        m_pXmlRoot = m_pXmlDoc->FirstChildElement();
        if (m_pXmlRoot == nullptr) {
            IF_LOG(LOG_LEVEL_ERROR, kMethod, "Xml Not find root element, nRet[0x%x]", QZ_FG_ERR_INVALID_PARAMETER);
            return QZ_FG_ERR_INVALID_PARAMETER;
        }
    }
    return QZ_FG_OK;
}

// Releases the download, the unpacked text, the node map with its port, and the document. Each
// pointer is cleared, so a second call does nothing and a later attach builds new objects.
// m_stXmlInfo is not touched, so that attach reuses the known location.
void CFGInterface::FreeXmlObjects() {
    delete[] m_pXmlData;
    m_pXmlData = nullptr;
    delete[] m_pXmlText;
    m_pXmlText = nullptr;
    m_nXmlTextSize = 0;
    m_nXmlTextLen = 0;
    // The node map goes before the port it reads through.
    delete m_pcXmlParse;
    m_pcXmlParse = nullptr;
    delete m_pcTransportLayer;
    m_pcTransportLayer = nullptr;
    delete m_pXmlDoc;
    m_pXmlDoc = nullptr;
    // Pointed into the document deleted above, so it is cleared and not deleted.
    m_pXmlRoot = nullptr;
}
