// qz_refdump: prints the reference-dump format of one description over one generated image.
//   qz_refdump DESCRIPTION "IMAGE ARGUMENTS" [--set NAME=VALUE]... [--props] [--all-ports]
// e.g. qz_refdump camera.xml "--mode small-be --size 64k --seed 1" --props
#include <cstdio>
#include <cstring>
#include <exception>

#include "RefDump.h"
#include "ReferenceScenario.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s DESCRIPTION \"IMAGE ARGUMENTS\" [--set NAME=VALUE]... [--props] [--all-ports]\n",
                     argv[0]);
        return 1;
    }
    qzref::DumpOptions o;
    for (int i = 3; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--props")) o.props = true;
        else if (!std::strcmp(argv[i], "--all-ports")) o.allPorts = true;
        else if (!std::strcmp(argv[i], "--set") && i + 1 < argc) o.sets.push_back(argv[++i]);
        else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 1;
        }
    }
    try {
        const std::string text = qzref::Dump(argv[1], qztest::MakeImage(argv[2]), o);
        std::fwrite(text.data(), 1, text.size(), stdout);
        return text.compare(0, 5, "!LOAD") == 0 ? 2 : 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
