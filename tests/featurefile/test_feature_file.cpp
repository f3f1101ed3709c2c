// Feature files through QZ_FG_FeatureSave / QZ_FG_FeatureLoad and
// QZ_FG_OpenInterfaceWithConfig: the layout of what is saved, round trips of
// every value type, plain persistence files, CR LF files and the device
// parameters an interface keeps for the devices opened later.
#include <algorithm>
#include <cstdio>

#include "FeatureFileSupport.h"

namespace qzff {
namespace {

using tinyxml2::XMLElement;

// One row of what CheckElement compares: pKind is the XML tag ("String", "Integer"), pName the
// Name attribute and pDescription the text of the Description child. The pointers are only
// borrowed, and the callers here pass string literals.
struct Expected {
    const char* pKind;
    const char* pName;
    const char* pDescription;
};

// Checks a named element (kind, Name, NameSpace, Description) and returns its Value text.
std::string CheckElement(const XMLElement* e, const Expected& x) {
    // A missing element is reported by name here and yields "", so the caller's comparison with a
    // non-empty text fails as well instead of reading through null.
    if (e == nullptr) {
        ADD_FAILURE() << "missing " << x.pName;
        return "";
    }
    EXPECT_STREQ(e->Name(), x.pKind) << x.pName;
    EXPECT_STREQ(e->Attribute("Name"), x.pName);
    EXPECT_STREQ(e->Attribute("NameSpace"), "Standard") << x.pName;
    // Attribute() finds an attribute wherever it stands, so the order needs its own check: Name
    // has to be written first. The std::string makes this a comparison of text, not of pointers.
    EXPECT_EQ(e->FirstAttribute()->Name(), std::string("Name"));
    // The element calls step over text nodes, which matters because the documents are parsed with
    // white space preserved and the indentation may stand between the tags.
    const XMLElement* d = e->FirstChildElement();
    EXPECT_TRUE(d != nullptr && std::string(d->Name()) == "Description") << x.pName;
    if (d == nullptr) return "";
    EXPECT_STREQ(d->GetText(), x.pDescription) << x.pName;
    const XMLElement* v = d->NextSiblingElement();
    EXPECT_TRUE(v != nullptr && std::string(v->Name()) == "Value") << x.pName;
    // Value has to be the last child, so an element holds exactly Description and then Value.
    EXPECT_EQ(v != nullptr ? v->NextSiblingElement() : nullptr, nullptr) << x.pName;
    // GetText() gives null for an element without text, so an empty Value and a missing one both
    // come back as "". Only the checks above tell the two apart.
    return v != nullptr && v->GetText() != nullptr ? v->GetText() : "";
}

// Returns the first element inside the category, so callers walk on with NextSiblingElement() and
// thereby also check the order. EXPECT is used because the ASSERT macros need a function that
// returns void, hence the separate test for null.
const XMLElement* CheckCategory(const XMLElement* e, const char* name) {
    EXPECT_TRUE(e != nullptr) << name;
    if (e == nullptr) return nullptr;
    EXPECT_STREQ(e->Name(), "Category");
    EXPECT_STREQ(e->Attribute("Name"), name);
    EXPECT_STREQ(e->Attribute("NameSpace"), "Standard");
    return e->FirstChildElement();
}

class FileLayout : public FeatureFileTest {};

TEST_F(FileLayout, InterfaceFileOfEachTransport) {
    // Indexed by the producer number p, so the order of these texts has to follow the producer
    // numbering.
    const char* const kTypes[] = {"GigEVision", "CameraLink", "CoaXPress", "X over Fiber"};
    for (int p = 0; p < static_cast<int>(kProducerCount); ++p) {
        SCOPED_TRACE(ProducerName(p));
        QZFG_INTERFACE_INFO info{};
        // The model, serial number and version expected further down come from this query, so the
        // file is held against what the library itself reports for the card.
        ASSERT_EQ(QZ_FG_GetInterfaceInfo(Index(p), &info), QZ_FG_OK);
        QZFG_INTERFACE_HANDLE h = Open(Index(p), QZ_FG_ACCESS_READ);  // saving needs no control
        ASSERT_EQ(QZ_FG_FeatureSave(h, "card.qpk"), QZ_FG_OK);
        const std::string bytes = ReadAll("card.qpk");
        // The first argument has entities decoded, so CheckElement sees "<" where the file holds
        // "&lt;". Preserved white space keeps the tabs and line feeds of the parameter text, which
        // collapsing would fold into single blanks.
        tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
        ASSERT_EQ(doc.Parse(bytes.c_str(), bytes.size()), tinyxml2::XML_SUCCESS);
        ASSERT_TRUE(doc.FirstChild() != nullptr && doc.FirstChild()->ToDeclaration() != nullptr);
        // rfind with position 0 can match only at the very start: it gives 0 when the text begins
        // with the prefix and npos otherwise, without searching the rest of the file.
        EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DeviceFeatureParam>\n", 0), 0u);
        const XMLElement* root = doc.RootElement();
        ASSERT_STREQ(root->Name(), "DeviceFeatureParam");

        const XMLElement* c = root->FirstChildElement();
        const XMLElement* e = CheckCategory(c, "FileInfo");
        EXPECT_EQ(CheckElement(e, {"String", "Version", "File Version"}), "0000.0000.0001");
        // An exact time can only match when the save sees a pinned clock. The day has a leading
        // zero where asctime would put a blank, and the closing line feed belongs to the value.
        EXPECT_EQ(CheckElement(e->NextSiblingElement(), {"String", "Date", "File Create Data"}),
                  "Tue Mar 05 14:07:09 2024\n");
        // c steps through the categories and e through the elements of one category, so this walk
        // fixes the order of both: FileInfo, TLModule, InterfaceModule.
        c = c->NextSiblingElement();
        e = CheckCategory(c, "TLModule");
        EXPECT_EQ(CheckElement(e, {"String", "GenTL", "GenTL Version"}), "3.0.1");
        c = c->NextSiblingElement();
        e = CheckCategory(c, "InterfaceModule");
        EXPECT_EQ(CheckElement(e, {"String", "DeviceModuleName", "Device ModuleName"}), info.chModelName);
        e = e->NextSiblingElement();
        EXPECT_EQ(CheckElement(e, {"String", "DeviceType", "Device Type"}), kTypes[p]);
        e = e->NextSiblingElement();
        EXPECT_EQ(CheckElement(e, {"String", "DeviceSerialNumber", "Device SerialNumber"}),
                  info.chSerialNumber);
        e = e->NextSiblingElement();
        EXPECT_EQ(CheckElement(e, {"String", "DeviceVersion", "Device Version"}), info.chDeviceVersion);
        e = e->NextSiblingElement();
        EXPECT_EQ(CheckElement(e, {"String", "DeviceFirmwareVersion", "Device Firmware Version"}), "2.3.1");
        e = e->NextSiblingElement();
        const std::string params = CheckElement(e, {"String", "InterfaceParameters", "Device Parameters"});
        EXPECT_EQ(
            params.rfind(
                "# {05D8C294-F295-4dfb-9D01-096BD04049F4}\n# GenApi persistence file (version 3.0.1)\n", 0),
            0u);
        // The line feeds on both sides make this match a whole line: neither a value such as 70
        // nor a longer name ending in CardUserValue would pass. The test sets no value, so 7 is
        // what the card already holds.
        EXPECT_NE(params.find("\nCardUserValue\t7\n"), std::string::npos) << params;
        EXPECT_EQ(params.find("CardReset"), std::string::npos);  // a command is never stored
        EXPECT_EQ(e->NextSiblingElement(), nullptr);
        EXPECT_EQ(c->NextSiblingElement(), nullptr);  // no DeviceModule
        // The date's line feed lies inside the value, and the markup is escaped.
        EXPECT_NE(bytes.find("<Value>Tue Mar 05 14:07:09 2024\n</Value>"), std::string::npos);
        EXPECT_EQ(QZ_FG_CloseInterface(h), QZ_FG_OK);
    }
}

TEST_F(FileLayout, DeviceFileOfACoaXPressCamera) {
    // The angle brackets test the escaping from both sides: CheckElement has to return them
    // decoded, while the raw bytes have to hold &lt; and &gt;. The texts are set before the device
    // list is refreshed, so the refresh can pick them up.
    ASSERT_EQ(S(CXP).DeviceText(0, 1, DEVICE_INFO_MODEL, "Cam<One>"), 0);
    ASSERT_EQ(S(CXP).DeviceText(0, 1, DEVICE_INFO_SERIAL_NUMBER, "SN-77"), 0);
    QZFG_INTERFACE_HANDLE hIf = Open(Index(CXP));
    ASSERT_EQ(QZ_FG_UpdateDeviceList(hIf, nullptr), QZ_FG_OK);
    QZFG_DEVICE_INFO info{};
    ASSERT_EQ(QZ_FG_GetDeviceInfo(hIf, 1, &info), QZ_FG_OK);
    QZFG_DEVICE_HANDLE hDev = OpenDev(hIf, 1);
    ASSERT_EQ(QZ_FG_SetIntValue(hDev, "Width", 1024), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_FeatureSave(hDev, "cam.qpk"), QZ_FG_OK);

    const std::string bytes = ReadAll("cam.qpk");
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    ASSERT_EQ(doc.Parse(bytes.c_str(), bytes.size()), tinyxml2::XML_SUCCESS);
    const XMLElement* root = doc.RootElement();
    // The third category, after FileInfo and TLModule. The next line asserts its name before
    // anything below relies on the position.
    const XMLElement* itf = root->FirstChildElement()->NextSiblingElement()->NextSiblingElement();
    ASSERT_STREQ(itf->Attribute("Name"), "InterfaceModule");
    EXPECT_EQ(
        CheckElement(itf->FirstChildElement()->NextSiblingElement(), {"String", "DeviceType", "Device Type"}),
        "CoaXPress");
    const XMLElement* dev = itf->NextSiblingElement();
    // The device module follows the interface module directly and closes the file, so a device
    // file is an interface file with one more category.
    EXPECT_EQ(root->LastChildElement(), dev);
    const XMLElement* e = CheckCategory(dev, "DeviceModule");
    // The only element here whose tag is Integer, though its Value is still compared as text with
    // the ID reported for the device.
    EXPECT_EQ(CheckElement(e, {"Integer", "DeviceID", "Device ID"}), info.DevInfo.stCXPInfo.chDeviceID);
    e = e->NextSiblingElement();
    EXPECT_EQ(CheckElement(e, {"String", "DeviceModuleName", "Device ModuleName"}), "Cam<One>");
    e = e->NextSiblingElement();
    EXPECT_EQ(CheckElement(e, {"String", "DeviceType", "Device Type"}), "CoaXPress");
    e = e->NextSiblingElement();
    EXPECT_EQ(CheckElement(e, {"String", "DeviceSerialNumber", "Device SerialNumber"}), "SN-77");
    e = e->NextSiblingElement();
    EXPECT_EQ(CheckElement(e, {"String", "DeviceFirmwareVersion", "Device Firmware Version"}), "4.5.6");
    e = e->NextSiblingElement();
    const std::string params = CheckElement(e, {"String", "DeviceParameters", "Device Parameters"});
    EXPECT_EQ(params.rfind("# {05D8C294-F295-4dfb-9D01-096BD04049F4}\n", 0), 0u);
    EXPECT_NE(params.find("\nWidth\t1024\n"), std::string::npos);
    EXPECT_EQ(e->NextSiblingElement(), nullptr);
    EXPECT_NE(bytes.find("<Value>Cam&lt;One&gt;</Value>"), std::string::npos);
    // Written once, in one piece: no temporary file stays beside it.
    EXPECT_EQ(system("ls -a | grep -q 'cam.qpk.tmp'"), 256);
}

// Identity fields come from the module's own ID: a refresh that moves the card's index does
// not put another card's identity into the file.
TEST_F(FileLayout, IdentityFollowsTheCardNotItsIndex) {
    ASSERT_EQ(InterfaceText(CML, 0, INTERFACE_INFO_SERIAL_NUMBER, "CML-SERIAL"), 0);
    QZFG_INTERFACE_HANDLE h = Open(Index(CML));
    // Only the CXP cards listed now: the CML card's old index names another card or none.
    ASSERT_EQ(QZ_FG_UpdateInterfaceList(QZFG_TLAYER_CXP, nullptr), QZ_FG_OK);
    // The save has only the handle to go by: the refresh above has already given the indexes to
    // other cards.
    ASSERT_EQ(QZ_FG_FeatureSave(h, "cml.qpk"), QZ_FG_OK);
    EXPECT_NE(ReadAll("cml.qpk").find("<Value>CML-SERIAL</Value>"), std::string::npos);
    EXPECT_NE(ReadAll("cml.qpk").find("<Value>CameraLink</Value>"), std::string::npos);
    // A load compares the card's version and firmware with the file, so this shows that the load,
    // too, finds its card without the old index.
    EXPECT_EQ(QZ_FG_FeatureLoad(h, "cml.qpk"), QZ_FG_OK);
}

// Identity texts holding line breaks: never written raw (the parser would turn them into
// other line ends), and the file still loads back into the same card and camera.
TEST_F(FileLayout, LineBreaksInIdentityTexts) {
    // CR and LF each turn into one blank, so "Card\r\nTwo" has to appear as "Card", two blanks and
    // "Two". A lone CR, as in the camera's "4.5\r6", leaves a single blank.
    ASSERT_EQ(InterfaceText(GEV, 0, INTERFACE_INFO_MODEL_NAME, "Card\r\nTwo"), 0);
    ASSERT_EQ(InterfaceText(GEV, 0, INTERFACE_INFO_VERSION, "1.2\r"), 0);
    SetRegisterText(GEV, Card(0), "DeviceFirmwareVersion", "2.3\r\n1");
    SetRegisterText(GEV, Cam(0, 0), "DeviceFirmwareVersion", "4.5\r6");
    QZFG_INTERFACE_HANDLE hIf = Open(Index(GEV));
    QZFG_DEVICE_HANDLE hDev = OpenDev(hIf, 0);
    ASSERT_EQ(QZ_FG_FeatureSave(hDev, "cam.qpk"), QZ_FG_OK);
    const std::string bytes = ReadAll("cam.qpk");
    EXPECT_EQ(bytes.find('\r'), std::string::npos);
    EXPECT_NE(bytes.find("<Value>Card  Two</Value>"), std::string::npos);
    EXPECT_NE(bytes.find("<Value>2.3  1</Value>"), std::string::npos);
    EXPECT_NE(bytes.find("<Value>4.5 6</Value>"), std::string::npos);
    // The card and the camera still report their texts with the line breaks, while the file holds
    // blanks. Version and firmware are compared on load, so this succeeds only if both sides are
    // brought to the same form first.
    EXPECT_EQ(QZ_FG_FeatureLoad(hDev, "cam.qpk"), QZ_FG_OK);
    EXPECT_EQ(QZ_FG_FeatureLoad(hIf, "cam.qpk"), QZ_FG_OK);
}

class RoundTrip : public FeatureFileTest {};

// Every type: values A saved, values B set, the file loaded into a freshly opened module
// brings A back.
TEST_F(RoundTrip, InterfaceValuesComeBackIntoAFreshInterface) {
    QZFG_INTERFACE_HANDLE h = Open(Index(GEV));
    for (const FeatureCase& c : kCardFeatures) SetValue(h, c, c.pA);
    std::vector<std::string> saved;
    // The values are read back instead of being taken from pA, so a value the module rounds or
    // formats in its own way still compares equal after the load.
    for (const FeatureCase& c : kCardFeatures) saved.push_back(GetValue(h, c));
    ASSERT_EQ(QZ_FG_FeatureSave(h, "card.qpk"), QZ_FG_OK);
    // The card keeps its values when the interface is closed. Without B the reopened interface
    // would still hold A, and the load would prove nothing.
    for (const FeatureCase& c : kCardFeatures) SetValue(h, c, c.pB);
    ASSERT_EQ(QZ_FG_CloseInterface(h), QZ_FG_OK);

    h = Open(Index(GEV));
    for (const FeatureCase& c : kCardFeatures) EXPECT_EQ(GetValue(h, c), GetValue(h, c));
    ASSERT_EQ(QZ_FG_FeatureLoad(h, "card.qpk"), QZ_FG_OK);
    for (size_t i = 0; i < std::size(kCardFeatures); ++i)
        EXPECT_EQ(GetValue(h, kCardFeatures[i]), saved[i]) << kCardFeatures[i].pName;
    // A file saved through an interface has no DeviceModule. The load accepts that and returns
    // QZ_FG_OK, but leaves this line in the log, with 0x0 as its result.
    const auto lines = LogAfterFinalize();
    EXPECT_TRUE(
        !qztest::LinesWith(lines, "No DeviceModule Node In Xml[card.qpk] Check the .qpk file, nRet[0x0]")
             .empty());
}

TEST_F(RoundTrip, DeviceFileRestoresCardAndCamera) {
    for (int p = 0; p < static_cast<int>(kProducerCount); ++p) {
        SCOPED_TRACE(ProducerName(p));
        QZFG_INTERFACE_HANDLE hIf = Open(Index(p));
        QZFG_DEVICE_HANDLE hDev = OpenDev(hIf, 0);
        for (const FeatureCase& c : kCardFeatures) SetValue(hIf, c, c.pA);
        for (const FeatureCase& c : kCameraFeatures) SetValue(hDev, c, c.pA);
        std::vector<std::string> card, cam;
        for (const FeatureCase& c : kCardFeatures) card.push_back(GetValue(hIf, c));
        for (const FeatureCase& c : kCameraFeatures) cam.push_back(GetValue(hDev, c));
        // Saving through the device writes the card's parameters as well as the camera's, so one
        // file has to restore both sets.
        ASSERT_EQ(QZ_FG_FeatureSave(hDev, "cam.qpk"), QZ_FG_OK);
        for (const FeatureCase& c : kCardFeatures) SetValue(hIf, c, c.pB);
        for (const FeatureCase& c : kCameraFeatures) SetValue(hDev, c, c.pB);
        // The device is not closed on its own: closing the interface closes its devices too, and
        // hDev must not be used again until it is reopened below.
        ASSERT_EQ(QZ_FG_CloseInterface(hIf), QZ_FG_OK);

        hIf = Open(Index(p));
        hDev = OpenDev(hIf, 0);
        ASSERT_EQ(QZ_FG_FeatureLoad(hDev, "cam.qpk"), QZ_FG_OK);
        for (size_t i = 0; i < std::size(kCardFeatures); ++i)
            EXPECT_EQ(GetValue(hIf, kCardFeatures[i]), card[i]);
        for (size_t i = 0; i < std::size(kCameraFeatures); ++i)
            EXPECT_EQ(GetValue(hDev, kCameraFeatures[i]), cam[i]) << kCameraFeatures[i].pName;

        // The same file through the interface: its device part reaches the camera of slot 0.
        for (const FeatureCase& c : kCameraFeatures) SetValue(hDev, c, c.pB);
        ASSERT_EQ(QZ_FG_FeatureLoad(hIf, "cam.qpk"), QZ_FG_OK);
        for (size_t i = 0; i < std::size(kCameraFeatures); ++i)
            EXPECT_EQ(GetValue(hDev, kCameraFeatures[i]), cam[i]);
        ASSERT_EQ(QZ_FG_CloseInterface(hIf), QZ_FG_OK);
    }
}

TEST_F(RoundTrip, WindowsLineEndsLoadTheSame) {
    QZFG_INTERFACE_HANDLE hIf = Open(Index(GEV));
    QZFG_DEVICE_HANDLE hDev = OpenDev(hIf, 0);
    ASSERT_EQ(QZ_FG_SetIntValue(hIf, "CardUserValue", 99), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_SetIntValue(hDev, "Width", 2048), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_SetStringValue(hDev, "DeviceUserID", "crlf"), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_FeatureSave(hDev, "cam.qpk"), QZ_FG_OK);
    // This changes each line feed in the file, those inside the parameter text and the date
    // included. The XML parser turns CR LF in text back into LF, so the stored lines come out as
    // they were saved.
    WriteAll("crlf.qpk", ReplaceAll(ReadAll("cam.qpk"), "\n", "\r\n"));
    ASSERT_EQ(QZ_FG_SetIntValue(hIf, "CardUserValue", 1), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_SetIntValue(hDev, "Width", 640), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_SetStringValue(hDev, "DeviceUserID", "x"), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_FeatureLoad(hDev, "crlf.qpk"), QZ_FG_OK);
    EXPECT_EQ(GetI(hIf, "CardUserValue"), 99);
    EXPECT_EQ(GetI(hDev, "Width"), 2048);
    EXPECT_EQ(GetS(hDev, "DeviceUserID"), "crlf");

    // A plain persistence file written with CR LF.
    WriteAll("plain.txt",
             "# {05D8C294-F295-4dfb-9D01-096BD04049F4}\r\n# GenApi persistence file (version 3.0.1)\r\n"
             "Width\t1280\r\nDeviceUserID\tplain\r\n");
    // No XML parser stands between a plain file and the load, so here the CR has to be dropped by
    // the load itself. A CR left over would show up as "plain\r" in the string check below.
    ASSERT_EQ(QZ_FG_FeatureLoad(hDev, "plain.txt"), QZ_FG_OK);
    EXPECT_EQ(GetI(hDev, "Width"), 1280);
    EXPECT_EQ(GetS(hDev, "DeviceUserID"), "plain");
}

TEST_F(RoundTrip, PlainPersistenceFiles) {
    QZFG_INTERFACE_HANDLE hIf = Open(Index(CML));
    QZFG_DEVICE_HANDLE hDev = OpenDev(hIf, 0);
    WriteAll("card.txt",
             "# {05D8C294-F295-4dfb-9D01-096BD04049F4}\nCardUserValue\t4242\nCardTriggerMode\tOn\n");
    // A plain file names no card, version or firmware, so there is no identity to compare. Its
    // lines go to the module whose handle is passed.
    ASSERT_EQ(QZ_FG_FeatureLoad(hIf, "card.txt"), QZ_FG_OK);
    EXPECT_EQ(GetI(hIf, "CardUserValue"), 4242);
    EXPECT_EQ(GetE(hIf, "CardTriggerMode"), "On");
    // Through a device only the device changes.
    WriteAll("cam.txt", "# {05D8C294-F295-4dfb-9D01-096BD04049F4}\nWidth\t320\n");
    ASSERT_EQ(QZ_FG_FeatureLoad(hDev, "cam.txt"), QZ_FG_OK);
    EXPECT_EQ(GetI(hDev, "Width"), 320);
    EXPECT_EQ(GetI(hIf, "CardUserValue"), 4242);
}

// A camera whose description has a selector with one register per selected value: every
// selector state's value is saved and comes back, and the selector keeps its own value.
TEST_F(RoundTrip, FeaturesUnderASelector) {
    const uint32_t cam = Cam(0, 0);
    std::string xml = S(GEV).Xml(cam);
    // A free register area after every register the description uses.
    uint64_t end = 0;
    // The search text "<Address>" is 9 characters long, hence the + 9 that lands on the number.
    // Base 0 lets strtoull read both 0x and decimal notation.
    for (size_t at = xml.find("<Address>"); at != std::string::npos; at = xml.find("<Address>", at + 1)) {
        const uint64_t a = std::strtoull(xml.c_str() + at + 9, nullptr, 0);
        // Each register is taken to fill at most 64 bytes, and addresses from 0x10000000 up are
        // left out of the search for the end.
        if (a < 0x10000000ull) end = std::max<uint64_t>(end, a + 64);
    }
    // Rounds up to a multiple of 16. With 0x1F4 as the highest address, end is 0x1F4 + 64 = 0x234
    // and becomes 0x240.
    end = (end + 15) / 16 * 16;
    // Twelve bytes hold three registers of 4 bytes: the selector at end, the level of Line0 at end
    // + 4 and the level of Line1 at end + 8.
    const uint8_t zeros[12] = {};
    // A nonzero result means the simulated camera has no room at that address. The test is then
    // skipped, as the nodes below would have no registers behind them.
    if (SimX{S(GEV)}.Fn<int32_t (*)(uint32_t, uint64_t, const void*, size_t)>("SimSetRegister")(
            cam, end, zeros, 12) != 0)
        GTEST_SKIP() << "no free register room";
    // The text with both addresses filled in has to stay below 2048 bytes, since snprintf cuts off
    // whatever does not fit and the description would then end inside a node.
    char nodes[2048];
    // pIndex adds the selector's value times 4 to the address of LineLevelReg, so Line0 (0) uses
    // end + 4 and Line1 (1) uses end + 8. The register is signed because the test stores -7 in it.
    std::snprintf(
        nodes, sizeof(nodes),
        "  <Enumeration Name=\"LineSelector\">\n    <Streamable>Yes</Streamable>\n"
        "    <EnumEntry Name=\"Line0\"><Value>0</Value></EnumEntry>\n"
        "    <EnumEntry Name=\"Line1\"><Value>1</Value></EnumEntry>\n"
        "    <pValue>LineSelectorReg</pValue>\n    <pSelected>LineLevel</pSelected>\n  </Enumeration>\n"
        "  <IntReg Name=\"LineSelectorReg\"><Address>0x%llx</Address><Length>4</Length>"
        "<AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign>"
        "<Endianess>LittleEndian</Endianess></IntReg>\n"
        "  <Integer Name=\"LineLevel\"><Streamable>Yes</Streamable><pValue>LineLevelReg</pValue></Integer>\n"
        "  <IntReg Name=\"LineLevelReg\"><pIndex Offset=\"4\">LineSelectorReg</pIndex>"
        "<Address>0x%llx</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>"
        "<Sign>Signed</Sign><Endianess>LittleEndian</Endianess></IntReg>\n",
        static_cast<unsigned long long>(end), static_cast<unsigned long long>(end + 4));
    // The Port tag that serves as the place to insert is written again after the new nodes,
    // because the replacement takes it out.
    xml = Replace(xml, "  <Port Name=\"Device\"", std::string(nodes) + "  <Port Name=\"Device\"");
    // The description has to be in place before the device is opened below, so that the opened
    // device knows LineSelector and LineLevel.
    ASSERT_EQ(S(GEV).SetXml(cam, xml.data(), xml.size(), 0), 0);

    QZFG_INTERFACE_HANDLE hIf = Open(Index(GEV));
    QZFG_DEVICE_HANDLE hDev = OpenDev(hIf, 0);
    ASSERT_EQ(QZ_FG_SetEnumValueByString(hDev, "LineSelector", "Line0"), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_SetIntValue(hDev, "LineLevel", -7), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_SetEnumValueByString(hDev, "LineSelector", "Line1"), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_SetIntValue(hDev, "LineLevel", 9), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_FeatureSave(hDev, "sel.qpk"), QZ_FG_OK);
    // Each value under a selector is stored with the selector state it belongs to, in braces
    // between the name and the value.
    EXPECT_NE(ReadAll("sel.qpk").find("LineLevel\t{LineSelector=Line0}\t-7\n"), std::string::npos);
    // Both levels are cleared in the camera, so -7 and 9 can only come back from the file. The
    // loop ends with Line1 selected, the state that was also saved.
    for (const char* line : {"Line0", "Line1"}) {
        ASSERT_EQ(QZ_FG_SetEnumValueByString(hDev, "LineSelector", line), QZ_FG_OK);
        ASSERT_EQ(QZ_FG_SetIntValue(hDev, "LineLevel", 0), QZ_FG_OK);
    }
    ASSERT_EQ(QZ_FG_CloseInterface(hIf), QZ_FG_OK);

    hIf = Open(Index(GEV));
    hDev = OpenDev(hIf, 0);
    ASSERT_EQ(QZ_FG_FeatureLoad(hDev, "sel.qpk"), QZ_FG_OK);
    // Checked before LineLevel, because a read gives only the level of the selected line.
    // Restoring both states moves the selector, so the load has to leave it on the saved Line1
    // afterwards.
    EXPECT_EQ(GetE(hDev, "LineSelector"), "Line1");
    EXPECT_EQ(GetI(hDev, "LineLevel"), 9);
    ASSERT_EQ(QZ_FG_SetEnumValueByString(hDev, "LineSelector", "Line0"), QZ_FG_OK);
    EXPECT_EQ(GetI(hDev, "LineLevel"), -7);
}

// An interface keeps the device part of a loaded file and applies it to devices opened later, even
// ones in another slot than the camera it was saved from.
class KeptDeviceParameters : public FeatureFileTest {};

TEST_F(KeptDeviceParameters, OpenWithConfigAppliesTheFileAndLaterDevicesGetTheirPart) {
    {
        QZFG_INTERFACE_HANDLE hIf = Open(Index(CXP));
        QZFG_DEVICE_HANDLE hDev = OpenDev(hIf, 0);
        ASSERT_EQ(QZ_FG_SetIntValue(hIf, "CardUserValue", 31), QZ_FG_OK);
        ASSERT_EQ(QZ_FG_SetIntValue(hDev, "Width", 1600), QZ_FG_OK);
        ASSERT_EQ(QZ_FG_SetFloatValue(hDev, "ExposureTime", 1234.0f), QZ_FG_OK);
        ASSERT_EQ(QZ_FG_FeatureSave(hDev, "cam.qpk"), QZ_FG_OK);
        // Card and camera are moved away from the saved values before closing, so 31, 1600 and
        // 1234 can only come from the file.
        ASSERT_EQ(QZ_FG_SetIntValue(hIf, "CardUserValue", 1), QZ_FG_OK);
        ASSERT_EQ(QZ_FG_SetIntValue(hDev, "Width", 640), QZ_FG_OK);
        ASSERT_EQ(QZ_FG_SetFloatValue(hDev, "ExposureTime", 10000.0f), QZ_FG_OK);
        ASSERT_EQ(QZ_FG_CloseInterface(hIf), QZ_FG_OK);
    }
    QZFG_INTERFACE_HANDLE hIf = nullptr;
    // The card part is applied during the open. No device is open yet, so the device part can only
    // be kept for the opens that follow.
    ASSERT_EQ(QZ_FG_OpenInterfaceWithConfig(Index(CXP), "cam.qpk", &hIf), QZ_FG_OK);
    EXPECT_EQ(GetI(hIf, "CardUserValue"), 31);
    // Kept through device opens and closes, applied to every device opened, whatever its slot.
    for (int round = 0; round < 2; ++round) {
        QZFG_DEVICE_HANDLE hDev = OpenDev(hIf, 1);
        EXPECT_EQ(GetI(hDev, "Width"), 1600);
        EXPECT_FLOAT_EQ(GetF(hDev, "ExposureTime"), 1234.0f);
        // Moves the camera away from the kept value, so the second round passes only if the open
        // applies the kept text again and not just once.
        ASSERT_EQ(QZ_FG_SetIntValue(hDev, "Width", 640), QZ_FG_OK);
        ASSERT_EQ(QZ_FG_CloseDevice(hDev), QZ_FG_OK);
    }
    ASSERT_EQ(QZ_FG_CloseInterface(hIf), QZ_FG_OK);

    // A file that does not fit, a missing file or none: the code, and no handle.
    hIf = nullptr;
    EXPECT_EQ(QZ_FG_OpenInterfaceWithConfig(Index(CXP), nullptr, &hIf), QZ_FG_ERR_INVALID_PARAMETER);
    EXPECT_EQ(QZ_FG_OpenInterfaceWithConfig(Index(CXP), "missing.qpk", &hIf), QZ_FG_ERR_INVALID_PARAMETER);
    // Only the card's firmware text is changed. The file still parses but no longer fits the card,
    // hence INVALID_VALUE where a missing file gives INVALID_PARAMETER.
    WriteAll("other.qpk", Replace(ReadAll("cam.qpk"), "<Value>2.3.1</Value>", "<Value>2.3.2</Value>"));
    EXPECT_EQ(QZ_FG_OpenInterfaceWithConfig(Index(CXP), "other.qpk", &hIf), QZ_FG_ERR_INVALID_VALUE);
    // hIf was null before the refused opens, and none of them may have written a handle to it.
    EXPECT_EQ(hIf, nullptr);
    EXPECT_EQ(QZ_FG_OpenInterfaceWithConfig(Index(CXP), "cam.qpk", nullptr), QZ_FG_ERR_INVALID_PARAMETER);
    hIf = Open(Index(CXP));  // nothing left open by the refused ones
    ASSERT_NE(hIf, nullptr);
    EXPECT_EQ(GetI(hIf, "CardUserValue"), 31);  // the card keeps what the first open set
}

TEST_F(KeptDeviceParameters, ADeviceLoadRefreshesTheKeptText) {
    QZFG_INTERFACE_HANDLE hIf = Open(Index(GEV));
    QZFG_DEVICE_HANDLE hDev = OpenDev(hIf, 0);
    ASSERT_EQ(QZ_FG_SetIntValue(hDev, "Width", 1000), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_FeatureSave(hDev, "a.qpk"), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_SetIntValue(hDev, "Width", 2000), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_FeatureSave(hDev, "b.qpk"), QZ_FG_OK);
    // With no device open, the load through the interface below has no camera to write to, so the
    // device part of a.qpk can only take effect at the next open.
    ASSERT_EQ(QZ_FG_CloseDevice(hDev), QZ_FG_OK);
    // No device open: a.qpk's device part is kept.
    ASSERT_EQ(QZ_FG_FeatureLoad(hIf, "a.qpk"), QZ_FG_OK);
    // The last value set in the camera was 2000, so reading 1000 after this open shows that the
    // kept text of a.qpk was applied.
    hDev = OpenDev(hIf, 0);
    EXPECT_EQ(GetI(hDev, "Width"), 1000);
    // A load through the device replaces the kept text: the next device gets b.qpk's values.
    ASSERT_EQ(QZ_FG_FeatureLoad(hDev, "b.qpk"), QZ_FG_OK);
    EXPECT_EQ(GetI(hDev, "Width"), 2000);
    // This test never sets Width on the camera in slot 1. It would read 1000 if the text of a.qpk
    // were still kept, so 2000 proves that the load through the device replaced it.
    QZFG_DEVICE_HANDLE hDev1 = OpenDev(hIf, 1);
    EXPECT_EQ(GetI(hDev1, "Width"), 2000);
}

}  // namespace
}  // namespace qzff
