// Shared fixtures of the node-map access tests: a GenTL port over a byte array reached
// through a producer function table, log capture, zip archives and XML descriptions.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "QzCtiInfo.h"

namespace xmltest {

// ---------------------------------------------------------------- register space
// The port handle handed to the function table is the space itself.
struct PortCall {
    bool bWrite;
    uint64_t nAddress;
    size_t nSize;
};

class RegisterSpace {
  public:
    explicit RegisterSpace(size_t nBytes = 0x1000) : m_mem(nBytes, 0) {}

    void Put32(uint64_t nAddress, uint32_t v);  // little-endian
    void Put64(uint64_t nAddress, uint64_t v);
    void PutDouble(uint64_t nAddress, double v);
    void PutBytes(uint64_t nAddress, const void* p, size_t n);
    uint32_t Get32(uint64_t nAddress) const;
    uint64_t Get64(uint64_t nAddress) const;
    std::string GetText(uint64_t nAddress, size_t nMax) const;

    // Faults: every read (write) returns this GenTL result; transfers report this many bytes fewer.
    int32_t nReadResult = 0;
    int32_t nWriteResult = 0;
    size_t nShortBy = 0;

    std::vector<PortCall> Calls() const;
    size_t ReadsAt(uint64_t nAddress) const;
    size_t WritesAt(uint64_t nAddress) const;
    void ClearCalls();

    int32_t DoRead(uint64_t nAddress, void* pBuffer, size_t* piSize);
    int32_t DoWrite(uint64_t nAddress, const void* pBuffer, size_t* piSize);

  private:
    mutable std::mutex m_lock;
    std::vector<uint8_t> m_mem;
    std::vector<PortCall> m_calls;
};

// A producer record whose table reaches the register spaces (the other slots stay null).
CTI_INFO MakeCtiInfo();

// ---------------------------------------------------------------- log capture
struct LogLine {
    std::string level;  // "Error", "Warning", ...
    std::string ifaceId;
    std::string devId;
    std::string method;  // after the last "::"
    std::string message;
};

// Starts a log in the working directory; Finish stops it (every line written) and returns
// the lines of this capture.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    std::vector<LogLine> Finish();

  private:
    bool m_bFinished = false;
};
std::vector<std::string> Messages(const std::vector<LogLine>& lines);

// ---------------------------------------------------------------- zip archives
struct ZipEntryDef {
    std::string name;
    std::string data;
    bool bDeflate = true;
    // Hostile archives: a CRC or an uncompressed size that lies, deflate data cut short.
    bool bBadCrc = false;
    int64_t nClaimedSize = -1;
    size_t nCutCompressed = 0;
};
std::vector<uint8_t> MakeZip(const std::vector<ZipEntryDef>& entries);
std::vector<uint8_t> MakeZip(const std::string& name, const std::string& data);

// ---------------------------------------------------------------- XML descriptions
// A description with a "Device" port and the given node elements (inline: the fuzz seed writer uses it).
inline std::string XmlDoc(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<RegisterDescription ModelName=\"TestModel\" VendorName=\"Test\" StandardNameSpace=\"None\" "
           "SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" SchemaSubMinorVersion=\"0\" MajorVersion=\"1\" "
           "MinorVersion=\"0\" SubMinorVersion=\"0\" ToolTip=\"\" ProductGuid=\"0\" VersionGuid=\"0\" "
           "xmlns=\"http://www.genicam.org/GenApi/Version_1_1\">\n"
           "<Port Name=\"Device\"/>\n" +
           body + "\n</RegisterDescription>\n";
}

}  // namespace xmltest
