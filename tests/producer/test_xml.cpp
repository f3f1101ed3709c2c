// The XML descriptions of every module, reached through "Local:" port URLs,
// checked structurally, and the register model behind them.
#include <tinyxml2.h>
#include <unzip.h>

#include <cstdio>
#include <set>

#include "Fixture.h"

namespace {

// Parsed form of one "Local:" URL. address and length are what download() passes to GCReadPort,
// and zipped decides whether text() unpacks the bytes or takes them as they are.
struct Url {
  std::string file;
  uint64_t address = 0, length = 0;
  bool zipped = false;
};

// "Local:<file>;<hex address>;<hex length>[?params]"
bool parseUrl(const std::string &url, Url &u) {
  // rfind with position 0 can match only at the start, so this is a prefix test. On false, u keeps
  // whatever it held before.
  if (url.rfind("Local:", 0) != 0) return false;
  // When there is no ';' at all, a is npos and a + 1 wraps to 0. The second search is then
  // harmless, and the check below rejects the URL.
  const size_t a = url.find(';'), b = url.find(';', a + 1);
  if (a == std::string::npos || b == std::string::npos) return false;
  // The file name starts after the six characters of "Local:". For "Local:a.zip;1F00;2A0", a is
  // 11, so substr(6, 5) gives "a.zip", followed by address 0x1F00 and length 0x2A0.
  u.file = url.substr(6, a - 6);
  u.address = strtoull(url.substr(a + 1, b - a - 1).c_str(), nullptr, 16);
  // strtoull stops at the first character that is not a hex digit, so an optional "?params" tail
  // needs no separate handling.
  u.length = strtoull(url.substr(b + 1).c_str(), nullptr, 16);
  // The extension is the only sign of compression looked at, and the comparison is case-sensitive.
  // A file called just ".zip" does not count, because the name must be longer than four
  // characters.
  u.zipped = u.file.size() > 4 && u.file.substr(u.file.size() - 4) == ".zip";
  return true;
}

// Returns the contents of the archive's single entry. Failures come back as bracketed text instead
// of a test failure, so a caller comparing the result with the expected XML sees the reason in the
// mismatch message.
std::string unzipOnly(const std::vector<uint8_t> &zip) {
  // unzOpen takes a path, not a memory block, hence the detour through a file. Each call
  // overwrites the same name, so two calls must not overlap in one directory.
  const char *name = "served.zip";  // the test runs in its own working directory
  FILE *f = fopen(name, "wb");
  if (!f) return "<cannot write>";
  fwrite(zip.data(), 1, zip.size(), f);
  fclose(f);
  unzFile uz = unzOpen(name);
  if (!uz) return "<not a zip>";
  std::string out;
  if (unzGoToFirstFile(uz) == UNZ_OK && unzOpenCurrentFile(uz) == UNZ_OK) {
    char buf[4096];
    // unzReadCurrentFile returns the number of bytes read, 0 at the end of the entry and a
    // negative value on error, so the loop ends on either of the last two.
    int n;
    while ((n = unzReadCurrentFile(uz, buf, sizeof buf)) > 0) out.append(buf, n);
    unzCloseCurrentFile(uz);
  }
  // A description archive has to hold exactly one entry. Anything but the end-of-list code after
  // the first one replaces the text already extracted.
  if (unzGoToNextFile(uz) != UNZ_END_OF_LIST_OF_FILE) out = "<more than one entry>";
  unzClose(uz);
  return out;
}

// Fixture that turns a port handle into its description in three layers: urlOf() asks for the URL,
// download() parses it and reads that range through the same port, and text() unpacks the result
// if needed. Nothing is cached, so a format or flag changed between two calls shows up in the
// second.
class XmlTest : public ProducerTest {
 protected:
  // Requires exactly one URL on the port, so it cannot be used where a test has set the URL count
  // to 0. The checks are EXPECTs because an ASSERT cannot be used in a function that returns a
  // value.
  std::string urlOf(void *port) {
    uint32_t n = 0;
    EXPECT_EQ(c->GCGetNumPortURLs(port, &n), GC_ERR_SUCCESS);
    EXPECT_EQ(n, 1u);
    char url[256] = {};
    size_t sz = sizeof url;
    INFO_DATATYPE type = 0;
    EXPECT_EQ(c->GCGetPortURLInfo(port, 0, URL_INFO_URL, &type, url, &sz), GC_ERR_SUCCESS);
    EXPECT_EQ(type, INFO_DATATYPE_STRING);
    return url;
  }
  // Fills u as well as returning the bytes, so the caller can look at the file name, address and
  // length that belonged to this very download. The read must deliver the full length announced in
  // the URL.
  std::vector<uint8_t> download(void *port, Url &u) {
    EXPECT_TRUE(parseUrl(urlOf(port), u));
    std::vector<uint8_t> bytes(u.length);
    size_t sz = bytes.size();
    EXPECT_EQ(c->GCReadPort(port, u.address, bytes.data(), &sz), GC_ERR_SUCCESS);
    EXPECT_EQ(sz, bytes.size());
    return bytes;
  }
  // Padding is not stripped: for a description that is not zipped the string has exactly the
  // length given in the URL, trailing NULs included. The size comparisons in the tests depend on
  // that.
  std::string text(void *port) {
    Url u;
    auto bytes = download(port, u);
    if (u.zipped) return unzipOnly(bytes);
    return std::string(bytes.begin(), bytes.end());
  }
};

// Walks e, its following siblings and all their descendants. A null e is an empty list, which also
// ends the recursion at the leaves. Names used more than once collapse into one set entry.
void collectNames(const tinyxml2::XMLElement *e, std::set<std::string> &names) {
  for (; e; e = e->NextSiblingElement()) {
    if (const char *n = e->Attribute("Name")) names.insert(n);
    collectNames(e->FirstChildElement(), names);
  }
}

// Checks one description against the register model of the port it came from.
void checkDescription(Cti &c, void *port, const std::string &xml, const char *what) {
  // Adds the module's label to every failure reported below, since the same checks run for several
  // ports.
  SCOPED_TRACE(what);
  tinyxml2::XMLDocument doc;
  // An ASSERT in a void helper leaves only the helper. The calling test carries on with its next
  // statement after a description that does not parse.
  ASSERT_EQ(doc.Parse(xml.c_str(), xml.size()), tinyxml2::XML_SUCCESS);
  const tinyxml2::XMLElement *root = doc.RootElement();
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(root->Name(), "RegisterDescription");
  EXPECT_STREQ(root->Attribute("SchemaMajorVersion"), "1");
  EXPECT_STREQ(root->Attribute("SchemaMinorVersion"), "1");
  EXPECT_STREQ(root->Attribute("xmlns"), "http://www.genicam.org/GenApi/Version_1_1");
  for (const char *a : {"ModelName", "VendorName", "StandardNameSpace", "ProductGuid", "VersionGuid", "MajorVersion"})
    EXPECT_NE(root->Attribute(a), nullptr) << a;
  // Names are gathered from the whole tree before any reference is checked, because a node may
  // refer to one that appears later in the document.
  std::set<std::string> names;
  collectNames(root->FirstChildElement(), names);
  EXPECT_TRUE(names.count("Root"));
  EXPECT_TRUE(names.count("Device"));
  // Counts the registers actually read, so that the loop cannot pass merely because its filter
  // skipped everything.
  int registers = 0;
  for (const tinyxml2::XMLElement *e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
    // Every reference names a node of the document.
    for (const char *ref : {"pValue", "pFeature", "pSelected", "pInvalidator", "pPort"})
      for (const tinyxml2::XMLElement *r = e->FirstChildElement(ref); r; r = r->NextSiblingElement(ref))
        EXPECT_TRUE(names.count(r->GetText() ? r->GetText() : "")) << e->Attribute("Name") << " " << ref;
    // Registers on the "Device" port lie inside the register model.
    const tinyxml2::XMLElement *addr = e->FirstChildElement("Address");
    const tinyxml2::XMLElement *len = e->FirstChildElement("Length");
    const tinyxml2::XMLElement *p = e->FirstChildElement("pPort");
    // Only nodes with a literal Address, a literal Length and the "Device" port are read. Nodes on
    // other ports, such as event or chunk ports, have addresses that do not belong to this port's
    // register model.
    if (!addr || !len || !p || std::string(p->GetText()) != "Device") continue;
    // Base 0 lets strtoull follow the prefix: "0x10" is 16, "16" is 16 too, and a leading 0 alone
    // would mean octal.
    const uint64_t a = strtoull(addr->GetText(), nullptr, 0);
    std::vector<uint8_t> buf(strtoull(len->GetText(), nullptr, 0));
    size_t n = buf.size();
    // The read covers the whole register in one call, so a register whose start is valid but whose
    // end runs past the model is caught too.
    EXPECT_EQ(c.GCReadPort(port, a, buf.data(), &n), GC_ERR_SUCCESS) << e->Attribute("Name");
    ++registers;
  }
  // At least four registers must have been read for the description to count as checked.
  EXPECT_GT(registers, 3);
}

// Returns the names of the root's direct children of one element kind; deeper nodes are not
// searched. With streamableOnly, a node lacking a Streamable element is left out just like one
// that says "No". The text must be well-formed XML with a root, because the parse result is not
// examined here.
std::set<std::string> nodesOfKind(const std::string &xml, const char *kind, bool streamableOnly = false) {
  tinyxml2::XMLDocument doc;
  doc.Parse(xml.c_str(), xml.size());
  std::set<std::string> out;
  for (const tinyxml2::XMLElement *e = doc.RootElement()->FirstChildElement(kind); e; e = e->NextSiblingElement(kind)) {
    const tinyxml2::XMLElement *s = e->FirstChildElement("Streamable");
    if (!streamableOnly || (s && std::string(s->GetText()) == "Yes")) out.insert(e->Attribute("Name"));
  }
  return out;
}

// One streamable feature of each kind a feature file stores.
void expectStreamableOfEachKind(const std::string &xml) {
  for (const char *kind : {"Integer", "Float", "Enumeration", "Boolean", "StringReg"})
    EXPECT_FALSE(nodesOfKind(xml, kind, true).empty()) << kind;
}

// Starts at the root element itself, so names at every depth are included. Enumeration entries are
// in the set along with the features, as they carry a Name attribute too.
std::set<std::string> allNames(const std::string &xml) {
  tinyxml2::XMLDocument doc;
  doc.Parse(xml.c_str(), xml.size());
  std::set<std::string> names;
  collectNames(doc.RootElement(), names);
  return names;
}

// For each module, compares three accounts of the same description: the bytes read through the
// port, the simulator's own copy, and the size reported as URL information.
TEST_P(XmlTest, EveryModuleServesAValidDescriptionBackedByRegisters) {
  Opened o = openAll();
  struct P {
    const char *what;
    void *port;
    uint32_t target;
  } ports[] = {{"system", o.tl, SIM_TARGET(SIM_KIND_SYSTEM, 0, 0, 0)},
               {"interface", o.itf, SIM_TARGET(SIM_KIND_INTERFACE, 0, 0, 0)},
               {"local device", o.dev, SIM_TARGET(SIM_KIND_DEVICE, 0, 0, 0)},
               {"remote device", o.remote, SIM_TARGET(SIM_KIND_REMOTE, 0, 0, 0)},
               {"stream", o.ds, SIM_TARGET(SIM_KIND_STREAM, 0, 0, 0)}};
  for (const auto &p : ports) {
    const std::string xml = text(p.port);
    checkDescription(*c, p.port, xml, p.what);
    size_t n = 0;
    // A null buffer makes SimGetXml report the needed size, which counts the terminating NUL. A
    // description of 1000 characters gives n = 1001, hence the + 1 in the comparison.
    ASSERT_EQ(c->SimGetXml(p.target, nullptr, &n), GC_ERR_SUCCESS);
    EXPECT_EQ(n, xml.size() + 1) << p.what;
    // The description area is read-only.
    Url u;
    parseUrl(urlOf(p.port), u);
    uint8_t x = 0;
    size_t one = 1;
    // One byte at the very start of the description is enough to probe the write protection, and
    // the address comes from a fresh query of the URL.
    EXPECT_EQ(c->GCWritePort(p.port, u.address, &x, &one), GC_ERR_ACCESS_DENIED) << p.what;
    uint64_t fileSize = 0;
    size_t sz = sizeof fileSize;
    INFO_DATATYPE type;
    ASSERT_EQ(c->GCGetPortURLInfo(p.port, 0, URL_INFO_FILE_SIZE, &type, &fileSize, &sz), GC_ERR_SUCCESS);
    // The reported file size is the number of bytes served at the address, the same figure as the
    // third field of the URL.
    EXPECT_EQ(fileSize, u.length);
    int32_t major = 0;
    // sz was overwritten by the previous query and now has to describe the 4-byte buffer of the
    // next one.
    sz = sizeof major;
    ASSERT_EQ(c->GCGetPortURLInfo(p.port, 0, URL_INFO_SCHEMA_VER_MAJOR, &type, &major, &sz), GC_ERR_SUCCESS);
    EXPECT_EQ(major, 1);
    // Each port has one URL, so index 1 is the first one out of range.
    EXPECT_EQ(c->GCGetPortURLInfo(p.port, 1, URL_INFO_URL, &type, &major, &sz), GC_ERR_INVALID_INDEX);
  }
}

TEST_P(XmlTest, InterfaceDescriptionOffersWhatTheLibraryReads) {
  Opened o = openAll(false);
  const std::string xml = text(o.itf);
  const auto names = allNames(xml);
  for (const char *f : {"DeviceUptime", "DeviceVersion", "DeviceFirmwareVersion", "EventSelector", "FileSelector",
                        "FileOperationSelector", "FileOperationExecute", "FileOpenMode", "FileAccessBuffer",
                        "FileAccessOffset", "FileAccessLength", "FileOperationStatus", "FileOperationResult",
                        "FileSize"})
    EXPECT_TRUE(names.count(f)) << f;
  expectStreamableOfEachKind(xml);
  EXPECT_FALSE(nodesOfKind(xml, "Command").empty());
  // Every EventSelector entry has its "Event<Name>Port" with a hexadecimal EventID.
  tinyxml2::XMLDocument doc;
  // Parsed without a length, so tinyxml2 reads up to the first NUL. The std::string's c_str()
  // guarantees one.
  ASSERT_EQ(doc.Parse(xml.c_str()), tinyxml2::XML_SUCCESS);
  const tinyxml2::XMLElement *sel = nullptr;
  for (auto *e = doc.RootElement()->FirstChildElement("Enumeration"); e; e = e->NextSiblingElement("Enumeration"))
    if (std::string(e->Attribute("Name")) == "EventSelector") sel = e;
  ASSERT_NE(sel, nullptr);
  int entries = 0;
  // Maps a port node's name to its EventID text, for the ports that have one. It is built before
  // the entries are visited so that each entry becomes a simple lookup.
  std::map<std::string, std::string> ids;
  for (auto *p = doc.RootElement()->FirstChildElement("Port"); p; p = p->NextSiblingElement("Port"))
    if (auto *id = p->FirstChildElement("EventID")) ids[p->Attribute("Name")] = id->GetText();
  for (auto *e = sel->FirstChildElement("EnumEntry"); e; e = e->NextSiblingElement("EnumEntry")) {
    ++entries;
    // An entry named "FrameTrigger" must be matched by a port node named "EventFrameTriggerPort".
    const std::string port = std::string("Event") + e->Attribute("Name") + "Port";
    ASSERT_TRUE(ids.count(port)) << port;
    // The ID is bare hex digits. A "0x25" would be rejected at the 'x'; that spelling is produced
    // on request in DescriptionVariants.
    EXPECT_EQ(ids[port].find_first_not_of("0123456789ABCDEFabcdef"), std::string::npos) << ids[port];
  }
  // Without a minimum, an empty selector would make the loop above pass with nothing checked.
  EXPECT_GE(entries, 2);
  EXPECT_EQ(ids["EventFrameTriggerPort"], "25");
}

TEST_P(XmlTest, RemoteDescriptionOffersWhatTheLibraryReads) {
  Opened o = openAll(false);
  const std::string xml = text(o.remote);
  const auto names = allNames(xml);
  for (const char *f : {"GevHeartbeatTimeout", "DeviceUptime", "ResultingFrameRate", "ExposureTime", "TLParamsLocked",
                        "AcquisitionStart", "AcquisitionStop", "FrameSpecInfo_Reg", "EventSelector",
                        "DeviceFirmwareVersion", "Width", "Height", "PixelFormat", "PayloadSize", "ChunkModeActive",
                        "ChunkFrameCounter", "ChunkWidth", "FileSelector", "FileAccessBuffer", "DeviceUserID",
                        "ReverseX"})
    EXPECT_TRUE(names.count(f)) << f;
  // This feature depends on the producer under test: it must be present for producer type 1 and
  // absent for the others, so its count is compared in both directions.
  EXPECT_EQ(names.count("GevSCPSPacketSize"), c->SimGetProducerType() == 1 ? 1u : 0u);
  expectStreamableOfEachKind(xml);
  // DeviceUserID has to be a string register marked streamable, which the name check above does
  // not show.
  EXPECT_TRUE(nodesOfKind(xml, "StringReg", true).count("DeviceUserID"));
  // Chunk features sit on ports named by their chunk ID.
  tinyxml2::XMLDocument doc;
  ASSERT_EQ(doc.Parse(xml.c_str()), tinyxml2::XML_SUCCESS);
  // One port with the wanted chunk ID is enough; ports without a ChunkID element are passed over.
  bool chunkPort = false;
  for (auto *p = doc.RootElement()->FirstChildElement("Port"); p; p = p->NextSiblingElement("Port"))
    if (auto *id = p->FirstChildElement("ChunkID")) chunkPort = chunkPort || std::string(id->GetText()) == "A5A50105";
  EXPECT_TRUE(chunkPort);
}

TEST_P(XmlTest, PlainPaddedAndZippedForms) {
  const uint32_t t = SIM_TARGET(SIM_KIND_REMOTE, 0, 0, 0);
  size_t n = 0;
  ASSERT_EQ(c->SimGetXml(t, nullptr, &n), GC_ERR_SUCCESS);
  // n includes the terminating NUL, so the buffer is one character longer than the text. The
  // resize below drops that character, and plain can then be compared with downloaded bytes by
  // size as well as content.
  std::string plain(n, '\0');
  ASSERT_EQ(c->SimGetXml(t, &plain[0], &n), GC_ERR_SUCCESS);
  plain.resize(n - 1);
  Opened o = openAll(false);
  Url u;
  auto bytes = download(o.remote, u);
  EXPECT_FALSE(u.zipped);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), plain);

  // The format is switched while the port is open. Each download() asks for the URL again and
  // refreshes u, which is needed because address, length and file name may all differ for the new
  // form.
  ASSERT_EQ(c->SimSetXmlFormat(t, SIM_XML_NUL_PADDED), GC_ERR_SUCCESS);
  bytes = download(o.remote, u);
  // Strictly greater: a padded form without a single padding byte would prove nothing about the
  // NULs checked below.
  ASSERT_GT(bytes.size(), plain.size());
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + plain.size()), plain);
  for (size_t i = plain.size(); i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0) << i;

  ASSERT_EQ(c->SimSetXmlFormat(t, SIM_XML_ZIPPED), GC_ERR_SUCCESS);
  bytes = download(o.remote, u);
  EXPECT_TRUE(u.zipped) << u.file;
  // Shows that the served bytes really are compressed, not just stored under a ".zip" name.
  EXPECT_LT(bytes.size(), plain.size());
  EXPECT_EQ(unzipOnly(bytes), plain);

  // The zipped format set above stays in force, so the flag acts on the archive's contents. The
  // entry then starts with the three bytes of the UTF-8 byte order mark, EF BB BF.
  ASSERT_EQ(c->SimSetXmlFlags(t, SIM_XMLF_ZIP_BOM), GC_ERR_SUCCESS);
  bytes = download(o.remote, u);
  EXPECT_EQ(unzipOnly(bytes).substr(0, 3), "\xEF\xBB\xBF");
}

