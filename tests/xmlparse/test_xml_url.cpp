// Port URLs: where a module's XML description lies. One table, hostile URLs included (the
// sanitizer builds catch any access outside the record or the URL).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "QzXmlStoreInfo.h"
#include "XmlTestSupport.h"

using namespace xmltest;

namespace {

struct UrlCase {
    std::string url;
    uint32_t nRet;
    std::string fileName;
    uint32_t nExtension;
    uint32_t nAddress;
    uint32_t nLength;
};

}  // namespace

TEST(XmlParseUrl, ParseTable) {
    const std::string longName(300, 'n');
    const UrlCase cases[] = {
        // The forms a module offers.
        {"Local:Dev.zip;1000;2A?SchemaVersion=1.0.0", 0, "Dev.zip", 1, 0x1000, 0x2A},
        {"Local:Dev.zip;1000;2A", 0, "Dev.zip", 1, 0x1000, 0x2A},
        {"local:Dev.zip;1000;2A", 0, "Dev.zip", 1, 0x1000, 0x2A},
        {"Local:Dev.xml;1000;2A", 0, "Dev.xml", 0, 0x1000, 0x2A},
        {"Local:///Dev.xml;1000;2A", 0, "///Dev.xml", 0, 0x1000, 0x2A},
        {"Local:.xml;10;20", 0, ".xml", 0, 0x10, 0x20},
        // Refusals.
        {"Dev.xml;1000;2A", 0x80190020u, "", 0, 0, 0},
        {"LOCAL:Dev.xml;1000;2A", 0x80190020u, "", 0, 0, 0},
        {"", 0x80190020u, "", 0, 0, 0},
        {"Local:Dev.txt;1000;2A", 0x80190003u, "", 0, 0, 0},
        {"Local:Dev.xm", 0x80190003u, "", 0, 0, 0},
        // Both extensions: zipped, the name ends at ".zip".
        {"Local:a.xml.zip;1;2", 0, "a.xml.zip", 1, 1, 2},
        {"Local:a.zip.xml;1;2", 0, "a.zip", 1, 1, 2},
        // Missing parts.
        {"Local:Dev.xml;1000", 0, "Dev.xml", 0, 0x1000, 0},
        {"Local:Dev.xml", 0, "Dev.xml", 0, 0, 0},
        {"Local:Dev.xml;;", 0, "Dev.xml", 0, 0, 0},
        // Hexadecimal text by the C library's rules.
        {"Local:Dev.xml;0x1000;0x2A", 0, "Dev.xml", 0, 0x1000, 0x2A},
        {"Local:Dev.xml; 1000; 2A", 0, "Dev.xml", 0, 0x1000, 0x2A},
        {"Local:Dev.xml;10zz;2Azz", 0, "Dev.xml", 0, 0x10, 0x2A},
        {"Local:Dev.xml;123456789;10", 0, "Dev.xml", 0, 0x23456789, 0x10},
        {"Local:Dev.xml;FFFFFFFF;FFFFFFFF", 0, "Dev.xml", 0, 0xFFFFFFFF, 0xFFFFFFFF},
        // A length beyond 32 bits saturates, as with a 32-bit unsigned long.
        {"Local:Dev.xml;1000;1FFFFFFFF", 0, "Dev.xml", 0, 0x1000, 0xFFFFFFFF},
        {"Local:Dev.xml;1000;100000000", 0, "Dev.xml", 0, 0x1000, 0xFFFFFFFF},
        {"Local:Dev.xml;1000;-2", 0, "Dev.xml", 0, 0x1000, 0xFFFFFFFE},
        // The length is what follows the last ';' up to the last '?'.
        {"Local:Dev.xml;1;2;3", 0, "Dev.xml", 0, 1, 3},
        {"Local:Dev.xml;1;2?a?b", 0, "Dev.xml", 0, 1, 2},
        // Hostile: an extension before the prefix, '?' before the last ';', over-long texts.
        {"x.xml Local:abc", 0x80190003u, "", 0, 0, 0},
        {"abc.zip;1;2?Local:", 0x80190003u, "", 0, 0, 0},
        {"a.zip Local:b.xml;1;2", 0x80190003u, "", 0, 0, 0},
        {"Local:Dev.xml;1000;2A?x;y", 0, "Dev.xml", 0, 0x1000, 0},
        {"Local:" + longName + ".xml;1;2", 0, longName.substr(0, 255), 0, 1, 2},
        {"Local:D.xml;" + std::string(40, '1') + ";2", 0, "D.xml", 0, 0xFFFFFFFF, 2},
        {"Local:D.xml;1;" + std::string(14, '0') + "2A", 0, "D.xml", 0, 1, 2},  // cut to 15 characters
        {"Local:D.xml;1;" + std::string(40, 'F'), 0, "D.xml", 0, 1, 0xFFFFFFFF},
    };
    for (const UrlCase& c : cases) {
        SCOPED_TRACE(c.url);
        // Exactly the URL's bytes on the heap, so a read past its end is seen.
        std::unique_ptr<char[]> url(new char[c.url.size() + 1]);
        std::memcpy(url.get(), c.url.c_str(), c.url.size() + 1);
        XML_STORE_INFO info;
        std::memset(&info, 0xCD, sizeof info);
        const XML_STORE_INFO before = info;
        EXPECT_EQ(ParseXmlURL(url.get(), &info), c.nRet);
        if (c.nRet != 0) {
            EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);  // a refused URL changes nothing
            continue;
        }
        EXPECT_EQ(info.nLocation, 0u);
        EXPECT_EQ(std::string(info.chFileName), c.fileName);
        EXPECT_EQ(info.nExtension, c.nExtension);
        EXPECT_EQ(info.nAddress, c.nAddress);
        EXPECT_EQ(info.nLength, c.nLength);
    }
}

TEST(XmlParseUrl, NullArgumentsAndRefusalLines) {
    XML_STORE_INFO info{};
    LogCapture log;
    EXPECT_EQ(ParseXmlURL(nullptr, &info), 0x80190009u);
    EXPECT_EQ(ParseXmlURL("Local:a.xml;1;2", nullptr), 0x80190009u);
    EXPECT_EQ(ParseXmlURL("Dev.xml;1;2", &info), 0x80190020u);
    EXPECT_EQ(ParseXmlURL("Local:Dev.bin;1;2", &info), 0x80190003u);
    const auto lines = log.Finish();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].message, "Cannot find 'local:' flag, pcXmlURL[Dev.xml;1;2]");
    EXPECT_EQ(lines[1].message, "Unknow extention, pcXmlURL[Local:Dev.bin;1;2]");
    for (const LogLine& l : lines) {
        EXPECT_EQ(l.level, "Error");
        EXPECT_EQ(l.method, "ParseXmlURL");
        EXPECT_EQ(l.ifaceId, "");
        EXPECT_EQ(l.devId, "");
    }
}
