#include "QzTransportLayer.h"

#include "QZFGControl.h"
#include "QzGenTLError.h"

CTransportLayer::CTransportLayer() : m_hPort(nullptr), m_stCtiInfo() {}

CTransportLayer::~CTransportLayer() = default;

namespace {

// A negative length cannot be asked of the producer; the node map never passes one.
size_t CheckedLength(int64_t nLength) {
    if (nLength < 0) QzThrowCode(QZ_FG_ERR_INVALID_PARAMETER);
    return static_cast<size_t>(nLength);
}

// Only the producer's result counts: producers in the field report success with a size written back that
// is smaller than the transfer they made, so that size is not looked at.
void CheckResult(int32_t nGenTLResult) {
    const uint32_t nRet = ConvertGenTLError(nGenTLResult);
    if (nRet != QZ_FG_OK) QzThrowCode(nRet);
}

}  // namespace

void CTransportLayer::Read(void* pBuffer, int64_t Address, int64_t Length) {
    if (m_hPort == nullptr) QzThrowCode(QZ_FG_ERR_INVALID_HANDLE);
    if (m_stCtiInfo.stFunc.QZ_GCReadPort == nullptr) QzThrowCode(QZ_FG_ERR_LOAD_LIBRARY);
    size_t nSize = CheckedLength(Length);
    CheckResult(m_stCtiInfo.stFunc.QZ_GCReadPort(m_hPort, static_cast<uint64_t>(Address), pBuffer, &nSize));
}

void CTransportLayer::Write(const void* pBuffer, int64_t Address, int64_t Length) {
    if (m_hPort == nullptr) QzThrowCode(QZ_FG_ERR_INVALID_HANDLE);
    if (m_stCtiInfo.stFunc.QZ_GCWritePort == nullptr) QzThrowCode(QZ_FG_ERR_LOAD_LIBRARY);
    size_t nSize = CheckedLength(Length);
    CheckResult(m_stCtiInfo.stFunc.QZ_GCWritePort(m_hPort, static_cast<uint64_t>(Address), pBuffer, &nSize));
}
