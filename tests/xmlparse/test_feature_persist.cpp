// Feature persistence of CQzXmlParse on node maps built directly: the saved element and file, round
// trips per value type through a feature file and a plain persistence file, the refused inputs, the
// save that never loses the previous file, and the element helpers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <locale>
#include <memory>
#include <sstream>

#include "QzFeatureFile.h"
#include "QzTransportLayer.h"
#include "QzXmlParse.h"
#include "XmlTestSupport.h"

using namespace xmltest;

namespace {

// Feature values travel between simulated devices here. A Module loads the feature XML over its
// own register space, values are set through the parser or directly in registers, and FeatureSave
// puts them as text into a Document and onto disk. That file is parsed again and given to
// FeatureLoad1 on a second Module, whose registers show what arrived. Plain persistence text takes
// the shorter way through FeatureLoad. Both ways expect the text to begin with the line below. The
// fixture gives each test its own directory and takes back the write function that one test swaps
// in.
const char* const kGuidLine = "# {05D8C294-F295-4dfb-9D01-096BD04049F4}";

// Builds a signed, little-endian register of 4 bytes. The address is written in decimal, so 0x10
// appears as 16 in the XML.
std::string IntReg(const char* name, int addr) {
    return std::string("<IntReg Name=\"") + name + "\"><Address>" + std::to_string(addr) +
           "</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Signed</Sign>"
           "<Endianess>LittleEndian</Endianess></IntReg>\n";
}

// Streamable stands on the features and not on the registers behind them, so a value is saved
// under its feature name. LevelReg sits at 0x40 plus 4 times the value of LineReg: Line0 uses 0x40
// and Line1 uses 0x44. The registers must not overlap: Gain takes 0x18 to 0x1F, Mode starts at
// 0x20, and UserName takes 0x100 to 0x13F.
const std::string kFeatures =
    "<Integer Name=\"Width\"><Streamable>Yes</Streamable><pValue>WidthReg</pValue><Min>-100000</Min>"
    "<Max>100000</Max></Integer>\n" +
    IntReg("WidthReg", 0x10) +
    "<Float Name=\"Gain\"><Streamable>Yes</Streamable><pValue>GainReg</pValue><Min>-1e9</Min><Max>1e9</Max></Float>\n"
    "<FloatReg Name=\"GainReg\"><Address>0x18</Address><Length>8</Length><AccessMode>RW</AccessMode>"
    "<pPort>Device</pPort><Endianess>LittleEndian</Endianess></FloatReg>\n"
    "<Enumeration Name=\"Mode\"><Streamable>Yes</Streamable><EnumEntry Name=\"Off\"><Value>0</Value></EnumEntry>"
    "<EnumEntry Name=\"On\"><Value>1</Value></EnumEntry><EnumEntry Name=\"Auto\"><Value>7</Value></EnumEntry>"
    "<pValue>ModeReg</pValue></Enumeration>\n" +
    IntReg("ModeReg", 0x20) +
    "<Boolean Name=\"Reverse\"><Streamable>Yes</Streamable><pValue>ReverseReg</pValue></Boolean>\n" +
    IntReg("ReverseReg", 0x24) +
    "<StringReg Name=\"UserName\"><Streamable>Yes</Streamable><Address>0x100</Address><Length>64</Length>"
    "<AccessMode>RW</AccessMode><pPort>Device</pPort></StringReg>\n"
    "<Enumeration Name=\"LineSelector\"><EnumEntry Name=\"Line0\"><Value>0</Value></EnumEntry>"
    "<EnumEntry Name=\"Line1\"><Value>1</Value></EnumEntry><pValue>LineReg</pValue>"
    "<pSelected>LineLevel</pSelected></Enumeration>\n" +
    IntReg("LineReg", 0x28) +
    "<Integer Name=\"LineLevel\"><Streamable>Yes</Streamable><pValue>LevelReg</pValue></Integer>\n"
    "<IntReg Name=\"LevelReg\"><pIndex Offset=\"4\">LineReg</pIndex><Address>0x40</Address><Length>4</Length>"
    "<AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Signed</Sign><Endianess>LittleEndian</Endianess>"
    "</IntReg>\n";

// Binary mode keeps the bytes as they are on disk, so whole files can be compared. A file that
// cannot be opened reads as an empty string.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Binary mode matters for the cases with CR LF or NUL bytes. The stream closes on return, so the
// bytes are in the file before a caller loads it.
void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// One module: a register space, its port and the node map over it.
struct Module {
    // The port gets its info and its handle before the load, which is given the port. EXPECT is
    // used because ASSERT returns from the function and cannot stand in a constructor.
    explicit Module(const std::string& body = kFeatures) {
        port.SetCtiInfo(MakeCtiInfo());
        port.SetPortHandle(&space);
        parse.reset(new CQzXmlParse("IF0", "DEV0"));
        const std::string xml = XmlDoc(body);
        EXPECT_EQ(parse->XML_LoadFromData(&port, xml.data(), static_cast<uint32_t>(xml.size())), 0u);
    }
    // The order of these members counts: parse is destroyed first, while the port and the register
    // space it works on still exist.
    RegisterSpace space{0x1000};
    CTransportLayer port;
    std::unique_ptr<CQzXmlParse> parse;
};

// A feature-file document: a root with one category holding the saved element.
struct Document {
    // PRESERVE_WHITESPACE keeps line ends and spaces in text, and the saved persistence text
    // depends on both.
    Document() : doc(true, tinyxml2::PRESERVE_WHITESPACE) {
        root = doc.NewElement("FeatureFile");
        doc.InsertEndChild(root);
        EXPECT_EQ(AddNamedElement(&doc, root, &category, "Category", "DeviceModule"), 0u);
    }
    tinyxml2::XMLDocument doc;
    // Both elements belong to doc and go with it, so nothing here deletes them.
    tinyxml2::XMLElement* root = nullptr;
    tinyxml2::XMLElement* category = nullptr;
};

class FeaturePersistTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The directory is named after the running test, so Files() does not see what the other
        // tests write.
        dir = "persist_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
        ::mkdir(dir.c_str(), 0777);
        file = dir + "/features.xml";
    }
    // Runs even when an ASSERT ended the test early, so a swapped write function cannot reach the
    // next test.
    void TearDown() override { QzFeatureFileTesting::SetWriteFunction(nullptr); }
    // Names that begin with a dot are left out, which drops "." and "..". The order is whatever
    // readdir gives, so compare the result only with lists of at most one name.
    std::vector<std::string> Files() {
        std::vector<std::string> out;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') out.push_back(e->d_name);
            closedir(d);
        }
        return out;
    }
    std::string dir, file;
};

