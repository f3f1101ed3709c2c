// Fuzz target: build a node map from arbitrary text, then read and write its nodes over a
// register space of pseudo-random bytes. GenICam exceptions are expected; anything else crashes.
#include <GenApi/GenApi.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

class NoisePort : public GenApi::IPort {
public:
    GenApi::EAccessMode GetAccessMode() const override { return GenApi::RW; }
    void Read(void* buf, int64_t addr, int64_t len) override {
        auto* out = static_cast<uint8_t*>(buf);
        for (int64_t i = 0; i < len; ++i)
            out[i] = static_cast<uint8_t>((static_cast<uint64_t>(addr) + static_cast<uint64_t>(i)) * 131u + 7u);
    }
    void Write(const void*, int64_t, int64_t) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    GenApi::CNodeMapRef ref;
    try {
        ref._LoadXMLFromString(text);
    } catch (const GenICam::GenericException&) {
        return 0;
    }
    NoisePort port;
    try {
        ref._Connect(&port, "Device");
    } catch (const GenICam::GenericException&) {
    }
    GenApi::NodeList_t nodes;
    ref._GetNodes(nodes);
    size_t budget = 64;  // keep each input fast (each call is bounded by the engine's work limit)
    for (GenApi::INode* n : nodes) {
        if (budget-- == 0) break;
        try {
            GenApi::EAccessMode m = n->GetAccessMode();
            auto* v = dynamic_cast<GenApi::IValue*>(n);
            if (!v) continue;
            if (GenApi::IsReadable(m)) {
                std::string s = v->ToString(false, true);
                if (GenApi::IsWritable(m)) v->FromString(s, true);
            }
            if (auto* i = dynamic_cast<GenApi::IInteger*>(n)) {
                (void)i->GetMin();
                (void)i->GetMax();
                (void)i->GetInc();
            }
            if (auto* e = dynamic_cast<GenApi::IEnumeration*>(n)) {
                GenApi::StringList_t names;
                e->GetSymbolics(names);
            }
        } catch (const GenICam::GenericException&) {
        }
    }
    try {
        ref._InvalidateNodes();
    } catch (const GenICam::GenericException&) {
    }
    return 0;
}
