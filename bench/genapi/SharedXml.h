// The largest public description of the shared genicam-xml folder, for the engine benchmarks.
#pragma once
#include <dirent.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include <algorithm>
#include <utility>
#include <vector>

// The text of the n-th largest .xml file (0: the largest), or "" when there is none; its file name in *name.
inline std::string NthLargestDescription(size_t rank, std::string* name = nullptr) {
    std::string dir;
    for (const char* d : {"/work/shared/genicam-xml", "../shared/genicam-xml"}) {
        struct stat st;
        if (stat(d, &st) == 0 && S_ISDIR(st.st_mode)) {
            dir = d;
            break;
        }
    }
    if (dir.empty()) return "";
    std::vector<std::pair<off_t, std::string>> files;
    if (DIR* dp = opendir(dir.c_str())) {
        while (dirent* e = readdir(dp)) {
            std::string n = e->d_name;
            if (n.size() < 4 || n.substr(n.size() - 4) != ".xml") continue;
            struct stat st;
            std::string p = dir + "/" + n;
            if (stat(p.c_str(), &st) == 0) files.emplace_back(st.st_size, p);
        }
        closedir(dp);
    }
    if (rank >= files.size()) return "";
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    const std::string best = files[rank].second;
    if (name) *name = best.substr(best.rfind('/') + 1);
    std::ifstream in(best, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline std::string LargestDescription(std::string* name = nullptr) { return NthLargestDescription(0, name); }
