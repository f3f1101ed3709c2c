// Writes the descriptions the simulated producers deliver (every module of every transport type, plain
// and zipped, in the content variants the tests use) and those the node-map access tests build as fuzz
// seeds:
//   seed_sim_xml <xml folder> <zip folder>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "DeviceXml.h"
#include "QzSim.h"
#include "SimXml.h"

namespace {

bool WriteFile(const std::string& path, const void* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <xml folder> <zip folder>\n", argv[0]);
        return 2;
    }
    const std::string xmlDir = argv[1], zipDir = argv[2];
    using qzsim::ModuleKind;
    const ModuleKind kinds[] = {ModuleKind::System, ModuleKind::Interface, ModuleKind::LocalDevice,
                                ModuleKind::Remote, ModuleKind::Stream};
    const char* const kindNames[] = {"system", "interface", "localdevice", "remote", "stream"};
    const uint32_t variants[] = {0, SIM_XMLF_NO_EVENT_SELECTOR | SIM_XMLF_EVENTID_0X,
                                 SIM_XMLF_NO_DEVICE_UPTIME | SIM_XMLF_NO_HEARTBEAT | SIM_XMLF_NO_PACKET_SIZE |
                                     SIM_XMLF_NO_FRAME_SPEC,
                                 SIM_XMLF_MANY_EVENTS};
    int written = 0;
    for (uint32_t type : {1u, 4u, 8u, 16u}) {
        for (size_t k = 0; k < sizeof(kinds) / sizeof(kinds[0]); ++k) {
            for (uint32_t flags : variants) {
                const qzsim::Layout layout = qzsim::makeLayout(kinds[k], type, flags);
                const std::string xml = qzsim::generateXml(layout, flags);
                const std::string name = std::string("sim_") + qzsim::tlShortName(type) + "_" + kindNames[k] + "_" +
                                         std::to_string(flags);
                if (!WriteFile(xmlDir + "/" + name + ".xml", xml.data(), xml.size())) return 1;
                // Zipped only once per module: the archive adds nothing the variants do not.
                if (flags == 0) {
                    const std::vector<uint8_t> zip = qzsim::makeZip(name + ".xml", xml);
                    if (!WriteFile(zipDir + "/" + name + ".zip", zip.data(), zip.size())) return 1;
                }
                ++written;
            }
        }
    }
    for (const auto& test : {std::make_pair("test_device", xmltest::DeviceXml()),
                             std::make_pair("test_many_entries", xmltest::ManyEntriesXml("Selector", 100))}) {
        if (!WriteFile(xmlDir + "/" + test.first + ".xml", test.second.data(), test.second.size())) return 1;
    }
    std::printf("%d simulated descriptions\n", written);
    return 0;
}
