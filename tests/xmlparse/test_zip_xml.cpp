// The plain text of a zipped description: size query, fetch, refusals of broken archives,
// and the removal of a byte-order mark with the XML declaration.
#include <gtest/gtest.h>

#include <unistd.h>
#include <zip.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "QzXmlParse.h"
#include "XmlTestSupport.h"

using namespace xmltest;

namespace {

// The three bytes of the UTF-8 byte-order mark. The expected lengths below count them: with the 38
// characters of kDecl and one line feed, 42 bytes go.
const std::string kBom = "\xEF\xBB\xBF";
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
const std::string kBody =
    "<RegisterDescription ModelName=\"M\"><Port Name=\"Device\"/></RegisterDescription>";

// One extraction into a buffer of the given size (pre-filled), with the lines it wrote.
struct Extract {
    uint32_t nRet = 0;
    // A marker that matches none of the lengths expected here, so a call that leaves the length
    // unwritten shows up instead of passing as 0.
    uint32_t nLen = 0xDEADBEEF;
    std::vector<uint8_t> out;
    std::vector<std::string> lines;
};

// Runs one call on a fresh parser and gathers code, length, buffer and log lines. An nOut of 0
// makes it a size query. A non-empty tail is tiled over the fill from offset 0 in whole copies, so
// a remainder shorter than tail keeps the fill byte.
Extract Unzip(const std::vector<uint8_t>& zip, size_t nOut, uint8_t fill = 0xA5,
              const std::string& tail = "") {
    CQzXmlParse p("IF0", "DEV0");
    Extract e;
    e.out.assign(nOut, fill);
    // The empty check also keeps the loop finite: with an empty tail the step would be 0.
    for (size_t i = 0; i + tail.size() <= nOut && !tail.empty(); i += tail.size())
        std::memcpy(e.out.data() + i, tail.data(), tail.size());
    LogCapture log;
    // An empty vector's data() may or may not be null, so the null pointer of a size query is
    // passed explicitly.
    e.nRet = p.GetXmlDataFromZipData(zip.data(), static_cast<uint32_t>(zip.size()),
                                     nOut ? e.out.data() : nullptr, static_cast<uint32_t>(nOut), &e.nLen);
    e.lines = Messages(log.Finish());
    return e;
}

// A text with NUL bytes in it, taken at its full length.
template <size_t N>
std::string Bytes(const char (&s)[N]) {
    // N counts the literal's closing NUL, hence N - 1. Building the string from a bare pointer
    // would stop at the first NUL inside a UTF-16 or UTF-32 text.
    return std::string(s, N - 1);
}

// Use this after a successful fetch: nLen must not exceed out.size(). A size query reports the
// needed length with an empty buffer, and the range would then run past its end.
std::string Text(const Extract& e) { return std::string(e.out.begin(), e.out.begin() + e.nLen); }

}  // namespace

TEST(XmlParseZipXml, SizeQueryThenFetch) {
    const std::string xml = kDecl + "\n" + kBody;
    const std::vector<uint8_t> zip = MakeZip("Device.xml", xml);
    const Extract q = Unzip(zip, 0);
    // The size query answers with the buffer-too-small code and still fills in the length, so a
    // caller has to treat this code as the expected first step.
    EXPECT_EQ(q.nRet, 0x80190016u);
    EXPECT_EQ(q.nLen, xml.size());
    EXPECT_TRUE(q.lines.empty());

    // One byte short is the boundary case. It gets the same answer as the size query, with the
    // full length and not the part that would have fitted.
    const Extract small = Unzip(zip, xml.size() - 1);
    EXPECT_EQ(small.nRet, 0x80190016u);
    EXPECT_EQ(small.nLen, xml.size());
    EXPECT_EQ(small.out, std::vector<uint8_t>(xml.size() - 1, 0xA5));  // nothing unpacked into it

    // A buffer of exactly the reported size is enough; no extra byte for a terminating NUL is
    // needed.
    const Extract f = Unzip(zip, xml.size());
    EXPECT_EQ(f.nRet, 0u);
    EXPECT_EQ(Text(f), xml);  // no mark: the declaration stays
    EXPECT_TRUE(f.lines.empty());
}