// Runs through the simulator's switches that alter or replace a description. The steps build on
// one another: the remote port is changed until it has no URL left, so text() must not be used on
// it after that point.
TEST_P(XmlTest, DescriptionVariants) {
  const uint32_t itf = SIM_TARGET(SIM_KIND_INTERFACE, 0, 0, 0);
  const uint32_t rem = SIM_TARGET(SIM_KIND_REMOTE, 0, 0, 0);
  // Set before the modules are opened, so the opened ports offer the altered descriptions from the
  // start.
  ASSERT_EQ(c->SimSetXmlFlags(itf, SIM_XMLF_EVENTID_0X | SIM_XMLF_NO_DEVICE_UPTIME), GC_ERR_SUCCESS);
  ASSERT_EQ(c->SimSetXmlFlags(rem, SIM_XMLF_NO_EVENT_SELECTOR | SIM_XMLF_NO_HEARTBEAT | SIM_XMLF_NO_FRAME_SPEC),
            GC_ERR_SUCCESS);
  Opened o = openAll(false);
  const std::string ix = text(o.itf), rx = text(o.remote);
  // A variant must still be consistent in itself: a feature that is removed may not leave a
  // dangling reference behind.
  checkDescription(*c, o.itf, ix, "interface variant");
  checkDescription(*c, o.remote, rx, "remote variant");
  // The same event number appears as plain "25" in the unaltered description. Readers of the
  // document therefore have to cope with both spellings.
  EXPECT_NE(ix.find("<EventID>0x25</EventID>"), std::string::npos);
  EXPECT_FALSE(allNames(ix).count("DeviceUptime"));
  for (const char *f : {"EventSelector", "GevHeartbeatTimeout", "FrameSpecInfo_Reg"}) EXPECT_FALSE(allNames(rx).count(f)) << f;

  // Changed with the port already open; the next text() call picks it up because it downloads the
  // description again.
  ASSERT_EQ(c->SimSetXmlFlags(itf, SIM_XMLF_MANY_EVENTS), GC_ERR_SUCCESS);
  tinyxml2::XMLDocument doc;
  const std::string many = text(o.itf);
  ASSERT_EQ(doc.Parse(many.c_str()), tinyxml2::XML_SUCCESS);
  int entries = 0;
  for (auto *e = doc.RootElement()->FirstChildElement("Enumeration"); e; e = e->NextSiblingElement("Enumeration"))
    if (std::string(e->Attribute("Name")) == "EventSelector")
      for (auto *x = e->FirstChildElement("EnumEntry"); x; x = x->NextSiblingElement("EnumEntry")) ++entries;
  EXPECT_EQ(entries, 300);

  // A description given by the test, and URL overrides.
  const char custom[] = "<RegisterDescription/>";
  // sizeof custom counts the terminating NUL, so the length passed is 23 - 1 = 22, just the
  // element. The equality below then also shows that nothing is added to a description supplied by
  // the test.
  ASSERT_EQ(c->SimSetXml(rem, custom, sizeof custom - 1, 0), GC_ERR_SUCCESS);
  EXPECT_EQ(text(o.remote), custom);
  ASSERT_EQ(c->SimSetPortUrl(rem, ""), GC_ERR_SUCCESS);
  char url[128] = "x";
  size_t sz = sizeof url;
  INFO_DATATYPE type;
  ASSERT_EQ(c->GCGetPortURLInfo(o.remote, 0, URL_INFO_URL, &type, url, &sz), GC_ERR_SUCCESS);
  EXPECT_EQ(sz, 0u);
  ASSERT_EQ(c->SimSetNumPortUrls(rem, 0), GC_ERR_SUCCESS);
  // Starts at 9 so that the 0 expected below can only come from the call writing it.
  uint32_t count = 9;
  ASSERT_EQ(c->GCGetNumPortURLs(o.remote, &count), GC_ERR_SUCCESS);
  EXPECT_EQ(count, 0u);
  // A short size written back by the description read.
  ASSERT_EQ(c->SimSetShortXmlRead(itf, 1), GC_ERR_SUCCESS);
  Url u;
  ASSERT_TRUE(parseUrl(urlOf(o.itf), u));
  std::vector<uint8_t> buf(u.length);
  sz = buf.size();
  // The call reports success although fewer bytes arrive than were asked for. Only the size
  // written back reveals it, so a reader has to compare sz with its request instead of relying on
  // the return code.
  ASSERT_EQ(c->GCReadPort(o.itf, u.address, buf.data(), &sz), GC_ERR_SUCCESS);
  EXPECT_LT(sz, buf.size());
}

