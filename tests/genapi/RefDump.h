// The reference-dump format over the engine: the same register images, the same writes and the
// same lines that the reference GenApi's dump program prints, so both outputs compare field by field.
#pragma once
#include <GenApi/GenApi.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qzref {

// Deterministic register image: the arguments of the image generator ("--mode small-be --size 64k
// --seed 1 --range 2"). Throws std::invalid_argument on arguments it does not know.
std::vector<uint8_t> MakeRegisterImage(const std::string& arguments);

// A flat image as the port: reads past its end give 0 unless written; writes go to a copy.
class ImagePort : public GenApi::IPort {
public:
    explicit ImagePort(const std::vector<uint8_t>& image) : m_bytes(image), m_size(static_cast<int64_t>(image.size())) {}
    GenApi::EAccessMode GetAccessMode() const override { return GenApi::RW; }
    void Read(void* buffer, int64_t address, int64_t length) override;
    void Write(const void* buffer, int64_t address, int64_t length) override;

private:
    std::vector<uint8_t> m_bytes;
    int64_t m_size;
    std::map<int64_t, uint8_t> m_above;  // written bytes at or past the image's end
};

struct DumpOptions {
    std::vector<std::string> sets;  // "NAME=VALUE", written in order before the node lines
    bool props = false;
    bool allPorts = false;
};

// The whole dump text of one description (plain or .zip) over one image.
std::string Dump(const std::string& descriptionPath, const std::vector<uint8_t>& image, const DumpOptions& options);
// The same over the description's bytes (a zip archive when zipped).
std::string DumpData(const std::string& description, bool zipped, const std::vector<uint8_t>& image,
                     const DumpOptions& options);

// One parsed dump: header and write lines as they are, node lines split into fields.
struct ParsedDump {
    std::vector<std::string> header;  // "# ..." lines before the node lines, then "@..." lines
    struct Node {
        std::string type, access;
        std::vector<std::pair<std::string, std::string>> fields;  // in line order
    };
    std::map<std::string, Node> nodes;
};
ParsedDump ParseDump(const std::string& text);

}  // namespace qzref
