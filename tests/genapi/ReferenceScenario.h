// The reference scenarios of the shared genicam-reference folder: register images made byte for byte
// as its generator makes them, a port over such an image, and the scenario table.
#pragma once
#include <GenApi/GenApi.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "GenApiTestSupport.h"

namespace qztest {

// The folder with SCENARIOS.tsv and golden/, or "" when it is absent.
inline std::string ReferenceDir() {
    // The first candidate whose SCENARIOS.tsv opens is returned; golden/ itself is not checked.
    std::vector<std::string> candidates{"/work/shared/genicam-reference"};
    if (const char* src = std::getenv("QZ_TEST_SOURCE_DIR"))
        candidates.push_back(std::string(src) + "/../shared/genicam-reference");
    for (const auto& c : candidates) {
        std::ifstream probe(c + "/SCENARIOS.tsv");
        if (probe) return c;
    }
    return "";
}

// The generator: splitmix64 seeds an xorshift64* stream, 8 little-endian bytes per output.
inline std::vector<uint8_t> RandomBytes(uint64_t seed, size_t count) {
    // One splitmix64 step spreads small seeds such as 1 and 2 over all 64 bits. The arithmetic
    // relies on unsigned wraparound, and any change to a constant or shift changes every image.
    uint64_t x = seed + 0x9E3779B97F4A7C15ull;
    uint64_t z = x;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    uint64_t s = z ^ (z >> 31);
    // An xorshift state of 0 would stay 0 and fill the whole image with zeros.
    if (s == 0) s = 1;
    // Rounds up to whole 8-byte outputs and cuts the rest off at the end: a count of 10 fills 16
    // bytes and keeps 10. A shorter image is therefore a prefix of a longer one with the same
    // seed.
    std::vector<uint8_t> out((count + 7) / 8 * 8);
    for (size_t i = 0; i < out.size(); i += 8) {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        // The multiplication shapes only the output; the next round goes on from s, not from v.
        const uint64_t v = s * 0x2545F4914F6CDD1Dull;
        for (int b = 0; b < 8; ++b) out[i + b] = static_cast<uint8_t>(v >> (8 * b));
    }
    out.resize(count);
    return out;
}

// A final newline adds no empty line, but empty lines in between are kept.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) out.push_back(l);
    return out;
}

// A line's fields between tabs.
inline std::vector<std::string> Fields(const std::string& line) {
    // There is always at least one field: an empty line gives one empty string, and two adjacent
    // tabs give an empty field between them.
    std::vector<std::string> f;
    size_t b = 0;
    for (;;) {
        const size_t e = line.find('\t', b);
        f.push_back(line.substr(b, e == std::string::npos ? std::string::npos : e - b));
        if (e == std::string::npos) return f;
        b = e + 1;
    }
}

// Reads 64k as 65536 and 2m as 2097152. Base 0 also accepts 0x10 as 16 and treats a leading zero
// as octal, so 010 is 8. The argument is taken by value because the suffix is cut off it.
inline uint64_t ParseSize(std::string s) {
    uint64_t mult = 1;
    if (!s.empty() && (s.back() == 'k' || s.back() == 'K')) mult = 1024, s.pop_back();
    else if (!s.empty() && (s.back() == 'm' || s.back() == 'M')) mult = 1024 * 1024, s.pop_back();
    return std::strtoull(s.c_str(), nullptr, 0) * mult;
}

// The image of "--mode M --size N --seed S [--range R]".
inline std::vector<uint8_t> MakeImage(const std::string& args) {
    std::istringstream in(args);
    std::string tok, mode = "random";
    uint64_t size = 65536, seed = 1, range = 16;
    // Options are read as name and value pairs. An unknown name is skipped together with its
    // value, and a repeated one overrides the earlier value.
    while (in >> tok) {
        std::string v;
        in >> v;
        if (tok == "--mode") mode = v;
        else if (tok == "--size") size = ParseSize(v);
        else if (tok == "--seed") seed = ParseSize(v);
        else if (tok == "--range") range = ParseSize(v);
    }
    if (mode == "random") return RandomBytes(seed, size);
    std::vector<uint8_t> img(size, 0);
    // Each 4-byte word gets one random byte reduced below range, at offset 0 or 3, so an aligned
    // 32-bit register of the matching byte order holds a small number. With range 16, a random
    // byte of 0x5A gives 10. Both modes draw from r[i], so for whole words the same seed gives the
    // same numbers. range must not be 0, as it is the divisor.
    if (mode == "small-le" || mode == "small-be") {
        const std::vector<uint8_t> r = RandomBytes(seed, size);
        const size_t off = mode == "small-le" ? 0 : 3;
        for (size_t i = 0; i + off < size; i += 4) img[i + off] = static_cast<uint8_t>(r[i] % range);
    }
    // A mode that matches none of the names above gives an image of zeros.
    return img;
}