TEST_P(XmlTest, RegisterModelFollowsWrites) {
  Opened o = openAll(false);
  // 640 x 480 at one byte per pixel is 307200, the state before any write.
  EXPECT_EQ(remoteReg("PayloadSize", 8), 640u * 480u);
  ASSERT_EQ(writeRemote(o.remote, "Width", 800), GC_ERR_SUCCESS);
  ASSERT_EQ(writeRemote(o.remote, "PixelFormat", 0x01100007), GC_ERR_SUCCESS);  // Mono16
  uint64_t payload = 0;
  size_t n = 8;
  const uint32_t t = SIM_TARGET(SIM_KIND_REMOTE, 0, 0, 0);
  // PayloadSize is derived from other registers and never written here. After the two writes it
  // must be 800 x 480 x 2 = 768000, which shows that both the width and the pixel size are taken
  // into account.
  ASSERT_EQ(c->GCReadPort(o.remote, c->SimGetFeatureAddress(t, "PayloadSize"), &payload, &n), GC_ERR_SUCCESS);
  EXPECT_EQ(payload, 800u * 480u * 2u);
  // Read-only registers refuse writes; commands read back as done.
  EXPECT_EQ(writeRemote(o.remote, "PayloadSize", 1, 8), GC_ERR_ACCESS_DENIED);
  EXPECT_EQ(writeRemote(o.remote, "DeviceFirmwareVersion", 0x41), GC_ERR_ACCESS_DENIED);
  ASSERT_EQ(writeRemote(o.remote, "AcquisitionStart", 1), GC_ERR_SUCCESS);
  // The value 1 just written is not kept: a command register reads 0 once the command has run. The
  // write counter checked next is what proves that the write arrived.
  EXPECT_EQ(remoteReg("AcquisitionStart"), 0u);
  EXPECT_EQ(c->SimGetRegisterWriteCount(t, c->SimGetFeatureAddress(t, "AcquisitionStart")), 1u);
  // A register changed behind the consumer's back is what the next read sees.
  const uint64_t fw = c->SimGetFeatureAddress(t, "DeviceFirmwareVersion");
  // Six bytes are stored: the five characters and the NUL. The NUL ends the string for the
  // comparison below, whatever the rest of the register holds.
  ASSERT_EQ(c->SimSetRegister(t, fw, "9.9.9\0", 6), GC_ERR_SUCCESS);
  char text[64] = {};
  n = sizeof text;
  ASSERT_EQ(c->GCReadPort(o.remote, fw, text, &n), GC_ERR_SUCCESS);
  EXPECT_STREQ(text, "9.9.9");
  // The count covers port reads only. Neither the refused write earlier nor the change made
  // through SimSetRegister adds to it, so the single read above gives exactly 1.
  EXPECT_EQ(c->SimGetRegisterReadCount(t, fw), 1u);
}

