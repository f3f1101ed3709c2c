// The plain text of a zipped XML description: the archive's first entry, unpacked by the
// library itself where it needs the text (the node map unpacks on its own).
#include <cinttypes>
#include <cstring>
#include <new>

#include "QzLog.h"
#include "QzXmlParse.h"
#include "QzZipReader.h"

uint32_t StripBomAndXmlDecl(uint8_t* pBuffer, uint32_t nLength) {
    if (pBuffer == nullptr || nLength < 4) return 0;
    // Only a UTF-8 mark followed by a declaration is removed. A mark alone, or one before
    // another processing instruction or a comment, stays: cutting up to some later "?>"
    // would destroy the document. UTF-16 and UTF-32 texts keep their mark and declaration.
    static const uint8_t kUtf8Bom[3] = {0xEF, 0xBB, 0xBF};
    static const char kDecl[] = "<?xml";
    const uint32_t nDeclStart = sizeof kUtf8Bom;
    const uint32_t nDeclName = nDeclStart + sizeof kDecl - 1;
    if (nLength <= nDeclName) return 0;
    if (std::memcmp(pBuffer, kUtf8Bom, sizeof kUtf8Bom) != 0) return 0;
    if (std::memcmp(pBuffer + nDeclStart, kDecl, sizeof kDecl - 1) != 0) return 0;
    const uint8_t c = pBuffer[nDeclName];
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return 0;  // "<?xml-stylesheet" is no declaration

    uint32_t e = 0;
    for (uint32_t i = nDeclName + 1; i + 1 < nLength; ++i) {
        if (pBuffer[i] == '?' && pBuffer[i + 1] == '>') {
            e = i + 2;
            break;
        }
    }
    if (e == 0) return 0;
    // One character after the declaration (a line feed, say) goes with it.
    if (e < nLength && pBuffer[e] != '<') ++e;
    std::memmove(pBuffer, pBuffer + e, nLength - e);
    std::memset(pBuffer + (nLength - e), 0, e);
    return e;
}

#define XZ_LOG(...)                                                                                      \
    WriteLog(LOG_LEVEL_ERROR, __FILE__, __LINE__, "CQzXmlParse::GetXmlDataFromZipData", m_chInterfaceID, \
             m_chDevID, __VA_ARGS__)

uint32_t CQzXmlParse::GetXmlDataFromZipData(const void* pZipDataIn, uint32_t nZipLength, void* pXmlDataOut,
                                            uint32_t nOutLen, uint32_t* pnXmlDataLen) {
    if (pZipDataIn == nullptr || (pXmlDataOut == nullptr && nOutLen != 0) || pnXmlDataLen == nullptr) {
        XZ_LOG("Invalid param, pZipDataIn[%p], pXmlDataOut[%p], nOutLen[%u], pnXmlDataLen[%p]", pZipDataIn,
               pXmlDataOut, nOutLen, static_cast<void*>(pnXmlDataLen));
        return QZ_FG_ERR_INVALID_PARAMETER;
    }

    QzZip::ZipHandle* pHandle = nullptr;
    try {
        pHandle = QzZip::OpenZip(pZipDataIn, nZipLength);
    } catch (const std::bad_alloc&) {
        pHandle = nullptr;
    }
    if (pHandle == nullptr) {
        XZ_LOG("OpenZip failed, nRet[0x%x]", QZ_FG_ERR_ZIP_DATA);
        return QZ_FG_ERR_ZIP_DATA;
    }
    QzZip::ZipReader* pReader = QzZip::ZipHandleReader(pHandle);

    QzZip::ZipEntryInfo stInfo;
    uint64_t nSize = 0;
    if (QzZip::GetZipEntryInfo(pReader, 0, &stInfo) == QzZip::ZIP_RESULT_OK) nSize = stInfo.uncompressedSize;
    if (nSize == 0) {
        XZ_LOG("Check Device's xml file, zip's item length is 0");
        QzZip::CloseZip(pHandle);
        return QZ_FG_ERR_ZIP_DATA;
    }
    // The size comes from the module: a claim beyond what any description needs is refused
    // before the caller allocates for it.
    if (nSize > QZ_MAX_UNZIPPED_XML_BYTES) {
        XZ_LOG("Check Device's xml file, zip's item length[%" PRIu64 "] exceeds [%u]", nSize,
               QZ_MAX_UNZIPPED_XML_BYTES);
        QzZip::CloseZip(pHandle);
        return QZ_FG_ERR_ZIP_DATA;
    }
    const uint32_t nUnpacked = static_cast<uint32_t>(nSize);
    *pnXmlDataLen = nUnpacked;
    if (pXmlDataOut == nullptr || nOutLen < nUnpacked) {
        QzZip::CloseZip(pHandle);
        return QZ_FG_ERR_BUFFER_TOO_SMALL;
    }

    // The whole entry, and exactly its size, or the text is not handed on.
    uint64_t nRead = 0;
    const uint32_t nZipRet = QzZip::UnzipEntryToBuffer(pReader, pXmlDataOut, nUnpacked, &nRead);
    QzZip::CloseZip(pHandle);
    if (nZipRet != QzZip::ZIP_RESULT_OK || nRead != nUnpacked) {
        XZ_LOG("Unzip xml data failed, zipRet[0x%x], nRead[%" PRIu64 "], nLength[%u], nRet[0x%x]", nZipRet,
               nRead, nUnpacked, QZ_FG_ERR_ZIP_DATA);
        return QZ_FG_ERR_ZIP_DATA;
    }

    const uint32_t nRemoved = StripBomAndXmlDecl(static_cast<uint8_t*>(pXmlDataOut), nUnpacked);
    if (nRemoved != 0) *pnXmlDataLen = nUnpacked - nRemoved;
    return QZ_FG_OK;
}
