/*
 * Reads zip entries from a caller's memory buffer by handing minizip a set of read, seek and tell
 * callbacks over a MemStream. Open first checks the end record, then keeps the minizip handle and
 * the stream together until Close. GetEntryInfo and ReadFirstEntry share minizip's single
 * current-file position, so asking for information ends a read in progress. ReadFirstEntry keeps
 * its progress in m_openEntry, m_readSoFar and m_entrySize across calls. The free functions at the
 * end wrap the reader in a handle and record each outcome in LastZipResult.
 */
#include "QzZipReader.h"

#include <minizip/unzip.h>

#include <algorithm>
#include <cstring>
#include <ctime>

namespace QzZip {

// One value for the whole process: with several threads it may hold another caller's result, so
// the return value is the answer for a single call. The class itself and ReadFirstEntryFromMemory
// do not write it.
std::atomic<uint32_t> LastZipResult{0};

namespace {

// Memory input for minizip: read, seek and tell over the caller's buffer.
struct MemStream {
    const uint8_t* data = nullptr;
    uint64_t length = 0;
    // Stays within 0..length, which MemRead and MemSeek both keep, so length - pos cannot wrap.
    uint64_t pos = 0;
    bool error = false;
};

// The stream arrives through opaque and the file name is ignored. Modes other than plain reading
// are refused. The same object is returned, rewound, so one MemStream serves one open archive.
voidpf ZCALLBACK MemOpen(voidpf opaque, const void* /*filename*/, int mode) {
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
    auto* s = static_cast<MemStream*>(opaque);
    s->pos = 0;
    s->error = false;
    return s;
}

// Returns a short count at the end instead of an error: with length 100 and pos 90, a request for
// 20 bytes copies 10, and the next one gives 0.
uLong ZCALLBACK MemRead(voidpf /*opaque*/, voidpf stream, void* buf, uLong size) {
    auto* s = static_cast<MemStream*>(stream);
    if (s->pos >= s->length) return 0;
    uint64_t avail = s->length - s->pos;
    uint64_t n = std::min<uint64_t>(avail, size);
    std::memcpy(buf, s->data + s->pos, static_cast<size_t>(n));
    s->pos += n;
    return static_cast<uLong>(n);
}

uLong ZCALLBACK MemWrite(voidpf, voidpf stream, const void*, uLong) {
    static_cast<MemStream*>(stream)->error = true;
    return 0;
}

ZPOS64_T ZCALLBACK MemTell(voidpf, voidpf stream) { return static_cast<MemStream*>(stream)->pos; }

// Returns 0 on success, or -1 with the position unchanged. Landing exactly on length is allowed.
// From position 100, an offset of 2^64 - 30 becomes a delta of -30 and moves to 70.
long ZCALLBACK MemSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* s = static_cast<MemStream*>(stream);
    // minizip passes relative moves backwards as wrapped unsigned values: treat them as signed.
    const int64_t delta = static_cast<int64_t>(offset);
    int64_t base = 0;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
        if (offset > s->length) return -1;
        s->pos = offset;
        return 0;
    case ZLIB_FILEFUNC_SEEK_CUR: base = static_cast<int64_t>(s->pos); break;
    case ZLIB_FILEFUNC_SEEK_END: base = static_cast<int64_t>(s->length); break;
    default: return -1;
    }
    int64_t target = 0;
    // Positions outside the buffer are refused: a corrupt offset must not read past the end.
    if (__builtin_add_overflow(base, delta, &target) || target < 0 || static_cast<uint64_t>(target) > s->length)
        return -1;
    s->pos = static_cast<uint64_t>(target);
    return 0;
}

// Nothing is freed here: the stream belongs to the reader, which deletes it itself after unzClose.
int ZCALLBACK MemClose(voidpf, voidpf) { return 0; }
int ZCALLBACK MemError(voidpf, voidpf stream) { return static_cast<MemStream*>(stream)->error ? 1 : 0; }

