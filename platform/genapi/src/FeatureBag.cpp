// CFeatureBag: the persistence text of a node map's streamable features.
//
// Store: every streamable value node (commands and categories excepted) that is readable and writable
// is stored as "Name<TAB>Value", features in the order of the category tree, then the other nodes. A feature selected by selectors is stored once per selector state:
// the selectors are walked through all their values, outer selectors first, and each state where the
// feature is readable and writable gives "Name<TAB>{Sel=Val<TAB>Sel2=Val2}<TAB>Value"; the selectors
// are then set back to the values they had (unverified: an enumeration may stand on an entry that is
// not available) and recorded after the feature, so that a load ends with them as they were (an
// unavailable entry is not recorded: a load would refuse it).
//
// Load: entries are applied in order; a selector state prefix sets the selectors first. With Verify
// the list is replayed: selectors are set again, every other feature is read back and compared.
#include <GenApi/FeatureBag.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include <GenApi/Lock.h>
#include <GenApi/NodeMapRef.h>

namespace GenApi {

namespace {

const char kMagicGuid[] = "{05D8C294-F295-4dfb-9D01-096BD04049F4}";
const char kVersionLine[] = "GenApi persistence file (version 3.0.1)";
const char kVersionLinePrefix[] = "GenApi persistence file";

// A selector walk never tries more values than this per selector (an integer selector over a
// 32-bit range would otherwise take hours).
constexpr size_t kMaxSelectorValues = 4096;
// Bounds on a parsed text: device-independent input must not exhaust the process.
constexpr size_t kMaxStreamBytes = NodeMapLimits::kMaxXmlBytes;
constexpr size_t kMaxEntries = 1000000;

bool HoldsLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

std::string Attr(INodeMap* map, const char* name) { return map->GetDescriptionAttribute(name); }

std::string VersionPart(INodeMap* map, const char* name) {
    const std::string t = Attr(map, name);
    int64_t v = 0;
    const char* b = t.data();
    const char* e = b + t.size();
    while (b < e && (*b == ' ' || *b == '\t')) ++b;
    std::from_chars(b, e, v);
    return std::to_string(v);
}

std::string MakeInfo(INodeMap* map) {
    return "Device = " + Attr(map, "VendorName") + "::" + Attr(map, "ModelName") + " -- " + Attr(map, "ToolTip") +
           " -- Device version = " + VersionPart(map, "MajorVersion") + "." + VersionPart(map, "MinorVersion") + "." +
           VersionPart(map, "SubMinorVersion") + " -- Product GUID = " + Attr(map, "ProductGuid") +
           " -- Product version GUID = " + Attr(map, "VersionGuid");
}

bool Persistable(INode* node) {
    if (dynamic_cast<ICommand*>(node) || dynamic_cast<ICategory*>(node)) return false;
    return dynamic_cast<IValue*>(node) != nullptr;
}

// One selector of a feature, walked like a digit of a counter.
struct Digit {
    INode* node = nullptr;
    IValue* value = nullptr;
    IEnumeration* asEnum = nullptr;
    IInteger* asInt = nullptr;
    int64_t originalInt = 0;
    std::string original;
    std::vector<std::string> values;
    size_t pos = 0;

