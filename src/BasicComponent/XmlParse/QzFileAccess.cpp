// Device file access of CQzXmlParse: files of a module copied to and from local
// files through the node map's file-access features, in chunks of 2112 bytes.
#include <GenApi/Filestream.h>
#include <GenApi/GenApi.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ios>
#include <stdexcept>

#include "QzLog.h"
#include "QzOsFile.h"
#include "QzThrownCode.h"
#include "QzXmlParse.h"

using namespace GenApi;

namespace {

// Both directions use this chunk size. The sizes given to MoveChunks are capped by the two limits
// below, so adding a chunk to an offset cannot wrap in 64 bits.
constexpr uint64_t kChunkBytes = 2112;
// Larger device files are refused rather than held in memory whole.
constexpr int64_t kMaxDeviceFileBytes = 256LL * 1024 * 1024;
// Equal to 2147483647, so an accepted length still fits the int cast used when logging a failed
// allocation.
constexpr int64_t kMaxLocalFileBytes = 0x7FFFFFFF;

// S / 2112 whole chunks, then one last transfer of S mod 2112 bytes (also when
// that is 0). pnDone is advanced after every whole chunk.
template <class Step>
void MoveChunks(uint64_t nSize, uint64_t* pnDone, Step&& step) {
    // For 5000 bytes, step gets 2112 bytes at offset 0, 2112 at 2112, then 776 at 4224, because
    // 4224 + 2112 exceeds 5000. For 4224 bytes, two whole chunks are followed by a transfer of 0
    // bytes at 4224.
    uint64_t nOffset = 0;
    for (; nOffset + kChunkBytes <= nSize; nOffset += kChunkBytes) {
        step(nOffset, kChunkBytes);
        *pnDone = nOffset + kChunkBytes;
    }
    // This last part is not added to pnDone, so after 5000 bytes the count stands at 4224 until
    // the calling method has succeeded and sets the full size itself. If step throws, pnDone keeps
    // the whole chunks already moved.
    step(nOffset, nSize - nOffset);
}

// A transfer that moved fewer bytes than asked: the device ran out of data,
// or refused the operation.
[[noreturn]] void ThrowShort() { QzThrowCode(QZ_FG_ERR_IO); }

}  // namespace

// Usable only inside CQzXmlParse methods, since it reads their ID members. Being a macro, it logs
// the line of the failing call instead of that of a shared helper.
#define FA_LOG(method, ...) \
    WriteLog(LOG_LEVEL_ERROR, __FILE__, __LINE__, (method), m_chInterfaceID, m_chDevID, __VA_ARGS__)

// All three pointers must be valid. The total stays 0 until the running transfer has learned its
// size.
void CQzXmlParse::GetFileAccessProgress(uint64_t* pnDone, uint64_t* pnTotal, uint32_t* pnResult) const {
    *pnDone = m_nFileAccessDone;
    *pnTotal = m_nFileAccessTotal;
    *pnResult = m_nFileAccessResult;
}

// Does nothing without a node map. Each call that took the lock needs one UnlockNodeMap call, with
// the same node map still in place in between.
void CQzXmlParse::LockNodeMap() {
    if (m_pNodeMapRef != nullptr && m_pNodeMapRef->_Ptr != nullptr) m_pNodeMapRef->_Ptr->GetLock().Lock();
}

void CQzXmlParse::UnlockNodeMap() {
    if (m_pNodeMapRef != nullptr && m_pNodeMapRef->_Ptr != nullptr) m_pNodeMapRef->_Ptr->GetLock().Unlock();
}

