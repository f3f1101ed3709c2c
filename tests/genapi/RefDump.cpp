/*
 * Turns a device description and a register image into a tab-separated text dump, and splits such
 * text back into fields. Dump reads the file and passes its bytes to DumpData, which loads a node
 * map, connects an image port, applies the requested writes through SetLine and then prints one
 * NodeLine per node in name order. The writes come first, so the printed values reflect them. An
 * exception in a field, a write or a connect becomes an !EXC mark and the dump goes on, while a
 * failed load ends it. ParseDump works on the text alone.
 */
#include "RefDump.h"

#include "ReferenceScenario.h"

#include <cxxabi.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <typeinfo>

using namespace GenApi;

namespace qzref {

namespace {

// Names the exception being handled by rethrowing it into a new try block. Call it only from
// inside a catch block: with no active exception, a bare throw ends in std::terminate. The GenICam
// handler stands before the std::exception one so that GenICam errors print their own type name.
std::string ExceptionClass() {
    try {
        throw;
    } catch (const GenICam::GenericException& e) {
        return e.GetExceptionType();
    } catch (const std::exception& e) {
        int status = 0;
        char* d = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
        // The demangler returns a malloc'ed buffer, or null when it fails. The text is copied into
        // out before the free, and the mangled name stands in on failure.
        std::string out = status == 0 && d ? d : typeid(e).name();
        std::free(d);
        return out;
    } catch (...) {
        return "unknown";
    }
}

// Keeps a value on one line and free of raw tabs, because tabs separate fields and newlines
// separate nodes. The loop variable is unsigned so that bytes from 0x80 up are not sign-extended
// when printed: byte 0xE9 becomes the four characters \xe9.
std::string Quote(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"') out += "\\\"";
        else if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c >= 0x20 && c <= 0x7e) out += static_cast<char>(c);
        else {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02x", c);
            out += b;
        }
    }
    return out + "\"";
}

// Nine significant digits hide differences in the last bits of a double: 0.1 + 0.2 prints as 0.3.
std::string Float(double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%.9g", v);
    return b;
}

// A negative value prints as its two's-complement bits: -1 gives 0xffffffffffffffff.
std::string Hex(int64_t v) {
    char b[32];
    std::snprintf(b, sizeof b, "0x%" PRIx64, static_cast<uint64_t>(v));
    return b;
}

const char* AccessText(EAccessMode m) {
    switch (m) {
    case NI: return "NI";
    case NA: return "NA";
    case WO: return "WO";
    case RO: return "RO";
    case RW: return "RW";
    default: return "??";
    }
}

// The enum's numeric value is the index, so the table must keep the order of EInterfaceType. A
// value outside 0 to 11 prints as IBase.
const char* TypeText(EInterfaceType t) {
    static const char* names[] = {"IValue", "IBase", "IInteger", "IBoolean", "ICommand", "IFloat",
                                  "IString", "IRegister", "ICategory", "IEnumeration", "IEnumEntry", "IPort"};
    return t >= 0 && t <= 11 ? names[t] : "IBase";
}

// This table depends on the numeric order of ERepresentation in the same way.
const char* ReprText(ERepresentation r) {
    static const char* names[] = {"Linear", "Logarithmic", "Boolean", "PureNumber", "HexNumber", "IPV4Address",
                                  "MACAddress", "Undefined"};
    return r >= 0 && r <= 7 ? names[r] : "Undefined";
}

// One KEY=VALUE field; a throwing evaluation prints the exception class.
struct Line {
    std::string text;
    // Appends the key before calling f, so a getter that throws still leaves its field in place,
    // as KEY=!EXC and the class. f runs before Add returns, which is why callers may capture
    // locals by reference.
    void Add(const char* key, const std::function<std::string()>& f) {
        text += '\t';
        text += key;
        text += '=';
        try {
            text += f();
        } catch (...) {
            text += "!EXC " + ExceptionClass();
        }
    }
};

std::string Names(const NodeList_t& nodes) {
    std::string out;
    for (INode* n : nodes) {
        if (!out.empty()) out += ',';
        out += n->GetName();
    }
    return out;
}

// The names come from the nodes behind the values, in list order; an empty list gives an empty
// string.
std::string Names(const FeatureList_t& values) {
    std::string out;
    for (IValue* v : values) {
        if (!out.empty()) out += ',';
        out += v->GetNode()->GetName();
    }
    return out;
}