// Days from 1601-01-01 to the given civil date (proleptic Gregorian).
int64_t DaysFrom1601(int64_t y, unsigned m, unsigned d) {
    auto days = [](int64_t yy, unsigned mm, unsigned dd) {
        // Years are counted from March, so January and February belong to the year before and a
        // leap day falls at the very end of a year.
        yy -= mm <= 2;
        const int64_t era = (yy >= 0 ? yy : yy - 399) / 400;
        const unsigned yoe = static_cast<unsigned>(yy - era * 400);
        // For months from March on, the -3 is added in unsigned arithmetic and wraps to the right
        // value: March gives month 0 and day offset 0, April gives (153 + 2) / 5 = 31.
        const unsigned doy = (153 * (mm + (mm > 2 ? -3 : 9)) + 2) / 5 + dd - 1;
        const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return era * 146097 + static_cast<int64_t>(doe);
    };
    // Subtracting two counts cancels the origin of the inner function. 1970-01-01 gives 134774
    // days.
    return days(y, m, d) - days(1601, 1, 1);
}

constexpr uint64_t kTicksPerSecond = 10000000ull;
// Seconds from 1601-01-01 to 1970-01-01: 134774 days * 86400.
constexpr uint64_t kUnixEpochIn1601 = 11644473600ull;

// Gives 0 for a date that fails the check or lies before 1601 after the zone shift. minizip counts
// months from 0 and gives the full year, hence the + 1 on the month only.
uint64_t DosTimeToFileTime(const tm_unz& t) {
    if (t.tm_mon > 11 || t.tm_mday < 1 || t.tm_mday > 31 || t.tm_year < 1601) return 0;
    int64_t days = DaysFrom1601(t.tm_year, t.tm_mon + 1, t.tm_mday);
    int64_t secs = days * 86400 + t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
    // DOS times are local: move to UTC by the zone's offset in whole hours.
    time_t now = time(nullptr);
    struct tm lt;
    // The offset is the one in force at the time of the call, not on the entry's date. With
    // tm_gmtoff at 7200, two hours are taken off.
    if (localtime_r(&now, &lt)) secs -= (lt.tm_gmtoff / 3600) * 3600;
    if (secs < 0) return 0;
    return static_cast<uint64_t>(secs) * kTicksPerSecond;
}

// The high byte of version selects how external_fa is read. For the listed hosts its low bits
// already are Windows attributes, and the mask 0x37 keeps 1, 2, 4, 16 and 32. For other hosts the
// upper 16 bits are taken as a Unix mode.
uint32_t WindowsAttributes(const unz_file_info64& fi) {
    const unsigned host = static_cast<unsigned>(fi.version >> 8);
    if (host == 0 || host == 6 || host == 10 || host == 11 || host == 14) {
        return static_cast<uint32_t>(fi.external_fa & 0x37u);
    }
    const uint32_t mode = static_cast<uint32_t>(fi.external_fa >> 16);
    // A mode of 0040755 gives 16, and 0100444 gives 32 + 1 because the owner may not write. A mode
    // of 0 carries no permissions, so it does not set read-only.
    uint32_t a = ((mode & 0170000u) == 0040000u) ? 16u : 32u;
    if (mode != 0 && !(mode & 0200u)) a |= 1u;
    return a;
}

// The name without a drive prefix, leading separators or parent steps.
void CleanName(const char* in, char* out, size_t outSize) {
    const char* p = in;
    if (p[0] && p[1] == ':') p += 2;
    // Separators and parent steps may alternate, so the loop goes on until neither leads:
    // "C:\..\..//a.txt" becomes "a.txt". Short-circuit tests keep the look-ahead from passing the
    // terminator.
    for (;;) {
        if (*p == '/' || *p == '\\') { ++p; continue; }
        if (p[0] == '.' && p[1] == '.' && (p[2] == '/' || p[2] == '\\')) { p += 3; continue; }
        break;
    }
    // Longer names are cut to outSize - 1 characters so that the terminator fits; outSize must be
    // at least 1.
    size_t n = 0;
    while (p[n] && n + 1 < outSize) {
        out[n] = p[n];
        ++n;
    }
    out[n] = '\0';
}

