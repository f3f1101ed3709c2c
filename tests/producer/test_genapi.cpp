// Every description the producers serve (each module, plain, NUL-padded and
// zipped) loaded by the node-map engine, connected to the module's GenTL port
// and exercised through it: every readable feature read, camera features
// written and commands executed, the event selectors listed.
#include <GenApi/GenApi.h>

#include <sstream>
#include <stdexcept>

#include "Fixture.h"
#include "GenTLPort.h"

namespace {

using namespace GenApi;

struct Module {
  const char *name;
  uint32_t kind;  // SIM_KIND_*
  // GenTL handles are plain void pointers, so the module's own handle serves as its port handle.
  void *port;
};

// Indexed directly with the SIM_XML_* value, so the order must match those constants.
const char *kFormatNames[] = {"plain", "NUL-padded", "zipped"};

class GenApiTest : public ProducerTest {
 protected:
  // Problems are collected here and reported together at the end of the test, so one bad node or
  // module does not hide the others.
  std::vector<std::string> failures;

  void fail(const std::string &where, const std::string &what) { failures.push_back(where + ": " + what); }

  // Downloads the description named by the port's first URL.
  bool download(void *port, uint32_t format, std::vector<uint8_t> &bytes, bool &zipped) {
    // The zipped flag must agree with the format that was set. NUL-padded text counts as not
    // zipped.
    return downloadDescription(*c, port, bytes, zipped) && zipped == (format == SIM_XML_ZIPPED);
  }

  // Reads every readable value node; returns how many were read.
  int readAll(CNodeMapRef &map, const std::string &where) {
    NodeList_t nodes;
    map._GetNodes(nodes);
    int read = 0;
    for (INode *node : nodes) {
      IValue *value = dynamic_cast<IValue *>(node);
      // Nodes without a value interface and nodes that cannot be read now are passed over and not
      // counted.
      if (!value || !IsReadable(node)) continue;
      const std::string at = where + " " + node->GetName();
      try {
        // Every value type is read as text first. Integers, floats and enumerations then get a
        // check of their own.
        const std::string text = value->ToString();
        if (auto *i = dynamic_cast<IInteger *>(node)) {
          const int64_t v = i->GetValue();
          if (v < i->GetMin() || v > i->GetMax())
            fail(at, "value " + std::to_string(v) + " outside [" + std::to_string(i->GetMin()) + ", " +
                         std::to_string(i->GetMax()) + "]");
        } else if (auto *f = dynamic_cast<IFloat *>(node)) {
          const double v = f->GetValue();
          if (v < f->GetMin() || v > f->GetMax()) fail(at, "value " + text + " outside its range");
        } else if (auto *e = dynamic_cast<IEnumeration *>(node)) {
          // An enumeration may read a number that none of its entries has, and then there is no
          // current entry.
          if (!e->GetCurrentEntry()) fail(at, "value " + std::to_string(e->GetIntValue()) + " has no entry");
        }
        // Reached only if nothing threw. A value outside its range is recorded as a failure but
        // still counts as read.
        ++read;
      } catch (const std::exception &ex) {
        fail(at, ex.what());
      }
    }
    return read;
  }

  // Writes through the node map and compares the result with the simulated camera, which shows
  // that the description points at the right registers.
  void exerciseCamera(CNodeMapRef &map, uint32_t format, const std::string &where) {
    try {
      IInteger *width = dynamic_cast<IInteger *>(map._GetNode("Width"));
      IInteger *payload = dynamic_cast<IInteger *>(map._GetNode("PayloadSize"));
      IFloat *exposure = dynamic_cast<IFloat *>(map._GetNode("ExposureTime"));
      ICommand *startCmd = dynamic_cast<ICommand *>(map._GetNode("AcquisitionStart"));
      ICommand *stopCmd = dynamic_cast<ICommand *>(map._GetNode("AcquisitionStop"));
      if (!width || !payload || !exposure || !startCmd || !stopCmd) return fail(where, "camera feature missing");
      // Gives 320, 336 and 352 for the three formats, so a width left over from the round before
      // cannot pass.
      const int64_t w = 320 + 16 * format;
      width->SetValue(w);
      // The second argument tells GenApi to ignore its cache, so the value really comes back
      // through the port.
      if (width->GetValue(false, true) != w) fail(where, "Width does not read back");
      if (remoteReg("Width") != static_cast<uint64_t>(w)) fail(where, "Width did not reach the camera");
      // One byte per pixel at a height of 480: a width of 336 gives 161280. The payload must
      // follow the new width without being written.
      if (payload->GetValue() != w * 480) fail(where, "PayloadSize " + std::to_string(payload->GetValue()));
      // 2500.5 is exact in binary floating point, so the comparison below needs no tolerance.
      exposure->SetValue(2500.5);
      if (exposure->GetValue(false, true) != 2500.5) fail(where, "ExposureTime does not read back");
      const uint32_t remote = SIM_TARGET(SIM_KIND_REMOTE, 0, 0, 0);
      const uint64_t startAddr = c->SimGetFeatureAddress(remote, "AcquisitionStart");
      // Read before the command so that exactly one further write can be required of Execute().
      const uint64_t writes = c->SimGetRegisterWriteCount(remote, startAddr);
      startCmd->Execute();
      if (!startCmd->IsDone()) fail(where, "AcquisitionStart not done");
      if (c->SimGetRegisterWriteCount(remote, startAddr) != writes + 1) fail(where, "AcquisitionStart not written");
      stopCmd->Execute();
      if (!stopCmd->IsDone()) fail(where, "AcquisitionStop not done");
    } catch (const std::exception &ex) {
      fail(where, ex.what());
    }
  }