TEST_F(FeaturePersistTest, SaveAppendsOneStringElementAndWritesTheDocument) {
    Module m;
    m.space.Put32(0x10, 640);
    Document d;
    EXPECT_EQ(m.parse->FeatureSave(file.c_str(), &d.doc, d.category, "DeviceParameters"), 0u);

    tinyxml2::XMLDocument back(true, tinyxml2::PRESERVE_WHITESPACE);
    ASSERT_EQ(back.LoadFile(file.c_str()), tinyxml2::XML_SUCCESS);
    const tinyxml2::XMLElement* cat = back.RootElement()->FirstChildElement();
    ASSERT_NE(cat, nullptr);
    const tinyxml2::XMLElement* e = cat->FirstChildElement();
    ASSERT_NE(e, nullptr);
    // Exactly one element was added to the category.
    EXPECT_EQ(e->NextSiblingElement(), nullptr);
    EXPECT_STREQ(e->Name(), "String");
    const tinyxml2::XMLAttribute* a = e->FirstAttribute();
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->Name(), "Name");
    EXPECT_STREQ(a->Value(), "DeviceParameters");
    ASSERT_NE(a->Next(), nullptr);
    EXPECT_STREQ(a->Next()->Name(), "NameSpace");
    EXPECT_STREQ(a->Next()->Value(), "Standard");
    EXPECT_STREQ(e->FirstChildElement()->Name(), "Description");
    EXPECT_STREQ(e->FirstChildElement()->GetText(), "Device Parameters");
    EXPECT_STREQ(e->LastChildElement()->Name(), "Value");
    // The persistence text is in the last child element, which is also where FeatureLoad1 looks
    // for it.
    const std::string value = e->LastChildElement()->GetText();
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(value.rfind(std::string(kGuidLine) + "\n# GenApi persistence file (version 3.0.1)\n# Device = Test::TestModel", 0),
              0u)
        << value;
    EXPECT_NE(value.find("\nWidth\t640\n"), std::string::npos);
    // The file is the document as it stands, indented; nothing is left beside it.
    tinyxml2::XMLPrinter printer(nullptr, false);
    // The caller's document is printed after the save and equals the file, so FeatureSave added
    // its element to this very document and did not write from a copy.
    d.doc.Print(&printer);
    EXPECT_EQ(ReadAll(file), std::string(printer.CStr()));
    EXPECT_EQ(Files(), std::vector<std::string>{"features.xml"});
}