// Builds name, type and access, then the fields of the type, then with props those common to all
// nodes. A value needs a readable node but limits need only an available one, so a WO integer
// prints min, max and inc without a value.
std::string NodeLine(INode* n, bool props) {
    Line l;
    const EInterfaceType type = n->GetPrincipalInterfaceType();
    l.text = n->GetName() + "\t" + TypeText(type) + "\t";
    // When the access mode throws, only the fields every node has follow.
    EAccessMode m = NI;
    bool accessKnown = true;
    try {
        m = n->GetAccessMode();
        l.text += AccessText(m);
    } catch (...) {
        l.text += "!EXC " + ExceptionClass();
        accessKnown = false;
    }
    // If reading the access mode threw, m is still NI and both flags are false.
    const bool readable = IsReadable(m), available = IsAvailable(m);
    // No case handles intfIBase, so a node with unknown access reaches default and skips its
    // type's own fields.
    switch (accessKnown ? type : intfIBase) {
    case intfIInteger: {
        auto* i = dynamic_cast<IInteger*>(n);
        if (readable) l.Add("value", [&] { return std::to_string(i->GetValue()); });
        if (available) {
            l.Add("min", [&] { return std::to_string(i->GetMin()); });
            l.Add("max", [&] { return std::to_string(i->GetMax()); });
            l.Add("inc", [&] { return std::to_string(i->GetInc()); });
        }
        if (props) {
            l.Add("incmode", [&] {
                const EIncMode im = i->GetIncMode();
                return std::string(im == noIncrement ? "none" : im == listIncrement ? "list" : "fixed");
            });
            l.Add("repr", [&] { return std::string(ReprText(i->GetRepresentation())); });
            l.Add("unit", [&] { return Quote(i->GetUnit()); });
        }
        break;
    }
    case intfIFloat: {
        auto* f = dynamic_cast<IFloat*>(n);
        if (readable) l.Add("value", [&] { return Float(f->GetValue()); });
        if (available) {
            l.Add("min", [&] { return Float(f->GetMin()); });
            l.Add("max", [&] { return Float(f->GetMax()); });
        }
        if (props) {
            l.Add("hasinc", [&] { return std::string(f->HasInc() ? "1" : "0"); });
            l.Add("repr", [&] { return std::string(ReprText(f->GetRepresentation())); });
            l.Add("unit", [&] { return Quote(f->GetUnit()); });
            l.Add("notation", [&] {
                const EDisplayNotation d = f->GetDisplayNotation();
                return std::string(d == fnFixed ? "Fixed" : d == fnScientific ? "Scientific" : "Automatic");
            });
            l.Add("prec", [&] { return std::to_string(f->GetDisplayPrecision()); });
        }
        break;
    }
    case intfIEnumeration: {
        auto* e = dynamic_cast<IEnumeration*>(n);
        if (readable) {
            // Symbol and number are separate fields, so when one getter throws the other can still
            // print.
            l.Add("value", [&] { return std::string(e->ToString()); });
            l.Add("ivalue", [&] { return std::to_string(e->GetIntValue()); });
        }
        if (props) {
            l.Add("entries", [&] {
                NodeList_t entries;
                e->GetEntries(entries);
                return Names(entries);
            });
        }
        break;
    }
    case intfIBoolean: {
        auto* b = dynamic_cast<IBoolean*>(n);
        if (readable) l.Add("value", [&] { return std::string(b->GetValue() ? "1" : "0"); });
        break;
    }
    case intfIString: {
        auto* s = dynamic_cast<IString*>(n);
        if (readable) l.Add("value", [&] { return Quote(s->GetValue()); });
        if (available) l.Add("maxlen", [&] { return std::to_string(s->GetMaxLength()); });
        break;
    }
    case intfICommand: {
        auto* c = dynamic_cast<ICommand*>(n);
        if (available) l.Add("done", [&] { return std::string(c->IsDone() ? "1" : "0"); });
        break;
    }
    case intfIRegister: {
        auto* r = dynamic_cast<IRegister*>(n);
        if (available) {
            l.Add("addr", [&] { return Hex(r->GetAddress()); });
            l.Add("len", [&] { return std::to_string(r->GetLength()); });
        }
        if (readable) {
            l.Add("value", [&] {
                const int64_t len = r->GetLength();
                std::vector<uint8_t> b(static_cast<size_t>(len > 0 ? len : 0));
                r->Get(b.data(), len);
                // Up to 256 bytes print as two hex digits each, at most 512 characters; a longer
                // register prints as a hash, which bounds the line length.
                if (len > 256) {
                    uint64_t h = 0xcbf29ce484222325ull;
                    // FNV-1a order: the byte is XORed in before the multiplication, and the
                    // product wraps modulo 2^64. Swapping the two steps would give a different
                    // hash.
                    for (uint8_t c : b) h = (h ^ c) * 0x100000001b3ull;
                    char t[40];
                    std::snprintf(t, sizeof t, "fnv1a64:%016" PRIx64, h);
                    return std::string(t);
                }
                std::string out;
                char t[4];
                for (uint8_t c : b) {
                    std::snprintf(t, sizeof t, "%02x", c);
                    out += t;
                }
                return out;
            });
        }
        break;
    }
    case intfIEnumEntry: {
        auto* e = dynamic_cast<IEnumEntry*>(n);
        // Unlike the values and limits above, these two are asked for even when the entry is not
        // available.
        l.Add("value", [&] { return std::to_string(e->GetValue()); });
        l.Add("symbolic", [&] { return std::string(e->GetSymbolic()); });
        break;
    }
    case intfICategory: {
        if (props) {
            auto* c = dynamic_cast<ICategory*>(n);
            l.Add("features", [&] {
                FeatureList_t f;
                c->GetFeatures(f);
                return Names(f);
            });
        }
        break;
    }
    default: break;
    }
    if (props) {
        l.Add("vis", [&] {
            static const char* v[] = {"Beginner", "Expert", "Guru", "Invisible"};
            const EVisibility vis = n->GetVisibility();
            return std::string(vis >= 0 && vis <= 3 ? v[vis] : "Undefined");
        });
        l.Add("cache", [&] {
            const ECachingMode c = n->GetCachingMode();
            return std::string(c == NoCache ? "NoCache" : c == WriteAround ? "WriteAround" : "WriteThrough");
        });
        l.Add("stream", [&] { return std::string(n->IsStreamable() ? "1" : "0"); });
        l.Add("feature", [&] { return std::string(n->IsFeature() ? "1" : "0"); });
        // Being a selector is not a principal type, so each node is tested by cast. If IsSelector
        // throws, the field is left out; if GetSelectedFeatures throws, the field prints with an
        // !EXC mark.
        if (auto* s = dynamic_cast<ISelector*>(n)) {
            bool sel = false;
            try {
                sel = s->IsSelector();
            } catch (...) {
            }
            if (sel)
                l.Add("selected", [&] {
                    FeatureList_t f;
                    s->GetSelectedFeatures(f);
                    return Names(f);
                });
        }
    }
    return l.text;
}

