// Text and text-list types of the GenICam interface.
#pragma once
#include <string>
#include <vector>

namespace GenICam {
// A plain std::string: every caller can pass std::string, literals and c_str() alike.
typedef std::string gcstring;
typedef std::vector<gcstring> gcstring_vector;
}  // namespace GenICam
