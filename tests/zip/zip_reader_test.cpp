// The zip reader over archives held in memory, and zipped descriptions in the node map.
#include <gtest/gtest.h>

#include <GenApi/GenApi.h>
#include <QzZipReader.h>

#include "ZipBuilder.h"

using namespace QzZip;
using qztest::BuildZip;
using qztest::ZipEntryDef;

namespace {

// Unpacks the first entry through the one-call function, for tests that need no CQzZipReader of
// their own. The default limit of 1u << 26 is 67,108,864 bytes, far above the largest payload here
// (300,000), so the size limit decides a result only where a test passes its own.
uint32_t ReadAll(const std::vector<uint8_t>& zip, std::vector<uint8_t>& out, uint64_t maxSize = 1u << 26) {
    return ReadFirstEntryFromMemory(zip.data(), zip.size(), maxSize, out);
}

TEST(ZipReader, StoredAndDeflatedEntriesReadBack) {
    // The sizes run from nothing to several hundred kilobytes. The run of one repeated byte
    // deflates extremely well, so a plausibility check on the compression ratio that is too strict
    // would show up here.
    const std::vector<std::vector<uint8_t>> payloads = {
        {}, qztest::Bytes("x"), qztest::Bytes("<RegisterDescription/>"), qztest::Pattern(100000, 7),
        std::vector<uint8_t>(300000, 'A')};
    // These are the zip format's method numbers: 0 is stored, 8 is deflate.
    for (int method : {0, 8}) {
        for (const auto& p : payloads) {
            SCOPED_TRACE(testing::Message() << "method " << method << " size " << p.size());
            auto zip = BuildZip({{"desc.xml", p, method}});
            CQzZipReader r;
            ASSERT_EQ(r.Open(zip.data(), zip.size()), ZIP_RESULT_OK);
            EXPECT_EQ(r.GetEntryCount(), 1u);
            ZipEntryInfo info;
            ASSERT_EQ(r.GetEntryInfo(0, info), ZIP_RESULT_OK);
            EXPECT_STREQ(info.name, "desc.xml");
            EXPECT_EQ(info.uncompressedSize, p.size());
            EXPECT_EQ(info.compressionMethod, static_cast<uint32_t>(method));
            // Stored data takes the same room on both sides. A deflated size depends on the
            // compressor, so it is left unchecked.
            if (method == 0) {
                EXPECT_EQ(info.compressedSize, p.size());
            }
            std::vector<uint8_t> out;
            EXPECT_EQ(r.ReadFirstEntryAll(out, 1u << 26), ZIP_RESULT_OK);
            EXPECT_EQ(out, p);
        }
    }
}

TEST(ZipReader, OnlyTheFirstEntryIsRead) {
    auto zip = BuildZip({{"a.xml", qztest::Bytes("first"), 8}, {"b.xml", qztest::Bytes("second entry"), 0}});
    std::vector<uint8_t> out;
    ASSERT_EQ(ReadAll(zip, out), ZIP_RESULT_OK);
    EXPECT_EQ(out, qztest::Bytes("first"));
    CQzZipReader r;
    ASSERT_EQ(r.Open(zip.data(), zip.size()), ZIP_RESULT_OK);
    ZipEntryInfo info;
    // Index -1 asks about the archive as a whole, and info.index then carries the number of
    // entries, here 2. Anything below -1, or from 2 upwards, is a bad argument.
    ASSERT_EQ(r.GetEntryInfo(-1, info), ZIP_RESULT_OK);
    EXPECT_EQ(info.index, 2);
    ASSERT_EQ(r.GetEntryInfo(1, info), ZIP_RESULT_OK);
    EXPECT_STREQ(info.name, "b.xml");
    EXPECT_EQ(info.uncompressedSize, 12u);
    EXPECT_EQ(r.GetEntryInfo(2, info), ZIP_RESULT_BAD_ARGUMENT);
    EXPECT_EQ(r.GetEntryInfo(-2, info), ZIP_RESULT_BAD_ARGUMENT);
    // Going back to entry 0 after entry 1 and two refused queries shows that a lookup does not
    // depend on where the previous one ended.
    ASSERT_EQ(r.GetEntryInfo(0, info), ZIP_RESULT_OK);
    EXPECT_STREQ(info.name, "a.xml");
}

TEST(ZipReader, ReadsInPiecesAndReportsMoreData) {
    const auto data = qztest::Pattern(5000, 3);
    auto zip = BuildZip({{"d", data, 8}});
    CQzZipReader r;
    ASSERT_EQ(r.Open(zip.data(), zip.size()), ZIP_RESULT_OK);
    std::vector<uint8_t> out;
    uint8_t buf[1000];
    // Starts at a nonzero value so that the later check for 0 proves the call wrote it.
    uint64_t none = 7;
    EXPECT_EQ(r.ReadFirstEntry(buf, 0, &none), ZIP_RESULT_MORE_DATA);  // an empty buffer loses nothing
    EXPECT_EQ(none, 0u);
    uint32_t rc;
    int calls = 0;
    // 5000 bytes through a 1000-byte buffer take exactly five calls. The fifth fills the buffer
    // completely and must still return OK, so the end is noticed in that same call and no empty
    // sixth one is needed. The cap of 100 keeps a reader that never finishes from hanging the
    // test.
    do {
        uint64_t n = 0;
        rc = r.ReadFirstEntry(buf, sizeof buf, &n);
        // Appended before the result is looked at, because the final OK call delivers data too.
        out.insert(out.end(), buf, buf + n);
        ++calls;
    } while (rc == ZIP_RESULT_MORE_DATA && calls < 100);
    EXPECT_EQ(rc, ZIP_RESULT_OK);
    EXPECT_EQ(calls, 5);
    EXPECT_EQ(out, data);
}

TEST(ZipReader, NonArchivesAreRefused) {
    const std::vector<uint8_t> random = qztest::Pattern(1000, 9);
    auto good = BuildZip({{"d", qztest::Bytes("data"), 0}});
    // A 30-byte local header and the one-letter name leave room for three of the four data bytes,
    // so the piece begins like a zip but has no central directory.
    const std::vector<uint8_t> localOnly(good.begin(), good.begin() + 34);
    // One byte short of the 22 bytes that the smallest end-of-central-directory record takes.
    std::vector<uint8_t> tiny(21, 0);
    CQzZipReader r;
    EXPECT_EQ(r.Open(nullptr, 100), ZIP_RESULT_NOT_A_ZIP);
    EXPECT_EQ(r.Open(good.data(), 0), ZIP_RESULT_NOT_A_ZIP);
    EXPECT_EQ(r.Open(tiny.data(), tiny.size()), ZIP_RESULT_NOT_A_ZIP);
    EXPECT_EQ(r.Open(random.data(), random.size()), ZIP_RESULT_NOT_A_ZIP);
    EXPECT_EQ(r.Open(localOnly.data(), localOnly.size()), ZIP_RESULT_NOT_A_ZIP);
    // The same reader went through all the failed opens. It must still count as closed, or the
    // good archive below would be answered with ALREADY_OPEN.
    EXPECT_FALSE(r.IsOpen());
    ASSERT_EQ(r.Open(good.data(), good.size()), ZIP_RESULT_OK);
    EXPECT_EQ(r.Open(good.data(), good.size()), ZIP_RESULT_ALREADY_OPEN);
}

// Every cut of an archive, and every cut of its entry's data under intact headers, is refused.
TEST(ZipReader, TruncatedArchivesAreRefused) {
    const auto data = qztest::Pattern(3000, 5);
    for (int method : {0, 8}) {
        auto zip = BuildZip({{"desc.xml", data, method}});
        for (size_t cut = 0; cut < zip.size(); ++cut) {
            std::vector<uint8_t> prefix(zip.begin(), zip.begin() + static_cast<long>(cut)), out;
            ASSERT_NE(ReadAll(prefix, out), ZIP_RESULT_OK) << "prefix " << cut;
        }
        // The loop must stay below the number of bytes really stored, which for method 8 is the
        // deflated length. Keeping the full payload would give a valid entry and fail the
        // assertion.
        const size_t payload = method == 8 ? qztest::Deflate(data).size() : data.size();
        // Every length up to 64 is tried, then steps of 97 (64, 161, 258), which keeps the run
        // short.
        for (size_t keep = 0; keep < payload; keep += (keep < 64 ? 1 : 97)) {
            ZipEntryDef e{"desc.xml", data, method};
            e.keepPayload = static_cast<int64_t>(keep);
            std::vector<uint8_t> out;
            ASSERT_NE(ReadAll(BuildZip({e}), out), ZIP_RESULT_OK) << "payload kept " << keep;
        }
    }
}

TEST(ZipReader, CorruptDataNeverComesBackAsSuccess) {
    const auto data = qztest::Pattern(2000, 11);
    auto zip = BuildZip({{"desc.xml", data, 8}});
    int refused = 0;
    for (size_t i = 0; i < zip.size(); ++i) {
        // Flips the lowest bit, the highest bit and then the whole byte.
        for (uint8_t mask : {0x01, 0x80, 0xFF}) {
            auto bad = zip;
            bad[i] ^= mask;
            std::vector<uint8_t> out;
            if (ReadAll(bad, out) == ZIP_RESULT_OK) {
                ASSERT_EQ(out, data) << "byte " << i;  // only harmless bits (e.g. in the time stamp)
            } else {
                ++refused;
            }
        }
    }
    // Each byte gets three tries, so more than a third of them must be refused. Without this, a
    // loop in which the damage never mattered would pass.
    EXPECT_GT(refused, static_cast<int>(zip.size()));
    ZipEntryDef badCrc{"desc.xml", data, 8};
    // The deflated data stays intact and only the checksum is off, so the failure has to come from
    // comparing the CRC.
    badCrc.crcXor = 1;
    std::vector<uint8_t> out;
    EXPECT_EQ(ReadAll(BuildZip({badCrc}), out), ZIP_RESULT_INFLATE_FAILED);
}

TEST(ZipReader, SizeClaimsAreChecked) {
    const auto data = qztest::Pattern(4000, 13);
    struct Row {
        const char* what;
        int method;
        int64_t claimed;
        uint64_t maxSize;
        uint32_t expected;
    };
    // The true size is 4000, and a claim of -1 leaves it in the headers. The two 4 GB rows differ
    // only in the limit: 1u << 26 turns the claim down as a bad argument, while ~0ull lets it past
    // the limit and the read itself must fail.
    const Row rows[] = {
        {"deflated, claims more", 8, 4001, 1u << 26, ZIP_RESULT_INFLATE_FAILED},
        {"deflated, claims less", 8, 3999, 1u << 26, ZIP_RESULT_INFLATE_FAILED},
        {"stored, claims more", 0, 4001, 1u << 26, ZIP_RESULT_INFLATE_FAILED},
        {"claims 4 GB, over the limit", 8, 0xFFFFFFFFll, 1u << 26, ZIP_RESULT_BAD_ARGUMENT},
        {"claims 4 GB, beyond any deflate ratio", 8, 0xFFFFFFFFll, ~0ull, ZIP_RESULT_INFLATE_FAILED},
        {"true size over the limit", 8, -1, 3999, ZIP_RESULT_BAD_ARGUMENT},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        ZipEntryDef e{"d", data, r.method};
        e.claimedSize = r.claimed;
        std::vector<uint8_t> out;
        EXPECT_EQ(ReadAll(BuildZip({e}), out, r.maxSize), r.expected);
        // A failed read hands back no partial data.
        EXPECT_TRUE(out.empty());
    }
}

TEST(ZipReader, EncryptedAndEmptyArchives) {
    ZipEntryDef enc{"d", qztest::Bytes("secret"), 0};
    // Bit 0 of the zip general purpose flags marks an entry as encrypted.
    enc.flags = 1;
    std::vector<uint8_t> out;
    EXPECT_EQ(ReadAll(BuildZip({enc}), out), ZIP_RESULT_PASSWORD);
    // An archive without entries is refused, by minizip at the open or by the entry query.
    auto empty = BuildZip({});
    CQzZipReader r;
    const uint32_t rc = r.Open(empty.data(), empty.size());
    if (rc == ZIP_RESULT_OK) {
        EXPECT_EQ(r.GetEntryCount(), 0u);
        ZipEntryInfo info;
        EXPECT_EQ(r.GetEntryInfo(0, info), ZIP_RESULT_BAD_ARGUMENT);
    } else {
        EXPECT_EQ(rc, ZIP_RESULT_NOT_A_ZIP);
    }
    EXPECT_NE(ReadAll(empty, out), ZIP_RESULT_OK);
}

TEST(ZipReader, HandleInterfaceAndLastResult) {
    const auto data = qztest::Bytes("<RegisterDescription/>");
    auto zip = BuildZip({{"x.xml", data, 8}});
    EXPECT_EQ(OpenZip(data.data(), data.size()), nullptr);
    EXPECT_EQ(LastZipResult.load(), ZIP_RESULT_NOT_A_ZIP);
    ZipHandle* h = OpenZip(zip.data(), zip.size());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->kind, 1u);
    ZipReader* r = ZipHandleReader(h);
    ASSERT_NE(r, nullptr);
    ZipEntryInfo info;
    EXPECT_EQ(GetZipEntryInfo(r, 0, &info), ZIP_RESULT_OK);
    // Sized from the entry info, so the query has to come first. An exact fit returns OK rather
    // than MORE_DATA.
    std::vector<uint8_t> buf(info.uncompressedSize);
    uint64_t got = 0;
    EXPECT_EQ(UnzipEntryToBuffer(r, buf.data(), buf.size(), &got), ZIP_RESULT_OK);
    EXPECT_EQ(got, data.size());
    EXPECT_EQ(buf, data);
    EXPECT_EQ(GetZipEntryInfo(r, 5, &info), ZIP_RESULT_BAD_ARGUMENT);
    EXPECT_EQ(LastZipResult.load(), ZIP_RESULT_BAD_ARGUMENT);
    ZipHandle notReader{2, nullptr};
    EXPECT_EQ(ZipHandleReader(&notReader), nullptr);
    // LastZipResult is overwritten by later calls, so it is read right after the call it belongs
    // to. CloseZip below then replaces this error with 0.
    EXPECT_EQ(LastZipResult.load(), ZIP_RESULT_WRONG_HANDLE);
    CloseZip(h);
    EXPECT_EQ(LastZipResult.load(), 0u);
}

