// The engine reads the shared real-world descriptions as the reference GenApi does: every golden
// node dump of the reference folder is made again over the engine, from the same register images
// and writes, and compared field by field. A difference fails the test unless it is one of the
// deliberate ones below (the engine's README lists the same ones).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "GenApiTestSupport.h"
#include "ZipBuilder.h"
#include "RefDump.h"
#include "ReferenceScenario.h"

using namespace GenApi;

namespace {

// One golden dump to make again: output names the golden file, imageArgs is the argument text for
// MakeImage.
struct Scenario {
    std::string output, description, imageArgs;
    qzref::DumpOptions options;
};

std::vector<Scenario> ReadScenarios(const std::string& dir) {
    std::vector<Scenario> out;
    for (const qztest::Scenario& r : qztest::LoadScenarios(dir)) {
        Scenario s{r.output, r.xml, r.mkregs, {}};
        std::istringstream opts(r.options);
        // Options are split at white space; a word other than these two is ignored.
        for (std::string o; opts >> o;) {
            if (o == "--props") s.options.props = true;
            else if (o == "--all-ports") s.options.allPorts = true;
        }
        // The pairs go back to the NAME=VALUE form that DumpOptions takes, in their listed order,
        // since a later write may depend on an earlier one.
        for (const auto& kv : r.sets) s.options.sets.push_back(kv.first + "=" + kv.second);
        out.push_back(std::move(s));
    }
    return out;
}

// One field that differs: the reference's value and the engine's ("" when a side lacks it).
struct Diff {
    // For a whole node that one side lacks, key is "node" and the values are the node's type and
    // "". For a header line, node is "#header" and key is the line's index.
    std::string file, node, type, key, ref, ours;
    // Borrowed from the map that owns the node, so it must not be used once that map is gone.
    INode* engineNode = nullptr;  // the node in a fresh map of the same description, if any
    std::string access;           // the engine's access mode in this dump
};

// Without an engine node the result is empty, so a rule that looks for text in a property can't
// match header lines or nodes missing on one side.
std::string Property(const Diff& d, const char* name) {
    if (!d.engineNode) return "";
    gcstring v, a;
    d.engineNode->GetProperty(name, v, a);
    return v;
}
bool Contains(const std::string& s, const char* what) { return s.find(what) != std::string::npos; }

// Differences kept on purpose: the reference is plainly wrong there and the engine stays sound.
struct Deliberate {
    // Also the key under which Tally counts the rule, so names must be unique.
    const char* name;
    const char* reason;
    // A plain function pointer, so the lambdas below can't capture; a rule has to decide from the
    // Diff alone.
    bool (*matches)(const Diff&);
};

const Deliberate kDeliberate[] = {
    {"guarded division",
     "a ?: that guards a division is evaluated on its taken branch only; the reference also evaluates the untaken "
     "one and throws for a division by zero there",
     [](const Diff& d) {
         // The three properties are joined because a converter keeps its formulas in FormulaFrom
         // and FormulaTo and other nodes in Formula. The test is textual: (A=0)?0:(B/A) matches
         // since it holds both characters, provided the reference's value is exactly this
         // exception.
         const std::string f = Property(d, "Formula") + Property(d, "FormulaFrom") + Property(d, "FormulaTo");
         return d.ref == "!EXC LogicalErrorException" && Contains(f, "?") && Contains(f, "/");
     }},
    {"ROUND with a nested ?:",
     "ROUND(x, 0) over a nested ?: rounds the value of the taken branch; the reference gives a value off by the "
     "branch",
     [](const Diff& d) {
         // Limited to the value itself; a differing minimum or maximum of the same node is still
         // recorded as open.
         const std::string f = Property(d, "Formula") + Property(d, "FormulaFrom") + Property(d, "FormulaTo");
         return d.key == "value" && Contains(f, "ROUND") && Contains(f, "?");
     }},
    {"decreasing converter limits",
     "a converter declared Decreasing reports the smaller converted limit as its minimum; the reference reports "
     "the conversion of the raw minimum, which is then the larger one",
     [](const Diff& d) { return (d.key == "min" || d.key == "max") && Property(d, "Slope") == "Decreasing"; }},
    {"read-only string length",
     "the maximum length of a read-only string register is its length; the reference reports the register length "
     "less the text read",
     [](const Diff& d) {
         // The access mode is the engine's. A difference in access is a Diff of its own and is not
         // excused here.
         return d.key == "maxlen" && d.type == "IString" && d.access == "RO";
     }},
};

// Mismatches not yet explained by a rule the engine follows; lowered as the engine learns them. Only
// the order of a selector's selected features may be open: the members must match.
constexpr size_t kOpenDifferences = 5;

// Both comma-separated lists are sorted and compared. "Gain,Width" equals "Width,Gain", but
// "Gain,Gain,Width" does not equal "Gain,Width", because duplicates are kept.
bool SameMembersOtherOrder(const Diff& d) {
    if (d.key != "selected") return false;
    auto members = [](const std::string& list) {
        std::vector<std::string> v;
        std::stringstream in(list);
        for (std::string item; std::getline(in, item, ',');) v.push_back(item);
        std::sort(v.begin(), v.end());
        return v;
    };
    return members(d.ref) == members(d.ours);
}

// The field counts follow the reference: its header lines, plus type, access and fields of its
// nodes. commonFields leaves out the header and the nodes the engine lacks. Each recorded Diff
// ends either in deliberate or in open, and the byCategory counts add up to the size of open.
struct Tally {
    size_t fields = 0, matched = 0, commonFields = 0, commonMatched = 0, deliberate = 0;
    size_t missingNodes = 0, extraNodes = 0;
    std::map<std::string, size_t> byCategory;
    std::map<std::string, std::vector<std::string>> examples;
    std::map<std::string, size_t> byDeliberate;
    std::vector<Diff> open;
};

// The first matching rule in kDeliberate takes the difference, so the order of the rules decides
// the count when two would match. A difference taken by a rule never reaches open and can't fail
// the test.
void Record(Tally& t, const Diff& d, bool commonNode) {
    for (const auto& rule : kDeliberate) {
        if (rule.matches(d)) {
            ++t.deliberate;
            // The count goes up on every match, while examples are stored for the first two.
            if (t.byDeliberate[rule.name]++ < 2)
                t.examples[std::string("deliberate ") + rule.name].push_back(d.file + " " + d.node + " " + d.key +
                                                                             ": ref=" + d.ref + " ours=" + d.ours);
            return;
        }
    }
    // For a node found on one side, an empty engine value means that the reference has it and the
    // engine does not.
    const std::string cat = commonNode ? d.type + " " + d.key : (d.ours.empty() ? "missing node" : "extra node");
    ++t.byCategory[cat];
    auto& ex = t.examples[cat];
    if (ex.size() < 3) ex.push_back(d.file + " " + d.node + ": ref=" + d.ref + " ours=" + d.ours);
    t.open.push_back(d);
}

void Compare(Tally& t, const std::string& file, const qzref::ParsedDump& ref, const qzref::ParsedDump& ours,
             INodeMap* fresh) {
    // Header and write lines, as whole lines.
    for (size_t i = 0; i < ref.header.size(); ++i) {
        ++t.fields;
        // Lines are paired by index. If the engine's header is shorter, the lines it lacks compare
        // as empty text.
        const std::string o = i < ours.header.size() ? ours.header[i] : "";
        if (o == ref.header[i]) {
            ++t.matched;
        } else {
            Diff d{file, "#header", "header", std::to_string(i), ref.header[i], o, nullptr, ""};
            Record(t, d, true);
        }
    }
    for (const auto& [name, rn] : ref.nodes) {
        auto it = ours.nodes.find(name);
        // The two extra fields are type and access, which are held outside the fields list.
        const size_t nfields = 2 + rn.fields.size();
        t.fields += nfields;
        INode* en = fresh ? fresh->GetNode(name) : nullptr;
        // The fields were already added to the total, so a missing node lowers the overall
        // percentage by all of them but gives a single Diff: one with five fields adds seven to
        // fields and one difference.
        if (it == ours.nodes.end()) {
            ++t.missingNodes;
            Diff d{file, name, rn.type, "node", rn.type, "", nullptr, ""};
            Record(t, d, false);
            continue;
        }
        const auto& on = it->second;
        t.commonFields += nfields;
        // Used for nodes present on both sides, so a match counts in both totals.
        auto cmp = [&](const std::string& key, const std::string& r, const std::string& o) {
            if (r == o) {
                ++t.matched;
                ++t.commonMatched;
                return;
            }
            Diff d{file, name, rn.type, key, r, o, en, on.access};
            Record(t, d, true);
        };
        cmp("type", rn.type, on.type);
        cmp("access", rn.access, on.access);
        // The lookup by name makes the order of fields within a node irrelevant.
        std::map<std::string, std::string> of(on.fields.begin(), on.fields.end());
        for (const auto& [k, v] : rn.fields) {
            auto f = of.find(k);
            // The marker tells a field the engine lacks from one it has with an empty value.
            cmp(k, v, f == of.end() ? "<absent>" : f->second);
        }
    }
    // The second pass finds nodes that only the engine has. They add differences but no fields,
    // since the totals count the reference's side.
    for (const auto& [name, on] : ours.nodes) {
        if (ref.nodes.count(name)) continue;
        ++t.extraNodes;
        Diff d{file, name, on.type, "node", "", on.type, nullptr, ""};
        Record(t, d, false);
    }
}

// A description's bytes; a zipped one missing from the folder is made from its plain twin.
std::string Description(const std::string& xmlDir, const std::string& name, bool& zipped) {
    // Set from the name, and still right when the archive is built below, because the bytes
    // returned are then a ZIP as well.
    zipped = name.size() > 4 && name.compare(name.size() - 4, 4, ".zip") == 0;
    std::string data = qztest::ReadFile(xmlDir + "/" + name);
    if (!data.empty() || !zipped) return data;
    // For a missing cam.zip this reads cam.xml and packs it as the single entry cam.xml. If that
    // is missing too, the empty result stops the test in the caller.
    const std::string plain = qztest::ReadFile(xmlDir + "/" + name.substr(0, name.size() - 4) + ".xml");
    if (plain.empty()) return "";
    const auto zip = qztest::BuildZip({qztest::ZipEntryDef(name.substr(0, name.size() - 4) + ".xml",
                                                           std::vector<uint8_t>(plain.begin(), plain.end()))});
    return std::string(zip.begin(), zip.end());
}

TEST(GenApiReference, EveryGoldenDumpMatchesOutsideTheDeliberateDifferences) {
    const std::string dir = qztest::ReferenceDir(), xmlDir = qztest::RealXmlDir();
    if (dir.empty() || xmlDir.empty()) GTEST_SKIP() << "no genicam-reference or genicam-xml folder";
    const auto scenarios = ReadScenarios(dir);
    ASSERT_FALSE(scenarios.empty());
    Tally t;
    // One map for each description, shared by its scenarios. The pointers keep the maps, and so
    // the nodes that Diffs refer to, in place until the test ends.
    std::map<std::string, std::unique_ptr<CNodeMapRef>> fresh;
    std::string lastImageArgs;
    std::vector<uint8_t> image;
    for (const auto& s : scenarios) {
        SCOPED_TRACE(s.output);
        const std::string golden = qztest::ReadFile(dir + "/golden/" + s.output);
        ASSERT_FALSE(golden.empty());
        // The image is made again only when the arguments change from one scenario to the next, so
        // a dump must leave it unmodified.
        if (s.imageArgs != lastImageArgs) {
            image = qztest::MakeImage(s.imageArgs);
            lastImageArgs = s.imageArgs;
        }
        bool zipped = false;
        const std::string data = Description(xmlDir, s.description, zipped);
        ASSERT_FALSE(data.empty());
        // The dump works from the description's bytes and not from the map below, which is never
        // connected to a port and serves to look up node properties.
        const std::string mine = qzref::DumpData(data, zipped, image, s.options);
        auto& f = fresh[s.description];
        if (!f) {
            f.reset(new CNodeMapRef);
            if (zipped)
                f->_LoadXMLFromZIPData(data.data(), data.size());
            else
                f->_LoadXMLFromString(data);
        }
        Compare(t, s.output, qzref::ParseDump(golden), qzref::ParseDump(mine), f->_Ptr);
    }
    // With nothing to compare, the share is 100 percent, which avoids a division by zero.
    auto pct = [](size_t a, size_t b) { return b ? 100.0 * static_cast<double>(a) / static_cast<double>(b) : 100.0; };
    std::printf("fields %zu, matched %zu (%.2f%%); on common nodes %zu, matched %zu (%.2f%%); deliberate %zu; "
                "open %zu; missing nodes %zu, extra nodes %zu\n",
                t.fields, t.matched, pct(t.matched, t.fields), t.commonFields, t.commonMatched,
                pct(t.commonMatched, t.commonFields), t.deliberate, t.open.size(), t.missingNodes, t.extraNodes);
    for (const auto& [name, n] : t.byDeliberate) {
        std::printf("  deliberate %-28s %zu\n", name.c_str(), n);
        for (const auto& e : t.examples["deliberate " + name]) std::printf("      %s\n", e.c_str());
    }
    std::vector<std::pair<size_t, std::string>> cats;
    // The count comes first in the pair, so the reverse sort puts the largest category on top.
    for (const auto& [c, n] : t.byCategory) cats.emplace_back(n, c);
    std::sort(cats.rbegin(), cats.rend());
    for (const auto& [n, c] : cats) {
        std::printf("  open %-30s %6zu\n", c.c_str(), n);
        for (const auto& e : t.examples[c]) std::printf("      %s\n", e.c_str());
    }
    // Written before the expectations, so the tab-separated list is there for a failing run too.
    if (const char* out = std::getenv("QZ_REFDIFF_OUT")) {
        std::ofstream o(out);
        for (const auto& d : t.open) o << d.file << '\t' << d.node << '\t' << d.type << '\t' << d.key << '\t' << d.ref << '\t' << d.ours << '\n';
    }
    // Both conditions must hold: at most five open differences, and each a mere reordering of
    // selected features. Raising the limit alone would not let a wrong value pass.
    EXPECT_LE(t.open.size(), kOpenDifferences);
    for (const Diff& d : t.open)
        EXPECT_TRUE(SameMembersOtherOrder(d)) << d.file << " " << d.node << " " << d.key << ": ref " << d.ref << ", ours " << d.ours;
}

// The image generator gives the documented bytes: a smaller image is a prefix of a larger one,
// the small modes put one value per aligned word in the right byte.
TEST(GenApiReference, RegisterImagesFollowTheGenerator) {
    const auto a = qztest::MakeImage("--mode random --size 64 --seed 1");
    // Sizes may be decimal, hexadecimal or have a k suffix: 0x100 is 256 bytes and 1k is 1024.
    const auto b = qztest::MakeImage("--mode random --size 0x100 --seed 1");
    ASSERT_EQ(a.size(), 64u);
    ASSERT_EQ(b.size(), 256u);
    EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin()));
    const auto le = qztest::MakeImage("--mode small-le --size 1k --seed 1 --range 2");
    const auto be = qztest::MakeImage("--mode small-be --size 1k --seed 1 --range 2");
    const auto raw = qztest::MakeImage("--mode random --size 1k --seed 1");
    // Both small modes take their value from the random byte at the start of the word, modulo the
    // range: a raw byte of 55 gives 1 with range 2. It sits in byte 0 for little endian and in
    // byte 3 for big endian; the other six bytes, joined by OR, must be zero.
    for (size_t i = 0; i < 1024; i += 4) {
        EXPECT_EQ(le[i], raw[i] % 2);
        EXPECT_EQ(be[i + 3], raw[i] % 2);
        EXPECT_EQ(le[i + 1] | le[i + 2] | le[i + 3] | be[i] | be[i + 1] | be[i + 2], 0);
    }
    EXPECT_EQ(qztest::MakeImage("--mode zero --size 4").size(), 4u);
}

}  // namespace
