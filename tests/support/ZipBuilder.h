// Builds zip archives in memory (stored or deflated entries), optionally with faults; shared by the zip and XML tests.
#pragma once
#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace qztest {

struct ZipEntryDef {
    ZipEntryDef(std::string n, std::vector<uint8_t> d, int m = 8) : name(std::move(n)), data(std::move(d)), method(m) {}
    std::string name;
    std::vector<uint8_t> data;
    int method = 8;                  // 0 stored, 8 deflated
    uint16_t flags = 0;              // bit 0: encrypted
    int64_t claimedSize = -1;        // uncompressed size written to the headers (-1: true size)
    int64_t keepPayload = -1;        // bytes of the compressed payload kept, the headers still telling all (-1: all)
    size_t cutPayload = 0;           // bytes cut from the end of the compressed payload, the headers telling the rest
    uint32_t crcXor = 0;             // corrupts the recorded CRC
    std::vector<uint8_t> centralExtra;
};

inline void Put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put32(std::vector<uint8_t>& b, uint32_t v) {
    Put16(b, v & 0xffff);
    Put16(b, v >> 16);
}

inline std::vector<uint8_t> Deflate(const std::vector<uint8_t>& in) {
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
    std::vector<uint8_t> out(deflateBound(&z, in.size()) + 16);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) {
        deflateEnd(&z);
        throw std::runtime_error("deflate");
    }
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

inline std::vector<uint8_t> BuildZip(const std::vector<ZipEntryDef>& entries) {
    std::vector<uint8_t> zip, central;
    for (const auto& e : entries) {
        std::vector<uint8_t> payload = e.method == 8 ? Deflate(e.data) : e.data;
        if (e.cutPayload) payload.resize(payload.size() > e.cutPayload ? payload.size() - e.cutPayload : 0);
        const uint32_t crc = static_cast<uint32_t>(crc32(0, e.data.data(), static_cast<uInt>(e.data.size()))) ^ e.crcXor;
        const uint32_t csize = static_cast<uint32_t>(payload.size());
        const uint32_t usize = static_cast<uint32_t>(e.claimedSize >= 0 ? e.claimedSize : static_cast<int64_t>(e.data.size()));
        if (e.keepPayload >= 0 && static_cast<size_t>(e.keepPayload) < payload.size()) payload.resize(static_cast<size_t>(e.keepPayload));
        const uint32_t offset = static_cast<uint32_t>(zip.size());
        Put32(zip, 0x04034b50);
        Put16(zip, 20);
        Put16(zip, e.flags);
        Put16(zip, static_cast<uint32_t>(e.method));
        Put16(zip, 0x6000);  // 12:00
        Put16(zip, 0x5821);  // 2024-01-01
        Put32(zip, crc);
        Put32(zip, csize);
        Put32(zip, usize);
        Put16(zip, static_cast<uint32_t>(e.name.size()));
        Put16(zip, 0);
        zip.insert(zip.end(), e.name.begin(), e.name.end());
        zip.insert(zip.end(), payload.begin(), payload.end());

        Put32(central, 0x02014b50);
        Put16(central, (3u << 8) | 20u);  // made by Unix
        Put16(central, 20);
        Put16(central, e.flags);
        Put16(central, static_cast<uint32_t>(e.method));
        Put16(central, 0x6000);
        Put16(central, 0x5821);
        Put32(central, crc);
        Put32(central, csize);
        Put32(central, usize);
        Put16(central, static_cast<uint32_t>(e.name.size()));
        Put16(central, static_cast<uint32_t>(e.centralExtra.size()));
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, 0);
        Put32(central, 0100644u << 16);
        Put32(central, offset);
        central.insert(central.end(), e.name.begin(), e.name.end());
        central.insert(central.end(), e.centralExtra.begin(), e.centralExtra.end());
    }
    const uint32_t cdOffset = static_cast<uint32_t>(zip.size());
    zip.insert(zip.end(), central.begin(), central.end());
    Put32(zip, 0x06054b50);
    Put16(zip, 0);
    Put16(zip, 0);
    Put16(zip, static_cast<uint32_t>(entries.size()));
    Put16(zip, static_cast<uint32_t>(entries.size()));
    Put32(zip, static_cast<uint32_t>(central.size()));
    Put32(zip, cdOffset);
    Put16(zip, 0);
    return zip;
}

inline std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

inline std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    uint32_t x = seed;
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>((x >> 16) % 7 == 0 ? (x >> 8) : 'a' + (x >> 24) % 4);
    }
    return v;
}

}  // namespace qztest
