#include "XmlTestSupport.h"

#include "ZipBuilder.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "QzLog.h"
#include "QzLogTesting.h"

namespace xmltest {

// ---------------------------------------------------------------- register space

void RegisterSpace::Put32(uint64_t a, uint32_t v) {
    uint8_t b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
    PutBytes(a, b, 4);
}

void RegisterSpace::Put64(uint64_t a, uint64_t v) {
    uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
    PutBytes(a, b, 8);
}

void RegisterSpace::PutDouble(uint64_t a, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    Put64(a, bits);
}

void RegisterSpace::PutBytes(uint64_t a, const void* p, size_t n) {
    std::lock_guard<std::mutex> g(m_lock);
    if (a + n > m_mem.size()) throw std::out_of_range("register space");
    std::memcpy(m_mem.data() + a, p, n);
}

uint32_t RegisterSpace::Get32(uint64_t a) const {
    std::lock_guard<std::mutex> g(m_lock);
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | m_mem.at(a + i);
    return v;
}

uint64_t RegisterSpace::Get64(uint64_t a) const {
    std::lock_guard<std::mutex> g(m_lock);
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | m_mem.at(a + i);
    return v;
}

std::string RegisterSpace::GetText(uint64_t a, size_t nMax) const {
    std::lock_guard<std::mutex> g(m_lock);
    std::string s;
    for (size_t i = 0; i < nMax && m_mem.at(a + i) != 0; ++i) s.push_back(static_cast<char>(m_mem[a + i]));
    return s;
}

std::vector<PortCall> RegisterSpace::Calls() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_calls;
}

size_t RegisterSpace::ReadsAt(uint64_t a) const {
    size_t n = 0;
    for (const PortCall& c : Calls()) n += (!c.bWrite && c.nAddress == a) ? 1 : 0;
    return n;
}

size_t RegisterSpace::WritesAt(uint64_t a) const {
    size_t n = 0;
    for (const PortCall& c : Calls()) n += (c.bWrite && c.nAddress == a) ? 1 : 0;
    return n;
}

void RegisterSpace::ClearCalls() {
    std::lock_guard<std::mutex> g(m_lock);
    m_calls.clear();
}

int32_t RegisterSpace::DoRead(uint64_t a, void* p, size_t* piSize) {
    std::lock_guard<std::mutex> g(m_lock);
    m_calls.push_back({false, a, *piSize});
    if (nReadResult != 0) return nReadResult;
    if (a + *piSize > m_mem.size()) return -1015;  // GC_ERR_INVALID_ADDRESS
    std::memcpy(p, m_mem.data() + a, *piSize);
    *piSize = *piSize > nShortBy ? *piSize - nShortBy : 0;
    return 0;
}

int32_t RegisterSpace::DoWrite(uint64_t a, const void* p, size_t* piSize) {
    std::lock_guard<std::mutex> g(m_lock);
    m_calls.push_back({true, a, *piSize});
    if (nWriteResult != 0) return nWriteResult;
    if (a + *piSize > m_mem.size()) return -1015;
    std::memcpy(m_mem.data() + a, p, *piSize);
    *piSize = *piSize > nShortBy ? *piSize - nShortBy : 0;
    return 0;
}

namespace {

GC_ERROR TestReadPort(PORT_HANDLE hPort, uint64_t iAddress, void* pBuffer, size_t* piSize) {
    return static_cast<RegisterSpace*>(hPort)->DoRead(iAddress, pBuffer, piSize);
}

GC_ERROR TestWritePort(PORT_HANDLE hPort, uint64_t iAddress, const void* pBuffer, size_t* piSize) {
    return static_cast<RegisterSpace*>(hPort)->DoWrite(iAddress, pBuffer, piSize);
}

}  // namespace

CTI_INFO MakeCtiInfo() {
    CTI_INFO cti{};
    cti.nTLType = 1;
    cti.stFunc.QZ_GCReadPort = &TestReadPort;
    cti.stFunc.QZ_GCWritePort = &TestWritePort;
    return cti;
}

// ---------------------------------------------------------------- log capture

namespace {

const char* const kLogFile = "QzFGSdkLog/QZFGCtrl_00.log";

bool NoService() { return false; }

std::string Field(const std::string& line, const std::string& key, const std::string& end) {
    const size_t a = line.find(key);
    if (a == std::string::npos) return "";
    const size_t b = line.find(end, a + key.size());
    return line.substr(a + key.size(), b == std::string::npos ? std::string::npos : b - a - key.size());
}

}  // namespace

LogCapture::LogCapture() {
    QzLogDestroy();
    std::remove(kLogFile);
    QzLogTestSetServiceProbe(&NoService);
    if (QzLogCreate() != 0) throw std::runtime_error("log start failed");
}

LogCapture::~LogCapture() {
    if (!m_bFinished) QzLogDestroy();
}

std::vector<LogLine> LogCapture::Finish() {
    m_bFinished = true;
    QzLogDestroy();  // drains the queue into the file
    std::vector<LogLine> out;
    std::ifstream in(kLogFile, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(kLogFile);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find("\r\n", pos);
        if (eol == std::string::npos) eol = text.size();
        const std::string line = text.substr(pos, eol - pos);
        pos = eol + 2;
        const std::string kDesc = "Description:[QZFGControl][";
        const size_t d = line.find(kDesc);
        if (d == std::string::npos) continue;
        LogLine l;
        l.level = line.substr(0, line.find(' '));
        l.ifaceId = Field(line, "InterfaceID:", "  DevID:");
        l.devId = Field(line, "DevID:", "  Source-Line:");
        const size_t m = d + kDesc.size();
        const size_t close = line.find(']', m);
        l.method = line.substr(m, close - m);
        l.message = line.substr(close + 1);
        out.push_back(l);
    }
    return out;
}

std::vector<std::string> Messages(const std::vector<LogLine>& lines) {
    std::vector<std::string> out;
    for (const LogLine& l : lines) out.push_back(l.message);
    return out;
}

// ---------------------------------------------------------------- zip archives

std::vector<uint8_t> MakeZip(const std::vector<ZipEntryDef>& entries) {
    std::vector<qztest::ZipEntryDef> defs;
    for (const ZipEntryDef& e : entries) {
        qztest::ZipEntryDef d(e.name, qztest::Bytes(e.data), e.bDeflate ? 8 : 0);
        if (e.bBadCrc) d.crcXor = 0x5A5A5A5Au;
        d.claimedSize = e.nClaimedSize;
        d.cutPayload = e.nCutCompressed;
        defs.push_back(std::move(d));
    }
    return qztest::BuildZip(defs);
}

std::vector<uint8_t> MakeZip(const std::string& name, const std::string& data) {
    ZipEntryDef e;
    e.name = name;
    e.data = data;
    return MakeZip(std::vector<ZipEntryDef>{e});
}

}  // namespace xmltest
