// Reading a value from an INI-style profile file the way the original
// platform's profile-string call does: section and key names match without
// regard to case, blanks around names and values are dropped, one pair of
// matching quotes around a value is removed, the first matching section and
// the first matching key in it win, and a missing file, section or key gives
// the default text (its trailing blanks dropped).
#pragma once

#include <cstdint>

// Copies at most nSize - 1 characters and a terminator into pOut; returns the
// number of characters copied. A null or empty pOut buffer copies nothing.
uint32_t OsGetPrivateProfileString(const char* pSection, const char* pKey, const char* pDefault, char* pOut,
                                   uint32_t nSize, const char* pFileName);

// The same lookup over text already in memory (the file reader uses it).
uint32_t OsGetProfileStringFromText(const char* pText, const char* pSection, const char* pKey,
                                    const char* pDefault, char* pOut, uint32_t nSize);
