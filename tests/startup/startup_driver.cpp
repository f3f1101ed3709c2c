// Runs a start-up scenario in a process of its own, whose library search path
// holds only the files the scenario chose, and prints what it saw as
// "key=value" lines.
//
//   startup_driver <folder> [--fault=<file>:<function>:<code>]... <action>...
// actions: init, finalize, update:<mask>, count, id:<index>, unload, load, sleep:<ms>, remove:<file>
//
// The library is opened from the folder by its full path (and closed again by
// "unload", which runs its unload hook; "load" opens it again).
//
// Before the actions it holds a reference to each producer file present in the
// folder, so that it can read the producer's counters after the library let it
// go; at the end it drops them and reports which modules are still loaded.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "QZFGControl.h"

namespace {

// The exports the scenarios use, resolved from the library of the folder.
struct Exports {
    decltype(&QZ_FG_Initialize) Initialize;
    decltype(&QZ_FG_Finalize) Finalize;
    decltype(&QZ_FG_UpdateInterfaceList) UpdateInterfaceList;
    decltype(&QZ_FG_GetNumInterfaces) GetNumInterfaces;
    decltype(&QZ_FG_GetInterfaceInfo) GetInterfaceInfo;
};

template <class F>
void Resolve(void* lib, const char* name, F* out) {
    *out = reinterpret_cast<F>(dlsym(lib, name));
    if (*out == nullptr) {
        std::printf("missing=%s\n", name);
        std::exit(3);
    }
}

const char* const kProducers[] = {"QzFGProducerGEV.cti", "QzFGProducerCML.cti", "QzFGProducerCXP.cti",
                                  "QzFGProducerXoF.cti"};
const char* const kCounted[] = {"GCInitLib", "TLOpen", "TLClose", "GCCloseLib"};

bool Exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

bool Loaded(const std::string& path) {
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h == nullptr) return false;
    dlclose(h);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string folder = argv[1];
    void* refs[4] = {};
    for (int i = 0; i < 4; ++i) {
        const std::string p = folder + "/" + kProducers[i];
        if (Exists(p)) refs[i] = dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    Exports fg{};
    void* lib = nullptr;
    auto load = [&] {
        lib = dlopen((folder + "/libQZFGControl.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) {
            std::printf("dlopen=%s\n", dlerror());
            std::exit(3);
        }
        Resolve(lib, "QZ_FG_Initialize", &fg.Initialize);
        Resolve(lib, "QZ_FG_Finalize", &fg.Finalize);
        Resolve(lib, "QZ_FG_UpdateInterfaceList", &fg.UpdateInterfaceList);
        Resolve(lib, "QZ_FG_GetNumInterfaces", &fg.GetNumInterfaces);
        Resolve(lib, "QZ_FG_GetInterfaceInfo", &fg.GetInterfaceInfo);
    };
    load();
    for (int a = 2; a < argc; ++a) {
        std::string arg = argv[a];
        if (arg.rfind("--fault=", 0) == 0) {
            // <file>:<function>:<code>
            std::string fault = arg.substr(8);
            const size_t c1 = fault.find(':'), c2 = fault.rfind(':');
            const std::string file = fault.substr(0, c1), fn = fault.substr(c1 + 1, c2 - c1 - 1);
            const int32_t code = static_cast<int32_t>(std::strtol(fault.c_str() + c2 + 1, nullptr, 10));
            for (int i = 0; i < 4; ++i) {
                if (file != kProducers[i] || refs[i] == nullptr) continue;
                auto set = reinterpret_cast<int32_t (*)(const char*, uint32_t, int32_t, int32_t)>(
                    dlsym(refs[i], "SimSetFault"));
                if (set != nullptr) set(fn.c_str(), 0, code, 1);
            }
            continue;
        }
        if (arg == "init") {
            std::printf("init=0x%x\n", fg.Initialize());
        } else if (arg == "finalize") {
            std::printf("finalize=0x%x\n", fg.Finalize());
        } else if (arg.rfind("update:", 0) == 0) {
            bool changed = false;
            const uint32_t mask = static_cast<uint32_t>(std::strtoul(arg.c_str() + 7, nullptr, 0));
            const uint32_t r = fg.UpdateInterfaceList(mask, &changed);
            std::printf("update=0x%x\nchanged=%d\n", r, changed ? 1 : 0);
        } else if (arg == "count") {
            uint32_t n = 0;
            const uint32_t r = fg.GetNumInterfaces(&n);
            std::printf("count.ret=0x%x\ncount=%u\n", r, n);
        } else if (arg.rfind("id:", 0) == 0) {
            QZFG_INTERFACE_INFO info;
            std::memset(&info, 0x5A, sizeof(info));
            const uint32_t idx = static_cast<uint32_t>(std::strtoul(arg.c_str() + 3, nullptr, 0));
            const uint32_t r = fg.GetInterfaceInfo(idx, &info);
            std::printf("id.ret=0x%x\nid.len=%zu\nid=%.*s\n", r, strnlen(info.chInterfaceID, 64), 64,
                        info.chInterfaceID);
        } else if (arg.rfind("sleep:", 0) == 0) {
            usleep(static_cast<useconds_t>(std::strtoul(arg.c_str() + 6, nullptr, 0)) * 1000u);
        } else if (arg == "unload") {
            dlclose(lib);
            lib = nullptr;
            std::printf("unloaded=%d\n", Loaded(folder + "/libQZFGControl.so") ? 0 : 1);
        } else if (arg == "load") {
            load();
        } else if (arg.rfind("remove:", 0) == 0) {
            std::printf("removed=%d\n", unlink((folder + "/" + arg.substr(7)).c_str()) == 0 ? 1 : 0);
        } else {
            std::printf("unknown=%s\n", arg.c_str());
            return 2;
        }
    }
    for (int i = 0; i < 4; ++i) {
        if (refs[i] == nullptr) continue;
        auto count = reinterpret_cast<uint64_t (*)(const char*)>(dlsym(refs[i], "SimGetCallCount"));
        for (const char* fn : kCounted) {
            if (count != nullptr) {
                std::printf("%s.%s=%llu\n", kProducers[i], fn, static_cast<unsigned long long>(count(fn)));
            }
        }
        dlclose(refs[i]);
    }
    for (const char* p : kProducers) std::printf("%s.loaded=%d\n", p, Loaded(folder + "/" + p) ? 1 : 0);
    std::printf("libPixmill.so.loaded=%d\n", Loaded(folder + "/libPixmill.so") ? 1 : 0);
    if (lib != nullptr) fg.Finalize();
    std::fflush(stdout);
    return 0;
}