// Extended timestamp ("UT", 0x5455) in an extra field: replaces the DOS times.
void ApplyExtendedTimes(const uint8_t* extra, size_t len, ZipEntryInfo& e) {
    size_t i = 0;
    // Each record is a two-byte tag and a two-byte size, both little-endian, followed by its data.
    // A size that runs past the end stops the walk, and times already set are kept.
    while (i + 4 <= len) {
        const unsigned tag = extra[i] | (extra[i + 1] << 8);
        const size_t size = extra[i + 2] | (extra[i + 3] << 8);
        i += 4;
        if (size > len - i) return;
        if (tag == 0x5455 && size >= 1) {
            const uint8_t flags = extra[i];
            size_t j = 1;
            // The slots follow the order of the flag bits. A time whose bit is clear takes no room
            // in the record: with flags 5, the write time is at bytes 1 to 4, the creation time at
            // 5 to 8, and the access time keeps its earlier value.
            uint64_t* slots[3] = {&e.lastWriteTime, &e.lastAccessTime, &e.creationTime};
            for (int b = 0; b < 3; ++b) {
                if (!(flags & (1u << b))) continue;
                // The flags may announce more times than the record holds.
                if (j + 4 > size) break;
                // The value is signed seconds since 1970. For 0xFFFFFFFF, which is -1, the
                // unsigned sum wraps back to 11644473599 seconds after 1601.
                const uint32_t t = static_cast<uint32_t>(extra[i + j]) | (static_cast<uint32_t>(extra[i + j + 1]) << 8) |
                                   (static_cast<uint32_t>(extra[i + j + 2]) << 16) |
                                   (static_cast<uint32_t>(extra[i + j + 3]) << 24);
                *slots[b] = (static_cast<uint64_t>(static_cast<int32_t>(t)) + kUnixEpochIn1601) * kTicksPerSecond;
                j += 4;
            }
        }
        i += size;
    }
}

// The end-of-central-directory record must lie wholly inside the buffer, comment included;
// minizip alone accepts an archive whose last bytes are cut off.
bool EndRecordComplete(const uint8_t* d, uint64_t len) {
    // Needs len >= 22, which Open ensures. The fixed part is 22 bytes and the comment at most
    // 65535, so the record starts no earlier than this.
    const uint64_t lowest = len > 22 + 65535 ? len - 22 - 65535 : 0;
    // The test comes before the decrement, so the body sees len - 22 down to lowest, and the
    // unsigned counter also stops correctly at 0.
    for (uint64_t pos = len - 22 + 1; pos-- > lowest;) {
        if (d[pos] == 0x50 && d[pos + 1] == 0x4b && d[pos + 2] == 0x05 && d[pos + 3] == 0x06) {
            // The signature nearest the end decides. In a buffer of 100 bytes, a record at 78 with
            // no comment fits exactly, while a stated comment of 10 bytes would end at 110 and is
            // refused. Bytes after the record are accepted.
            const uint64_t comment = static_cast<uint64_t>(d[pos + 20]) | (static_cast<uint64_t>(d[pos + 21]) << 8);
            return pos + 22 + comment <= len;
        }
    }
    return false;
}

}  // namespace

CQzZipReader::CQzZipReader() = default;

CQzZipReader::~CQzZipReader() { Close(); }

// The members change only once every step has succeeded, so after a failure the reader is still
// closed and can be opened again.
uint32_t CQzZipReader::Open(const void* data, uint64_t length) {
    if (m_unz || m_openEntry >= 0) return ZIP_RESULT_ALREADY_OPEN;
    // The smallest archive is an end-of-central-directory record of 22 bytes.
    if (!data || length < 22) return ZIP_RESULT_NOT_A_ZIP;
    if (!EndRecordComplete(static_cast<const uint8_t*>(data), length)) return ZIP_RESULT_NOT_A_ZIP;
    // On the heap because minizip keeps the pointer for as long as the archive is open.
    auto* s = new MemStream;
    s->data = static_cast<const uint8_t*>(data);
    s->length = length;
    zlib_filefunc64_def ff;
    ff.zopen64_file = MemOpen;
    ff.zread_file = MemRead;
    ff.zwrite_file = MemWrite;
    ff.ztell64_file = MemTell;
    ff.zseek64_file = MemSeek;
    ff.zclose_file = MemClose;
    ff.zerror_file = MemError;
    ff.opaque = s;
    // minizip copies the function table, so ff may be a local. The stream reaches MemOpen through
    // ff.opaque.
    unzFile uf = unzOpen2_64(s, &ff);
    if (!uf) {
        delete s;
        return ZIP_RESULT_NOT_A_ZIP;
    }
    unz_global_info64 gi;
    if (unzGetGlobalInfo64(uf, &gi) != UNZ_OK) {
        unzClose(uf);
        delete s;
        return ZIP_RESULT_NOT_A_ZIP;
    }
    m_unz = uf;
    m_stream = s;
    m_entryCount = gi.number_entry;
    m_openEntry = -1;
    m_cachedIndex = -1;
    m_readSoFar = 0;
    return ZIP_RESULT_OK;
}