    void Init(INode* n, IValue* v) {
        node = n;
        value = v;
        asEnum = dynamic_cast<IEnumeration*>(n);
        asInt = asEnum ? nullptr : dynamic_cast<IInteger*>(n);
        // Kept as a number: the value found may be one the selector does not offer now.
        if (asEnum) originalInt = asEnum->GetIntValue();
        else if (asInt) originalInt = asInt->GetValue();
        else original = v->ToString();
    }
    // The values the selector can take now.
    void Collect() {
        values.clear();
        pos = 0;
        if (asEnum) {
            StringList_t s;
            asEnum->GetSymbolics(s);
            if (s.size() > kMaxSelectorValues) s.resize(kMaxSelectorValues);
            values = std::move(s);
        } else if (asInt) {
            const int64_t mn = asInt->GetMin(), mx = asInt->GetMax();
            int64_t inc = asInt->GetInc();
            if (inc <= 0) inc = 1;
            for (int64_t v = mn; v <= mx && values.size() < kMaxSelectorValues; v += inc) {
                values.push_back(std::to_string(v));
                if (v > INT64_MAX - inc) break;
            }
        } else {
            values.push_back(value->ToString());
        }
    }
    void Apply() { value->FromString(values[pos]); }
    // Whether the value found is one the selector can be set to: an enumeration may stand on an
    // entry that is not available now, which a load would refuse.
    bool Settable() const {
        if (!asEnum) return true;
        IEnumEntry* e = asEnum->GetEntry(originalInt);
        return e && IsAvailable(e);
    }
    // Sets the value found back, unverified: it may be one the selector does not offer now.
    void Restore() {
        if (asEnum) asEnum->SetIntValue(originalInt, false);
        else if (asInt) asInt->SetValue(originalInt, false);
        else value->FromString(original, false);
    }
};

// The selectors selecting a feature, outer selectors (those selecting a selector) first.
class SelectorWalk {
public:
    explicit SelectorWalk(INode* feature) {
        std::set<INode*> seen{feature};
        Explore(feature, seen);
    }
    bool Empty() const { return m_digits.empty(); }

