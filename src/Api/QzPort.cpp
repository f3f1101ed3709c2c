/*
 * Supplies the default body of every feature and port slot: each returns QZ_FG_ERR_NOT_IMPLEMENTED
 * through NotSupported. A layer overrides the slots it serves, and a call on any other slot still
 * ends in a plain error code.
 */
#include "QzPort.h"

// The parameters are unnamed because none is read or written. Output arguments such as the data
// length keep what the caller put there, so the return code must be checked before they are used.
uint32_t IQZFGPort::GetXMLFile(uint8_t*, uint32_t, uint32_t*) { return NotSupported(); }
uint32_t IQZFGPort::GetNodeAccessMode(const char*, uint32_t*) { return NotSupported(); }
uint32_t IQZFGPort::GetNodeInterfaceType(const char*, uint32_t*) { return NotSupported(); }
uint32_t IQZFGPort::GetIntValue(const char*, QZFG_INT_VALUE*) { return NotSupported(); }
uint32_t IQZFGPort::SetIntValue(const char*, int64_t) { return NotSupported(); }
uint32_t IQZFGPort::GetEnumValue(const char*, QZFG_ENUM_VALUE*) { return NotSupported(); }
uint32_t IQZFGPort::SetEnumValue(const char*, uint32_t) { return NotSupported(); }
uint32_t IQZFGPort::SetEnumValueByString(const char*, const char*) { return NotSupported(); }
uint32_t IQZFGPort::GetFloatValue(const char*, QZFG_FLOAT_VALUE*) { return NotSupported(); }
uint32_t IQZFGPort::SetFloatValue(const char*, float) { return NotSupported(); }
uint32_t IQZFGPort::GetBoolValue(const char*, bool*) { return NotSupported(); }
uint32_t IQZFGPort::SetBoolValue(const char*, bool) { return NotSupported(); }
uint32_t IQZFGPort::GetStringValue(const char*, QZFG_STRING_VALUE*) { return NotSupported(); }
uint32_t IQZFGPort::SetStringValue(const char*, const char*) { return NotSupported(); }
uint32_t IQZFGPort::SetCommandValue(const char*) { return NotSupported(); }
uint32_t IQZFGPort::SetConfigIntValue(uint32_t, int64_t) { return NotSupported(); }
uint32_t IQZFGPort::FeatureSave(const char*) { return NotSupported(); }
uint32_t IQZFGPort::FeatureLoad(const char*) { return NotSupported(); }
uint32_t IQZFGPort::FileAccessRead(const char*, const char*) { return NotSupported(); }
uint32_t IQZFGPort::FileAccessWrite(const char*, const char*) { return NotSupported(); }
uint32_t IQZFGPort::InvalidateNodes() { return NotSupported(); }
uint32_t IQZFGPort::LoadUpgradeFile(const char*) { return NotSupported(); }
uint32_t IQZFGPort::GetUpgradeProcess(uint32_t*) { return NotSupported(); }
// The callback is not stored here, so a caller that gets this code will not be called back through
// this registration.
uint32_t IQZFGPort::RegisterExceptionCallBack(QZFG_EXCEPTION_CALLBACK, void*) { return NotSupported(); }
uint32_t IQZFGPort::RegisterEventCallBack(const char*, QZFG_EVENT_CALLBACK, void*) { return NotSupported(); }
// No transfer count is written either: a caller that set its count to 0 beforehand still reads 0
// after the error.
uint32_t IQZFGPort::ReadPort(void*, int64_t, uint64_t, uint64_t*) { return NotSupported(); }
uint32_t IQZFGPort::WritePort(const void*, int64_t, uint64_t, uint64_t*) { return NotSupported(); }
