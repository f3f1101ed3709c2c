/*
 * Wraps the POSIX calls for making, testing, opening, renaming and removing files and folders, and
 * reports failure by the return value with no logging. Null paths are rejected before any system
 * call. The functions share no state, and path building rests on one helper that makes a single
 * folder.
 */
#include "QzOsFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

// Tries mkdir first and looks at the path only after a failure, so a folder that another process
// makes at the same moment still counts as success.
static bool MakeOne(const std::string& path, uint32_t nMode) {
    if (mkdir(path.c_str(), static_cast<mode_t>(nMode)) == 0) return true;
    // Already there (the error may also be a permission one for an existing folder).
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool OsMakePath(const char* pPath, uint32_t nMode) {
    if (pPath == nullptr || *pPath == '\0') return false;
    std::string path(pPath);
    // Each prefix that ends before a separator, then the whole path.
    for (size_t i = 1; i < path.size(); ++i) {
        // For "/a//b" this makes "/a" at the first slash, skips the second, and leaves "/a//b" to
        // the final call. Starting at index 1 keeps the root from giving an empty prefix.
        if (path[i] == '/' && path[i - 1] != '/') {
            if (!MakeOne(path.substr(0, i), nMode)) return false;
        }
    }
    return MakeOne(path, nMode);
}

bool OsMakePrivateDirectory(const char* pPath, uint32_t nMode) {
    if (pPath == nullptr || *pPath == '\0') return false;
    // An existing entry is not a failure yet: the checks below decide on it, and its mode is left
    // as it is.
    if (mkdir(pPath, static_cast<mode_t>(nMode)) != 0 && errno != EEXIST) return false;
    struct stat st;
    if (lstat(pPath, &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) return false;  // also refuses a link
    if (st.st_uid != geteuid()) return false;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
    return true;
}

FILE* OsOpenFileNoFollow(const char* pPath, bool bAppend) {
    if (pPath == nullptr || *pPath == '\0') return nullptr;
    int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (bAppend ? O_APPEND : O_TRUNC);
    int fd = open(pPath, flags, 0644);
    if (fd < 0) return nullptr;
    struct stat st;
    // The test uses the open descriptor, not the path, so it judges the very file that was opened.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    FILE* f = fdopen(fd, bAppend ? "a+" : "w+");
    // Once fdopen succeeds the stream owns the descriptor and fclose releases it; only a failed
    // fdopen leaves it to be closed here.
    if (f == nullptr) close(fd);
    return f;
}

bool OsFileExists(const char* pPath) {
    struct stat st;
    return pPath != nullptr && lstat(pPath, &st) == 0;
}

bool OsPathExists(const char* pPath) {
    struct stat st;
    return pPath != nullptr && stat(pPath, &st) == 0;
}

bool OsIsDirectory(const char* pPath) {
    struct stat st;
    return pPath != nullptr && lstat(pPath, &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t OsFileSize(const char* pPath) {
    struct stat st;
    if (pPath == nullptr || lstat(pPath, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<int64_t>(st.st_size);
}

bool OsRemoveFile(const char* pPath) { return pPath != nullptr && unlink(pPath) == 0; }

bool OsRenameFile(const char* pFrom, const char* pTo) {
    return pFrom != nullptr && pTo != nullptr && rename(pFrom, pTo) == 0;
}
