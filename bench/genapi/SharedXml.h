// The largest public description of the shared genicam-xml folder, for the engine benchmarks.
#pragma once
#include <dirent.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

// The text of the largest .xml file, or "" when the folder is absent; its file name in *name.
inline std::string LargestDescription(std::string* name = nullptr) {
    std::string dir;
    for (const char* d : {"/work/shared/genicam-xml", "../shared/genicam-xml"}) {
        struct stat st;
        if (stat(d, &st) == 0 && S_ISDIR(st.st_mode)) {
            dir = d;
            break;
        }
    }
    if (dir.empty()) return "";
    std::string best;
    off_t bestSize = -1;
    if (DIR* dp = opendir(dir.c_str())) {
        while (dirent* e = readdir(dp)) {
            std::string n = e->d_name;
            if (n.size() < 4 || n.substr(n.size() - 4) != ".xml") continue;
            struct stat st;
            std::string p = dir + "/" + n;
            if (stat(p.c_str(), &st) == 0 && st.st_size > bestSize) {
                bestSize = st.st_size;
                best = p;
            }
        }
        closedir(dp);
    }
    if (best.empty()) return "";
    if (name) *name = best.substr(best.rfind('/') + 1);
    std::ifstream in(best, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