TEST(ZipReader, NamesAreCleanedAndExtendedTimesUsed) {
    std::vector<uint8_t> ut = {0x55, 0x54, 5, 0, 1};  // "UT", 5 bytes, modification time present
    // Appends the four time bytes, which with the flag byte make up the declared length of 5.
    qztest::Put32(ut, 1700000000u);
    ZipEntryDef e{"../../etc/x.xml", qztest::Bytes("a"), 0};
    e.centralExtra = ut;
    // Leading parent steps, a drive prefix and a leading slash are dropped. Separators inside the
    // name stay as they are, including backslashes.
    const std::pair<std::string, std::string> names[] = {
        {"../../etc/x.xml", "etc/x.xml"}, {"C:\\dir\\x.xml", "dir\\x.xml"}, {"/abs/x.xml", "abs/x.xml"}, {"plain.xml", "plain.xml"}};
    for (const auto& n : names) {
        e.name = n.first;
        auto zip = BuildZip({e});
        CQzZipReader r;
        ASSERT_EQ(r.Open(zip.data(), zip.size()), ZIP_RESULT_OK);
        ZipEntryInfo info;
        ASSERT_EQ(r.GetEntryInfo(0, info), ZIP_RESULT_OK);
        EXPECT_EQ(std::string(info.name), n.second);
        // The time is in 100-nanosecond ticks since 1601: 11,644,473,600 seconds separate that
        // year from 1970, and each second has 10,000,000 ticks.
        EXPECT_EQ(info.lastWriteTime, (1700000000ull + 11644473600ull) * 10000000ull);
        EXPECT_EQ(info.attributes, 32u);  // a plain file
    }
}