// The image as the port: reads past its end give 0 unless written; writes go to a copy.
class ImagePort : public GenApi::IPort {
public:
    explicit ImagePort(std::vector<uint8_t> image) : m_image(std::move(image)) {}
    GenApi::EAccessMode GetAccessMode() const override { return GenApi::RW; }
    void Read(void* buf, int64_t addr, int64_t len) override {
        auto* out = static_cast<uint8_t*>(buf);
        for (int64_t i = 0; i < len; ++i) {
            // The cast turns a negative address into a very large one, which goes to the overlay
            // and never indexes the vector.
            const uint64_t a = static_cast<uint64_t>(addr + i);
            if (a < m_image.size()) {
                out[i] = m_image[a];
            } else {
                auto it = m_overlay.find(a);
                out[i] = it == m_overlay.end() ? 0 : it->second;
            }
        }
    }
    void Write(const void* buf, int64_t addr, int64_t len) override {
        const auto* in = static_cast<const uint8_t*>(buf);
        for (int64_t i = 0; i < len; ++i) {
            const uint64_t a = static_cast<uint64_t>(addr + i);
            // Decided byte by byte, so a write across the end is split between image and overlay,
            // and the image never grows.
            if (a < m_image.size()) m_image[a] = in[i];
            else m_overlay[a] = in[i];
        }
    }

private:
    std::vector<uint8_t> m_image;
    std::map<uint64_t, uint8_t> m_overlay;
};

// One row of SCENARIOS.tsv: the strings are its columns in file order, and sets is taken out of
// the options column.
struct Scenario {
    std::string output, xml, image, mkregs, options, persist;
    std::vector<std::pair<std::string, std::string>> sets;  // --set NAME=VALUE, in order
};

inline std::vector<Scenario> LoadScenarios(const std::string& dir) {
    std::vector<Scenario> out;
    std::ifstream in(dir + "/SCENARIOS.tsv");
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::vector<std::string> f = Fields(line);
        // Pads a short row with empty strings so that f[5] exists, and drops extra columns.
        f.resize(6);
        Scenario s{f[0], f[1], f[2], f[3], f[4], f[5], {}};
        std::istringstream opts(s.options);
        std::string tok;
        while (opts >> tok) {
            // Other options stay only in s.options. Tokens end at whitespace, so a value given
            // here cannot contain a space.
            if (tok != "--set") continue;
            std::string kv;
            opts >> kv;
            const size_t eq = kv.find('=');
            s.sets.emplace_back(kv.substr(0, eq), eq == std::string::npos ? "" : kv.substr(eq + 1));
        }
        out.push_back(std::move(s));
    }
    return out;
}

// Builds the scenario's node map (plain or zipped description) over its image, connected as "Device".
inline void LoadDescription(GenApi::CNodeMapRef& map, const std::string& path) {
    // Only the node map is built here; connecting a port is left to the caller. ReadFile reports
    // no error, so an unreadable path arrives as empty data.
    const std::string data = ReadFile(path);
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".zip") == 0)
        map._LoadXMLFromZIPData(data.data(), data.size());
    else
        map._LoadXMLFromString(data);
}

// One "--set" write as the reference dump program makes it; false when it failed.
inline bool ApplySet(GenApi::INodeMap* map, const std::string& name, const std::string& value) {
    using namespace GenApi;
    INode* node = map->GetNode(name);
    if (!node) return false;
    // Only GenICam exceptions count as a failed write; an exception of another type reaches the
    // caller.
    try {
        switch (node->GetPrincipalInterfaceType()) {
            case intfIInteger:
                // Base 0 accepts 0x10 as hexadecimal and 010 as octal, and text without a number
                // writes 0.
                dynamic_cast<IInteger*>(node)->SetValue(std::strtoll(value.c_str(), nullptr, 0));
                return true;
            case intfIFloat:
                dynamic_cast<IFloat*>(node)->SetValue(std::strtod(value.c_str(), nullptr));
                return true;
            case intfIEnumeration: {
                auto* e = dynamic_cast<IEnumeration*>(node);
                if (!value.empty() && value[0] == '#')
                    e->SetIntValue(std::strtoll(value.c_str() + 1, nullptr, 0));
                else
                    e->FromString(value);
                return true;
            }
            case intfIBoolean:
                // Text other than these three spellings writes false and still counts as success.
                dynamic_cast<IBoolean*>(node)->SetValue(value == "1" || value == "true" || value == "True");
                return true;
            case intfIString:
                dynamic_cast<IString*>(node)->SetValue(value);
                return true;
            case intfICommand:
                dynamic_cast<ICommand*>(node)->Execute();
                return true;
            default:
                // Registers and the remaining types are not written and report failure.
                return false;
        }
    } catch (const GenICam::GenericException&) {
        return false;
    }
}

}  // namespace qztest