// Values of every kind survive save and load into a fresh module, through the document's text.
TEST_F(FeaturePersistTest, RoundTripPerValueType) {
    // The value is both what is set in the source and what is expected in the target, converted to
    // the feature's type where needed.
    struct Case {
        const char* feature;
        std::string value;
    };
    // The UserName values hold what the formats treat specially: a tab, which also separates name
    // and value, outer spaces, XML markup, UTF-8 bytes and an empty text. The Gain values need an
    // exact trip from double to text and back.
    const std::vector<Case> cases{
        {"Width", "-99999"},
        {"Width", "0"},
        {"Gain", "0.1"},
        {"Gain", "-2.5e-07"},
        {"Gain", "123456789"},
        {"Mode", "Auto"},
        {"Reverse", "1"},
        {"UserName", "cam #1\twith tab"},
        {"UserName", "  spaces kept  "},
        {"UserName", "<&\"markup'>"},
        {"UserName", "\xc3\xa9t\xc3\xa9"},
        {"UserName", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.feature) + " = '" + c.value + "'");
        Module source;
        // A std::string, so that the comparisons below look at the text and not at pointers.
        const std::string f = c.feature;
        if (f == "UserName")
            ASSERT_EQ(source.parse->SetStringValue("UserName", c.value.c_str()), 0u);
        else if (f == "Width")
            ASSERT_EQ(source.parse->SetIntValue("Width", std::stoll(c.value)), 0u);
        else if (f == "Gain")
            source.space.PutDouble(0x18, std::stod(c.value));
        else if (f == "Mode")
            ASSERT_EQ(source.parse->SetEnumValueByString("Mode", c.value.c_str()), 0u);
        else
            ASSERT_EQ(source.parse->SetBooleanValue("Reverse", true), 0u);
        Document d;
        ASSERT_EQ(source.parse->FeatureSave(file.c_str(), &d.doc, d.category, "DeviceParameters"), 0u);

        tinyxml2::XMLDocument back(true, tinyxml2::PRESERVE_WHITESPACE);
        ASSERT_EQ(back.LoadFile(file.c_str()), tinyxml2::XML_SUCCESS);
        // The fresh module holds other values to start with.
        Module target;
        target.space.Put32(0x10, 77);
        // Three bytes, to include the terminator. With "zz" in place the empty UserName passes
        // only if the load really writes an empty text; the 77 in Width does the same for the
        // value 0.
        target.space.PutBytes(0x100, "zz", 3);
        ASSERT_EQ(target.parse->FeatureLoad1("label", back.RootElement(), "DeviceModule", "DeviceParameters", nullptr),
                  0u);
        if (f == "UserName") {
            EXPECT_EQ(target.space.GetText(0x100, 64), c.value);
        } else if (f == "Width") {
            // The register is read as unsigned, so -99999 comes back as 0xFFFE7961 and needs the
            // cast to compare as a negative number.
            EXPECT_EQ(static_cast<int32_t>(target.space.Get32(0x10)), std::stoi(c.value));
        } else if (f == "Gain") {
            // The bits are copied and then compared with plain equality: the saved text must carry
            // enough digits to give 0.1 back as the same double.
            uint64_t bits = target.space.Get64(0x18);
            double v;
            std::memcpy(&v, &bits, sizeof v);
            EXPECT_EQ(v, std::stod(c.value));
        } else if (f == "Mode") {
            // "Auto" is the third entry but has the value 7, and the register holds the value.
            EXPECT_EQ(target.space.Get32(0x20), 7u);
        } else {
            EXPECT_EQ(target.space.Get32(0x24), 1u);
        }
    }
}

TEST_F(FeaturePersistTest, SelectedFeaturesAndTheSelectorComeBack) {
    Module source;
    // These are LineLevel for Line0 and for Line1, with the selector left on Line1. Saving both
    // means moving the selector, as one feature name stands for two registers.
    source.space.Put32(0x40, 11);
    source.space.Put32(0x44, 22);
    source.space.Put32(0x28, 1);
    Document d;
    ASSERT_EQ(source.parse->FeatureSave(file.c_str(), &d.doc, d.category, "DeviceParameters"), 0u);
    tinyxml2::XMLDocument back(true, tinyxml2::PRESERVE_WHITESPACE);
    ASSERT_EQ(back.LoadFile(file.c_str()), tinyxml2::XML_SUCCESS);
    Module target;
    ASSERT_EQ(target.parse->FeatureLoad1("label", back.RootElement(), "DeviceModule", "DeviceParameters", nullptr), 0u);
    EXPECT_EQ(target.space.Get32(0x40), 11u);
    EXPECT_EQ(target.space.Get32(0x44), 22u);
    // Loading the two levels needs the selector in both positions, so it has to be set to the
    // saved one after them. LineSelector is not marked Streamable itself and comes back all the
    // same.
    EXPECT_EQ(target.space.Get32(0x28), 1u);
}

