// The GenApi port of a node map over one GenTL port handle (an interface handle, or a
// device's remote-device port). It reaches the producer through the function table of the
// producer record that its owner copies in.
#pragma once

#include <GenApi/Interfaces.h>

#include <cstdint>

#include "QzCtiInfo.h"
#include "QzThrownCode.h"

class CTransportLayer : public GenApi::IPort {
  public:
    CTransportLayer();
    ~CTransportLayer() override;
    CTransportLayer(const CTransportLayer&) = delete;
    CTransportLayer& operator=(const CTransportLayer&) = delete;

    // Fill Length bytes from the register address, or throw a QZ_THROWN_CODE:
    // 0x80190006 without a port handle, 0x80190023 when the producer lacks the function,
    // the converted producer result, or 0x80190010 when the producer reports success for
    // fewer bytes than asked (the rest of the buffer would be stale).
    void Read(void* pBuffer, int64_t Address, int64_t Length) override;
    void Write(const void* pBuffer, int64_t Address, int64_t Length) override;
    // Read-write whatever the producer allows; refused registers come back as its result.
    GenApi::EAccessMode GetAccessMode() const override { return GenApi::RW; }

    void SetPortHandle(void* hPort) { m_hPort = hPort; }
    void* GetPortHandle() const { return m_hPort; }
    void SetCtiInfo(const CTI_INFO& stCtiInfo) { m_stCtiInfo = stCtiInfo; }

  private:
    void* m_hPort;
    CTI_INFO m_stCtiInfo;
};