// Shared first step of both transfers. It clears the previous progress before testing the names,
// so a rejected call does not show the counts of an earlier one.
uint32_t CQzXmlParse::CheckFileNames(const char* pMethod, const char* pUserFileName, const char* pDevFileName) {
    m_nFileAccessDone = 0;
    m_nFileAccessTotal = 0;
    m_nFileAccessResult = 0;
    if (pUserFileName == nullptr || pDevFileName == nullptr) {
        FA_LOG(pMethod, "Param is NULL, pUserFileName[%p], pDevFileName[%p]", static_cast<const void*>(pUserFileName),
               static_cast<const void*>(pDevFileName));
        return m_nFileAccessResult = QZ_FG_ERR_INVALID_PARAMETER;
    }
    // Reading the first characters relies on the null test above having returned already.
    if (pUserFileName[0] == '\0' || pDevFileName[0] == '\0') {
        FA_LOG(pMethod, "Param error, pUserFileName[%s], pDevFileName[%s]", pUserFileName, pDevFileName);
        return m_nFileAccessResult = QZ_FG_ERR_INVALID_PARAMETER;
    }
    return QZ_FG_OK;
}

uint32_t CQzXmlParse::FileAccessRead(const char* pUserFileName, const char* pDevFileName) {
    static const char* const kMethod = "CQzXmlParse::FileAccessRead";
    uint32_t nRet = CheckFileNames(kMethod, pUserFileName, pDevFileName);
    if (nRet != QZ_FG_OK) return nRet;
    // Must be asked before fopen, because "wb+" creates the file. The answer decides whether a
    // failed read may delete it.
    const bool bExisted = OsFileExists(pUserFileName);
    FILE* pFile = std::fopen(pUserFileName, "wb+");
    if (pFile == nullptr) {
        FA_LOG(kMethod, "open file failed, pUserFileName[%s]", pUserFileName);
        return m_nFileAccessResult = QZ_FG_ERR_RESOURCE_EXHAUSTED;
    }
    FileProtocolAdapter adapter;
    // Set only once openFile has succeeded, so the cleanup below never closes a device file that
    // was not opened.
    bool bDevOpened = false;
    uint8_t* pBuffer = nullptr;
    uint64_t nSize = 0;
    try {
        INodeMap* pMap = m_pNodeMapRef != nullptr ? m_pNodeMapRef->_Ptr : nullptr;
        // Codes thrown inside this block land in the handlers below, so these failures share the
        // cleanup at the end of the method.
        if (pMap == nullptr) QzThrowCode(QZ_FG_ERR_NOT_INITIALIZED);
        if (!adapter.attach(pMap)) QzThrowCode(QZ_FG_ERR_GC_GENERIC);
        // This exit skips the common cleanup and therefore closes and removes the local file
        // itself. No buffer exists yet and the device file is not open.
        if (!adapter.openFile(pDevFileName, std::ios_base::in)) {
            std::fclose(pFile);
            if (!bExisted) OsRemoveFile(pUserFileName);
            FA_LOG(kMethod, "Open file failed, pDevFileName[%s]", pDevFileName);
            return m_nFileAccessResult = QZ_FG_ERR_INVALID_PARAMETER;
        }
        bDevOpened = true;
        (void)adapter.getBufSize(pDevFileName, std::ios_base::in);
        // Read after openFile, which selects the file that FileSize describes. A missing node
        // gives a null pointer here, just as a node of another type does.
        IInteger* pFileSize = dynamic_cast<IInteger*>(pMap->GetNode("FileSize"));
        if (pFileSize == nullptr) throw std::runtime_error("no FileSize");
        const int64_t nDevSize = pFileSize->GetValue(false, false);
        // Tested while still signed: -1 cast to uint64_t would become an enormous size. Exactly
        // 256 MiB is still accepted.
        if (nDevSize < 0 || nDevSize > kMaxDeviceFileBytes) {
            FA_LOG(kMethod, "FileSize[%" PRId64 "] out of range", nDevSize);
            QzThrowCode(QZ_FG_ERR_INVALID_VALUE);
        }
        nSize = static_cast<uint64_t>(nDevSize);
        m_nFileAccessTotal = nSize;
        // An empty file still gets one byte, because calloc with size 0 may return null and would
        // then look like an exhausted memory.
        pBuffer = static_cast<uint8_t*>(std::calloc(nSize != 0 ? nSize : 1, 1));
        if (pBuffer == nullptr) {
            FA_LOG(kMethod, "Malloc file buffer failed, nFileLen[%d]", static_cast<int>(nSize));
            nRet = QZ_FG_ERR_RESOURCE_EXHAUSTED;
        } else {
            // The whole device file is collected in memory first, so nothing is written locally
            // unless every chunk arrived in full.
            MoveChunks(nSize, &m_nFileAccessDone, [&](uint64_t nOffset, uint64_t nLength) {
                const std::streamsize n = adapter.read(reinterpret_cast<char*>(pBuffer + nOffset),
                                                       static_cast<int64_t>(nOffset),
                                                       static_cast<std::streamsize>(nLength), pDevFileName);
                if (n != static_cast<std::streamsize>(nLength)) ThrowShort();
            });
            // For an empty file fwrite returns 0, which equals nSize and counts as success.
            if (std::fwrite(pBuffer, 1, nSize, pFile) != nSize) {
                FA_LOG(kMethod, "write file failed, pUserFileName[%s]", pUserFileName);
                nRet = QZ_FG_ERR_IO;
            } else {
                nRet = QZ_FG_OK;
            }
        }
    } catch (const QZ_THROWN_CODE c) {
        // A code thrown during the transfer is returned unchanged. Exceptions of other types, such
        // as the missing FileSize one, become the generic code in the next handler.
        FA_LOG(kMethod, "FileAccess read failed, ErrCode[0x%x]", c);
        nRet = c;
    } catch (...) {
        FA_LOG(kMethod, "FileAccess read failed");
        nRet = QZ_FG_ERR_GC_GENERIC;
    }
    if (bDevOpened) {
        try {
            (void)adapter.closeFile(pDevFileName);
        } catch (...) {
            // The data is read; a device that cannot close the file changes nothing here.
        }
    }
    std::free(pBuffer);
    // fclose comes first in the condition so that it runs even after a failure. It also flushes
    // buffered data, so a full disk may show up only here.
    if (std::fclose(pFile) != 0 && nRet == QZ_FG_OK) {
        FA_LOG(kMethod, "write file failed, pUserFileName[%s]", pUserFileName);
        nRet = QZ_FG_ERR_IO;
    }
    if (nRet == QZ_FG_OK) {
        m_nFileAccessDone = nSize;
    } else if (!bExisted) {
        // Runs after the file is closed, and removes only a file that this call created.
        OsRemoveFile(pUserFileName);
    }
    return m_nFileAccessResult = nRet;
}

