// Test ports and helpers for the node-map engine tests.
#pragma once
#include <GenApi/GenApi.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace qztest {

// Sparse byte memory: unwritten bytes read as fill (0 by default). Counts reads and writes.
class MemoryPort : public GenApi::IPort {
public:
    GenApi::EAccessMode GetAccessMode() const override { return GenApi::RW; }
    void Read(void* buf, int64_t addr, int64_t len) override {
        // One lock covers the counters, the last-access fields and the bytes, so transfers from
        // several threads never mix within a single call.
        std::lock_guard<std::mutex> l(m);
        ++reads;
        lastReadAddr = addr;
        auto* out = static_cast<uint8_t*>(buf);
        // The lookup is per byte, so a read may span written and unwritten addresses: with only
        // address 4 holding 0x12 and fill 0, reading two bytes at 4 gives 12 00.
        for (int64_t i = 0; i < len; ++i) {
            auto it = bytes.find(addr + i);
            out[i] = it == bytes.end() ? fill : it->second;
        }
    }
    void Write(const void* buf, int64_t addr, int64_t len) override {
        std::lock_guard<std::mutex> l(m);
        ++writes;
        lastWriteAddr = addr;
        lastWriteLen = len;
        const auto* in = static_cast<const uint8_t*>(buf);
        for (int64_t i = 0; i < len; ++i) bytes[addr + i] = in[i];
    }
    // Sets memory without changing writes, lastWriteAddr or lastWriteLen, so register setup does
    // not show up in the counts.
    void Put(int64_t addr, const std::vector<uint8_t>& b) {
        std::lock_guard<std::mutex> l(m);
        for (size_t i = 0; i < b.size(); ++i) bytes[addr + static_cast<int64_t>(i)] = b[i];
    }
    // Stores the low len bytes of v, least significant first: PutLE(0x10, 0x1234, 2) puts 34 at
    // 0x10 and 12 at 0x11. len must not exceed 8, as a shift by 64 or more is undefined. Put takes
    // the lock; taking it here too would deadlock, since the mutex is not recursive.
    void PutLE(int64_t addr, uint64_t v, int len) {
        std::vector<uint8_t> b;
        for (int i = 0; i < len; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        Put(addr, b);
    }
    // The same shifts from the top byte down: PutBE(0x10, 0x1234, 2) puts 12 at 0x10 and 34 at
    // 0x11.
    void PutBE(int64_t addr, uint64_t v, int len) {
        std::vector<uint8_t> b;
        for (int i = len - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        Put(addr, b);
    }
    uint64_t GetLE(int64_t addr, int len) {
        std::lock_guard<std::mutex> l(m);
        uint64_t v = 0;
        // Starts at the highest address so that the byte at addr is shifted in last and ends up
        // lowest: 34 12 in memory gives 0x1234. The read counter stays unchanged.
        for (int i = len - 1; i >= 0; --i) {
            auto it = bytes.find(addr + i);
            v = (v << 8) | (it == bytes.end() ? fill : it->second);
        }
        return v;
    }
    std::mutex m;
    std::map<int64_t, uint8_t> bytes;
    uint8_t fill = 0;
    // Atomic, so the counts can be read without holding m while other threads use the port.
    std::atomic<int> reads{0}, writes{0};
    int64_t lastReadAddr = -1, lastWriteAddr = -1, lastWriteLen = -1;
};

// Every address holds pseudo-random bytes derived from the address and a seed; writes are dropped.
class RandomPort : public GenApi::IPort {
public:
    explicit RandomPort(uint64_t seed) : seed_(seed) {}
    GenApi::EAccessMode GetAccessMode() const override { return GenApi::RW; }
    void Read(void* buf, int64_t addr, int64_t len) override {
        auto* out = static_cast<uint8_t*>(buf);
        for (int64_t i = 0; i < len; ++i) {
            // Each byte is mixed from its own address and not from a running state, so an address
            // gives the same value whatever the start, length or order of the reads.
            uint64_t x = static_cast<uint64_t>(addr + i) * 0x9E3779B97F4A7C15ull ^ seed_;
            x ^= x >> 29;
            x *= 0xBF58476D1CE4E5B9ull;
            x ^= x >> 32;
            out[i] = static_cast<uint8_t>(x);
        }
    }
    void Write(const void*, int64_t, int64_t) override {}

private:
    uint64_t seed_;
};

// A port that throws a chosen value on every access.
template <class E>
class ThrowingPort : public GenApi::IPort {
public:
    explicit ThrowingPort(E e) : e_(e) {}
    GenApi::EAccessMode GetAccessMode() const override { return GenApi::RW; }
    void Read(void*, int64_t, int64_t) override { throw e_; }
    void Write(const void*, int64_t, int64_t) override { throw e_; }

private:
    E e_;
};

// Wraps node elements into a minimal description with a "Device" port.
inline std::string Xml(const std::string& body) {
    // The body goes in unescaped, next to the port element, so it must itself be well-formed XML.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<RegisterDescription ModelName=\"TestModel\" VendorName=\"TestVendor\" StandardNameSpace=\"None\" "
           "SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" SchemaSubMinorVersion=\"0\" MajorVersion=\"1\" "
           "MinorVersion=\"0\" SubMinorVersion=\"0\" ProductGuid=\"00000000-0000-0000-0000-000000000000\" "
           "VersionGuid=\"00000000-0000-0000-0000-000000000001\">\n"
           "<Port Name=\"Device\"/>\n" +
           body + "\n</RegisterDescription>\n";
}

// The folder of public real-world descriptions, or "" when it is absent.
inline std::string RealXmlDir() {
    // The fixed folder is tried before the one relative to QZ_TEST_SOURCE_DIR, and a folder counts
    // as present only when its MANIFEST.tsv opens.
    std::vector<std::string> candidates{"/work/shared/genicam-xml"};
    if (const char* src = std::getenv("QZ_TEST_SOURCE_DIR")) candidates.push_back(std::string(src) + "/../shared/genicam-xml");
    for (const auto& c : candidates) {
        std::ifstream probe(c + "/MANIFEST.tsv");
        if (probe) return c;
    }
    return "";
}

// Binary mode keeps the bytes unchanged, which zip archives need. A file that cannot be opened
// gives an empty string, not an error.
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace qztest