// The result of the close is dropped because the entry is being abandoned. The next ReadFirstEntry
// then starts again at the first byte.
void CQzZipReader::CloseEntry() {
    if (m_openEntry >= 0 && m_unz) unzCloseCurrentFile(static_cast<unzFile>(m_unz));
    m_openEntry = -1;
    m_readSoFar = 0;
}

// The order matters: the entry is closed before the archive, and the stream is freed last because
// minizip works through it until then. Calling it again does nothing.
void CQzZipReader::Close() {
    CloseEntry();
    if (m_unz) unzClose(static_cast<unzFile>(m_unz));
    m_unz = nullptr;
    delete static_cast<MemStream*>(m_stream);
    m_stream = nullptr;
    m_entryCount = 0;
    m_cachedIndex = -1;
}

// Walks the directory from the start, so the cost grows with index. It moves minizip's current
// file; the caller must have checked that an archive is open and no entry is being read.
uint32_t CQzZipReader::SeekEntry(int32_t index) {
    auto uf = static_cast<unzFile>(m_unz);
    if (unzGoToFirstFile(uf) != UNZ_OK) return ZIP_RESULT_BAD_HEADER;
    for (int32_t i = 0; i < index; ++i) {
        if (unzGoToNextFile(uf) != UNZ_OK) return ZIP_RESULT_BAD_ARGUMENT;
    }
    return ZIP_RESULT_OK;
}

uint32_t CQzZipReader::GetEntryInfo(int32_t index, ZipEntryInfo& out) {
    if (!m_unz) return ZIP_RESULT_WRONG_HANDLE;
    if (index < -1 || (index >= 0 && static_cast<uint64_t>(index) >= m_entryCount)) return ZIP_RESULT_BAD_ARGUMENT;
    // Also done for the count and for a cached answer, so a partial ReadFirstEntry is lost after
    // any valid call here.
    CloseEntry();
    if (index == -1) {
        out = ZipEntryInfo();
        out.index = static_cast<int32_t>(std::min<uint64_t>(m_entryCount, INT32_MAX));
        return ZIP_RESULT_OK;
    }
    if (index == m_cachedIndex) {
        out = m_cached;
        return ZIP_RESULT_OK;
    }
    uint32_t r = SeekEntry(index);
    if (r) return r;
    auto uf = static_cast<unzFile>(m_unz);
    unz_file_info64 fi;
    char name[260];
    uint8_t extra[1024];
    if (unzGetCurrentFileInfo64(uf, &fi, name, sizeof name, extra, sizeof extra, nullptr, 0) != UNZ_OK)
        return ZIP_RESULT_BAD_HEADER;
    // minizip adds no terminator when the name fills the buffer; names of 260 bytes or more are
    // cut to 259.
    name[sizeof name - 1] = '\0';
    // Local header check: minizip compares it with the central directory when opening.
    if (unzOpenCurrentFile3(uf, nullptr, nullptr, 1, nullptr) != UNZ_OK) return ZIP_RESULT_BAD_HEADER;
    int extraLen = unzGetLocalExtrafield(uf, nullptr, 0);
    unzCloseCurrentFile(uf);
    if (extraLen < 0) return ZIP_RESULT_READ_FAILED;

    ZipEntryInfo e;
    e.index = index;
    CleanName(name, e.name, sizeof e.name);
    e.attributes = WindowsAttributes(fi);
    e.lastWriteTime = DosTimeToFileTime(fi.tmu_date);
    e.lastAccessTime = e.lastWriteTime;
    e.creationTime = e.lastWriteTime;
    // size_file_extra is the full length in the directory, which may exceed the 1024 bytes
    // fetched.
    ApplyExtendedTimes(extra, std::min<size_t>(fi.size_file_extra, sizeof extra), e);
    e.compressedSize = fi.compressed_size;
    e.uncompressedSize = fi.uncompressed_size;
    e.compressionMethod = static_cast<uint32_t>(fi.compression_method);
    e.crc32 = static_cast<uint32_t>(fi.crc);
    e.encrypted = (fi.flag & 1u) != 0;
    m_cached = e;
    m_cachedIndex = index;
    out = e;
    return ZIP_RESULT_OK;
}