// Takes decimal, or hexadecimal after 0x, with an optional sign, and must use up the whole string.
// The base is never 8, so 010 is ten. Digits are parsed as unsigned, so 0xFFFFFFFFFFFFFFFF is
// accepted and becomes -1. out is set only on success.
bool ParseInteger(const std::string& v, int64_t& out) {
    if (v.empty()) return false;
    size_t i = 0;
    bool neg = false;
    if (v[0] == '+' || v[0] == '-') neg = v[0] == '-', i = 1;
    int base = 10;
    if (v.compare(i, 2, "0x") == 0 || v.compare(i, 2, "0X") == 0) base = 16, i += 2;
    if (i >= v.size()) return false;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so a value left from an
    // earlier call would reject a good number.
    errno = 0;
    const unsigned long long u = std::strtoull(v.c_str() + i, &end, base);
    if (*end || errno) return false;
    // Negating in unsigned arithmetic avoids signed overflow: for -5, 0 - 5 wraps to 2^64 - 5,
    // which converts to -5. The smallest int64_t works too, although its magnitude does not fit
    // the signed type.
    out = neg ? static_cast<int64_t>(0 - u) : static_cast<int64_t>(u);
    return true;
}

// Applies one NAME=VALUE and returns its report line without a newline. The split is at the first
// '=', so A=b=c sets A to b=c. With no '=' the whole text is the name and the value is empty,
// which is enough for a command.
std::string SetLine(INodeMap* map, const std::string& assignment) {
    const size_t eq = assignment.find('=');
    const std::string name = assignment.substr(0, eq), value = eq == std::string::npos ? "" : assignment.substr(eq + 1);
    std::string out = "@set\t" + assignment + "\t";
    INode* n = map->GetNode(name);
    if (!n) return out + "!NONODE";
    try {
        switch (n->GetPrincipalInterfaceType()) {
        case intfIInteger: {
            int64_t v;
            // Malformed text returns !BADVALUE before anything is written, which keeps it apart
            // from a write the engine refuses, reported as !EXC.
            if (!ParseInteger(value, v)) return out + "!BADVALUE";
            dynamic_cast<IInteger*>(n)->SetValue(v);
            break;
        }
        case intfIFloat: {
            char* end = nullptr;
            const double d = std::strtod(value.c_str(), &end);
            // The end pointer must reach the terminator: 1.5 is accepted and 1.5x is not.
            if (value.empty() || *end) return out + "!BADVALUE";
            dynamic_cast<IFloat*>(n)->SetValue(d);
            break;
        }
        case intfIEnumeration: {
            auto* e = dynamic_cast<IEnumeration*>(n);
            // A leading # chooses the entry by number: #3 calls SetIntValue(3), while other text
            // goes to FromString as a symbol.
            if (!value.empty() && value[0] == '#') {
                int64_t v;
                if (!ParseInteger(value.substr(1), v)) return out + "!BADVALUE";
                e->SetIntValue(v);
            } else {
                e->FromString(value);
            }
            break;
        }
        case intfIBoolean: {
            bool b;
            if (value == "1" || value == "true" || value == "True") b = true;
            else if (value == "0" || value == "false" || value == "False") b = false;
            else return out + "!BADVALUE";
            dynamic_cast<IBoolean*>(n)->SetValue(b);
            break;
        }
        case intfIString: dynamic_cast<IString*>(n)->SetValue(value); break;
        case intfICommand: dynamic_cast<ICommand*>(n)->Execute(); break;
        case intfIRegister: {
            std::string h = value;
            // The digits are bytes in address order, not one number: 0x0102 writes 01 and then 02,
            // whatever the register's endianness. Each byte needs two digits, so an odd count is
            // rejected.
            if (h.compare(0, 2, "0x") == 0 || h.compare(0, 2, "0X") == 0) h = h.substr(2);
            if (h.size() % 2) return out + "!BADVALUE";
            std::vector<uint8_t> b;
            for (size_t i = 0; i < h.size(); i += 2) {
                char* end = nullptr;
                const std::string pair = h.substr(i, 2);
                const unsigned long x = std::strtoul(pair.c_str(), &end, 16);
                if (*end) return out + "!BADVALUE";
                b.push_back(static_cast<uint8_t>(x));
            }
            dynamic_cast<IRegister*>(n)->Set(b.data(), static_cast<int64_t>(b.size()));
            break;
        }
        default: return out + "!NOTWRITABLETYPE";
        }
    } catch (...) {
        return out + "!EXC " + ExceptionClass();
    }
    return out + "ok";
}