TEST_F(FeaturePersistTest, PlainPersistenceFilesWithEitherLineEnd) {
    for (const char* eol : {"\n", "\r\n"}) {
        SCOPED_TRACE(eol[0] == '\r' ? "CR LF" : "LF");
        // A selected feature has three fields, with the selector's setting in braces: LineLevel
        // under Line1 goes to 0x40 + 4 * 1 = 0x44. The version and the device in the header differ
        // from those a save writes here, and the file is still accepted.
        const std::string text = std::string(kGuidLine) + eol + "# GenApi persistence file (version 3.4.0)" + eol +
                                 "# Device = x" + eol + "Width" + "\t" + "321" + eol + "Mode\tOn" + eol +
                                 "UserName\tleft cam" + eol + "LineLevel\t{LineSelector=Line1}\t-5" + eol;
        WriteAll(file, text);
        Module m;
        EXPECT_EQ(m.parse->FeatureLoad(file.c_str()), 0u);
        EXPECT_EQ(m.space.Get32(0x10), 321u);
        EXPECT_EQ(m.space.Get32(0x20), 1u);
        // With CR LF this also shows that no '\r' stays on the end of the value.
        EXPECT_EQ(m.space.GetText(0x100, 64), "left cam");
        EXPECT_EQ(static_cast<int32_t>(m.space.Get32(0x44)), -5);
    }
}

TEST_F(FeaturePersistTest, RefusedPlainFiles) {
    struct Case {
        const char* what;
        std::string bytes;  // nullptr-like "<none>": no file at all
        uint32_t code;
        const char* line;  // start of the first log line
    };
    const std::string magic = std::string(kGuidLine) + "\n";
    // The code tells how far a load got. 0x80190009 means the file could not be opened, 0x80190104
    // that its content was refused as persistence text, and 0x80190100 that the text was read but
    // an entry could not be applied. The binary case gives its length of 16 because its bytes
    // include NULs, where a plain C string would end. "cut short" lacks the line end after its
    // last entry.
    const std::vector<Case> cases{
        {"missing", "<none>", 0x80190009u, "Open File "},
        {"directory", "<dir>", 0x80190009u, "Open File "},
        {"empty", "", 0x80190104u, "Load Feature, FileName["},
        {"binary", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), 0x80190104u, "Load Feature, FileName["},
        {"no magic line", "Width\t4\n", 0x80190104u, "Load Feature, FileName["},
        {"cut short", magic + "Width\t4\nMode\tO", 0x80190104u, "Load Feature, FileName["},
        {"NUL inside", magic + "Width\t4\n" + std::string(1, '\0') + "\n", 0x80190104u, "Load Feature, FileName["},
        {"no tab", magic + "Width 4\n", 0x80190104u, "Load Feature, FileName["},
        {"unknown feature", magic + "Nope\t1\nWidth\t9\n", 0x80190100u, "LoadFromBag, FileName["},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = c.bytes == "<dir>" ? dir : file;
        // Removes what the case before wrote, so that "missing" really finds no file.
        std::remove(file.c_str());
        if (c.bytes != "<none>" && c.bytes != "<dir>") WriteAll(file, c.bytes);
        Module m;
        LogCapture log;
        EXPECT_EQ(m.parse->FeatureLoad(path.c_str()), c.code);
        const auto lines = Messages(log.Finish());
        ASSERT_FALSE(lines.empty());
        // Only the start is compared, as the rest of the line depends on the path and the code.
        EXPECT_EQ(lines[0].rfind(c.line, 0), 0u) << lines[0];
    }
    // Every failure of a load is a line; the good entries are still applied.
    Module m;
    // The unknown feature comes first, so Width can become 9 only if the load goes on after a
    // failed entry.
    WriteAll(file, magic + "Nope\t1\nWidth\t9\n");
    LogCapture log;
    EXPECT_EQ(m.parse->FeatureLoad(file.c_str()), 0x80190100u);
    const auto lines = Messages(log.Finish());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "LoadFromBag, FileName[" + file + "], error[Feature 'Nope' does not exist or holds no value]");
    EXPECT_EQ(lines[1], "Load Feature, FileName[" + file + "], ErrCode[0x80190100]");
    EXPECT_EQ(m.space.Get32(0x10), 9u);
}