// The first call opens the entry and later calls find m_openEntry at 0 and go on. The byte count
// is zeroed first, and it stays 0 when minizip reports a read error, even if earlier chunks were
// written.
uint32_t CQzZipReader::ReadFirstEntry(void* destination, uint64_t size, uint64_t* pBytesRead) {
    if (pBytesRead) *pBytesRead = 0;
    if (!m_unz) return ZIP_RESULT_WRONG_HANDLE;
    auto uf = static_cast<unzFile>(m_unz);
    if (m_openEntry != 0) {
        CloseEntry();
        if (m_entryCount == 0) return ZIP_RESULT_BAD_ARGUMENT;
        if (unzGoToFirstFile(uf) != UNZ_OK) return ZIP_RESULT_INFLATE_FAILED;
        unz_file_info64 fi;
        if (unzGetCurrentFileInfo64(uf, &fi, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            return ZIP_RESULT_BAD_HEADER;
        if (fi.flag & 1u) return ZIP_RESULT_PASSWORD;
        if (fi.compression_method != 0 && fi.compression_method != Z_DEFLATED) return ZIP_RESULT_INFLATE_FAILED;
        // A stored entry's sizes must agree, and no entry claims more data than the archive holds.
        auto* s = static_cast<MemStream*>(m_stream);
        if (fi.compressed_size > s->length) return ZIP_RESULT_INFLATE_FAILED;
        if (fi.compression_method == 0 && fi.compressed_size != fi.uncompressed_size) return ZIP_RESULT_INFLATE_FAILED;
        if (unzOpenCurrentFile(uf) != UNZ_OK) return ZIP_RESULT_BAD_HEADER;
        m_openEntry = 0;
        m_readSoFar = 0;
        m_entrySize = fi.uncompressed_size;
    }
    if (!destination && size) return ZIP_RESULT_BAD_ARGUMENT;
    uint8_t* out = static_cast<uint8_t*>(destination);
    uint64_t done = 0;
    while (done < size) {
        // Pieces of at most 1 MiB keep the length within minizip's unsigned argument and int
        // result.
        const unsigned chunk = static_cast<unsigned>(std::min<uint64_t>(size - done, 1u << 20));
        int n = unzReadCurrentFile(uf, out + done, chunk);
        if (n < 0) {
            CloseEntry();
            return n == UNZ_PARAMERROR ? ZIP_RESULT_PASSWORD : ZIP_RESULT_INFLATE_FAILED;
        }
        if (n == 0) break;
        done += static_cast<uint64_t>(n);
        m_readSoFar += static_cast<uint64_t>(n);
        if (m_readSoFar > m_entrySize) {  // more data than the directory says
            CloseEntry();
            if (pBytesRead) *pBytesRead = done;
            return ZIP_RESULT_INFLATE_FAILED;
        }
    }
    if (pBytesRead) *pBytesRead = done;
    // For an entry of 100 bytes and a buffer of 60, the first call fills it and returns MORE_DATA;
    // the second reads 40 and goes on to the final check. Had the data stopped at 80, the second
    // call would get 20 of 60 and fail.
    if (m_readSoFar < m_entrySize) {
        if (done == size) return ZIP_RESULT_MORE_DATA;  // the buffer is full (or empty)
        CloseEntry();  // the data ended early: truncated or corrupt
        return ZIP_RESULT_INFLATE_FAILED;
    }
    // Whole entry read: one more read must give nothing, and the CRC must match.
    uint8_t probe;
    int extra = unzReadCurrentFile(uf, &probe, 1);
    // minizip reports a CRC mismatch from this close, once all the data has been read.
    int rc = unzCloseCurrentFile(uf);
    // No entry is open now, so a further call reads the entry from its beginning again.
    m_openEntry = -1;
    m_readSoFar = 0;
    if (extra != 0 || rc != UNZ_OK) return ZIP_RESULT_INFLATE_FAILED;
    return ZIP_RESULT_OK;
}

// GetEntryInfo ends any partial read, so this starts at the first byte. Both size checks come
// before the allocation. A deflated claim of 1000000 bytes gives 968 in the division and is
// refused when fewer than 967 compressed bytes stand behind it. On failure out is left empty.
uint32_t CQzZipReader::ReadFirstEntryAll(std::vector<uint8_t>& out, uint64_t maxSize) {
    out.clear();
    ZipEntryInfo info;
    uint32_t r = GetEntryInfo(0, info);
    if (r) return r;
    if (info.uncompressedSize > maxSize) return ZIP_RESULT_BAD_ARGUMENT;
    // Deflate cannot expand data more than about 1032:1; a larger claim is a lie.
    if (info.compressionMethod == Z_DEFLATED && info.uncompressedSize / 1032u > info.compressedSize + 1)
        return ZIP_RESULT_INFLATE_FAILED;
    out.resize(static_cast<size_t>(info.uncompressedSize));
    uint64_t got = 0;
    r = ReadFirstEntry(out.data(), out.size(), &got);
    if (r == ZIP_RESULT_MORE_DATA) r = ZIP_RESULT_INFLATE_FAILED;
    if (r != ZIP_RESULT_OK || got != out.size()) {
        out.clear();
        return r ? r : ZIP_RESULT_INFLATE_FAILED;
    }
    return ZIP_RESULT_OK;
}

// The handle owns the reader, and CloseZip frees both.
ZipHandle* OpenZip(const void* data, uint64_t length) {
    auto* reader = new ZipReader;
    uint32_t r = reader->Open(data, length);
    LastZipResult = r;
    if (r) {
        delete reader;
        return nullptr;
    }
    return new ZipHandle{1, reader};
}

// The reader still belongs to the handle. Success leaves LastZipResult as it was.
ZipReader* ZipHandleReader(ZipHandle* handle) {
    if (!handle || handle->kind != 1 || !handle->reader) {
        LastZipResult = ZIP_RESULT_WRONG_HANDLE;
        return nullptr;
    }
    return handle->reader;
}

uint32_t GetZipEntryInfo(ZipReader* reader, int32_t index, ZipEntryInfo* out) {
    uint32_t r = (!reader || !out) ? ZIP_RESULT_WRONG_HANDLE : reader->GetEntryInfo(index, *out);
    LastZipResult = r;
    return r;
}

// With a null reader *pBytesRead is not written, so callers must look at the result first.
uint32_t UnzipEntryToBuffer(ZipReader* reader, void* destination, uint64_t size, uint64_t* pBytesRead) {
    uint32_t r = reader ? reader->ReadFirstEntry(destination, size, pBytesRead) : ZIP_RESULT_WRONG_HANDLE;
    LastZipResult = r;
    return r;
}

// A null handle leaves LastZipResult unchanged.
void CloseZip(ZipHandle* handle) {
    if (!handle) return;
    if (handle->kind == 1) delete handle->reader;
    delete handle;
    LastZipResult = 0;
}

// The local reader closes on every return path. If opening fails or there are no entries, out
// keeps its old contents.
uint32_t ReadFirstEntryFromMemory(const void* data, uint64_t length, uint64_t maxSize, std::vector<uint8_t>& out) {
    CQzZipReader reader;
    uint32_t r = reader.Open(data, length);
    if (r) return r;
    if (reader.GetEntryCount() == 0) return ZIP_RESULT_BAD_ARGUMENT;
    return reader.ReadFirstEntryAll(out, maxSize);
}

}  // namespace QzZip
