// Fuzz target: open arbitrary bytes as a zip archive and read its first entry.
#include <QzZipReader.h>

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QzZip::CQzZipReader r;
    if (r.Open(data, size) != QzZip::ZIP_RESULT_OK) return 0;
    QzZip::ZipEntryInfo info;
    for (int32_t i = -1; i < 4; ++i) (void)r.GetEntryInfo(i, info);
    std::vector<uint8_t> out;
    (void)r.ReadFirstEntryAll(out, 1u << 22);
    uint8_t buf[512];
    uint64_t n = 0;
    for (int i = 0; i < 8 && r.ReadFirstEntry(buf, sizeof buf, &n) == QzZip::ZIP_RESULT_MORE_DATA; ++i) {
    }
    return 0;
}