// Throws when the file cannot be opened. Dump calls it outside any try block, so a bad path
// reaches the caller as an exception and not as a !LOAD line.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

std::string Dump(const std::string& path, const std::vector<uint8_t>& image, const DumpOptions& options) {
    // Only the lower-case suffix decides, and something must precede it: a.zip is treated as an
    // archive, a bare .zip as plain text.
    const bool zipped = path.size() > 4 && path.compare(path.size() - 4, 4, ".zip") == 0;
    return DumpData(ReadAll(path), zipped, image, options);
}

std::string DumpData(const std::string& data, bool zipped, const std::vector<uint8_t>& image,
                     const DumpOptions& options) {
    CNodeMapRef ref;
    try {
        if (zipped) ref._LoadXMLFromZIPData(data.data(), data.size());
        else ref._LoadXMLFromString(data);
    } catch (...) {
        // This one line is then the whole dump. ParseDump keeps it among the header lines because
        // it starts with '!'.
        return "!LOAD\t!EXC " + ExceptionClass() + "\n";
    }
    INodeMap* map = ref._Ptr;
    std::string out = "# refdump 1\n";
    auto attr = [&](const char* a) { return map->GetDescriptionAttribute(a); };
    auto ver = [&](const char* ma, const char* mi, const char* su) {
        auto num = [&](const char* a) {
            // Version numbers print as the integers they hold ("007" is 7).
            return std::to_string(std::strtoll(attr(a).c_str(), nullptr, 10));
        };
        return num(ma) + "." + num(mi) + "." + num(su);
    };
    out += "# model=" + Quote(attr("ModelName")) + " vendor=" + Quote(attr("VendorName")) +
           " standard=" + Quote(attr("StandardNameSpace")) + " schema=" +
           ver("SchemaMajorVersion", "SchemaMinorVersion", "SchemaSubMinorVersion") +
           " version=" + ver("MajorVersion", "MinorVersion", "SubMinorVersion") + "\n";
    NodeList_t nodes;
    map->GetNodes(nodes);
    out += "# nodes=" + std::to_string(map->GetNumNodes()) + " zipped=" + (zipped ? "1" : "0") + "\n";
    // Sorting by byte value makes the output independent of the order in which GetNodes lists the
    // nodes. The ports list below inherits this order.
    std::sort(nodes.begin(), nodes.end(),
              [](INode* a, INode* b) { return std::strcmp(a->GetName().c_str(), b->GetName().c_str()) < 0; });
    std::vector<std::string> ports;
    for (INode* n : nodes)
        if (n->GetPrincipalInterfaceType() == intfIPort) ports.push_back(n->GetName());
    std::string list;
    for (const auto& p : ports) list += (list.empty() ? "" : ",") + p;
    out += "# ports=" + (list.empty() ? std::string("-") : list) + "\n";
    // The port holds its own copy of the image, so writes leave the caller's vector unchanged. All
    // connected names share this one object, and with it one register memory.
    qztest::ImagePort port(image);
    // Without allPorts the name Device is tried even if the description has no such port, and the
    // result is printed either way. The list can be empty only with allPorts.
    std::vector<std::string> connect = options.allPorts ? ports : std::vector<std::string>{"Device"};
    if (connect.empty()) out += "# connect=- none\n";
    for (const auto& p : connect) {
        out += "# connect=" + p + " ";
        // Neither a false result nor an exception stops the dump; the writes and node lines still
        // follow.
        try {
            out += map->Connect(&port, p) ? "ok" : "failed";
        } catch (...) {
            out += "!EXC " + ExceptionClass();
        }
        out += "\n";
    }
    for (const auto& s : options.sets) out += SetLine(map, s) + "\n";
    for (INode* n : nodes) out += NodeLine(n, options.props) + "\n";
    return out;
}