uint32_t CQzXmlParse::FileAccessWrite(const char* pUserFileName, const char* pDevFileName) {
    static const char* const kMethod = "CQzXmlParse::FileAccessWrite";
    uint32_t nRet = CheckFileNames(kMethod, pUserFileName, pDevFileName);
    if (nRet != QZ_FG_OK) return nRet;
    if (!OsFileExists(pUserFileName)) {
        FA_LOG(kMethod, "UserFile[%s] dosn't exist ", pUserFileName);
        return QZ_FG_ERR_INVALID_PARAMETER;
    }
    FILE* pFile = std::fopen(pUserFileName, "rb");
    if (pFile == nullptr) {
        FA_LOG(kMethod, "open file failed, pUserFileName[%s]", pUserFileName);
        return m_nFileAccessResult = QZ_FG_ERR_RESOURCE_EXHAUSTED;
    }
    int64_t nLocal = -1;
    // The length is the position at the end of the file. A failed seek leaves -1, which the next
    // test rejects.
    if (fseeko(pFile, 0, SEEK_END) == 0) nLocal = ftello(pFile);
    // The seek back to the start is required, otherwise fread would begin at the end and get
    // nothing.
    if (nLocal < 0 || nLocal > kMaxLocalFileBytes || fseeko(pFile, 0, SEEK_SET) != 0) {
        std::fclose(pFile);
        FA_LOG(kMethod, "File size error, pUserFileName[%s], nFileLen[%" PRId64 "]", pUserFileName, nLocal);
        return m_nFileAccessResult = QZ_FG_ERR_INVALID_PARAMETER;
    }
    const uint64_t nSize = static_cast<uint64_t>(nLocal);
    m_nFileAccessTotal = nSize;
    auto* pBuffer = static_cast<uint8_t*>(std::calloc(nSize != 0 ? nSize : 1, 1));
    if (pBuffer == nullptr) {
        FA_LOG(kMethod, "File Buf malloc failed, nFileLen[%d]", static_cast<int>(nSize));
        std::fclose(pFile);
        return m_nFileAccessResult = QZ_FG_ERR_RESOURCE_EXHAUSTED;
    }
    // The local file is read completely before the device is touched, so a local read error leaves
    // the device file as it was.
    const size_t nRead = std::fread(pBuffer, 1, nSize, pFile);
    std::fclose(pFile);
    if (nRead != nSize) {
        std::free(pBuffer);
        FA_LOG(kMethod, "Read file failed");
        return m_nFileAccessResult = QZ_FG_ERR_RESOURCE_EXHAUSTED;
    }
    INodeMap* pMap = m_pNodeMapRef != nullptr ? m_pNodeMapRef->_Ptr : nullptr;
    if (pMap == nullptr) {
        std::free(pBuffer);
        return QZ_FG_ERR_NOT_INITIALIZED;
    }
    FileProtocolAdapter adapter;
    bool bDevOpened = false;
    try {
        if (!adapter.attach(pMap)) QzThrowCode(QZ_FG_ERR_GC_GENERIC);
        // Truncation drops the old content of the device file. On refusal only the buffer is left
        // to free, as the local file is already closed.
        if (!adapter.openFile(pDevFileName, std::ios_base::out | std::ios_base::trunc)) {
            std::free(pBuffer);
            FA_LOG(kMethod, "Open file failed, pDevFileName[%s]", pDevFileName);
            return m_nFileAccessResult = QZ_FG_ERR_INVALID_PARAMETER;
        }
        bDevOpened = true;
        // Uses the same chunking as the read, so an empty local file still causes one write of 0
        // bytes. A short write throws and ends the loop.
        MoveChunks(nSize, &m_nFileAccessDone, [&](uint64_t nOffset, uint64_t nLength) {
            const std::streamsize n = adapter.write(reinterpret_cast<const char*>(pBuffer + nOffset),
                                                    static_cast<int64_t>(nOffset), static_cast<int64_t>(nLength),
                                                    pDevFileName);
            if (n != static_cast<std::streamsize>(nLength)) ThrowShort();
        });
        nRet = QZ_FG_OK;
    } catch (const QZ_THROWN_CODE c) {
        FA_LOG(kMethod, "FileAccess write failed, ErrCode[%x]", c);
        nRet = c;
    } catch (...) {
        FA_LOG(kMethod, "FileAccess write failed");
        nRet = QZ_FG_ERR_GC_GENERIC;
    }
    if (bDevOpened) {
        // A device that cannot close (commit) the file has not taken it; an
        // earlier failure keeps its own code.
        uint32_t nClose = QZ_FG_OK;
        try {
            if (!adapter.closeFile(pDevFileName)) {
                FA_LOG(kMethod, "FileAccess write failed, close refused");
                nClose = QZ_FG_ERR_IO;
            }
        } catch (const QZ_THROWN_CODE c) {
            FA_LOG(kMethod, "FileAccess write failed, ErrCode[0x%x]", c);
            nClose = c;
        } catch (...) {
            FA_LOG(kMethod, "FileAccess write failed");
            nClose = QZ_FG_ERR_GC_GENERIC;
        }
        if (nRet == QZ_FG_OK) nRet = nClose;
    }
    std::free(pBuffer);
    // Adds the last partial chunk to the progress, and only after the close has succeeded too.
    if (nRet == QZ_FG_OK) m_nFileAccessDone = nSize;
    return m_nFileAccessResult = nRet;
}