TEST(ZipNodeMap, ZippedDescriptionsBuildTheNodeMap) {
    // The text starts with a UTF-8 byte order mark, which loading has to accept.
    const std::string xml =
        "\xEF\xBB\xBF<?xml version=\"1.0\"?><RegisterDescription><Integer Name=\"A\"><Value>42</Value></Integer>"
        "</RegisterDescription>";
    for (int method : {0, 8}) {
        auto zip = BuildZip({{"d.xml", qztest::Bytes(xml), method}, {"other.txt", qztest::Bytes("junk"), 0}});
        GenApi::CNodeMapRef ref;
        ref._LoadXMLFromZIPData(zip.data(), zip.size());
        EXPECT_EQ(GenApi::CIntegerPtr(ref._GetNode("A"))->GetValue(), 42);
    }
    auto notXml = BuildZip({{"d.xml", qztest::Bytes("not xml at all"), 8}});
    auto corrupt = BuildZip({{"d.xml", qztest::Bytes(xml), 8}});
    // The local header (30 bytes) and the name "d.xml" (5) end at offset 35, so this inverts the
    // sixth byte of the deflated data.
    corrupt[40] ^= 0xFF;
    const std::vector<uint8_t> garbage = qztest::Pattern(500, 1);
    // A sound archive without XML, a damaged one and bytes that are no archive all end in the same
    // exception type and leave the reference without a node map. A null pointer is reported
    // differently, as an invalid argument.
    const std::vector<uint8_t>* zips[] = {&notXml, &corrupt, &garbage};
    for (const auto* z : zips) {
        GenApi::CNodeMapRef ref;
        EXPECT_THROW(ref._LoadXMLFromZIPData(z->data(), z->size()), GenICam::RuntimeException);
        EXPECT_EQ(ref._Ptr, nullptr);
    }
    GenApi::CNodeMapRef ref;
    EXPECT_THROW(ref._LoadXMLFromZIPData(nullptr, 10), GenICam::InvalidArgumentException);
}

}  // namespace