// Sorts lines by their first character: '#', '@' and '!' go to the header, and the rest are read
// as node lines.
ParsedDump ParseDump(const std::string& text) {
    ParsedDump d;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        if (line[0] == '#' || line[0] == '@' || line[0] == '!') {
            // DumpData writes no such line, so dropping it lets headers from a dump that has one
            // compare equal.
            if (line.compare(0, 9, "# persist") != 0) d.header.push_back(line);
            continue;
        }
        std::vector<std::string> parts;
        size_t b = 0;
        for (;;) {
            const size_t t = line.find('\t', b);
            // Empty columns are kept, so the positions of type and access do not shift.
            parts.push_back(line.substr(b, t == std::string::npos ? std::string::npos : t - b));
            if (t == std::string::npos) break;
            b = t + 1;
        }
        // Name, type and access are required; a shorter line is skipped without an error.
        if (parts.size() < 3) continue;
        ParsedDump::Node n;
        n.type = parts[1];
        n.access = parts[2];
        for (size_t i = 3; i < parts.size(); ++i) {
            // Only the first '=' separates key from value. Quote does not escape '=', so a unit of
            // "a=b" still gives the key unit and the full quoted text.
            const size_t eq = parts[i].find('=');
            n.fields.emplace_back(parts[i].substr(0, eq), eq == std::string::npos ? "" : parts[i].substr(eq + 1));
        }
        // When a name occurs twice, the later line replaces the earlier one.
        d.nodes[parts[0]] = std::move(n);
    }
    return d;
}

}  // namespace qzref