TEST_F(FeaturePersistTest, LongErrorTextsAreNotLoggedAsTheyStand) {
    // "Feature '" + name + "' does not exist or holds no value" is 43 characters besides the name.
    for (size_t total : {size_t(512), size_t(513)}) {
        // A total of 512 needs 469 times 'N' and is shown in full. With 470 the text has 513
        // characters and the fixed phrase takes its place.
        const std::string name(total - 43, 'N');
        WriteAll(file, std::string(kGuidLine) + "\n" + name + "\t1\n");
        Module m;
        LogCapture log;
        EXPECT_EQ(m.parse->FeatureLoad(file.c_str()), 0x80190100u);
        const auto lines = Messages(log.Finish());
        ASSERT_EQ(lines.size(), 2u);
        const std::string shown = total == 512 ? "Feature '" + name + "' does not exist or holds no value"
                                               : "error info is too long";
        EXPECT_EQ(lines[0], "LoadFromBag, FileName[" + file + "], error[" + shown + "]");
    }
}

TEST_F(FeaturePersistTest, LoadFromAnElementOrAGivenText) {
    Module m;
    const std::string text = std::string(kGuidLine) + "\nWidth\t55\n";
    {
        // Tags are not looked at, only "Name"; the element's last child element is the text.
        tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
        const std::string xml = "<Any><Other Name=\"DeviceModule\"><X Name=\"DeviceParameters\"><Description>d</Description>"
                                "<Whatever>" + text + "</Whatever></X></Other></Any>";
        ASSERT_EQ(doc.Parse(xml.c_str()), tinyxml2::XML_SUCCESS);
        EXPECT_EQ(m.parse->FeatureLoad1("label", doc.RootElement(), "DeviceModule", "DeviceParameters", nullptr), 0u);
        EXPECT_EQ(m.space.Get32(0x10), 55u);
        LogCapture log;
        // Names are compared with their case. This lookup and the two after it fail with the same
        // code and leave no log line, so a caller has only the return value to go by.
        EXPECT_EQ(m.parse->FeatureLoad1("label", doc.RootElement(), "devicemodule", "DeviceParameters", nullptr),
                  0x80190001u);
        EXPECT_EQ(m.parse->FeatureLoad1("label", doc.RootElement(), "DeviceModule", "Missing", nullptr), 0x80190001u);
        EXPECT_EQ(m.parse->FeatureLoad1("label", nullptr, "DeviceModule", "DeviceParameters", nullptr), 0x80190001u);
        EXPECT_TRUE(log.Finish().empty());
        // A document that collapsed its whitespace joined the text's lines: refused, not loaded empty.
        tinyxml2::XMLDocument collapsed(true, tinyxml2::COLLAPSE_WHITESPACE);
        // Collapsing turns each line end into a space, which puts "Width" on the line that starts
        // with '#', where it would pass for part of a comment.
        ASSERT_EQ(collapsed.Parse(xml.c_str()), tinyxml2::XML_SUCCESS);
        EXPECT_EQ(m.parse->FeatureLoad1("label", collapsed.RootElement(), "DeviceModule", "DeviceParameters", nullptr),
                  0x80190009u);
    }
    {
        tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
        ASSERT_EQ(doc.Parse("<A><B Name=\"C\"><D Name=\"E\"/></B></A>"), tinyxml2::XML_SUCCESS);
        EXPECT_EQ(m.parse->FeatureLoad1("label", doc.RootElement(), "C", "E", nullptr), 0x80190001u);  // no child
    }
    // A given text is used as it stands, an empty one included; a Windows text loads the same.
    EXPECT_EQ(m.parse->FeatureLoad1("cacheFeatureBag", nullptr, nullptr, nullptr, ""), 0x80190104u);
    // With a text as the last argument, the element and both names may be null.
    EXPECT_EQ(m.parse->FeatureLoad1("cacheFeatureBag", nullptr, nullptr, nullptr,
                                    (std::string(kGuidLine) + "\r\nWidth\t66\r\n").c_str()),
              0u);
    EXPECT_EQ(m.space.Get32(0x10), 66u);
    // The label must not be null or empty, and it is checked before the text: "x" has no opening
    // line and would otherwise be refused with 0x80190104.
    EXPECT_EQ(m.parse->FeatureLoad1(nullptr, nullptr, nullptr, nullptr, "x"), 0x80190009u);
    EXPECT_EQ(m.parse->FeatureLoad1("", nullptr, nullptr, nullptr, "x"), 0x80190009u);
    CQzXmlParse empty("IF0", "DEV0");
    // The text is good here, so the code comes from the parser having no map.
    EXPECT_EQ(empty.FeatureLoad1("label", nullptr, nullptr, nullptr, text.c_str()), 0x80190002u);
    EXPECT_EQ(empty.FeatureLoad(file.c_str()), 0x80190009u);  // the file is looked at first
    // With a readable file in place, the same call gets as far as the missing map.
    WriteAll(file, text);
    EXPECT_EQ(empty.FeatureLoad(file.c_str()), 0x80190002u);
}