TEST(XmlParseZipXml, StoredAndDeflatedEntriesAndOnlyTheFirstEntry) {
    const std::string first = kDecl + kBody;
    for (bool bDeflate : {false, true}) {
        ZipEntryDef a, b;
        a.name = "first.xml";
        a.data = first;
        a.bDeflate = bDeflate;
        b.name = "second.xml";
        // The first entry has 116 bytes, so both entries together would fit in the 8192-byte
        // buffer. Unpacking the second one as well would therefore be visible just after the
        // first.
        b.data = std::string(5000, 'Z');
        b.bDeflate = bDeflate;
        const std::vector<uint8_t> zip = MakeZip({a, b});
        const Extract e = Unzip(zip, 8192);
        EXPECT_EQ(e.nRet, 0u) << bDeflate;
        EXPECT_EQ(Text(e), first);
        EXPECT_EQ(e.out[first.size()], 0xA5);  // nothing of the second entry
    }
}

// An archive written by minizip itself (data descriptors, its own headers) extracts too.
TEST(XmlParseZipXml, ArchiveWrittenByMinizip) {
    const std::string xml = kBom + kDecl + "\n" + kBody;
    const char* path = "minizip-made.zip";
    zipFile zf = zipOpen64(path, APPEND_STATUS_CREATE);
    ASSERT_NE(zf, nullptr);
    zip_fileinfo info{};
    ASSERT_EQ(zipOpenNewFileInZip64(zf, "Device.xml", &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                    Z_DEFAULT_COMPRESSION, 0),
              ZIP_OK);
    ASSERT_EQ(zipWriteInFileInZip(zf, xml.data(), static_cast<unsigned>(xml.size())), ZIP_OK);
    ASSERT_EQ(zipCloseFileInZip(zf), ZIP_OK);
    // A second entry, so the result also depends on the first one being picked.
    ASSERT_EQ(zipOpenNewFileInZip64(zf, "other.txt", &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                    Z_DEFAULT_COMPRESSION, 0),
              ZIP_OK);
    ASSERT_EQ(zipWriteInFileInZip(zf, "other", 5), ZIP_OK);
    ASSERT_EQ(zipCloseFileInZip(zf), ZIP_OK);
    // Closing the archive writes its central directory, so the file has to be read back after this
    // call.
    ASSERT_EQ(zipClose(zf, nullptr), ZIP_OK);
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> zip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ::unlink(path);

    // The buffer must hold the text before the strip: all 120 bytes are unpacked, although 78 are
    // reported in the end.
    const Extract e = Unzip(zip, xml.size());
    EXPECT_EQ(e.nRet, 0u);
    EXPECT_EQ(Text(e), kBody);
    EXPECT_EQ(e.nLen, xml.size() - (kBom.size() + kDecl.size() + 1));
}

TEST(XmlParseZipXml, ArgumentChecks) {
    const std::vector<uint8_t> zip = MakeZip("a.xml", kBody);
    CQzXmlParse p("IF0", "DEV0");
    uint8_t buf[16];
    uint32_t n = 0;
    struct Case {
        const void* in;
        void* out;
        uint32_t outLen;
        uint32_t* pLen;
    };
    // One bad pointer per row, the rest valid. The second row differs from a size query by its
    // non-zero size: a null buffer is accepted with size 0 but refused with 16.
    const Case cases[] = {
        {nullptr, buf, sizeof buf, &n},
        {zip.data(), nullptr, 16, &n},
        {zip.data(), buf, sizeof buf, nullptr},
    };
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_EQ(p.GetXmlDataFromZipData(c.in, static_cast<uint32_t>(zip.size()), c.out, c.outLen, c.pLen),
                  0x80190009u);
        const auto lines = log.Finish();
        ASSERT_EQ(lines.size(), 1u);
        // rfind with position 0 can match at the start alone, so this is a prefix test that leaves
        // out the pointer values printed after it.
        EXPECT_EQ(lines[0].message.rfind("Invalid param, pZipDataIn[", 0), 0u) << lines[0].message;
        EXPECT_EQ(lines[0].method, "GetXmlDataFromZipData");
        EXPECT_EQ(lines[0].ifaceId, "IF0");
        EXPECT_EQ(lines[0].devId, "DEV0");
    }
}

