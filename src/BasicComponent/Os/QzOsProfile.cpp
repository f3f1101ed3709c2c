/*
 * Looks up one key of one section in INI-style text and copies its value, or the default, into the
 * caller's buffer. The file variant loads a bounded amount of text and hands it to the in-memory
 * variant, which walks the lines once and stops at the first match. Both end in the same bounded
 * copy, so truncation and the returned length follow one rule.
 */
#include "QzOsProfile.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// A profile larger than this is not a configuration file; it is read no further.
constexpr size_t kMaxProfileBytes = 1u << 20;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

bool SameName(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// Cuts the value to fit and returns the copied length: "abcdef" with nSize 4 stores "abc" and
// returns 3. The zero test must come first, because nSize - 1 would wrap around.
uint32_t CopyOut(const std::string& value, char* pOut, uint32_t nSize) {
    if (pOut == nullptr || nSize == 0) return 0;
    size_t n = value.size() < nSize - 1 ? value.size() : nSize - 1;
    memcpy(pOut, value.data(), n);
    pOut[n] = '\0';
    return static_cast<uint32_t>(n);
}

uint32_t CopyDefault(const char* pDefault, char* pOut, uint32_t nSize) {
    std::string d = pDefault != nullptr ? pDefault : "";
    while (!d.empty() && IsBlank(d.back())) d.pop_back();
    return CopyOut(d, pOut, nSize);
}

}  // namespace

uint32_t OsGetProfileStringFromText(const char* pText, const char* pSection, const char* pKey,
                                    const char* pDefault, char* pOut, uint32_t nSize) {
    if (pText == nullptr || pSection == nullptr || pKey == nullptr) return CopyDefault(pDefault, pOut, nSize);
    const char* p = pText;
    // Skips a UTF-8 byte order mark, which would otherwise stick to the first line and hide a
    // section header there.
    if (strncmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;
    bool seenSection = false;  // only the first section of that name counts
    bool inSection = false;
    while (*p != '\0') {
        const char* eol = strpbrk(p, "\r\n");
        size_t len = eol != nullptr ? static_cast<size_t>(eol - p) : strlen(p);
        std::string line = Trim(std::string(p, len));
        p += len;
        while (*p == '\r' || *p == '\n') ++p;
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            size_t close = line.find(']');
            // "[ Log ] x" gives the name "Log"; without a closing bracket the rest of the line is
            // the name.
            std::string name = Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            // Any header ends the section being searched, so a later section of the same name is
            // not merged into it.
            if (inSection) break;  // the first matching section has ended
            inSection = !seenSection && SameName(name, pSection);
            seenSection = seenSection || inSection;
            continue;
        }
        if (!inSection) continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        if (!SameName(Trim(line.substr(0, eq)), pKey)) continue;
        // The line splits at its first equals sign, so "a=b=c" gives the key "a" and the value
        // "b=c".
        std::string value = Trim(line.substr(eq + 1));
        // The length test keeps a lone quote as a value. Blanks inside the quotes survive, since
        // trimming was done before they are removed.
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0]) {
            value = value.substr(1, value.size() - 2);
        }
        return CopyOut(value, pOut, nSize);
    }
    return CopyDefault(pDefault, pOut, nSize);
}

uint32_t OsGetPrivateProfileString(const char* pSection, const char* pKey, const char* pDefault, char* pOut,
                                   uint32_t nSize, const char* pFileName) {
    std::string text;
    FILE* f = pFileName != nullptr ? fopen(pFileName, "rb") : nullptr;
    if (f == nullptr) return CopyDefault(pDefault, pOut, nSize);
    char buf[4096];
    size_t n;
    while (text.size() < kMaxProfileBytes && (n = fread(buf, 1, sizeof(buf), f)) > 0) text.append(buf, n);
    fclose(f);
    if (text.size() > kMaxProfileBytes) text.resize(kMaxProfileBytes);
    // An embedded zero ends the text, as it ends a line for the original reader.
    return OsGetProfileStringFromText(text.c_str(), pSection, pKey, pDefault, pOut, nSize);
}