TEST_F(FeaturePersistTest, RefusedSaves) {
    Module m;
    Document d;
    // One capture covers all the calls below. Nine saves are refused but five lines come out: a
    // null document, element or name and a parser without a map are reported by the code alone.
    LogCapture log;
    EXPECT_EQ(m.parse->FeatureSave((dir + "/").c_str(), &d.doc, d.category, "P"), 0x80190009u);
    // A closing backslash counts as a directory name just like a slash.
    EXPECT_EQ(m.parse->FeatureSave((dir + "\\").c_str(), &d.doc, d.category, "P"), 0x80190009u);
    EXPECT_EQ(m.parse->FeatureSave(nullptr, &d.doc, d.category, "P"), 0x80190009u);
    EXPECT_EQ(m.parse->FeatureSave("", &d.doc, d.category, "P"), 0x80190009u);
    EXPECT_EQ(m.parse->FeatureSave(file.c_str(), nullptr, d.category, "P"), 0x80190009u);
    EXPECT_EQ(m.parse->FeatureSave(file.c_str(), &d.doc, nullptr, "P"), 0x80190009u);
    EXPECT_EQ(m.parse->FeatureSave(file.c_str(), &d.doc, d.category, nullptr), 0x80190009u);
    CQzXmlParse empty("IF0", "DEV0");
    EXPECT_EQ(empty.FeatureSave(file.c_str(), &d.doc, d.category, "P"), 0x80190002u);
    // Nothing streamable: nothing is stored, added or written.
    Module bare("<Integer Name=\"Width\"><Value>1</Value></Integer>");
    // Width has no Streamable mark in this map, so there is nothing to store.
    EXPECT_EQ(bare.parse->FeatureSave(file.c_str(), &d.doc, d.category, "P"), 0x80190100u);
    EXPECT_EQ(Messages(log.Finish()),
              (std::vector<std::string>{"check filename, FileName[" + dir + "/], is a directory",
                                        "check filename, FileName[" + dir + "\\], is a directory",
                                        "Invalid param, pFileName[], nRet[0x80190009]",
                                        "Invalid param, pFileName[], nRet[0x80190009]",
                                        "Save Feature, FileName[" + file + "], ErrCode[0x80190100]"}));
    // The document was shared by the refused saves, so an element added by one of them would show
    // here.
    EXPECT_EQ(d.category->FirstChildElement(), nullptr);
    EXPECT_TRUE(Files().empty());
}

// A write that fails part way (a full disk) leaves the previous file as it was and nothing beside it.
ssize_t HalfThenFull(int fd, const void* p, size_t n) {
    // Static, because the state has to last between calls: one call writes half, the next fails
    // and resets the flag. The short first write makes the writer come back for the rest, which is
    // where the error strikes.
    static bool second = false;
    if (second) {
        second = false;
        errno = ENOSPC;
        return -1;
    }
    second = true;
    // Of 1000 bytes 500 are written. A single byte is written whole, since 1 / 2 would give a
    // write of nothing.
    return ::write(fd, p, n / 2 > 0 ? n / 2 : 1);
}