    // Sets the first state; false when some selector has no value to take.
    bool First() {
        for (size_t i = 0; i < m_digits.size(); ++i)
            if (!Reset(i)) return false;
        return true;
    }
    // Advances to the next state (innermost selector fastest); false after the last one.
    bool Next() {
        size_t i = m_digits.size();
        while (i > 0) {
            Digit& d = m_digits[i - 1];
            if (d.pos + 1 < d.values.size()) {
                ++d.pos;
                d.Apply();
                for (size_t j = i; j < m_digits.size(); ++j)
                    if (!Reset(j)) return false;
                return true;
            }
            --i;
        }
        return false;
    }
    std::string State() const {
        std::string s = "{";
        for (size_t i = 0; i < m_digits.size(); ++i) {
            if (i) s += '\t';
            s += m_digits[i].node->GetName() + "=" + m_digits[i].values[m_digits[i].pos];
        }
        return s + "}";
    }
    void Restore() {
        for (Digit& d : m_digits) d.Restore();
    }
    // Restores on the way out of a failed walk; the first failure is the one reported.
    void RestoreQuietly() noexcept {
        for (Digit& d : m_digits) {
            try {
                d.Restore();
            } catch (...) {
            }
        }
    }
    const std::vector<Digit>& Digits() const { return m_digits; }

private:
    void Explore(INode* node, std::set<INode*>& seen) {
        auto* sel = dynamic_cast<ISelector*>(node);
        if (!sel) return;
        FeatureList_t selecting;
        sel->GetSelectingFeatures(selecting);
        for (IValue* v : selecting) {
            INode* s = v->GetNode();
            if (!seen.insert(s).second) continue;
            // A selector that cannot be set does not select anything here.
            if (!IsReadable(s) || !IsWritable(s)) continue;
            Explore(s, seen);
            Digit d;
            d.Init(s, v);
            m_digits.push_back(std::move(d));
        }
    }
    bool Reset(size_t i) {
        Digit& d = m_digits[i];
        d.Collect();
        if (d.values.empty()) return false;
        d.Apply();
        return true;
    }
    std::vector<Digit> m_digits;
};

// "{A=1<TAB>B=2}<TAB>value" into the selector settings and the value.
bool SplitState(const std::string& text, std::vector<std::pair<std::string, std::string>>& selectors,
                std::string& value) {
    selectors.clear();
    if (text.empty() || text[0] != '{') {
        value = text;
        return true;
    }
    const size_t close = text.find("}\t");
    if (close == std::string::npos) return false;
    const std::string inner = text.substr(1, close - 1);
    value = text.substr(close + 2);
    size_t b = 0;
    while (b <= inner.size()) {
        size_t e = inner.find('\t', b);
        if (e == std::string::npos) e = inner.size();
        const std::string part = inner.substr(b, e - b);
        const size_t eq = part.find('=');
        if (eq == std::string::npos || eq == 0) return false;
        selectors.emplace_back(part.substr(0, eq), part.substr(eq + 1));
        b = e + 1;
    }
    return true;
}

// Texts that name the same value: equal, or the same number written differently ("0x10" and "16").
bool SameValue(IValue* v, const std::string& a, const std::string& b) {
    if (a == b) return true;
    if (dynamic_cast<IInteger*>(v)) {
        auto parse = [](const std::string& t, int64_t& out) {
            const char* p = t.data();
            const char* e = p + t.size();
            bool neg = false;
            if (p < e && (*p == '-' || *p == '+')) neg = *p++ == '-';
            int base = 10;
            if (e - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
                p += 2;
                base = 16;
            }
            uint64_t u = 0;
            auto r = std::from_chars(p, e, u, base);
            if (r.ec != std::errc() || r.ptr != e) return false;
            out = neg ? static_cast<int64_t>(0 - u) : static_cast<int64_t>(u);
            return true;
        };
        int64_t x = 0, y = 0;
        return parse(a, x) && parse(b, y) && x == y;
    }
    if (dynamic_cast<IFloat*>(v)) {
        double x = 0, y = 0;
        auto rx = std::from_chars(a.data(), a.data() + a.size(), x);
        auto ry = std::from_chars(b.data(), b.data() + b.size(), y);
        return rx.ec == std::errc() && ry.ec == std::errc() && rx.ptr == a.data() + a.size() &&
               ry.ptr == b.data() + b.size() && x == y;
    }
    if (dynamic_cast<IBoolean*>(v)) {
        auto truth = [](const std::string& t) { return t == "1" || t == "true" || t == "True" || t == "TRUE"; };
        return truth(a) == truth(b);
    }
    return false;
}

// The streamable value nodes in the order they are stored: the features in the order of the
// category tree (depth first from "Root", each once), then the others in the map's order.
std::vector<INode*> StoreOrder(INodeMap* map) {
    NodeList_t nodes;
    map->GetNodes(nodes);
    std::unordered_set<INode*> pending;
    for (INode* n : nodes)
        if (n->IsStreamable() && Persistable(n)) pending.insert(n);
    std::vector<INode*> order;
    order.reserve(pending.size());
    std::unordered_set<INode*> categories;
    std::vector<INode*> stack;
    if (INode* root = map->GetNode("Root")) stack.push_back(root);
    while (!stack.empty() && !pending.empty()) {
        INode* n = stack.back();
        stack.pop_back();
        if (pending.erase(n)) order.push_back(n);
        if (n->GetPrincipalInterfaceType() != intfICategory || !categories.insert(n).second) continue;
        if (auto* cat = dynamic_cast<ICategory*>(n)) {
            FeatureList_t features;
            cat->GetFeatures(features);
            for (auto it = features.rbegin(); it != features.rend(); ++it) stack.push_back((*it)->GetNode());
        }
    }
    for (INode* n : nodes)
        if (pending.erase(n)) order.push_back(n);
    return order;
}

// The text of a value. A float's limits must be readable as well: a value stored without them
// could not be checked when it is loaded.
std::string ValueText(IValue* value) {
    if (auto* f = dynamic_cast<IFloat*>(value)) {
        (void)f->GetMin();
        (void)f->GetMax();
    }
    return value->ToString();
}

}  // namespace

int64_t CFeatureBag::StoreToBag(INodeMap* pNodeMap, int MaxNumPersistEntries) {
    if (!pNodeMap) GCTHROW(InvalidArgumentException, "No node map to store");
    AutoLock lock(pNodeMap->GetLock());
    m_Names.clear();
    m_Values.clear();
    m_Info = MakeInfo(pNodeMap);
    const size_t limit = MaxNumPersistEntries < 0 ? SIZE_MAX : static_cast<size_t>(MaxNumPersistEntries);
    auto add = [&](const std::string& name, const std::string& value) {
        // A line break inside a value would split its line and could be read back as another feature.
        if (HoldsLineBreak(name) || HoldsLineBreak(value)) return;
        m_Names.push_back(name);
        m_Values.push_back(value);
    };

    for (INode* node : StoreOrder(pNodeMap)) {
        if (m_Names.size() >= limit) break;
        IValue* value = dynamic_cast<IValue*>(node);
        SelectorWalk walk(node);
        if (walk.Empty()) {
            if (IsReadable(node) && IsWritable(node)) add(node->GetName(), ValueText(value));
            continue;
        }
        try {
            if (walk.First()) {
                do {
                    if (m_Names.size() >= limit) break;
                    if (IsReadable(node) && IsWritable(node))
                        add(node->GetName(), walk.State() + "\t" + ValueText(value));
                } while (walk.Next());
            }
            walk.Restore();
        } catch (...) {
            walk.RestoreQuietly();
            throw;
        }
        for (const Digit& d : walk.Digits()) {
            if (m_Names.size() >= limit) break;
            if (d.Settable()) add(d.node->GetName(), d.value->ToString());
        }
    }
    return static_cast<int64_t>(m_Names.size());
}

bool CFeatureBag::LoadFromBag(INodeMap* pNodeMap, bool Verify, gcstring_vector* pErrorList) {
    if (!pNodeMap) GCTHROW(InvalidArgumentException, "No node map to load into");
    AutoLock lock(pNodeMap->GetLock());
    bool ok = true;
    auto error = [&](const std::string& text) {
        ok = false;
        if (pErrorList) pErrorList->push_back(text);
    };
    const size_t n = std::min(m_Names.size(), m_Values.size());
    std::vector<bool> applied(n, false);
    std::vector<std::pair<std::string, std::string>> selectors;
    std::string text;

    // Sets the selectors of an entry's state; false (with an error) when one cannot be set.
    auto setSelectors = [&](const std::string& name) {
        for (const auto& s : selectors) {
            INode* sn = pNodeMap->GetNode(s.first);
            IValue* sv = dynamic_cast<IValue*>(sn);
            if (!sv) {
                error("Feature '" + name + "': its selector '" + s.first + "' does not exist");
                return false;
            }
            try {
                sv->FromString(s.second, Verify);
            } catch (const GenICam::GenericException& e) {
                error("Feature '" + name + "': selector '" + s.first + "' = '" + s.second + "': " + e.GetDescription());
                return false;
            }
        }
        return true;
    };

    for (size_t i = 0; i < n; ++i) {
        const std::string& name = m_Names[i];
        if (!SplitState(m_Values[i], selectors, text)) {
            error("Feature '" + name + "': malformed selector state '" + m_Values[i] + "'");
            continue;
        }
        IValue* value = dynamic_cast<IValue*>(pNodeMap->GetNode(name));
        if (!value || !Persistable(value->GetNode())) {
            error("Feature '" + name + "' does not exist or holds no value");
            continue;
        }
        if (!setSelectors(name)) continue;
        if (!IsWritable(value)) {
            error("Feature '" + name + "' is not writable");
            continue;
        }
        try {
            value->FromString(text, Verify);
            applied[i] = true;
        } catch (const GenICam::GenericException& e) {
            error("Feature '" + name + "' = '" + text + "': " + e.GetDescription());
        }
    }
    if (!Verify) return ok;

    for (size_t i = 0; i < n; ++i) {
        if (!applied[i]) continue;
        const std::string& name = m_Names[i];
        SplitState(m_Values[i], selectors, text);
        IValue* value = dynamic_cast<IValue*>(pNodeMap->GetNode(name));
        if (!setSelectors(name)) continue;
        try {
            auto* sel = dynamic_cast<ISelector*>(value->GetNode());
            if (sel && sel->IsSelector()) {
                value->FromString(text, Verify);
                continue;
            }
            if (!IsReadable(value)) continue;
            const std::string now = value->ToString(false, true);
            if (!SameValue(value, now, text))
                error("Feature '" + name + "' reads back '" + now + "' where '" + text + "' was loaded");
        } catch (const GenICam::GenericException& e) {
            error("Feature '" + name + "' (verify): " + e.GetDescription());
        }
    }
    return ok;
}

std::ostream& operator<<(std::ostream& os, const CFeatureBag& bag) {
    std::string out = "# ";
    out += kMagicGuid;
    out += '\n';
    if (!bag.m_Info.empty() && !HoldsLineBreak(bag.m_Info)) {
        out += "# ";
        out += kVersionLine;
        out += "\n# ";
        out += bag.m_Info;
        out += '\n';
    }
    if (bag.m_Names.size() == bag.m_Values.size()) {
        for (size_t i = 0; i < bag.m_Names.size(); ++i) {
            if (HoldsLineBreak(bag.m_Names[i]) || HoldsLineBreak(bag.m_Values[i])) continue;
            out += bag.m_Names[i];
            out += '\t';
            out += bag.m_Values[i];
            out += '\n';
        }
    }
    os.write(out.data(), static_cast<std::streamsize>(out.size()));
    return os;
}

std::istream& operator>>(std::istream& is, CFeatureBag& bag) {
    if (is.peek() == std::char_traits<char>::eof()) GCTHROW(RuntimeException, "The stream is eof");
    std::string line;
    size_t total = 0;
    std::streambuf* buf = is.rdbuf();
    // One line without its terminator, and without one CR before it (a file written with CR LF).
    auto next = [&]() -> bool {
        line.clear();
        if (!buf) return false;
        int c = buf->sbumpc();
        if (c == std::char_traits<char>::eof()) return false;
        while (c != std::char_traits<char>::eof() && c != '\n') {
            if (++total > kMaxStreamBytes)
                GCTHROW(RuntimeException, "The stream is larger than %zu bytes", kMaxStreamBytes);
            line += static_cast<char>(c);
            c = buf->sbumpc();
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
    };
    next();
    if (line.find(kMagicGuid) == std::string::npos)
        GCTHROW(RuntimeException,
                "The stream is not a GenApi feature stream since it is missing the magic GUID in the first line");

    CFeatureBag parsed;
    bool versionSeen = false, infoSeen = false;
    size_t lineNo = 1;
    while (next()) {
        ++lineNo;
        if (line.empty()) continue;
        if (line[0] == '#') {
            // The comment after the version line describes the device the text was stored from.
            const size_t b = line.find_first_not_of(" ", 1);
            const std::string comment = b == std::string::npos ? std::string() : line.substr(b);
            if (!versionSeen && comment.rfind(kVersionLinePrefix, 0) == 0) {
                versionSeen = true;
            } else if (versionSeen && !infoSeen) {
                infoSeen = true;
                parsed.m_Info = comment;
            }
            continue;
        }
        const size_t tab = line.find('\t');
        if (tab == std::string::npos || tab == 0 || line.find('\0') != std::string::npos)
            GCTHROW(RuntimeException, "Line %zu of the stream is not a feature line (name, tab, value)", lineNo);
        if (parsed.m_Names.size() >= kMaxEntries)
            GCTHROW(RuntimeException, "The stream holds more than %zu features", kMaxEntries);
        parsed.m_Names.push_back(line.substr(0, tab));
        parsed.m_Values.push_back(line.substr(tab + 1));
    }
    bag = std::move(parsed);
    is.setstate(std::ios::eofbit);
    return is;
}

}  // namespace GenApi
