// Zip reader over minizip: reads an archive where it lies in memory (never copied, must stay
// unchanged while open). Only what the library needs: the entries' information and the data
// of an entry, stored or deflated, checked against its CRC-32 and sizes. Sizes are 64-bit.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace QzZip {

enum : uint32_t {
    ZIP_RESULT_OK = 0,                   // success; for an entry read: end of entry reached
    ZIP_RESULT_NOT_A_ZIP = 0x200,        // the archive cannot be opened from the buffer
    ZIP_RESULT_MORE_DATA = 0x600,        // bytes were read and the entry has more
    ZIP_RESULT_BAD_HEADER = 0x700,       // the entry's local header is bad
    ZIP_RESULT_READ_FAILED = 0x800,      // the entry's extra field cannot be read
    ZIP_RESULT_PASSWORD = 0x1000,        // the entry needs a password
    ZIP_RESULT_BAD_ARGUMENT = 0x10000,   // entry index beyond the archive, or no entries
    ZIP_RESULT_WRONG_HANDLE = 0x80000,   // the handle is not a reader
    ZIP_RESULT_ALREADY_OPEN = 0x1000000, // the reader already holds an archive
    ZIP_RESULT_INFLATE_FAILED = 0x5000000 // reading the entry failed (corrupt data, CRC, size)
};

struct ZipEntryInfo {
    int32_t index = 0;
    char name[260] = {};          // NUL-terminated; drive prefix, leading separators and ".." removed
    uint32_t attributes = 0;      // Windows attribute bits (1 RO, 2 hidden, 4 system, 16 dir, 32 archive)
    uint64_t lastAccessTime = 0;  // Windows file times (100 ns since 1601-01-01 UTC)
    uint64_t creationTime = 0;
    uint64_t lastWriteTime = 0;
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
    uint32_t compressionMethod = 0;  // 0 stored, 8 deflated
    uint32_t crc32 = 0;
    bool encrypted = false;
};

class CQzZipReader {
public:
    CQzZipReader();
    ~CQzZipReader();
    CQzZipReader(const CQzZipReader&) = delete;
    CQzZipReader& operator=(const CQzZipReader&) = delete;

    // ZIP_RESULT_OK, ZIP_RESULT_NOT_A_ZIP (also for a null buffer, a zero length, a truncated
    // or corrupt central directory) or ZIP_RESULT_ALREADY_OPEN.
    uint32_t Open(const void* data, uint64_t length);
    void Close();
    bool IsOpen() const { return m_unz != nullptr; }
    uint64_t GetEntryCount() const { return m_entryCount; }

    // index -1 gives the number of entries in out.index (other fields zero).
    uint32_t GetEntryInfo(int32_t index, ZipEntryInfo& out);

    // Reads entry 0 step by step: each call continues where the last stopped.
    // ZIP_RESULT_OK at the end of the entry (CRC checked), ZIP_RESULT_MORE_DATA when the
    // buffer is full and the entry has more, ZIP_RESULT_PASSWORD or ZIP_RESULT_INFLATE_FAILED.
    uint32_t ReadFirstEntry(void* destination, uint64_t size, uint64_t* pBytesRead);

    // Reads the whole of entry 0 into out; refuses entries larger than maxSize
    // (ZIP_RESULT_BAD_ARGUMENT) and data that does not match the sizes or CRC-32.
    uint32_t ReadFirstEntryAll(std::vector<uint8_t>& out, uint64_t maxSize);

private:
    uint32_t SeekEntry(int32_t index);
    void CloseEntry();

    void* m_unz = nullptr;      // unzFile
    void* m_stream = nullptr;   // memory input state
    int32_t m_openEntry = -1;
    int32_t m_cachedIndex = -1;
    ZipEntryInfo m_cached;
    uint64_t m_entryCount = 0;
    uint64_t m_readSoFar = 0;
    uint64_t m_entrySize = 0;
};

// Handle-style interface of the library's extraction code.
typedef CQzZipReader ZipReader;
struct ZipHandle {
    uint32_t kind;  // 1: a reader
    ZipReader* reader;
};

// The last result of OpenZip, GetZipEntryInfo and UnzipEntryToBuffer, 0 after CloseZip.
extern std::atomic<uint32_t> LastZipResult;

// nullptr when the buffer is not an archive.
ZipHandle* OpenZip(const void* data, uint64_t length);
// nullptr (and LastZipResult = ZIP_RESULT_WRONG_HANDLE) when the handle is not a reader.
ZipReader* ZipHandleReader(ZipHandle* handle);
uint32_t GetZipEntryInfo(ZipReader* reader, int32_t index, ZipEntryInfo* out);
// Reads up to size bytes of entry 0 (continuing a previous partial read).
uint32_t UnzipEntryToBuffer(ZipReader* reader, void* destination, uint64_t size, uint64_t* pBytesRead = nullptr);
void CloseZip(ZipHandle* handle);

// Convenience for the node map: the whole first entry, at most maxSize bytes.
// Returns ZIP_RESULT_OK or the first failure.
uint32_t ReadFirstEntryFromMemory(const void* data, uint64_t length, uint64_t maxSize,
                                  std::vector<uint8_t>& out);

}  // namespace QzZip