TEST_F(FeaturePersistTest, AFailedSaveKeepsThePreviousFile) {
    Module m;
    m.space.Put32(0x10, 1);
    Document first;
    ASSERT_EQ(m.parse->FeatureSave(file.c_str(), &first.doc, first.category, "DeviceParameters"), 0u);
    ::chmod(file.c_str(), 0640);
    // Taken after a good save with Width 1. The failed save below carries Width 2, so an
    // overwritten file would differ.
    const std::string previous = ReadAll(file);

    ASSERT_EQ(m.parse->SetIntValue("Width", 2), 0u);
    QzFeatureFileTesting::SetWriteFunction(&HalfThenFull);
    Document second;
    LogCapture log;
    EXPECT_EQ(m.parse->FeatureSave(file.c_str(), &second.doc, second.category, "DeviceParameters"), 0x80190009u);
    const auto lines = Messages(log.Finish());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "SaveFile failed, FileName[" + file + "], xmlError[4]");
    // errno 28 is ENOSPC on Linux, the value HalfThenFull sets. It must still be the reported one
    // after the clean-up of the partial file.
    EXPECT_NE(lines[1].find("errno[28]"), std::string::npos) << lines[1];
    EXPECT_EQ(ReadAll(file), previous);
    EXPECT_EQ(Files(), std::vector<std::string>{"features.xml"});
    // The element added for this save was taken out again, so a failure leaves the caller's
    // document as it was given.
    EXPECT_EQ(second.category->FirstChildElement(), nullptr);

    // Written again without the fault, it replaces the file and keeps its permissions.
    QzFeatureFileTesting::SetWriteFunction(nullptr);
    Document third;
    ASSERT_EQ(m.parse->FeatureSave(file.c_str(), &third.doc, third.category, "DeviceParameters"), 0u);
    EXPECT_NE(ReadAll(file).find("Width\t2"), std::string::npos);
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits. 0640 was set by hand above, so the new file must have
    // taken it over from the one it replaced.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // A folder that does not exist is a failed save too.
    EXPECT_EQ(m.parse->FeatureSave((dir + "/no/such/dir.xml").c_str(), &third.doc, third.category, "X"), 0x80190009u);
}

// Values are text in the classic locale whatever the process locale is, and the locale is left alone.
TEST_F(FeaturePersistTest, ProcessLocaleNeitherUsedNorChanged) {
    // Under this locale a stream prints 12345 as 12.345 and 2.5 as 2,5, so any number formatted
    // with the global locale would stand out in the file.
    struct Comma : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
        std::string do_grouping() const override { return "\3"; }
        char do_thousands_sep() const override { return '.'; }
    };
    // The locale object owns the facet and deletes it. The call returns the former global locale,
    // which is kept for the end of the test.
    const std::locale before = std::locale::global(std::locale(std::locale::classic(), new Comma));
    const std::string name = std::locale().name();
    Module m;
    m.space.PutDouble(0x18, 2.5);
    m.space.Put32(0x10, 12345);
    Document d;
    EXPECT_EQ(m.parse->FeatureSave(file.c_str(), &d.doc, d.category, "DeviceParameters"), 0u);
    const std::string saved = ReadAll(file);
    EXPECT_NE(saved.find("Gain\t2.5\n"), std::string::npos);
    EXPECT_NE(saved.find("Width\t12345\n"), std::string::npos);
    // The load runs under the comma locale as well, so reading numbers is covered along with
    // writing them.
    Module target;
    tinyxml2::XMLDocument back(true, tinyxml2::PRESERVE_WHITESPACE);
    ASSERT_EQ(back.LoadFile(file.c_str()), tinyxml2::XML_SUCCESS);
    EXPECT_EQ(target.parse->FeatureLoad1("label", back.RootElement(), "DeviceModule", "DeviceParameters", nullptr), 0u);
    EXPECT_EQ(target.space.Get32(0x10), 12345u);
    EXPECT_EQ(std::locale().name(), name);
    // The global locale belongs to the whole process, and later tests would inherit this one.
    std::locale::global(before);
}

