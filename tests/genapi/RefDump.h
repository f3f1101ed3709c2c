// The reference-dump format over the engine: over the same register images (ReferenceScenario.h)
// the same writes and the same lines that the reference GenApi's dump program prints, so both
// outputs compare field by field.
#pragma once
#include <GenApi/GenApi.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qzref {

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