  struct Event {
    std::string name;
    int64_t value;
    const char *eventId;  // EventID of the Event<Name>Port, nullptr: no port expected
  };

  // Entries are compared by position, so the order in the description matters as well as the names
  // and values.
  void checkEvents(CNodeMapRef &map, const std::vector<Event> &expected, const std::string &where) {
    try {
      IEnumeration *sel = dynamic_cast<IEnumeration *>(map._GetNode("EventSelector"));
      if (!sel) return fail(where, "no EventSelector enumeration");
      StringList_t names;
      sel->GetSymbolics(names);
      // Returning here also keeps expected[i] within bounds in the loop.
      if (names.size() != expected.size()) return fail(where, "EventSelector has " + std::to_string(names.size()));
      for (size_t i = 0; i < names.size(); ++i) {
        const Event &e = expected[i];
        if (names[i] != e.name) fail(where, "entry " + names[i] + " in place of " + e.name);
        IEnumEntry *entry = sel->GetEntryByName(names[i]);
        if (!entry || entry->GetValue() != e.value) fail(where, "value of entry " + names[i]);
        // The name is built from the entry: FrameTrigger leads to EventFrameTriggerPort.
        INode *port = map._GetNode("Event" + names[i] + "Port");
        if (e.eventId && (!port || port->GetEventID() != e.eventId))
          fail(where, "Event" + names[i] + "Port EventID " + (port ? port->GetEventID() : std::string("missing")));
        if (e.eventId && port && port->GetPrincipalInterfaceType() != intfIPort)
          fail(where, "Event" + names[i] + "Port is no port");
      }
    } catch (const std::exception &ex) {
      fail(where, ex.what());
    }
  }
};

TEST_P(GenApiTest, EveryServedDescriptionLoadsConnectsAndReads) {
  const std::vector<Event> cardEvents{{"FrameTrigger", 0, "25"}, {"LineInput0", 1, "26"}, {"TimerEnd", 2, "127"}};
  // 0x19003 needs more than 16 bits. Cut to 16 bits it would be 0x9003 and fail the value check.
  const std::vector<Event> cameraEvents{
      {"ExposureEnd", 0x9001, nullptr}, {"FrameStart", 0x9002, nullptr}, {"Overflow16", 0x19003, nullptr}};
  for (uint32_t format : {SIM_XML_PLAIN, SIM_XML_NUL_PADDED, SIM_XML_ZIPPED}) {
    // Every round starts from a reset producer, which has to be initialised again before the
    // formats are set and the modules opened.
    ASSERT_EQ(c->SimReset(), GC_ERR_SUCCESS);
    ASSERT_EQ(c->GCInitLib(), GC_ERR_SUCCESS);
    // Relies on the SIM_KIND_* values from system to stream being consecutive.
    for (uint32_t kind = SIM_KIND_SYSTEM; kind <= SIM_KIND_STREAM; ++kind)
      ASSERT_EQ(c->SimSetXmlFormat(SIM_TARGET(kind, 0, 0, 0), format), GC_ERR_SUCCESS);
    const Opened o = openAll();
    const Module modules[] = {{"system", SIM_KIND_SYSTEM, o.tl},
                              {"card", SIM_KIND_INTERFACE, o.itf},
                              {"local device", SIM_KIND_DEVICE, o.dev},
                              {"camera", SIM_KIND_REMOTE, o.remote},
                              {"stream", SIM_KIND_STREAM, o.ds}};
    for (const Module &m : modules) {
      const std::string where = std::string(m.name) + " (" + kFormatNames[format] + ")";
      std::vector<uint8_t> bytes;
      bool zipped = false;
      if (!download(m.port, format, bytes, zipped)) {
        fail(where, "description not served as announced");
        continue;
      }
      // Declared before the map, so it is destroyed after it. The map keeps using the port once
      // connected.
      GenTLPort port(*c, m.port);
      CNodeMapRef map(m.name);
      try {
        if (zipped) {
          map._LoadXMLFromZIPData(bytes.data(), bytes.size());
        } else {
          map._LoadXMLFromString(std::string(bytes.begin(), bytes.end()));
        }
        if (!map._Connect(&port, "Device")) fail(where, "no Device port");
      } catch (const std::exception &ex) {
        fail(where, std::string("load: ") + ex.what());
        // A map that did not load has nothing to read, so go on with the next module.
        continue;
      }
      const int read = readAll(map, where);
      // Guards against a description that loads but offers next to nothing. Without a minimum,
      // readAll() would find no fault in it.
      if (read < 5) fail(where, "only " + std::to_string(read) + " readable nodes");
      if (m.kind == SIM_KIND_INTERFACE) checkEvents(map, cardEvents, where);
      if (m.kind == SIM_KIND_REMOTE) {
        checkEvents(map, cameraEvents, where);
        // Comes last because it changes camera registers, while the reads before it see the camera
        // as opened.
        exerciseCamera(map, format, where);
      }
    }
  }
  std::string all;
  for (const auto &f : failures) all += "\n  " + f;
  EXPECT_TRUE(failures.empty()) << failures.size() << " failures:" << all;
}

QZ_ALL_PRODUCERS(GenApiTest);

}  // namespace