TEST(XmlParseZipXml, UnreadableArchivesAreZipDataFailures) {
    const std::string xml = kDecl + kBody;
    struct Case {
        const char* what;
        std::vector<uint8_t> zip;
        const char* line;  // prefix of the one line
    };
    auto entry = [&](const char* name, const std::string& data) {
        ZipEntryDef e;
        e.name = name;
        e.data = data;
        return e;
    };
    ZipEntryDef badCrc = entry("a.xml", xml);
    badCrc.bBadCrc = true;
    ZipEntryDef cut = entry("a.xml", xml + std::string(2000, 'q'));
    cut.nCutCompressed = 8;
    ZipEntryDef longer = entry("a.xml", xml);
    // The text has 116 bytes and the entry claims 166. Both fit in the 8192-byte buffer used
    // below, so the failure comes from the mismatch and not from lack of room.
    longer.nClaimedSize = static_cast<int64_t>(xml.size()) + 50;
    ZipEntryDef shorter = entry("a.xml", xml);
    shorter.nClaimedSize = static_cast<int64_t>(xml.size()) - 10;
    ZipEntryDef storedLie = entry("a.xml", xml);
    storedLie.bDeflate = false;
    storedLie.nClaimedSize = static_cast<int64_t>(xml.size()) + 50;
    ZipEntryDef huge = entry("a.xml", xml);
    // This is the 4026531840 in the expected line. The claim also exceeds the 8192-byte buffer,
    // yet the result is not the buffer-too-small code, so the limit is checked before the caller's
    // size.
    huge.nClaimedSize = 0xF0000000;

    const std::string notZip = "<RegisterDescription/> is plain XML, not an archive";
    const Case cases[] = {
        {"plain XML", std::vector<uint8_t>(notZip.begin(), notZip.end()), "OpenZip failed, nRet[0x80000006]"},
        {"random bytes", std::vector<uint8_t>(100, 0x42), "OpenZip failed, nRet[0x80000006]"},
        {"empty first entry", MakeZip("empty.xml", ""), "Check Device's xml file, zip's item length is 0"},
        {"wrong CRC", MakeZip({badCrc}), "Unzip xml data failed, "},
        {"deflate data cut short", MakeZip({cut}), "Unzip xml data failed, "},
        {"size claimed too large", MakeZip({longer}), "Unzip xml data failed, "},
        {"size claimed too small", MakeZip({shorter}), "Unzip xml data failed, "},
        {"stored entry with a lying size", MakeZip({storedLie}), "Unzip xml data failed, "},
        {"size beyond any description", MakeZip({huge}),
         "Check Device's xml file, zip's item length[4026531840] exceeds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Extract e = Unzip(c.zip, 8192);
        // Every row shares this code; the log line tells at which stage the archive was refused.
        EXPECT_EQ(e.nRet, 0x80000006u);
        ASSERT_EQ(e.lines.size(), 1u);
        EXPECT_EQ(e.lines[0].rfind(c.line, 0), 0u) << e.lines[0];
    }
}

// An archive without entries has no first entry to unpack; the zip reader already refuses
// to open it.
TEST(XmlParseZipXml, ArchiveWithoutEntries) {
    const Extract e = Unzip(MakeZip(std::vector<ZipEntryDef>{}), 64);
    EXPECT_EQ(e.nRet, 0x80000006u);
    ASSERT_EQ(e.lines.size(), 1u);
    // Either stage may refuse the archive, opening it or looking at the first entry's length, so
    // both lines are accepted while the code stays the same.
    EXPECT_TRUE(e.lines[0] == "OpenZip failed, nRet[0x80000006]" ||
                e.lines[0] == "Check Device's xml file, zip's item length is 0")
        << e.lines[0];
}

// The strip looks only at the unpacked bytes: a larger buffer whose stale tail holds "?>"
// must not make it cut (and the reported length must not wrap).
TEST(XmlParseZipXml, StripSeesOnlyTheUnpackedBytes) {
    const std::string unterminated = kBom + "<?xml version=\"1.0\" encoding=\"utf-8\"";  // no "?>"
    const std::vector<uint8_t> zip = MakeZip("a.xml", unterminated);
    // The text fills bytes 0 to 38, and the stale "?>" pairs go on from offset 40. A search
    // running past the text would remove 42 bytes of 39, and the unsigned length would wrap to
    // 4294967293.
    const Extract e = Unzip(zip, unterminated.size() + 100, 0, "?>");
    EXPECT_EQ(e.nRet, 0u);
    EXPECT_EQ(e.nLen, unterminated.size());
    EXPECT_EQ(Text(e), unterminated);
}

TEST(XmlParseZipXml, MarkAndDeclarationAreRemovedFromTheText) {
    struct Case {
        const char* what;
        std::string entry;
        std::string expected;
    };
    const std::string utf16 = Bytes("\xFF\xFE<\0?\0x\0m\0l\0 \0?\0>\0<\0a\0/\0>\0");
    // At most one line-break character goes with the declaration. For CRLF that is the carriage
    // return, which is why the expected text still begins with a line feed.
    const Case cases[] = {
        {"mark, declaration, LF", kBom + kDecl + "\n" + kBody, kBody},
        {"mark, declaration, CRLF", kBom + kDecl + "\r\n" + kBody, "\n" + kBody},
        {"mark, declaration, element", kBom + kDecl + kBody, kBody},
        {"no mark", kDecl + "\n" + kBody, kDecl + "\n" + kBody},
        {"UTF-16 text", utf16, utf16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Sized for the entry as stored, since the mark and declaration are unpacked before they
        // are removed.
        const Extract e = Unzip(MakeZip("a.xml", c.entry), c.entry.size());
        EXPECT_EQ(e.nRet, 0u);
        EXPECT_EQ(Text(e), c.expected);
        EXPECT_EQ(e.nLen, c.expected.size());
    }
}

// StripBomAndXmlDecl on its own: what is removed, and what is left alone.
TEST(XmlParseZipXml, StripTable) {
    struct Case {
        const char* what;
        std::string in;
        uint32_t nLength;  // 0: the whole input
        uint32_t nRemoved;
    };
    const std::string decl = "<?xml version=\"1.0\"?>";
    // decl has 21 characters, so the first row removes 3 + 21 + 1 = 25 bytes, and CR LF gives 25
    // too. The stylesheet row shares the first five characters with a declaration, so that prefix
    // alone must not trigger a cut. In the row with a length of 23, the closing '>' is in the
    // buffer but outside the length, so nothing is removed.
    const Case cases[] = {
        {"UTF-8 mark, declaration, LF", kBom + decl + "\n<a/>", 0,
         static_cast<uint32_t>(3 + decl.size() + 1)},
        {"UTF-8 mark, declaration, CR LF", kBom + decl + "\r\n<a/>", 0,
         static_cast<uint32_t>(3 + decl.size() + 1)},
        {"declaration right before the element", kBom + decl + "<a/>", 0,
         static_cast<uint32_t>(3 + decl.size())},
        {"declaration at the very end", kBom + decl, 0, static_cast<uint32_t>(3 + decl.size())},
        {"no mark", decl + "\n<a/>", 0, 0},
        {"UTF-16 LE mark", Bytes("\xFF\xFE<\0?\0x\0?\0>\0"), 0, 0},
        {"UTF-16 BE mark", Bytes("\xFE\xFF\0<\0?\0x\0?\0>"), 0, 0},
        {"UTF-32 LE mark", Bytes("\xFF\xFE\0\0<\0\0\0?>"), 0, 0},
        {"UTF-32 BE mark", Bytes("\0\0\xFE\xFF<?xml ?>"), 0, 0},
        {"mark without declaration", kBom + "<a><?pi x?></a>", 0, 0},
        {"mark, comment, then a processing instruction", kBom + "<!-- c --><?pi x?><a/>", 0, 0},
        {"mark and a stylesheet instruction", kBom + "<?xml-stylesheet href=\"s\"?><a/>", 0, 0},
        {"declaration never ends", kBom + "<?xml version=\"1.0\"", 0, 0},
        {"end of declaration beyond the length", kBom + decl + "\n<a/>",
         static_cast<uint32_t>(3 + decl.size() - 1), 0},
        {"shorter than four bytes", "\xEF\xBB\xBF<", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> buf(c.in.begin(), c.in.end());
        const uint32_t n = c.nLength ? c.nLength : static_cast<uint32_t>(buf.size());
        // Kept for the rows that remove nothing: the whole buffer must stay as it was, including
        // bytes beyond n.
        const std::vector<uint8_t> before = buf;
        const uint32_t removed = StripBomAndXmlDecl(buf.data(), n);
        EXPECT_EQ(removed, c.nRemoved);
        if (removed == 0) {
            EXPECT_EQ(buf, before);
        } else {
            // The rest of the text moves to the front of the same buffer. In the first row n is 29
            // and 25 bytes go, so "<a/>" lands in bytes 0 to 3 and bytes 4 to 28 become zero.
            EXPECT_EQ(std::string(buf.begin(), buf.begin() + (n - removed)),
                      c.in.substr(removed, n - removed));
            for (uint32_t i = n - removed; i < n; ++i) EXPECT_EQ(buf[i], 0) << i;  // vacated tail is cleared
        }
    }
    // A null pointer yields 0 even with a non-zero length, so it must be checked before any byte
    // is read.
    EXPECT_EQ(StripBomAndXmlDecl(nullptr, 100), 0u);
}
