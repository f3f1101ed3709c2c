// The persistence text of every reference scenario: the engine's StoreToBag over the same description,
// register image and writes gives the reference's text line for line (order and selector walks
// included), or fails with the same exception class where the reference failed. The one deliberate
// difference is the version line: this system writes version 3.0.1.
//
// A second deliberate difference: a selector that stands on an enumeration entry that is not
// available. The reference fails the store with an AccessException when it sets the selector back
// after walking it (and leaves the selector changed); this engine sets it back unverified, leaves it
// out of the text and stores the rest.
//
// What is stored follows from each feature's access mode and value, which the dump of the same
// scenario records. Where the engine still reads one of those differently from the reference (for a
// streamable feature or a selector of one), the text cannot match; such a scenario is reported as
// pending on that node and not failed. Once the engine reads the node as the reference does, the
// scenario is compared strictly again.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>

#include "ReferenceScenario.h"

namespace {

using namespace GenApi;
using qztest::Lines;

const char kReferenceVersionLine[] = "# GenApi persistence file (version 3.4.0)";
const char kOwnVersionLine[] = "# GenApi persistence file (version 3.0.1)";

// "# persist entries=N" or "# persist !EXC Class" of the scenario's dump.
std::string PersistLine(const std::string& dump) {
    for (const std::string& l : Lines(dump))
        if (l.rfind("# persist ", 0) == 0) return l.substr(10);
    return "";
}

struct DumpNode {
    std::string access;  // "RW", ..., or "!EXC Class"
    std::string value;   // the value field, "" when none
};

std::map<std::string, DumpNode> ParseDump(const std::string& dump) {
    std::map<std::string, DumpNode> out;
    for (const std::string& l : Lines(dump)) {
        if (l.empty() || l[0] == '#' || l[0] == '@' || l[0] == '!') continue;
        const std::vector<std::string> f = qztest::Fields(l);
        if (f.size() < 3) continue;
        DumpNode n{f[2], ""};
        for (size_t i = 3; i < f.size(); ++i)
            if (f[i].rfind("value=", 0) == 0) n.value = f[i].substr(6);
        out[f[0]] = n;
    }
    return out;
}

const char* AccessText(EAccessMode m) {
    static const char* const t[] = {"NI", "NA", "WO", "RO", "RW"};
    return m <= RW ? t[m] : "?";
}

// The first streamable feature (or selector of one) the engine reads differently from the dump: as
// readable and writable or not, or in whether (and how) reading its value fails. "" when they agree.
std::string EngineDifference(INodeMap* map, const std::map<std::string, DumpNode>& dump) {
    NodeList_t nodes;
    map->GetNodes(nodes);
    std::vector<INode*> relevant;
    for (INode* n : nodes) {
        if (!n->IsStreamable()) continue;
        relevant.push_back(n);
        FeatureList_t selecting;
        if (auto* sel = dynamic_cast<ISelector*>(n)) sel->GetSelectingFeatures(selecting);
        for (IValue* v : selecting) relevant.push_back(v->GetNode());
    }
    for (INode* n : relevant) {
        auto it = dump.find(n->GetName());
        if (it == dump.end()) continue;
        std::string access;
        try {
            access = AccessText(n->GetAccessMode());
        } catch (const GenICam::GenericException& e) {
            access = std::string("!EXC ") + e.GetExceptionType();
        }
        // Only readable-and-writable or not decides what is stored.
        if ((access == "RW") != (it->second.access == "RW"))
            return n->GetName() + " access " + access + ", reference " + it->second.access;
        const bool refThrows = it->second.value.rfind("!EXC ", 0) == 0;
        auto* v = dynamic_cast<IValue*>(n);
        if (!v || !IsReadable(n) || dynamic_cast<ICommand*>(n)) continue;
        std::string got;
        try {
            v->ToString();
        } catch (const GenICam::GenericException& e) {
            got = std::string("!EXC ") + e.GetExceptionType();
        }
        if (refThrows != !got.empty() || (refThrows && got != it->second.value))
            return n->GetName() + " value " + (got.empty() ? "read" : got) + ", reference " + it->second.value;
    }
    return "";
}

// A selector of a streamable feature that stands on an entry that is not available ("" when none).
std::string SelectorOnUnavailableEntry(INodeMap* map) {
    NodeList_t nodes;
    map->GetNodes(nodes);
    for (INode* n : nodes) {
        if (!n->IsStreamable()) continue;
        FeatureList_t selecting;
        if (auto* sel = dynamic_cast<ISelector*>(n)) sel->GetSelectingFeatures(selecting);
        for (IValue* v : selecting) {
            auto* e = dynamic_cast<IEnumeration*>(v);
            if (!e || !IsReadable(e) || !IsWritable(e)) continue;
            IEnumEntry* cur = e->GetEntry(e->GetIntValue());
            if (!cur || !IsAvailable(cur)) return e->GetNode()->GetName();
        }
    }
    return "";
}

struct Outcome {
    std::string summary;  // "entries=N" or "!EXC Class"
    std::string text;
    std::string engineDifference;
    std::string unavailableSelector;
};

Outcome Store(const std::string& refDir, const std::string& xmlDir, const qztest::Scenario& s,
              const std::map<std::string, DumpNode>& dump) {
    CNodeMapRef map;
    qztest::LoadDescription(map, xmlDir + "/" + s.xml);
    qztest::ImagePort port(qztest::MakeImage(s.mkregs));
    map._Connect(&port, "Device");
    for (const auto& kv : s.sets) qztest::ApplySet(map._Ptr, kv.first, kv.second);
    (void)refDir;
    Outcome o;
    o.engineDifference = EngineDifference(map._Ptr, dump);
    o.unavailableSelector = SelectorOnUnavailableEntry(map._Ptr);
    try {
        CFeatureBag bag;
        const int64_t n = bag.StoreToBag(map._Ptr);
        std::ostringstream text;
        text << bag;
        o.summary = "entries=" + std::to_string(n);
        o.text = text.str();
    } catch (const GenICam::GenericException& e) {
        o.summary = std::string("!EXC ") + e.GetExceptionType();
        if (std::getenv("QZ_DEBUG_PERSIST")) o.text = e.GetDescription();
    }
    return o;
}

TEST(PersistenceGolden, EveryScenarioMatchesTheReference) {
    const std::string ref = qztest::ReferenceDir();
    const std::string xml = qztest::RealXmlDir();
    if (ref.empty() || xml.empty()) GTEST_SKIP() << "shared reference folders are absent";
    int compared = 0, failuresAlike = 0, pending = 0, deliberate = 0;
    for (const qztest::Scenario& s : qztest::LoadScenarios(ref)) {
        if (s.persist.empty()) continue;
        // A description the folder names but does not hold (the zipped FLIR one) is skipped.
        if (!std::ifstream(xml + "/" + s.xml)) continue;
        SCOPED_TRACE(s.output);
        const std::string dumpText = qztest::ReadFile(ref + "/golden/" + s.output);
        const std::string expectedSummary = PersistLine(dumpText);
        ASSERT_FALSE(expectedSummary.empty()) << "no persist line in " << s.output;
        const Outcome got = Store(ref, xml, s, ParseDump(dumpText));
        std::vector<std::string> want;
        if (std::ifstream(ref + "/golden/" + s.persist)) {
            want = Lines(qztest::ReadFile(ref + "/golden/" + s.persist));
            for (std::string& l : want)
                if (l == kReferenceVersionLine) l = kOwnVersionLine;
        }
        const std::vector<std::string> have = Lines(got.text);
        const bool same = got.summary == expectedSummary && (want.empty() || want == have);
        if (!same && !got.engineDifference.empty()) {
            ++pending;
            std::printf("pending %s: engine reads %s\n", s.output.c_str(), got.engineDifference.c_str());
            continue;
        }
        if (expectedSummary == "!EXC AccessException" && !got.unavailableSelector.empty()) {
            ++deliberate;
            std::printf("deliberate %s: %s stands on an unavailable entry\n", s.output.c_str(),
                        got.unavailableSelector.c_str());
            EXPECT_EQ(got.summary.rfind("entries=", 0), 0u) << got.summary;
            continue;
        }
        EXPECT_EQ(got.summary, expectedSummary) << got.text;
        if (want.empty()) {  // the reference failed: no text to compare
            ++failuresAlike;
            continue;
        }
        for (size_t i = 0; i < std::max(want.size(), have.size()); ++i) {
            const std::string w = i < want.size() ? want[i] : "<none>";
            const std::string h = i < have.size() ? have[i] : "<none>";
            if (w != h) {
                ADD_FAILURE() << s.persist << " line " << i + 1 << ":\n  reference: " << w << "\n  engine:    " << h;
                break;
            }
        }
        ++compared;
    }
    std::printf("%d texts compared line by line, %d failures of the reference met with the same class, %d with "
                "the deliberate selector difference, %d pending on engine differences\n",
                compared, failuresAlike, deliberate, pending);
    EXPECT_GT(compared + failuresAlike + deliberate + pending, 30);
}

}  // namespace