// The standard file-access features over the device file system, driven
// through registers as a file protocol adapter does.
TEST_P(XmlTest, FileAccessOverTheDeviceFileSystem) {
  Opened o = openAll(false);
  const uint32_t t = SIM_TARGET(SIM_KIND_REMOTE, 0, 0, 0);
  // The ASSERT inside this lambda returns from the lambda alone. A failed register write is
  // recorded with the feature's name, but the test goes on.
  auto wr = [&](const char *f, uint64_t v) { ASSERT_EQ(writeRemote(o.remote, f, v), GC_ERR_SUCCESS) << f; };
  // Runs one file operation: the selector must be written before the execute command that acts on
  // it, and the status is read afterwards. As used below, 0 opens, 1 closes, 2 reads and 3 writes;
  // status 0 is success and 1 is failure.
  auto op = [&](uint64_t operation) {
    wr("FileOperationSelector", operation);
    wr("FileOperationExecute", 1);
    return remoteReg("FileOperationStatus");
  };
  const uint64_t buf = c->SimGetFeatureAddress(t, "FileAccessBuffer");
  // Read "DeviceLog" (5000 bytes) in chunks of 2112.
  wr("FileSelector", 1);
  EXPECT_EQ(remoteReg("FileSize"), 5000u);
  wr("FileOpenMode", 0);
  ASSERT_EQ(op(0), 0u);
  std::string got;
  // Offsets 0, 2112 and 4224 are visited. The last pass again asks for 2112 bytes, but only 5000 -
  // 4224 = 776 are left.
  for (uint64_t off = 0; off < 5000; off += 2112) {
    wr("FileAccessOffset", off);
    wr("FileAccessLength", 2112);
    ASSERT_EQ(op(2), 0u);
    // The result register tells how many bytes the operation really moved. Sizing the chunk by it,
    // not by the requested length, keeps stale buffer contents out of got on the last pass.
    const uint64_t r = remoteReg("FileOperationResult");
    std::vector<char> chunk(r);
    size_t n = r;
    ASSERT_EQ(c->GCReadPort(o.remote, buf, chunk.data(), &n), GC_ERR_SUCCESS);
    got.append(chunk.begin(), chunk.end());
  }
  EXPECT_EQ(op(1), 0u);
  size_t len = 0;
  ASSERT_EQ(c->SimGetDeviceFile(t, "DeviceLog", nullptr, &len), GC_ERR_SUCCESS);
  // Here the reported length is the file's size without a NUL, so nothing is trimmed before the
  // comparison, unlike with SimGetXml.
  std::string expect(len, '\0');
  ASSERT_EQ(c->SimGetDeviceFile(t, "DeviceLog", &expect[0], &len), GC_ERR_SUCCESS);
  EXPECT_EQ(got, expect);
  // The read-only log refuses a write open.
  wr("FileOpenMode", 1);
  // The register writes inside op() still succeed. The refusal appears only in the status
  // register, so the return codes alone would miss it.
  EXPECT_EQ(op(0), 1u);
  // Write "UserData".
  wr("FileSelector", 0);
  // The open mode is still 1 from the refused attempt, so this opens "UserData" for writing.
  ASSERT_EQ(op(0), 0u);
  const char payload[] = "written through the port";
  // 24 bytes, leaving out the terminating NUL, so that the file ends up holding only the text.
  size_t n = sizeof payload - 1;
  // The data must be in the access buffer before the write operation runs, since the operation
  // takes its bytes from there.
  ASSERT_EQ(c->GCWritePort(o.remote, buf, payload, &n), GC_ERR_SUCCESS);
  wr("FileAccessOffset", 0);
  wr("FileAccessLength", n);
  ASSERT_EQ(op(3), 0u);
  EXPECT_EQ(remoteReg("FileOperationResult"), n);
  EXPECT_EQ(op(1), 0u);
  char back[64] = {};
  len = sizeof back;
  // len goes in as the buffer's capacity and comes back as the file's length. Comparing by that
  // length shows that the file holds the payload and nothing after it.
  ASSERT_EQ(c->SimGetDeviceFile(t, "UserData", back, &len), GC_ERR_SUCCESS);
  EXPECT_EQ(std::string(back, len), payload);
  // Reading without an open file fails.
  EXPECT_EQ(op(2), 1u);
}

// The cases above are value-parameterised: their bodies run only for the parameters with which the
// suite is instantiated.
QZ_ALL_PRODUCERS(XmlTest);

}  // namespace