// Saves racing feature writes on the same node map: each save is one consistent step (its selector
// walk never shows to the writer), and every saved file loads.
TEST_F(FeaturePersistTest, SavesRacingFeatureWrites) {
    Module m;
    std::atomic<bool> stop{false};
    // The last round whose three writes all succeeded. The register is compared with it at the
    // end.
    std::atomic<int> written{0};
    auto writer = std::async(std::launch::async, [&] {
        // stop is looked at only between rounds, so a round that has begun is finished, and
        // written matches the last level in the register.
        for (int i = 1; !stop.load(); ++i) {
            // The writer keeps Line1 selected and writes its level: a walk that changed the
            // selector and did not put it back before this write would misplace it.
            if (m.parse->SetEnumValueByString("LineSelector", "Line1") != 0u) return false;
            if (m.parse->SetIntValue("LineLevel", i) != 0u) return false;
            if (m.parse->SetIntValue("Width", i % 1000) != 0u) return false;
            written = i;
        }
        return true;
    });
    auto saver = std::async(std::launch::async, [&] {
        for (int i = 0; i < 40; ++i) {
            Document d;
            // Two names in turn, so from the third save on an existing file is replaced.
            const std::string path = dir + "/race" + std::to_string(i % 2) + ".xml";
            if (m.parse->FeatureSave(path.c_str(), &d.doc, d.category, "DeviceParameters") != 0u) return false;
            tinyxml2::XMLDocument back(true, tinyxml2::PRESERVE_WHITESPACE);
            if (back.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS) return false;
            // The file is loaded into a separate module, because a load into m would overwrite the
            // values the writer is setting.
            Module other;
            if (other.parse->FeatureLoad1("race", back.RootElement(), "DeviceModule", "DeviceParameters", nullptr) != 0u)
                return false;
        }
        return true;
    });
    // A hang fails here instead of stalling the run.
    ASSERT_EQ(saver.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // Set only after the saver is done, so the writer keeps going during all 40 saves.
    stop = true;
    ASSERT_EQ(writer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // The threads report by return value: false means that a write, a save or a load failed on the
    // way.
    EXPECT_TRUE(saver.get());
    EXPECT_TRUE(writer.get());
    EXPECT_EQ(static_cast<int>(m.space.Get32(0x44)), written.load());
    // This is the level of Line0, which the writer does not set. A level written while a save had
    // moved the selector would land here.
    EXPECT_EQ(m.space.Get32(0x40), 0u);
    EXPECT_EQ(m.space.Get32(0x28), 1u);
}

TEST(FeatureFileElements, Helpers) {
    tinyxml2::XMLDocument doc;
    tinyxml2::XMLElement* root = doc.NewElement("Root");
    doc.InsertEndChild(root);
    // A pointer that is neither null nor valid, to show that the call replaces it. It is not read
    // through before that.
    tinyxml2::XMLElement* e = reinterpret_cast<tinyxml2::XMLElement*>(1);
    EXPECT_EQ(AddNamedElement(&doc, root, &e, "Integer", nullptr), 0u);
    ASSERT_NE(e, nullptr);
    // A null name leaves the "Name" attribute out, while "NameSpace" is still set.
    EXPECT_EQ(e->Attribute("Name"), nullptr);
    EXPECT_STREQ(e->Attribute("NameSpace"), "Standard");
    tinyxml2::XMLElement* named = nullptr;
    EXPECT_EQ(AddNamedElement(&doc, root, &named, "Category", "Cat"), 0u);
    // New elements go to the end of the parent.
    EXPECT_EQ(root->LastChildElement(), named);
    EXPECT_EQ(AddTextElement(&doc, named, "Description", "text & more"), 0u);
    EXPECT_STREQ(named->FirstChildElement("Description")->GetText(), "text & more");

    tinyxml2::XMLElement* found = nullptr;
    EXPECT_EQ(FindElementByName(&found, root, "Cat"), 0u);
    EXPECT_EQ(found, named);
    // Finding nothing also returns 0 and leaves the pointer alone, so a caller must preset it and
    // test it afterwards. "cat" does not match "Cat", as the case counts.
    tinyxml2::XMLElement* untouched = e;
    EXPECT_EQ(FindElementByName(&untouched, root, "cat"), 0u);
    EXPECT_EQ(untouched, e);
    EXPECT_EQ(FindElementByName(&untouched, named->FirstChildElement(), "Cat"), 0u);  // no child elements
    EXPECT_EQ(untouched, e);

    // From here on one pointer at a time is null, and each helper answers with the same argument
    // code.
    EXPECT_EQ(AddTextElement(nullptr, root, "a", "b"), 0x80190009u);
    EXPECT_EQ(AddTextElement(&doc, nullptr, "a", "b"), 0x80190009u);
    EXPECT_EQ(AddNamedElement(nullptr, root, &e, "a", "b"), 0x80190009u);
    EXPECT_EQ(AddNamedElement(&doc, nullptr, &e, "a", "b"), 0x80190009u);
    EXPECT_EQ(AddNamedElement(&doc, root, nullptr, "a", "b"), 0x80190009u);
    EXPECT_EQ(FindElementByName(nullptr, root, "a"), 0x80190009u);
    EXPECT_EQ(FindElementByName(&found, nullptr, "a"), 0x80190009u);
    EXPECT_EQ(FindElementByName(&found, root, nullptr), 0x80190009u);
}

}  // namespace
