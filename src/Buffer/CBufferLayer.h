// One GenTL buffer of a data stream: announced memory (the application's, or
// a stream's own), its queueing, and the buffer information it delivers.
#pragma once

#include <cstdint>

#include "QZFGControl.h"
#include "QzCtiInfo.h"
#include "QzOs.h"
#include "QzPort.h"

class CDataStreamLayer;

class CBufferLayer : public IQZFGPort {
public:
    CBufferLayer();
    ~CBufferLayer() override;
    CBufferLayer(const CBufferLayer&) = delete;
    CBufferLayer& operator=(const CBufferLayer&) = delete;

    uint32_t Init(void* hDataStream, const CTI_INFO& stCtiInfo);
    uint32_t AnnounceBuffer(void* pBuffer, uint64_t iSize, void* pPrivate);
    uint32_t RevokeBuffer(void** ppBuffer, void** ppPrivate);
    uint32_t QueueBuffer();
    uint32_t GetBufferInfo(QZFG_BUFFER_INFO* pstBufferInfo, bool bLog);
    uint32_t GetChunkData(uint32_t nIndex, QZFG_CHUNK_DATA_INFO* pstChunkDataInfo);
    // Decodes one chunk into the record; only reads the buffer. nBufferSize
    // bounds the read: a chunk item that would read past it is skipped.
    static uint32_t ParseChunkData(const void* pBase, uint64_t nBufferSize, const SINGLE_CHUNK_DATA* pChunk,
                                   QZFG_BUFFER_INFO* pstBufferInfo);
    uint32_t DeInit();

    // Forgets the stream's GenTL handles after the stream was closed (its close
    // revoked the buffer): later calls answer 0x80190002.
    void DetachFromStream();
    // The stream whose announced-buffer map holds this object; the object
    // leaves the map when it goes first.
    void SetOwnerStream(CDataStreamLayer* pStream);

    void* DataStreamHandle() const;
    void* GenTLBuffer() const;
    // For a stream's own buffers, whose announcement and revoke run under the
    // stream's buffer-list lock: read under that lock, without this object's.
    void* OwnGenTLBuffer() const { return m_hBuffer; }
    void* AlignedBuffer() const { return m_pAlignedBuffer; }
    void* UserBuffer() const { return m_pUserBuffer; }
    // Delivered and not queued again since: the application (or a callback) holds it.
    bool IsDelivered() const;

private:
    uint32_t ReadInfo(int32_t nCmd, void* pValue, size_t nSize);
    uint32_t ReadChunks(QZFG_BUFFER_INFO* pstBufferInfo);
    void ReleaseUser();

    void* m_hDataStream;
    void* m_hBuffer;
    CTI_INFO m_stCtiInfo;
    uint32_t m_nBufferAlign;
    void* m_pUserBuffer;
    void* m_pAlignedBuffer;
    uint64_t m_nChunkNum;
    SINGLE_CHUNK_DATA* m_pChunkList;
    uint64_t m_nChunkListSize;
    uint32_t m_bDelivered;
    // Buffer size of the latest delivery: chunk reads are checked against it.
    uint64_t m_nDeliveredSize;
    bool m_bCtiUser;
    CDataStreamLayer* m_pOwnerStream;
    // Guards the GenTL handles, the chunk list and the delivery state: a buffer
    // handle's calls and its stream's calls reach the object under different
    // handle locks. A leaf: only producer calls run under it.
    mutable OS_CRITICAL_SECTION m_csState;
};
