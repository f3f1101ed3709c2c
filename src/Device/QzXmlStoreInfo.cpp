#include "QzXmlStoreInfo.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "QZFGControl.h"
#include "QzLog.h"

namespace {

constexpr size_t kPrefixLength = 6;     // "Local:"
constexpr size_t kExtensionLength = 4;  // ".xml", ".zip"
constexpr size_t kAddressTextMax = 32;  // widths of the converted texts; longer ones are cut
constexpr size_t kLengthTextMax = 15;

#define URL_LOG(...) \
    WriteLog(LOG_LEVEL_ERROR, __FILE__, __LINE__, "CFGDevice::ParseXmlURL", "", "", __VA_ARGS__)

// [pBegin, pEnd) copied into a terminated text of at most nMax characters.
void CopyText(char* pDst, size_t nMax, const char* pBegin, const char* pEnd) {
    size_t n = pEnd > pBegin ? static_cast<size_t>(pEnd - pBegin) : 0;
    if (n > nMax) n = nMax;
    std::memcpy(pDst, pBegin, n);
    pDst[n] = '\0';
}

// The C library's unsigned conversion with base 16 into 32 bits, as a 32-bit unsigned long
// gives it: blanks skipped, an optional sign and "0x", a value beyond 32 bits saturates
// (a 64-bit unsigned long would not), a negative one wraps.
uint32_t HexToU32(const char* pText) {
    const char* p = pText;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    bool bNegative = false;
    if (*p == '+' || *p == '-') {
        bNegative = *p == '-';
        ++p;
    }
    if (*p == '+' || *p == '-' || std::isspace(static_cast<unsigned char>(*p))) return 0;
    errno = 0;
    const unsigned long long nValue = std::strtoull(p, nullptr, 16);
    if (errno == ERANGE || nValue > 0xFFFFFFFFull) return 0xFFFFFFFFu;
    const uint32_t n = static_cast<uint32_t>(nValue);
    return bNegative ? 0u - n : n;
}

}  // namespace

uint32_t ParseXmlURL(const char* pcXmlURL, XML_STORE_INFO* pstXmlInfo) {
    if (pcXmlURL == nullptr || pstXmlInfo == nullptr) return QZ_FG_ERR_INVALID_PARAMETER;

    const char* pPrefix = std::strstr(pcXmlURL, "Local:");
    if (pPrefix == nullptr) pPrefix = std::strstr(pcXmlURL, "local:");
    if (pPrefix == nullptr) {
        URL_LOG("Cannot find 'local:' flag, pcXmlURL[%s]", pcXmlURL);
        return QZ_FG_ERR_RESOURCE_EXHAUSTED;
    }

    uint32_t nExtension = XML_EXTENSION_ZIP;
    const char* pExt = std::strstr(pcXmlURL, ".zip");
    if (pExt == nullptr) {
        nExtension = XML_EXTENSION_XML;
        pExt = std::strstr(pcXmlURL, ".xml");
    }
    // The file name runs from the prefix to the extension: an extension in front of the
    // prefix names no file.
    const char* pName = pPrefix + kPrefixLength;
    if (pExt == nullptr || pExt < pName) {
        URL_LOG("Unknow extention, pcXmlURL[%s]", pcXmlURL);
        return QZ_FG_ERR_NOT_IMPLEMENTED;
    }
    const char* pNameEnd = pExt + kExtensionLength;

    char chAddress[kAddressTextMax + 1] = {};
    char chLength[kLengthTextMax + 1] = {};
    const char* pFirstSemi = std::strchr(pNameEnd, ';');
    if (pFirstSemi != nullptr) {
        const char* pAddrBegin = pFirstSemi + 1;
        const char* pSecondSemi = std::strchr(pAddrBegin, ';');
        const char* pAddrEnd = pSecondSemi != nullptr ? pSecondSemi : pAddrBegin + std::strlen(pAddrBegin);
        CopyText(chAddress, kAddressTextMax, pAddrBegin, pAddrEnd);
        if (pSecondSemi != nullptr) {
            const char* pLastSemi = std::strrchr(pSecondSemi, ';');
            const char* pLenBegin = pLastSemi + 1;
            const char* pQuestion = std::strrchr(pSecondSemi, '?');
            // A '?' in front of the last ';' ends nothing behind it.
            const char* pLenEnd = (pQuestion != nullptr && pQuestion >= pLenBegin)
                                      ? pQuestion
                                      : pLenBegin + std::strlen(pLenBegin);
            CopyText(chLength, kLengthTextMax, pLenBegin, pLenEnd);
        }
    }

    pstXmlInfo->nLocation = 0;
    CopyText(pstXmlInfo->chFileName, sizeof pstXmlInfo->chFileName - 1, pName, pNameEnd);
    pstXmlInfo->nExtension = nExtension;
    pstXmlInfo->nAddress = static_cast<uint32_t>(std::strtoull(chAddress, nullptr, 16));
    pstXmlInfo->nLength = HexToU32(chLength);
    return QZ_FG_OK;
}
