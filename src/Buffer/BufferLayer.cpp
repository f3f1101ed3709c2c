/*
 * Manages one image buffer registered with a GenTL producer, from announcement to revocation. Init
 * stores the stream and the producer's function table, AnnounceBuffer registers an aligned part of
 * the caller's memory, and QueueBuffer hands it over for filling. GetBufferInfo then reads the
 * delivery into a record and, if there are chunks, ReadChunks fetches their list and
 * ParseChunkData copies known values into that record. GetChunkData serves single chunks from the
 * same list until the buffer is queued again. The public methods take m_csState, while the private
 * helpers ReadInfo and ReadChunks count on their caller holding it.
 */
#include <cstdlib>
#include <cstring>
#include <new>

#include "CBufferLayer.h"
#include "CDataStreamLayer.h"
#include "QzGenTLError.h"
#include "QzLog.h"

namespace {

// A buffer's lines name the buffer layer and carry no IDs.
#define QZ_BUF_LOG(level, ...) WriteLog((level), "BufferLayer.cpp", __LINE__, __func__, "", "", __VA_ARGS__)

// The information commands of one delivery, in the order they are read.
struct InfoField {
    int32_t nCmd;
    const char* pName;
    size_t nOffset;  // in QZFG_BUFFER_INFO
    uint8_t nWidth;  // bytes requested: 8, or 1 for the state flags
    uint8_t nStore;  // bytes stored in the record
};

// Each value passes through a uint64_t, so neither width may exceed 8, and nStore must match the
// size of the record's field. The base address has to be read here, because ReadChunks later
// parses from pBuffer.
constexpr InfoField kInfoFields[] = {
    {BUFFER_INFO_BASE, "BUFFER_INFO_BASE", offsetof(QZFG_BUFFER_INFO, pBuffer), 8, sizeof(void*)},
    {BUFFER_INFO_SIZE, "BUFFER_INFO_SIZE", offsetof(QZFG_BUFFER_INFO, nBufferSize), 8, 4},
    {BUFFER_INFO_SIZE_FILLED, "BUFFER_INFO_SIZE_FILLED", offsetof(QZFG_BUFFER_INFO, nFilledSize), 8, 4},
    {BUFFER_INFO_USER_PTR, "BUFFER_INFO_USER_PTR", offsetof(QZFG_BUFFER_INFO, pUserPointer), 8, sizeof(void*)},
    {BUFFER_INFO_WIDTH, "BUFFER_INFO_WIDTH", offsetof(QZFG_BUFFER_INFO, nWidth), 8, 4},
    {BUFFER_INFO_HEIGHT, "BUFFER_INFO_HEIGHT", offsetof(QZFG_BUFFER_INFO, nHeight), 8, 4},
    {BUFFER_INFO_PIXELFORMAT, "BUFFER_INFO_PIXELFORMAT", offsetof(QZFG_BUFFER_INFO, enPixelType), 8, 4},
    {BUFFER_INFO_NEW_DATA, "BUFFER_INFO_NEW_DATA", offsetof(QZFG_BUFFER_INFO, bNewData), 1, 1},
    {BUFFER_INFO_IS_QUEUED, "BUFFER_INFO_IS_QUEUED", offsetof(QZFG_BUFFER_INFO, bIsQueued), 1, 1},
    {BUFFER_INFO_IS_ACQUIRING, "BUFFER_INFO_IS_ACQUIRING", offsetof(QZFG_BUFFER_INFO, bIsAcquiring), 1, 1},
    {BUFFER_INFO_IS_INCOMPLETE, "BUFFER_INFO_IS_INCOMPLETE", offsetof(QZFG_BUFFER_INFO, bIsIncomplete), 1, 1},
    {BUFFER_INFO_FRAMEID, "BUFFER_INFO_FRAMEID", offsetof(QZFG_BUFFER_INFO, nFrameID), 8, 8},
    {BUFFER_INFO_TIMESTAMP, "BUFFER_INFO_TIMESTAMP", offsetof(QZFG_BUFFER_INFO, nDevTimeStamp), 8, 8},
};

// Works byte by byte, so p needs no alignment and the host's byte order does not matter. Bytes 12
// 34 56 78 (hex) give 0x12345678 as big-endian and 0x78563412 otherwise.
uint32_t ReadWord(const uint8_t* p, bool bBigEndian) {
    if (bBigEndian) {
        return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
    }
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

}  // namespace

CBufferLayer::CBufferLayer()
    : m_hDataStream(nullptr),
      m_hBuffer(nullptr),
      m_stCtiInfo(),
      m_nBufferAlign(0),
      m_pUserBuffer(nullptr),
      m_pAlignedBuffer(nullptr),
      m_nChunkNum(0),
      m_pChunkList(nullptr),
      m_nChunkListSize(0),
      m_bDelivered(0),
      m_nDeliveredSize(0),
      m_bCtiUser(false),
      m_pOwnerStream(nullptr) {
    OsInitLock(&m_csState);
}

// The owner is taken and cleared under the lock, but the stream is called with the lock released.
// DeInit still calls through m_stCtiInfo, so it must come before ReleaseUser. The lock goes last
// because DeInit takes it.
CBufferLayer::~CBufferLayer() {
    CDataStreamLayer* pOwner;
    {
        CLockGuard guard(&m_csState);
        pOwner = m_pOwnerStream;
        m_pOwnerStream = nullptr;
    }
    if (pOwner != nullptr) pOwner->RemoveAnnouncedBuffer(this);
    DeInit();
    ReleaseUser();
    OsDeleteLock(&m_csState);
}

// The flag pairs each CtiAddUser with one CtiRemoveUser, so repeated calls do nothing. It takes no
// lock itself.
void CBufferLayer::ReleaseUser() {
    if (m_bCtiUser) {
        CtiRemoveUser(m_stCtiInfo);
        m_bCtiUser = false;
    }
}

// May be called again with another producer: the old use is released while m_stCtiInfo still
// describes it, and only then overwritten. The new use stays counted even when an error is
// returned, until ReleaseUser.
uint32_t CBufferLayer::Init(void* hDataStream, const CTI_INFO& stCtiInfo) {
    CLockGuard guard(&m_csState);
    m_hDataStream = hDataStream;
    ReleaseUser();
    m_stCtiInfo = stCtiInfo;
    CtiAddUser(m_stCtiInfo);
    m_bCtiUser = true;
    // A closed stream has no handle to ask; a null handle is refused here
    // rather than handed to the producer.
    if (hDataStream == nullptr) return QZ_FG_ERR_NOT_INITIALIZED;
    uint64_t nAlign = 0;
    size_t nSize = sizeof(nAlign);
    INFO_DATATYPE nType = 0;
    uint32_t nRet = ConvertGenTLError(
        m_stCtiInfo.stFunc.QZ_DSGetInfo(hDataStream, STREAM_INFO_BUF_ALIGNMENT, &nType, &nAlign, &nSize));
    // With 0, AnnounceBuffer applies no alignment.
    m_nBufferAlign = static_cast<uint32_t>(nAlign);
    if (nRet != QZ_FG_OK) {
        QZ_BUF_LOG(LOG_LEVEL_ERROR, "Get nBufferAlign size failed, nBufferAlign[%ld], nRet[0x%x]",
                   static_cast<long>(nAlign), nRet);
        return nRet;
    }
    return QZ_FG_OK;
}

// The producer is given an aligned address inside the caller's memory. The original pointer is
// kept in m_pUserBuffer so that RevokeBuffer can return it.
uint32_t CBufferLayer::AnnounceBuffer(void* pBuffer, uint64_t iSize, void* pPrivate) {
    CLockGuard guard(&m_csState);
    if (m_hDataStream == nullptr) return QZ_FG_ERR_NOT_INITIALIZED;
    if (iSize == 0 || pBuffer == nullptr) {
        QZ_BUF_LOG(LOG_LEVEL_ERROR, "Announce buffer failed, Illegal iSize[%ld]", static_cast<long>(iSize));
        return QZ_FG_ERR_INVALID_PARAMETER;
    }
    m_pUserBuffer = pBuffer;
    const uintptr_t nAddr = reinterpret_cast<uintptr_t>(pBuffer);
    uintptr_t nAligned = nAddr;
    if (m_nBufferAlign != 0) {
        const uintptr_t a = m_nBufferAlign;
        // With address 1003 and alignment 16, rem is 11 and the buffer starts 5 bytes later, at
        // 1008.
        const uintptr_t rem = nAddr % a;
        nAligned = (rem == 0) ? nAddr : nAddr + (a - rem);
    }
    m_pAlignedBuffer = reinterpret_cast<void*>(nAligned);
    // The largest possible shift is deducted whatever the address, so the announced size depends
    // only on iSize and the alignment. With 4096 bytes and alignment 16, 4081 are announced; after
    // a shift of 5 they end at 4086, inside the memory.
    const uint64_t nMargin = (m_nBufferAlign != 0) ? m_nBufferAlign - 1u : 0u;
    // The first test refuses a size of which nothing would remain, the second an address that
    // wrapped when rounded up.
    if (iSize <= nMargin || nAligned < nAddr) {
        QZ_BUF_LOG(LOG_LEVEL_ERROR,
                   "Announce buffer failed, pBuffer[%p], pAlignedBuffer[0x%p], iSize[%ld], pPrivate[%p], nRet[0x%x]",
                   pBuffer, m_pAlignedBuffer, static_cast<long>(iSize), pPrivate, QZ_FG_ERR_BUFFER_TOO_SMALL);
        return QZ_FG_ERR_BUFFER_TOO_SMALL;
    }
    const uint64_t nAnnounced = iSize - nMargin;
    uint32_t nRet = ConvertGenTLError(m_stCtiInfo.stFunc.QZ_DSAnnounceBuffer(
        m_hDataStream, m_pAlignedBuffer, static_cast<size_t>(nAnnounced), pPrivate, &m_hBuffer));
    if (nRet != QZ_FG_OK) {
        // The producer may have written to the handle before failing; null marks the buffer as not
        // announced, so DeInit will not revoke it.
        m_hBuffer = nullptr;
        QZ_BUF_LOG(LOG_LEVEL_ERROR,
                   "Announce buffer failed, pBuffer[%p], pAlignedBuffer[0x%p], iSize[%ld], pPrivate[%p], nRet[0x%x]",
                   pBuffer, m_pAlignedBuffer, static_cast<long>(iSize), pPrivate, nRet);
        return nRet;
    }
    QZ_BUF_LOG(LOG_LEVEL_DEBUG, "Announce buffer success pBuffer[%p], iSize[%ld], pPrivate[%p]", pBuffer,
               static_cast<long>(nAnnounced), pPrivate);
    return QZ_FG_OK;
}

// If the producer refuses, nothing changes here and the call can be repeated.
uint32_t CBufferLayer::RevokeBuffer(void** ppBuffer, void** ppPrivate) {
    CLockGuard guard(&m_csState);
    if (m_hDataStream == nullptr) return QZ_FG_ERR_NOT_INITIALIZED;
    void* pAnnounced = nullptr;
    uint32_t nRet = ConvertGenTLError(
        m_stCtiInfo.stFunc.QZ_DSRevokeBuffer(m_hDataStream, m_hBuffer, &pAnnounced, ppPrivate));
    if (nRet != QZ_FG_OK) {
        QZ_BUF_LOG(LOG_LEVEL_ERROR, "RevokeBuffer failed, nRet[0x%x]", nRet);
        return nRet;
    }
    // The handle is gone from this point on, even if the address check below fails. The chunk
    // records described the revoked buffer and are dropped with it.
    m_hBuffer = nullptr;
    m_bDelivered = 0;
    m_nChunkNum = 0;
    if (pAnnounced != m_pAlignedBuffer) return QZ_FG_ERR_INVALID_BUFFER;
    // The caller gets back the address it announced, not the aligned one: 1003 rather than 1008 in
    // a case with alignment 16.
    if (ppBuffer != nullptr) *ppBuffer = m_pUserBuffer;
    QZ_BUF_LOG(LOG_LEVEL_DEBUG, "RevokeBuffer success, m_pUserBuffer[%p]", m_pUserBuffer);
    m_pUserBuffer = nullptr;
    m_pAlignedBuffer = nullptr;
    return QZ_FG_OK;
}

uint32_t CBufferLayer::QueueBuffer() {
    CLockGuard guard(&m_csState);
    if (m_hDataStream == nullptr) return QZ_FG_ERR_NOT_INITIALIZED;
    uint32_t nRet = ConvertGenTLError(m_stCtiInfo.stFunc.QZ_DSQueueBuffer(m_hDataStream, m_hBuffer));
    if (nRet != QZ_FG_OK) {
        QZ_BUF_LOG(LOG_LEVEL_ERROR, "QueueBuffer failed, nRet[0x%x]", nRet);
        return nRet;
    }
    // The producer may now overwrite the memory, so GetChunkData refuses until the next
    // GetBufferInfo. A failed queue keeps the delivered state.
    m_bDelivered = 0;
    QZ_BUF_LOG(LOG_LEVEL_DEBUG, "QueueBuffer success, m_hBuffer[%p]", m_hBuffer);
    return QZ_FG_OK;
}

// The result of the revoke is ignored, because the state is dropped in any case. A second call
// finds null handles and does not reach the producer. m_stCtiInfo is kept, since ReleaseUser still
// needs it.
uint32_t CBufferLayer::DeInit() {
    CLockGuard guard(&m_csState);
    if (m_hBuffer != nullptr && m_hDataStream != nullptr) {
        (void)m_stCtiInfo.stFunc.QZ_DSRevokeBuffer(m_hDataStream, m_hBuffer, nullptr, nullptr);
    }
    std::free(m_pChunkList);
    m_pChunkList = nullptr;
    m_nChunkListSize = 0;
    m_nChunkNum = 0;
    m_hDataStream = nullptr;
    m_hBuffer = nullptr;
    m_nBufferAlign = 0;
    m_pUserBuffer = nullptr;
    m_pAlignedBuffer = nullptr;
    m_bDelivered = 0;
    return QZ_FG_OK;
}

// The destructor calls this stream to have the buffer removed from it; null means there is nobody
// to tell.
void CBufferLayer::SetOwnerStream(CDataStreamLayer* pStream) {
    CLockGuard guard(&m_csState);
    m_pOwnerStream = pStream;
}

// Drops both handles without revoking, so neither DeInit nor the destructor will call the producer
// with them later. The chunk list's memory and the use of the CTI remain until DeInit and
// ReleaseUser.
void CBufferLayer::DetachFromStream() {
    CLockGuard guard(&m_csState);
    m_pOwnerStream = nullptr;
    m_hDataStream = nullptr;
    m_hBuffer = nullptr;
    m_nChunkNum = 0;
    m_bDelivered = 0;
}

void* CBufferLayer::DataStreamHandle() const {
    CLockGuard guard(&m_csState);
    return m_hDataStream;
}

void* CBufferLayer::GenTLBuffer() const {
    CLockGuard guard(&m_csState);
    return m_hBuffer;
}

// Turns true in GetBufferInfo, and false again when the buffer is queued, revoked, detached or
// deinitialised.
bool CBufferLayer::IsDelivered() const {
    CLockGuard guard(&m_csState);
    return m_bDelivered != 0;
}

// The caller holds the lock and has valid handles. The size the producer writes back is not passed
// on, so callers start from a zeroed value.
uint32_t CBufferLayer::ReadInfo(int32_t nCmd, void* pValue, size_t nSize) {
    INFO_DATATYPE nType = 0;
    return ConvertGenTLError(
        m_stCtiInfo.stFunc.QZ_DSGetBufferInfo(m_hDataStream, m_hBuffer, nCmd, &nType, pValue, &nSize));
}

// The record is cleared first. If a command from the table fails, the fields before it are filled
// and the rest are zero. bLog controls only the success line; errors are logged regardless.
uint32_t CBufferLayer::GetBufferInfo(QZFG_BUFFER_INFO* pstBufferInfo, bool bLog) {
    if (pstBufferInfo == nullptr) return QZ_FG_ERR_INVALID_PARAMETER;
    std::memset(pstBufferInfo, 0, sizeof(*pstBufferInfo));
    CLockGuard guard(&m_csState);
    if (m_hBuffer == nullptr || m_hDataStream == nullptr) return QZ_FG_ERR_NOT_INITIALIZED;
    auto* pRecord = reinterpret_cast<unsigned char*>(pstBufferInfo);
    uint64_t nBufferSize = 0;
    for (const InfoField& f : kInfoFields) {
        // A producer may write fewer bytes than asked: read into a zeroed value.
        uint64_t v = 0;
        uint32_t nRet = ReadInfo(f.nCmd, &v, f.nWidth);
        if (nRet != QZ_FG_OK) {
            QZ_BUF_LOG(LOG_LEVEL_ERROR, "QZ_DSGetBufferInfo %s failed, nRet[0x%x]", f.pName, nRet);
            QZ_BUF_LOG(LOG_LEVEL_ERROR, "Get buffer info failed, nRet[0x%x]", nRet);
            return nRet;
        }
        // Kept in full because the record stores only four bytes of it, while the chunk bounds are
        // checked against 64 bits.
        if (f.nCmd == BUFFER_INFO_SIZE) nBufferSize = v;
        std::memcpy(pRecord + f.nOffset, &v, f.nStore);  // the low bytes: little-endian targets
    }
    uint64_t nLast = 0;
    // This value is optional: a failure leaves the flag at 0 and does not fail the call, and a
    // producer that does not implement it causes no log line.
    uint32_t nRet = ReadInfo(BUFFER_INFO_LAST_FRAME_FLAG, &nLast, sizeof(nLast));
    if (nRet != QZ_FG_OK && nRet != QZ_FG_ERR_NOT_IMPLEMENTED) {
        QZ_BUF_LOG(LOG_LEVEL_WARNING, "QZ_DSGetBufferInfo BUFFER_INFO_LAST_FRAME_FLAG failed, nRet[0x%x]", nRet);
    }
    pstBufferInfo->nLastFrameFlag = (nRet == QZ_FG_OK) ? static_cast<uint32_t>(nLast) : 0u;
    pstBufferInfo->nHostTimeStamp = GetLocalTimeMs();
    // Set before the chunks are read: if that fails, GetChunkData answers with no data rather than
    // a wrong call order. ReadChunks also needs m_nDeliveredSize for its bounds.
    m_bDelivered = 1;
    m_nChunkNum = 0;
    m_nDeliveredSize = nBufferSize;
    uint8_t bChunks = 0;
    // An error from this query counts as a buffer without chunks.
    if (ReadInfo(BUFFER_INFO_CONTAINS_CHUNKDATA, &bChunks, sizeof(bChunks)) == QZ_FG_OK && bChunks != 0) {
        nRet = ReadChunks(pstBufferInfo);
        if (nRet != QZ_FG_OK) {
            // Never leave records of another delivery (or none) to be fetched.
            m_nChunkNum = 0;
            return nRet;
        }
    }
    if (bLog) {
        QZ_BUF_LOG(LOG_LEVEL_DEBUG,
                   "GetBufferInfo success, nWidth[%d], nHeight[%d], enPixelType[%x], nFilledSize[%d], nFrameID[%lld], "
                   "nFrameCounter[%d], nTriggerIndex[%d], nDevTimeStamp[%lld], nNumChunks[%d]",
                   pstBufferInfo->nWidth, pstBufferInfo->nHeight, pstBufferInfo->enPixelType,
                   pstBufferInfo->nFilledSize, static_cast<long long>(pstBufferInfo->nFrameID),
                   pstBufferInfo->nFrameCounter, pstBufferInfo->nTriggerIndex,
                   static_cast<long long>(pstBufferInfo->nDevTimeStamp), pstBufferInfo->nNumChunks);
    }
    return QZ_FG_OK;
}

// Asks the producer twice, first with a null list for the count and then for the records. The list
// is kept between deliveries and replaced only when it is too small. The record must already hold
// pBuffer.
uint32_t CBufferLayer::ReadChunks(QZFG_BUFFER_INFO* pstBufferInfo) {
    size_t nCount = 0;
    uint32_t nRet = ConvertGenTLError(
        m_stCtiInfo.stFunc.QZ_DSGetBufferChunkData(m_hDataStream, m_hBuffer, nullptr, &nCount));
    if (nRet != QZ_FG_OK) {
        QZ_BUF_LOG(LOG_LEVEL_ERROR, "QZ_DSGetBufferChunkData failed, nRet[0x%x]", nRet);
        QZ_BUF_LOG(LOG_LEVEL_ERROR, "Get buffer info failed, nRet[0x%x]", nRet);
        return nRet;
    }
    // The producer has just said that there is chunk data, so a count of zero is treated as an
    // error.
    if (nCount == 0) {
        QZ_BUF_LOG(LOG_LEVEL_ERROR, "QZ_DSGetBufferChunkData success, but nChunkNum is 0");
        QZ_BUF_LOG(LOG_LEVEL_ERROR, "Get buffer info failed, nRet[0x%x]", QZ_FG_ERR_NO_DATA);
        return QZ_FG_ERR_NO_DATA;
    }
    pstBufferInfo->nNumChunks = static_cast<uint32_t>(nCount);
    // Checked before the multiplication below, which could otherwise overflow.
    if (nCount > SIZE_MAX / sizeof(SINGLE_CHUNK_DATA)) {
        QZ_BUF_LOG(LOG_LEVEL_ERROR, "Get buffer info failed, nRet[0x%x]", QZ_FG_ERR_OUT_OF_MEMORY);
        return QZ_FG_ERR_OUT_OF_MEMORY;
    }
    const uint64_t nNeeded = static_cast<uint64_t>(nCount) * sizeof(SINGLE_CHUNK_DATA);
    if (m_pChunkList != nullptr && m_nChunkListSize < nNeeded) {
        // The old records are not needed, so the block is freed and allocated anew instead of
        // being resized with its contents.
        std::free(m_pChunkList);
        m_pChunkList = nullptr;
        m_nChunkListSize = 0;
    }
    if (m_pChunkList == nullptr) {
        m_pChunkList = static_cast<SINGLE_CHUNK_DATA*>(std::calloc(nCount, sizeof(SINGLE_CHUNK_DATA)));
        if (m_pChunkList == nullptr) {
            QZ_BUF_LOG(LOG_LEVEL_ERROR, "Get buffer info failed, nRet[0x%x]", QZ_FG_ERR_OUT_OF_MEMORY);
            return QZ_FG_ERR_OUT_OF_MEMORY;
        }
        m_nChunkListSize = nNeeded;
    }
    size_t nFilled = nCount;
    nRet = ConvertGenTLError(
        m_stCtiInfo.stFunc.QZ_DSGetBufferChunkData(m_hDataStream, m_hBuffer, m_pChunkList, &nFilled));
    if (nRet != QZ_FG_OK) {
        QZ_BUF_LOG(LOG_LEVEL_ERROR, "Get buffer info failed, nRet[0x%x]", nRet);
        return nRet;
    }
    // The producer may report fewer records than it counted; never more than fit.
    m_nChunkNum = (nFilled < nCount) ? nFilled : nCount;
    // Replaces the count entered before the list was read, so the record agrees with what
    // GetChunkData will serve.
    pstBufferInfo->nNumChunks = static_cast<uint32_t>(m_nChunkNum);
    pstBufferInfo->nChunkDataLen = 0;
    // The parse result is ignored: a chunk with an unknown ID stays in the list for GetChunkData
    // and does not fail the delivery.
    for (uint64_t i = 0; i < m_nChunkNum; ++i) {
        (void)ParseChunkData(pstBufferInfo->pBuffer, m_nDeliveredSize, &m_pChunkList[i], pstBufferInfo);
        // Adds 8 bytes per chunk to its data: lengths of 4 and 100 give 12 + 108 = 120.
        pstBufferInfo->nChunkDataLen += static_cast<uint32_t>(m_pChunkList[i].ChunkLength) + 8u;
    }
    return QZ_FG_OK;
}

// Copies the value of one known chunk into the record. An unknown ID gives
// QZ_FG_ERR_NOT_IMPLEMENTED, while a known one whose words lie outside the buffer is skipped with
// QZ_FG_OK and changes nothing. Chunks are parsed after the information commands, so width, height
// and pixel format from a chunk replace the values read there.
uint32_t CBufferLayer::ParseChunkData(const void* pBase, uint64_t nBufferSize, const SINGLE_CHUNK_DATA* pChunk,
                                      QZFG_BUFFER_INFO* pstBufferInfo) {
    if (pBase == nullptr || pChunk == nullptr || pstBufferInfo == nullptr) return QZ_FG_ERR_INVALID_PARAMETER;
    const uint64_t id = pChunk->ChunkID;
    bool bBigEndian;
    uint32_t nItem;
    // The ID range decides the byte order, and the low byte gives the item. Width and height
    // belong to neither range and keep 16 bits, so they reach the 0x3D01 and 0x3D02 cases instead
    // of items 01 and 02.
    if (id >= QZ_CHUNK_ID_BE_BASE + 1 && id <= QZ_CHUNK_ID_BE_BASE + 9) {
        bBigEndian = true;
        nItem = static_cast<uint32_t>(id & 0xFF);
    } else if ((id >= QZ_CHUNK_ID_LE_BASE + 1 && id <= QZ_CHUNK_ID_LE_BASE + 0x0E) || id == QZ_CHUNK_ID_WIDTH ||
               id == QZ_CHUNK_ID_HEIGHT) {
        bBigEndian = false;
        nItem = (id == QZ_CHUNK_ID_WIDTH || id == QZ_CHUNK_ID_HEIGHT) ? static_cast<uint32_t>(id & 0xFFFF)
                                                                       : static_cast<uint32_t>(id & 0xFF);
    } else {
        return QZ_FG_ERR_NOT_IMPLEMENTED;
    }
    // Items 08 and 09 read two words, the others one; the read must stay in the buffer.
    const uint64_t nNeed = (nItem == 8 || nItem == 9) ? 8u : 4u;
    if (pChunk->ChunkOffset < 0) return QZ_FG_OK;
    const uint64_t nOffset = static_cast<uint64_t>(pChunk->ChunkOffset);
    // The offset is compared first, so the subtraction cannot wrap. In a buffer of 100 bytes,
    // offset 96 leaves 4: enough for item 05, but item 08 needs 8 and is skipped.
    if (nOffset > nBufferSize || nBufferSize - nOffset < nNeed) return QZ_FG_OK;
    const uint8_t* p = static_cast<const uint8_t*>(pBase) + nOffset;
    // In the big-endian family, items 01, 08 and 09 swap only the words that lie inside the chunk.
    const uint64_t nWordsInChunk = static_cast<uint64_t>(pChunk->ChunkLength) / 4u;
    const bool bMultiWord = (nItem == 1 || nItem == 8 || nItem == 9);
    // For big-endian item 08 with a ChunkLength of 4, one word lies inside the chunk: w0 is read
    // as big-endian and w1 as little-endian. With a length of 8 both are big-endian. Single-word
    // items swap whatever their length.
    const bool bBe0 = bBigEndian && (!bMultiWord || nWordsInChunk >= 1);
    const bool bBe1 = bBigEndian && bMultiWord && nWordsInChunk >= 2;
    const uint32_t w0 = ReadWord(p, bBe0);
    const uint32_t w1 = (nNeed == 8) ? ReadWord(p + 4, bBe1) : 0u;
    QZFG_BUFFER_INFO& r = *pstBufferInfo;
    switch (nItem) {
        case 0x01:
            // The word splits into 5, 13 and 14 bits from the top; 0x08004001 gives 1, 1 and 1.
            r.nChunk01High = w0 >> 27;
            r.nChunk01Mid = (w0 >> 14) & 0x1FFFu;
            r.nChunk01Low = w0 & 0x3FFFu;
            break;
        // The chunk holds thousandths: 12500 becomes 12.5. Dividing as double keeps every 32-bit
        // value exact until the final conversion.
        case 0x02: r.fChunk02 = static_cast<float>(static_cast<double>(w0) / 1000.0); break;
        case 0x03: r.fChunk03 = static_cast<float>(w0); break;
        case 0x04: r.nChunk04 = w0; break;
        case 0x05: r.nFrameCounter = w0; break;
        case 0x06: r.nTriggerIndex = w0; break;
        case 0x07:
            r.nChunk07Byte0 = w0 & 0xFFu;
            r.nChunk07Byte1 = (w0 >> 8) & 0xFFu;
            break;
        case 0x08:
            r.nChunk08Word0 = w0 & 0xFFFFu;
            r.nChunk08Word1 = w0 >> 16;
            r.nChunk08Dword = w1;
            break;
        case 0x09:
            // The lowest bit of the first word selects the layout. When set, the values are 16-bit
            // halves, with that bit cleared in the low ones: 0x00640033 gives 50 and 100. When
            // clear, the values start at bits 0 and 12 of each word.
            if ((w0 & 1u) != 0) {
                r.nChunk09Value[0] = w0 & 0xFFFEu;
                r.nChunk09Value[1] = w0 >> 16;
                r.nChunk09Value[2] = w1 & 0xFFFEu;
                r.nChunk09Value[3] = w1 >> 16;
            } else {
                r.nChunk09Value[0] = w0 & 0xFFFu;
                r.nChunk09Value[1] = (w0 >> 12) & 0xFFFu;
                r.nChunk09Value[2] = w1 & 0xFFFu;
                r.nChunk09Value[3] = (w1 >> 12) & 0xFFFFu;
            }
            break;
        // Items 0A to 0D each carry one full word for the array that item 09 also fills; 0C and 0D
        // supply the first two values, 0A and 0B the last two.
        case 0x0A: r.nChunk09Value[2] = w0; break;
        case 0x0B: r.nChunk09Value[3] = w0; break;
        case 0x0C: r.nChunk09Value[0] = w0; break;
        case 0x0D: r.nChunk09Value[1] = w0; break;
        case 0x0E: r.enPixelType = w0; break;
        case 0x3D01: r.nWidth = w0; break;
        case 0x3D02: r.nHeight = w0; break;
        default: break;
    }
    return QZ_FG_OK;
}

// Gives a pointer into the delivered buffer, not a copy, so the data must be used before the
// buffer is queued again. A missing delivery is reported before missing chunks, and both before a
// bad index or a null argument.
uint32_t CBufferLayer::GetChunkData(uint32_t nIndex, QZFG_CHUNK_DATA_INFO* pstChunkDataInfo) {
    CLockGuard guard(&m_csState);
    if (m_bDelivered == 0) return QZ_FG_ERR_CALLORDER;
    if (m_pChunkList == nullptr || m_nChunkNum == 0) return QZ_FG_ERR_NO_DATA;
    if (pstChunkDataInfo == nullptr || nIndex >= m_nChunkNum) return QZ_FG_ERR_INVALID_PARAMETER;
    const SINGLE_CHUNK_DATA& c = m_pChunkList[nIndex];
    // A chunk that does not lie inside the buffer is never handed out.
    if (c.ChunkOffset < 0) return QZ_FG_ERR_INVALID_PARAMETER;
    const uint64_t nOffset = static_cast<uint64_t>(c.ChunkOffset);
    // Unlike ParseChunkData, this needs the whole chunk inside the buffer. For 100 bytes and
    // offset 90, a length of 10 passes and 11 is refused.
    if (nOffset > m_nDeliveredSize || m_nDeliveredSize - nOffset < static_cast<uint64_t>(c.ChunkLength)) {
        return QZ_FG_ERR_INVALID_PARAMETER;
    }
    void* pBase = nullptr;
    // The base comes from the producer, as in GetBufferInfo, so the offsets count from the same
    // address that the record reports.
    uint32_t nRet = ReadInfo(BUFFER_INFO_BASE, &pBase, sizeof(pBase));
    if (nRet != QZ_FG_OK) return nRet;
    pstChunkDataInfo->pChunkData = static_cast<uint8_t*>(pBase) + nOffset;
    pstChunkDataInfo->nChunkID = static_cast<uint32_t>(c.ChunkID);
    pstChunkDataInfo->nChunkLen = static_cast<uint32_t>(c.ChunkLength);
    return QZ_FG_OK;
}
