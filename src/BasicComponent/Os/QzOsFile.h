// File and folder wrappers: the log module's folders and files go through
// these so that no other part of the library touches the platform directly.
#pragma once

#include <cstdint>
#include <cstdio>

// Makes every missing component of pPath in turn (mode for each made folder);
// stops at the first component that cannot be made. True when pPath is then
// an existing folder.
bool OsMakePath(const char* pPath, uint32_t nMode);

// A folder only this process's user can change: made with nMode when missing,
// then refused (false) if it is a link, not a folder, not owned by the
// effective user or writable by group or others.
bool OsMakePrivateDirectory(const char* pPath, uint32_t nMode);

// Opens pPath for appending (bAppend) or truncated, created when missing with
// mode 0644. The last component is never followed when it is a link. The
// stream reads and writes; null on failure.
FILE* OsOpenFileNoFollow(const char* pPath, bool bAppend);

bool OsFileExists(const char* pPath);   // any kind of entry, links not followed
bool OsPathExists(const char* pPath);   // links followed: what the path leads to exists
bool OsIsDirectory(const char* pPath);  // links not followed
int64_t OsFileSize(const char* pPath);  // -1 when missing or not a regular file
bool OsRemoveFile(const char* pPath);
bool OsRenameFile(const char* pFrom, const char* pTo);
