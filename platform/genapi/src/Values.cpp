// Value node kinds: Integer, Float, the formula nodes, Boolean, Command, String, Enumeration,
// EnumEntry, Category and the placeholder for kinds the engine does not model.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "Kinds.h"

namespace GenApi {
namespace impl {

// ================================================================ shared wrappers
namespace {
// The position in the list is cast straight to ERepresentation, so the names must stand in the
// same order as the enumerators. A text that matches none of them, including an empty one, gives
// PureNumber instead of an error.
ERepresentation RepresentationOf(std::string_view r) {
    static const char* names[] = {"Linear", "Logarithmic", "Boolean", "PureNumber", "HexNumber", "IPV4Address", "MACAddress"};
    for (int i = 0; i < 7; ++i)
        if (r == names[i]) return static_cast<ERepresentation>(i);
    return PureNumber;
}
}  // namespace

void CIntegerBase::Link() { CNode::Link(); }

// Checks the limits first and the increment second, because the step test below relies on v not
// being less than mn. Both ends of the range are allowed.
void CIntegerBase::VerifyValue(int64_t v) {
    const int64_t mn = IntMinImpl(), mx = IntMaxImpl();
    if (v < mn || v > mx)
        GCTHROW(OutOfRangeException, "Value %lld of node '%s' is outside [%lld, %lld]", static_cast<long long>(v),
                Name().c_str(), static_cast<long long>(mn), static_cast<long long>(mx));
    // An increment of 1 accepts any integer in range. Skipping zero and negative increments as
    // well keeps the modulo below from dividing by zero.
    const int64_t inc = IntIncImpl();
    if (inc > 1) {
        // The subtraction is unsigned because the distance from INT64_MIN to a large value does
        // not fit in int64_t. Steps are counted from the minimum, not from zero: with min 3 and
        // increment 4, 11 gives 8 % 4 = 0 and passes, while 12 gives 9 % 4 = 1 and is refused.
        const uint64_t diff = static_cast<uint64_t>(v) - static_cast<uint64_t>(mn);
        if (diff % static_cast<uint64_t>(inc) != 0)
            GCTHROW(OutOfRangeException, "Value %lld of node '%s' is not min %lld plus a multiple of %lld",
                    static_cast<long long>(v), Name().c_str(), static_cast<long long>(mn), static_cast<long long>(inc));
    }
}

gcstring CIntegerBase::ToString(bool Verify, bool IgnoreCache) { return IntToString(GetValue(Verify, IgnoreCache)); }

void CIntegerBase::FromString(const gcstring& text, bool Verify) {
    // The guard is held over parsing and writing together. SetValue takes it again, so CallGuard
    // has to allow nesting within one call chain.
    CallGuard g(m_map);
    bool ok = false;
    int64_t v = ParseInt(text, ok);
    if (!ok) GCTHROW(InvalidArgumentException, "Node '%s': '%s' is not an integer", Name().c_str(), text.c_str());
    SetValue(v, Verify);
}

bool CIntegerBase::IsValueCacheValid() const {
    CallGuard g(m_map);
    return CacheValidImpl();
}

// Access is checked before the value, so a node that cannot be written reports that rather than a
// range error. With Verify false neither limits nor increment are consulted, and the value goes to
// SetIntImpl as given.
void CIntegerBase::SetValue(int64_t v, bool Verify) {
    CallGuard g(m_map);
    CheckWritable();
    if (Verify) VerifyValue(v);
    SetIntImpl(v);
}

int64_t CIntegerBase::GetValue(bool Verify, bool IgnoreCache) {
    CallGuard g(m_map);
    CheckReadable();
    int64_t v = IntImpl(IgnoreCache);
    // Verification on reading looks at the value just obtained, so a source holding something
    // outside the node's limits makes the read throw instead of returning it.
    if (Verify) VerifyValue(v);
    return v;
}

// The limit and increment getters take the guard but make no access check, so they answer even for
// a node whose value cannot be read at the moment.
int64_t CIntegerBase::GetMin() {
    CallGuard g(m_map);
    return IntMinImpl();
}
int64_t CIntegerBase::GetMax() {
    CallGuard g(m_map);
    return IntMaxImpl();
}
EIncMode CIntegerBase::GetIncMode() { return fixedIncrement; }
int64_t CIntegerBase::GetInc() {
    CallGuard g(m_map);
    return IntIncImpl();
}
int64_autovector_t CIntegerBase::GetListOfValidValues(bool) { return {}; }
ERepresentation CIntegerBase::GetRepresentation() {
    CallGuard g(m_map);
    return RepresentationOf(InheritedProp("Representation", "PureNumber"));
}
gcstring CIntegerBase::GetUnit() const {
    CallGuard g(m_map);
    return gcstring(InheritedProp("Unit"));
}

gcstring CFloatBase::ToString(bool Verify, bool IgnoreCache) { return FloatToString(GetValue(Verify, IgnoreCache)); }

void CFloatBase::FromString(const gcstring& text, bool Verify) {
    CallGuard g(m_map);
    bool ok = false;
    double v = ParseFloat(text, ok);
    if (!ok) GCTHROW(InvalidArgumentException, "Node '%s': '%s' is not a number", Name().c_str(), text.c_str());
    SetValue(v, Verify);
}

bool CFloatBase::IsValueCacheValid() const {
    CallGuard g(m_map);
    return CacheValidImpl();
}

void CFloatBase::SetValue(double v, bool Verify) {
    CallGuard g(m_map);
    CheckWritable();
    if (Verify) {
        const double mn = FloatMinImpl(), mx = FloatMaxImpl();
        // Written as a negated conjunction so that NaN is refused: both comparisons are false for
        // NaN, and the negation turns that into the exception. Rewriting it as v < mn || v > mx
        // would let NaN be written. The increment of a float is not checked here.
        if (!(v >= mn && v <= mx))
            GCTHROW(OutOfRangeException, "Value %g of node '%s' is outside [%g, %g]", v, Name().c_str(), mn, mx);
    }
    SetFloatImpl(v);
}

double CFloatBase::GetValue(bool Verify, bool IgnoreCache) {
    CallGuard g(m_map);
    CheckReadable();
    double v = FloatImpl(IgnoreCache);
    if (Verify) {
        const double mn = FloatMinImpl(), mx = FloatMaxImpl();
        // Unlike the test in SetValue, this form is false for NaN, so a NaN coming from the source
        // is returned to the caller even with Verify set.
        if (v < mn || v > mx)
            GCTHROW(OutOfRangeException, "Value %g of node '%s' is outside [%g, %g]", v, Name().c_str(), mn, mx);
    }
    return v;
}

double CFloatBase::GetMin() {
    CallGuard g(m_map);
    return FloatMinImpl();
}
double CFloatBase::GetMax() {
    CallGuard g(m_map);
    return FloatMaxImpl();
}
bool CFloatBase::HasInc() {
    CallGuard g(m_map);
    return HasIncImpl();
}
EIncMode CFloatBase::GetIncMode() {
    CallGuard g(m_map);
    return HasIncImpl() ? fixedIncrement : noIncrement;
}
double CFloatBase::GetInc() {
    CallGuard g(m_map);
    // Asking for an increment that does not exist is an error rather than a zero, so callers test
    // HasInc or GetIncMode first.
    if (!HasIncImpl()) GCTHROW(AccessException, "Node '%s' has no increment", Name().c_str());
    return FloatIncImpl();
}
ERepresentation CFloatBase::GetRepresentation() {
    CallGuard g(m_map);
    return RepresentationOf(InheritedProp("Representation", "PureNumber"));
}
gcstring CFloatBase::GetUnit() const {
    CallGuard g(m_map);
    return gcstring(InheritedProp("Unit"));
}
EDisplayNotation CFloatBase::GetDisplayNotation() const {
    CallGuard g(m_map);
    const std::string_view n = InheritedProp("DisplayNotation", "Automatic");
    return n == "Fixed" ? fnFixed : n == "Scientific" ? fnScientific : fnAutomatic;
}
int64_t CFloatBase::GetDisplayPrecision() const {
    CallGuard g(m_map);
    bool ok = false;
    int64_t p = ParseInt(InheritedProp("DisplayPrecision", "6"), ok);
    // The fallback of 6 covers a DisplayPrecision text that does not parse; a missing property
    // already becomes "6" through the default passed to InheritedProp.
    return ok ? p : 6;
}

gcstring CStringBase::ToString(bool Verify, bool IgnoreCache) { return GetValue(Verify, IgnoreCache); }
void CStringBase::FromString(const gcstring& text, bool Verify) { SetValue(text, Verify); }
bool CStringBase::IsValueCacheValid() const {
    CallGuard g(m_map);
    return CacheValidImpl();
}
void CStringBase::SetValue(const gcstring& v, bool Verify) {
    CallGuard g(m_map);
    CheckWritable();
    const int64_t maxLen = MaxLengthImpl();
    if (Verify && static_cast<int64_t>(v.size()) > maxLen)
        GCTHROW(OutOfRangeException, "Text of %zu characters exceeds the maximum length %lld of node '%s'", v.size(),
                static_cast<long long>(maxLen), Name().c_str());
    SetStringImpl(v);
}
// The Verify argument is ignored on reading: a text longer than the maximum length is still
// returned. The length is tested in SetValue.
gcstring CStringBase::GetValue(bool, bool IgnoreCache) {
    CallGuard g(m_map);
    CheckReadable();
    return StringImpl(IgnoreCache);
}
int64_t CStringBase::GetMaxLength() {
    CallGuard g(m_map);
    return MaxLengthImpl();
}

// ================================================================ formula variables
namespace {

// Its texts are in the map's arena.
struct Variable {
    std::string_view name;
    // Stays null for a constant, and also when the reference names no node. The second case does
    // not stop linking; it is reported by MissingVariable once a formula reads the variable.
    CNode* node = nullptr;
    std::string_view ref;
    bool isConstant = false;  // <Constant Name="..."> of the formula node
    double constant = 0.0;
};

// These three helpers need the complete CEnumerationNode, which is defined further down, so they
// are declared here and their bodies follow that class.
bool EnumEntryConstant(CNode* node, const std::string& symbolic, int64_t& out);
// A variable's value; an enumeration must hold one of its entries.
int64_t VariableInt(CNode* node, bool ignoreCache);
double VariableFloat(CNode* node, bool ignoreCache);

// Collects the names a formula may use, variables before constants. MakeResolver takes the first
// match, so a pVariable hides a Constant of the same name. A Constant without a Name is skipped,
// since nothing could refer to it, while one whose text is not a number makes linking throw.
void LinkVariables(CNode* self, std::vector<Variable>& vars) {
    vars.reserve(self->Props("pVariable").Count() + self->Props("Constant").Count());
    for (const XmlProp* p : self->Props("pVariable")) {
        Variable v;
        const char* n = p->Attr("Name");
        v.name = n ? n : "";
        v.ref = p->text;
        v.node = self->LinkTo(p->text);
        // A node computed from variables depends on their access modes, so each linked variable is
        // registered as an access dependency.
        self->AddAccessDep(v.node);
        vars.push_back(v);
    }
    for (const XmlProp* p : self->Props("Constant")) {
        Variable v;
        const char* n = p->Attr("Name");
        if (!n) continue;
        v.name = n;
        v.isConstant = true;
        bool ok = false;
        v.constant = ParseFloat(p->text, ok);
        if (!ok) GCTHROW(PropertyException, "Node '%s': constant '%s' is not a number", self->Name().c_str(), n);
        vars.push_back(v);
    }
}

// Gives the compiler a function that turns a name into a symbol. Variables are recorded by their
// position in vars, so the vector must keep its order and content once a formula has been
// compiled. The function holds vars by reference and must not outlive it.
CFormula::Resolver MakeResolver(const std::vector<Variable>& vars, const char* slotName) {
    return [&vars, slotName](const std::string& name, FormulaSymbol& out) -> bool {
        // The converted value: TO (the raw value) in FormulaFrom, FROM (the feature value) in
        // FormulaTo; either name means the one value being converted.
        if (slotName && (name == "FROM" || name == "TO")) {
            out.kind = FormulaSymbol::Variable;
            // An index of -1 marks the value being converted, for which ReadIntVariable and
            // ReadFloatVariable return their slot argument. Because this test comes first, a
            // variable that is itself called FROM or TO is hidden whenever slotName is set.
            // Without a slotName both are ordinary names.
            out.index = -1;
            return true;
        }
        for (size_t i = 0; i < vars.size(); ++i) {
            if (vars[i].name != name) continue;
            if (vars[i].isConstant) {
                out.kind = FormulaSymbol::Constant;
                out.constant = vars[i].constant;
                // A constant is stored in both forms so that integer and float evaluation can each
                // use it directly. The conversion saturates because a constant such as 1e30 does
                // not fit in int64_t.
                out.iconstant = SaturatingDoubleToInt(vars[i].constant);
                return true;
            }
            out.kind = FormulaSymbol::Variable;
            out.index = static_cast<int>(i);
            return true;
        }
        // NAME.Min / NAME.Max / NAME.Inc / NAME.Value, or ENUM.EntrySymbolic.
        size_t dot = name.find('.');
        if (dot == std::string::npos) return false;
        // The split is at the first dot and happens after the whole name failed to match, so a
        // variable whose own name contains a dot is still found above. For example "Gain.Max"
        // gives base "Gain" and member "Max", which becomes VariableMax with the index of Gain.
        std::string base = name.substr(0, dot), member = name.substr(dot + 1);
        for (size_t i = 0; i < vars.size(); ++i) {
            if (vars[i].name != base) continue;
            out.index = static_cast<int>(i);
            if (member == "Min") { out.kind = FormulaSymbol::VariableMin; return true; }
            if (member == "Max") { out.kind = FormulaSymbol::VariableMax; return true; }
            if (member == "Inc") { out.kind = FormulaSymbol::VariableInc; return true; }
            if (member == "Value") { out.kind = FormulaSymbol::Variable; return true; }
            int64_t v = 0;
            // An entry name becomes a constant at compile time, so evaluating it later needs no
            // lookup. Min, Max, Inc and Value are tested earlier and therefore win over entries
            // with those names.
            if (vars[i].node && EnumEntryConstant(vars[i].node, member, v)) {
                out.kind = FormulaSymbol::Constant;
                out.iconstant = v;
                out.constant = static_cast<double>(v);
                return true;
            }
        }
        return false;
    };
}

[[noreturn]] void MissingVariable(const CNode* self, const Variable& v) {
    GCTHROW(PropertyException, "Node '%s': variable '%s' refers to the missing node '%s'", self->Name().c_str(),
            std::string(v.name).c_str(), std::string(v.ref).c_str());
}

// Supplies one symbol during integer evaluation. A negative index means the converted value and
// returns slot before vars is touched; otherwise the index selects the variable and the kind
// selects its value or one of its limits. The ic flag reaches value reads but not limit reads.
int64_t ReadIntVariable(CNode* self, const std::vector<Variable>& vars, const FormulaSymbol& s, int64_t slot,
                        bool ic) {
    if (s.index < 0) return slot;
    const Variable& v = vars[static_cast<size_t>(s.index)];
    if (!v.node) MissingVariable(self, v);
    switch (s.kind) {
    case FormulaSymbol::VariableMin: return LinkIntMin(v.node);
    case FormulaSymbol::VariableMax: return LinkIntMax(v.node);
    case FormulaSymbol::VariableInc: return LinkIntInc(v.node);
    default: return VariableInt(v.node, ic);
    }
}

double ReadFloatVariable(CNode* self, const std::vector<Variable>& vars, const FormulaSymbol& s, double slot,
                         bool ic) {
    if (s.index < 0) return slot;
    const Variable& v = vars[static_cast<size_t>(s.index)];
    if (!v.node) MissingVariable(self, v);
    switch (s.kind) {
    case FormulaSymbol::VariableMin: return LinkFloatMin(v.node);
    case FormulaSymbol::VariableMax: return LinkFloatMax(v.node);
    // The increment is taken in its integer form even in a float formula and then widened to
    // double.
    case FormulaSymbol::VariableInc: return static_cast<double>(LinkIntInc(v.node));
    default: return VariableFloat(v.node, ic);
    }
}

// Named <Expression> sub-formulas stand for their text, in parentheses, wherever their name
// appears as a whole identifier; expansion is bounded in depth and in length.
bool ExpandExpressions(std::string_view in, const std::vector<std::pair<std::string_view, std::string_view>>& exprs,
                       int depth, std::string& out) {
    if (exprs.empty()) {
        out.assign(in);
        return true;
    }
    // Expressions may refer to each other, and one that refers to itself would recurse without
    // end. Depths 0 to 16 are expanded and the next one fails, which the caller turns into a
    // formula error.
    if (depth > 16) return false;
    out.clear();
    auto ident = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; };
    for (size_t i = 0; i < in.size();) {
        // A name starts at a letter or underscore that does not follow another identifier
        // character; everything else is copied one character at a time. In "2e5" the 'e' follows
        // '2', so it is copied as part of the number and an expression named "e5" is not put in
        // its place.
        if (!(std::isalpha(static_cast<unsigned char>(in[i])) || in[i] == '_') || (i > 0 && ident(in[i - 1]))) {
            out += in[i++];
            continue;
        }
        size_t j = i;
        while (j < in.size() && ident(in[j])) ++j;
        // The dot counts as part of a name, so "Gain.Max" is looked up as a whole. An expression
        // named "Gain" therefore leaves it untouched.
        const std::string_view name = in.substr(i, j - i);
        const std::pair<std::string_view, std::string_view>* e = nullptr;
        // The search does not stop at a match, so when two expressions share a name the last one
        // is used.
        for (const auto& x : exprs)
            if (x.first == name) e = &x;
        if (e) {
            std::string sub;
            if (!ExpandExpressions(e->second, exprs, depth + 1, sub)) return false;
            // The parentheses keep the sub-formula's own precedence: with AB standing for "x+1",
            // "2*AB" becomes "2*(x+1)" and not "2*x+1".
            out += "(" + sub + ")";
        } else {
            out += name;
        }
        // Tested after each name at every depth, because a few expressions that each use the next
        // one twice grow exponentially long before the depth limit is reached.
        if (out.size() > NodeMapLimits::kMaxFormulaLength) return false;
        i = j;
    }
    return true;
}

// Expands the named expressions and compiles the result into f. A missing element, a failed
// expansion and a compile error are stored in f with SetError instead of thrown, so a node with a
// bad formula does not prevent the rest of the map from being built.
void CompileFormula(CNode* self, CFormula& f, const char* element, const std::vector<Variable>& vars,
                    const char* slotName) {
    std::string err;
    const XmlProp* p = self->Prop(element);
    if (!p) {
        f.SetError(std::string("node '").append(self->Name()) + "' has no <" + element + ">");
        return;
    }
    std::vector<std::pair<std::string_view, std::string_view>> exprs;
    for (const XmlProp* e : self->Props("Expression"))
        if (const char* n = e->Attr("Name")) exprs.emplace_back(n, e->text);
    std::string text;
    if (!ExpandExpressions(p->text, exprs, 0, text)) {
        f.SetError(std::string("node '").append(self->Name()) + "', <" + element + ">: expressions nested too deeply or too long");
        return;
    }
    if (!f.Compile(text, MakeResolver(vars, slotName), err))
        f.SetError(std::string("node '").append(self->Name()) + "', <" + element + ">: " + err);
}

// A formula of a node, compiled on its first evaluation: most of a description's formulas are
// never evaluated by an application, and compiling them all was a large share of the build.
// Compiling depends only on the formula's text and on the linked variables, so when it happens
// changes nothing but the time; errors are reported by the evaluation either way.
class CNodeFormula {
public:
    explicit CNodeFormula(const char* element) : m_element(element) {}
    // Compiles on the first call and returns the same formula afterwards. Later calls ignore vars
    // and slotName, so both must have their final content before the first evaluation. A stored
    // error also counts as compiled and is not tried again. There is no lock here; the caller must
    // already hold the map's guard.
    const CFormula& Get(CNode* self, const std::vector<Variable>& vars, const char* slotName) {
        if (!m_compiled) {
            CompileFormula(self, m_formula, m_element, vars, slotName);
            m_compiled = true;
        }
        return m_formula;
    }

private:
    const char* m_element;
    CFormula m_formula;
    bool m_compiled = false;
};

}  // namespace

// ================================================================ Integer
class CIntegerNode : public CIntegerBase {
public:
    using CIntegerBase::CIntegerBase;
    void Link() override {
        CIntegerBase::Link();
        m_value = ReadIntSource("Value", "pValue");
        LinkSource(m_value);
        // The literal becomes the node's own storage. It is used when m_value has no node;
        // otherwise reads and writes go to that node and m_stored is left alone.
        m_stored = m_value.value;
        m_min = ReadIntSource("Min", "pMin");
        m_max = ReadIntSource("Max", "pMax");
        m_inc = ReadIntSource("Inc", "pInc");
        LinkSource(m_min);
        LinkSource(m_max);
        LinkSource(m_inc);
        AddAccessDep(m_min.node);
        AddAccessDep(m_max.node);
        AddAccessDep(m_inc.node);
        // Copy targets that cannot be found are left out here, so they take part neither in writes
        // nor in the choice of limits.
        for (const XmlProp* p : Props("pValueCopy"))
            if (CNode* n = LinkTo(p->text)) m_copies.push_back(n);
        LinkIndexed();
        AddAccessDep(m_index);
    }
    // pIndex with ValueIndexed / pValueIndexed picks the value by the index node's value;
    // ValueDefault / pValueDefault serves the other indexes.
    void LinkIndexed() {
        const XmlProp* p = Prop("pIndex");
        if (!p) return;
        // Set before the index node is looked up, so that a pIndex naming a missing node is
        // reported by Selected instead of the node quietly behaving as one without an index.
        m_indexed = true;
        m_index = LinkTo(p->text);
        // Literal and referenced entries go into one table in the order of the declaration.
        // Selected takes the first entry with a matching key, so the earlier of two entries with
        // the same Index wins, whichever kind it is.
        for (const XmlProp& q : m_decl.props) {
            const bool isRef = q.name == "pValueIndexed";
            if (!isRef && q.name != "ValueIndexed") continue;
            // Starting from false makes a missing Index attribute fail the same test as one that
            // is not a number, so an entry never silently gets key 0.
            bool ok = false;
            const char* at = q.Attr("Index");
            const int64_t key = at ? ParseInt(at, ok) : 0;
            if (!ok) GCTHROW(PropertyException, "Node '%s': <%s> needs a numeric Index", Name().c_str(), q.name.c_str());
            IntSource src;
            src.present = true;
            if (isRef) {
                // The reference text is kept even when the lookup gives no node. OwnAccessMode
                // uses that to tell a broken reference, which is NI, from a literal entry, which
                // is RW.
                src.ref = q.text;
                src.node = LinkTo(q.text);
            } else {
                src.value = ParseInt(q.text, ok);
                if (!ok) GCTHROW(PropertyException, "Node '%s': <ValueIndexed> is not an integer", Name().c_str());
            }
            m_table.emplace_back(key, src);
        }
        m_default = ReadIntSource("ValueDefault", "pValueDefault");
        LinkSource(m_default);
    }
    // Reads the index node on each call, so the chosen entry follows the index as it changes. With
    // keys 0 and 1 in the table, index 2 gives the default, or an exception if none is declared.
    // The result is a reference into the node's own table, through which SetIntImpl changes
    // literal entries; the table must not grow after linking.
    IntSource& Selected() const {
        if (!m_index) GCTHROW(PropertyException, "Node '%s': <pIndex> refers to a missing node", Name().c_str());
        const int64_t key = LinkInt(m_index, false);
        for (auto& e : m_table)
            if (e.first == key) return e.second;
        if (!m_default.present)
            GCTHROW(OutOfRangeException, "Node '%s' has no value for index %lld", Name().c_str(), static_cast<long long>(key));
        return m_default;
    }
    EAccessMode OwnAccessMode() const override {
        if (m_indexed) {
            const IntSource& s = Selected();
            if (!s.ref.empty()) return s.node ? LinkAccess(s.node) : NI;
            return RW;
        }
        // A reference that names no node makes this node not implemented. Falling through to RW
        // would turn a broken reference into a writable local value.
        if (!m_value.ref.empty()) return m_value.node ? LinkAccess(m_value.node) : NI;
        return RW;
    }
    int64_t IntImpl(bool ic) override {
        if (m_indexed) {
            IntSource& s = Selected();
            if (!s.ref.empty()) return EvalInt(s, 0, ic);
            return s.value;
        }
        return m_value.node ? LinkInt(m_value.node, ic) : m_stored;
    }
    void SetIntImpl(int64_t v) override {
        if (m_indexed) {
            IntSource& s = Selected();
            if (s.node) {
                LinkSetInt(s.node, v);
            } else if (s.ref.empty()) {
                // The new value replaces the literal of the selected entry alone, so the other
                // indexes keep theirs and selecting this index again brings the written value
                // back.
                s.value = v;
                m_map->OnWritten(this);
            } else {
                MissingNode(s.ref);
            }
            for (CNode* c : m_copies) LinkSetInt(c, v);
            return;
        }
        if (m_value.node) {
            LinkSetInt(m_value.node, v);
        } else {
            m_stored = v;
            m_map->OnWritten(this);
        }
        // Copies are written after the main target, in declaration order. If the main write
        // throws, no copy is touched; if a copy throws, the earlier writes remain.
        for (CNode* c : m_copies) LinkSetInt(c, v);
    }
    // Without limits of its own the node takes those of its first copy target, else of the node
    // its value comes from (for an indexed one, the selected entry's node).
    CNode* LimitSource() const {
        if (!m_copies.empty()) return m_copies.front();
        if (m_indexed) return Selected().node;
        return m_value.node;
    }
    int64_t IntMinImpl() override {
        // Each limit falls back separately: a node that declares only Min still takes its maximum
        // from LimitSource. With no source either, the limit is the full int64_t range.
        if (m_min.present) return EvalInt(m_min, INT64_MIN);
        CNode* n = LimitSource();
        return n ? LinkIntMin(n) : INT64_MIN;
    }
    int64_t IntMaxImpl() override {
        if (m_max.present) return EvalInt(m_max, INT64_MAX);
        CNode* n = LimitSource();
        return n ? LinkIntMax(n) : INT64_MAX;
    }
    int64_t IntIncImpl() override {
        if (m_inc.present) return EvalInt(m_inc, 1);
        // The increment follows the source of the value and ignores the copy targets, unlike the
        // minimum and maximum, which prefer the first copy.
        CNode* n = m_indexed ? Selected().node : m_value.node;
        return n ? LinkIntInc(n) : 1;
    }
    bool CacheValidImpl() const override { return m_value.node ? m_value.node->CacheValidImpl() : true; }

private:
    IntSource m_value, m_min, m_max, m_inc;
    int64_t m_stored = 0;
    std::vector<CNode*> m_copies;
    bool m_indexed = false;
    CNode* m_index = nullptr;
    // Mutable because Selected is const, as the access and limit queries need it to be, yet hands
    // out entries that SetIntImpl writes to.
    mutable std::vector<std::pair<int64_t, IntSource>> m_table;
    mutable IntSource m_default;
};

// ================================================================ IntSwissKnife / IntConverter
class CIntSwissKnifeNode : public CIntegerBase {
public:
    using CIntegerBase::CIntegerBase;
    void Link() override {
        CIntegerBase::Link();
        LinkVariables(this, m_vars);
    }
    EAccessMode OwnAccessMode() const override { return RO; }
    int64_t IntImpl(bool ic) override {
        // The 0 passed as slot matters only when m_slotName is set, since without it no symbol
        // compiles to a negative index.
        return m_formula.Get(this, m_vars, m_slotName).EvaluateInt(
            [&](const FormulaSymbol& s) { return ReadIntVariable(this, m_vars, s, 0, ic); });
    }

    // A converter's formula seen on its own: FROM and TO name a value of 0.
    void ReadConvertedValueAsZero() { m_slotName = "FROM"; }

private:
    std::vector<Variable> m_vars;
    CNodeFormula m_formula{"Formula"};
    // Null for an ordinary formula node. Any text here makes the resolver accept both FROM and TO,
    // so it acts as a switch; it has to be set before the first evaluation, after which the
    // compiled formula no longer changes.
    const char* m_slotName = nullptr;
};

class CIntConverterNode : public CIntegerBase {
public:
    using CIntegerBase::CIntegerBase;
    void Link() override {
        CIntegerBase::Link();
        // No literal property is accepted for a converter: without a pValue node it has nothing to
        // convert and its access mode is NI.
        m_value = ReadIntSource(nullptr, "pValue");
        LinkSource(m_value);
        LinkVariables(this, m_vars);
    }
    EAccessMode OwnAccessMode() const override { return m_value.node ? LinkAccess(m_value.node) : NI; }
    // Turns a raw value of the underlying node into the feature value with FormulaFrom. IntImpl
    // uses it for the current value and Limits for the two raw limits.
    int64_t From(int64_t raw, bool ic) {
        return m_from.Get(this, m_vars, "FROM").EvaluateInt(
            [&](const FormulaSymbol& s) { return ReadIntVariable(this, m_vars, s, raw, ic); });
    }
    int64_t IntImpl(bool ic) override { return From(EvalInt(m_value, 0, ic), ic); }
    void SetIntImpl(int64_t v) override {
        // Writing runs the other way: FormulaTo computes the raw value, which is then stored in
        // the underlying node. With a FormulaTo of "FROM/10", setting 50 writes 5. The variables
        // are read with ignoreCache false even though this is a write.
        int64_t raw = m_to.Get(this, m_vars, "TO").EvaluateInt(
            [&](const FormulaSymbol& s) { return ReadIntVariable(this, m_vars, s, v, false); });
        if (!m_value.node) ThrowNotSupported("pValue");
        LinkSetInt(m_value.node, raw);
    }
    // The converted limits of the underlying node; formulas that cannot map them give the full range.
    void Limits(int64_t& mn, int64_t& mx) {
        mn = INT64_MIN;
        mx = INT64_MAX;
        // A formula that is not monotonic maps no limit to a limit.
        if (!m_value.node || PropText("Slope") == "Varying") return;
        const int64_t a = From(LinkIntMin(m_value.node), false), b = From(LinkIntMax(m_value.node), false);
        // The results are ordered because a falling formula swaps the ends. With raw limits 0 and
        // 10 and a FormulaFrom of "5-TO", a is 5 and b is -5, so the limits become -5 and 5.
        mn = b < a ? b : a;
        mx = b < a ? a : b;
    }
    int64_t IntMinImpl() override {
        int64_t a, b;
        Limits(a, b);
        return a;
    }
    int64_t IntMaxImpl() override {
        int64_t a, b;
        Limits(a, b);
        return b;
    }
    bool CacheValidImpl() const override { return m_value.node && m_value.node->CacheValidImpl(); }

private:
    IntSource m_value;
    std::vector<Variable> m_vars;
    CNodeFormula m_from{"FormulaFrom"}, m_to{"FormulaTo"};
};

// ================================================================ Float / SwissKnife / Converter
class CFloatNode : public CFloatBase {
public:
    using CFloatBase::CFloatBase;
    void Link() override {
        CFloatBase::Link();
        m_value = ReadFloatSource("Value", "pValue");
        LinkSource(m_value);
        m_stored = m_value.value;
        m_min = ReadFloatSource("Min", "pMin");
        m_max = ReadFloatSource("Max", "pMax");
        m_inc = ReadFloatSource("Inc", "pInc");
        LinkSource(m_min);
        LinkSource(m_max);
        LinkSource(m_inc);
        AddAccessDep(m_min.node);
        AddAccessDep(m_max.node);
        AddAccessDep(m_inc.node);
        for (const XmlProp* p : Props("pValueCopy"))
            if (CNode* n = LinkTo(p->text)) m_copies.push_back(n);
    }
    EAccessMode OwnAccessMode() const override {
        // Same rule as for integers: an unresolved reference is NI, a value held by the node
        // itself is RW.
        if (!m_value.ref.empty()) return m_value.node ? LinkAccess(m_value.node) : NI;
        return RW;
    }
    double FloatImpl(bool ic) override { return m_value.node ? LinkFloat(m_value.node, ic) : m_stored; }
    void SetFloatImpl(double v) override {
        if (m_value.node) {
            LinkSetFloat(m_value.node, v);
        } else {
            // A value held here has no other node to report the change, so the map is told
            // directly. On the other branch the write is passed on through LinkSetFloat.
            m_stored = v;
            m_map->OnWritten(this);
        }
        for (CNode* c : m_copies) LinkSetFloat(c, v);
    }
    CNode* LimitSource() const { return m_copies.empty() ? m_value.node : m_copies.front(); }
    double FloatMinImpl() override {
        if (m_min.present) return EvalFloat(m_min, -1.7976931348623157e308);
        CNode* n = LimitSource();
        return n ? LinkFloatMin(n) : -1.7976931348623157e308;
    }
    double FloatMaxImpl() override {
        if (m_max.present) return EvalFloat(m_max, 1.7976931348623157e308);
        CNode* n = LimitSource();
        return n ? LinkFloatMax(n) : 1.7976931348623157e308;
    }
    // Without an increment of its own, a float over an integer steps as the integer does.
    bool HasIncImpl() override {
        if (m_inc.present) return true;
        if (dynamic_cast<CIntegerBase*>(m_value.node)) return true;
        // A float over another float asks that one in turn, so the answer comes from the first
        // node along the pValue chain that declares an increment or is an integer. The DepthGuard
        // stands before the recursion because the description decides how long the chain is.
        auto* f = dynamic_cast<CFloatBase*>(m_value.node);
        if (!f) return false;
        DepthGuard g(m_map);
        return f->HasIncImpl();
    }
    double FloatIncImpl() override {
        // The cases must be tested in the same order as in HasIncImpl, or a node could report an
        // increment and then return a different one. For example, a float without Inc over an
        // integer with increment 4 returns 4.0.
        if (m_inc.present || !m_value.node) return EvalFloat(m_inc, 0.0);
        if (dynamic_cast<CIntegerBase*>(m_value.node)) return static_cast<double>(LinkIntInc(m_value.node));
        auto* f = dynamic_cast<CFloatBase*>(m_value.node);
        if (!f) return 0.0;
        DepthGuard g(m_map);
        return f->FloatIncImpl();
    }
    bool CacheValidImpl() const override { return m_value.node ? m_value.node->CacheValidImpl() : true; }

private:
    FloatSource m_value, m_min, m_max, m_inc;
    double m_stored = 0.0;
    std::vector<CNode*> m_copies;
};

class CSwissKnifeNode : public CFloatBase {
public:
    using CFloatBase::CFloatBase;
    void Link() override {
        CFloatBase::Link();
        LinkVariables(this, m_vars);
    }
    EAccessMode OwnAccessMode() const override { return RO; }
    double FloatImpl(bool ic) override {
        return m_formula.Get(this, m_vars, m_slotName).EvaluateFloat(
            [&](const FormulaSymbol& s) { return ReadFloatVariable(this, m_vars, s, 0.0, ic); });
    }

    // A converter's formula seen on its own: FROM and TO name a value of 0.
    void ReadConvertedValueAsZero() { m_slotName = "FROM"; }

private:
    std::vector<Variable> m_vars;
    CNodeFormula m_formula{"Formula"};
    // Same role as in CIntSwissKnifeNode: non-null makes FROM and TO readable as 0.0, and it must
    // be set before the first evaluation.
    const char* m_slotName = nullptr;
};

class CConverterNode : public CFloatBase {
public:
    using CFloatBase::CFloatBase;
    void Link() override {
        CFloatBase::Link();
        m_value = ReadFloatSource(nullptr, "pValue");
        LinkSource(m_value);
        LinkVariables(this, m_vars);
    }
    EAccessMode OwnAccessMode() const override { return m_value.node ? LinkAccess(m_value.node) : NI; }
    double From(double raw, bool ic) {
        return m_from.Get(this, m_vars, "FROM").EvaluateFloat(
            [&](const FormulaSymbol& s) { return ReadFloatVariable(this, m_vars, s, raw, ic); });
    }
    double FloatImpl(bool ic) override { return From(EvalFloat(m_value, 0.0, ic), ic); }
    void SetFloatImpl(double v) override {
        // The raw value is computed before the underlying node is touched, so a failing formula
        // leaves that node unchanged.
        double raw = m_to.Get(this, m_vars, "TO").EvaluateFloat(
            [&](const FormulaSymbol& s) { return ReadFloatVariable(this, m_vars, s, v, false); });
        if (!m_value.node) ThrowNotSupported("pValue");
        LinkSetFloat(m_value.node, raw);
    }
    void Limits(double& mn, double& mx) {
        mn = -1.7976931348623157e308;
        mx = 1.7976931348623157e308;
        if (!m_value.node || PropText("Slope") == "Varying") return;
        const double a = From(LinkFloatMin(m_value.node), false), b = From(LinkFloatMax(m_value.node), false);
        // A formula may have no result at a limit, such as a division of zero by zero. Keeping the
        // full range then matters, because a NaN limit would make the range test in SetValue
        // refuse all values.
        if (std::isnan(a) || std::isnan(b)) return;
        mn = b < a ? b : a;
        mx = b < a ? a : b;
    }
    double FloatMinImpl() override {
        double a, b;
        Limits(a, b);
        return a;
    }
    double FloatMaxImpl() override {
        double a, b;
        Limits(a, b);
        return b;
    }
    bool CacheValidImpl() const override { return m_value.node && m_value.node->CacheValidImpl(); }

private:
    FloatSource m_value;
    std::vector<Variable> m_vars;
    CNodeFormula m_from{"FormulaFrom"}, m_to{"FormulaTo"};
};

// ================================================================ Boolean
class CBooleanNode : public CNode, public IBoolean {
public:
    using CNode::CNode;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIBoolean; }
    INode* GetNode() override { return this; }
    void Link() override {
        CNode::Link();
        m_value = ReadIntSource("Value", "pValue");
        LinkSource(m_value);
        m_stored = m_value.value;
        IntSource on = ReadIntSource("OnValue", nullptr), off = ReadIntSource("OffValue", nullptr);
        // OnValue and OffValue are literals, not references, and either may be given alone; the
        // missing one keeps its default of 1 or 0.
        if (on.present) m_on = on.value;
        if (off.present) m_off = off.value;
    }
    EAccessMode OwnAccessMode() const override {
        if (!m_value.ref.empty()) return m_value.node ? LinkAccess(m_value.node) : NI;
        return RW;
    }
    int64_t Raw(bool ic) { return m_value.node ? LinkInt(m_value.node, ic) : m_stored; }
    // Strict reading for GetValue and ToString: a raw value that is neither the on nor the off
    // value throws. With the defaults, a register holding 3 gives an exception here, while IntImpl
    // reports 0 and ConditionImpl false. The on value is tested first, so it wins if both are
    // equal.
    bool Get(bool ic) {
        int64_t v = Raw(ic);
        if (v == m_on) return true;
        if (v == m_off) return false;
        GCTHROW(LogicalErrorException, "Value %lld of node '%s' is neither its OnValue nor its OffValue",
                static_cast<long long>(v), Name().c_str());
    }
    void Set(bool b) {
        int64_t v = b ? m_on : m_off;
        if (m_value.node) {
            LinkSetInt(m_value.node, v);
        } else {
            m_stored = v;
            m_map->OnWritten(this);
        }
    }
    // Other nodes that read this one as an integer see 0 or 1, not the raw on and off values, and
    // an unexpected raw value counts as 0.
    int64_t IntImpl(bool ic) override { return Raw(ic) == m_on ? 1 : 0; }
    // Any non-zero integer selects the on value, so writing 5 stores m_on and not 5.
    void SetIntImpl(int64_t v) override { Set(v != 0); }
    bool ConditionImpl() override { return Raw(false) == m_on; }
    bool CacheValidImpl() const override { return m_value.node ? m_value.node->CacheValidImpl() : true; }

    void SetValue(bool Value, bool) override {
        CallGuard g(m_map);
        CheckWritable();
        Set(Value);
    }
    bool GetValue(bool, bool IgnoreCache) const override {
        CallGuard g(m_map);
        CheckReadable();
        // The interface declares this method const, whereas Get reads through the non-const path
        // that all nodes share, hence the cast.
        return const_cast<CBooleanNode*>(this)->Get(IgnoreCache);
    }
    gcstring ToString(bool Verify, bool IgnoreCache) override { return GetValue(Verify, IgnoreCache) ? "1" : "0"; }
    void FromString(const gcstring& text, bool Verify) override {
        CallGuard g(m_map);
        std::string t = text;
        while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
        size_t b = 0;
        while (b < t.size() && std::isspace(static_cast<unsigned char>(t[b]))) ++b;
        t = t.substr(b);
        // Surrounding white space is already removed, and the match is limited to the listed
        // spellings; "tRUE" or "yes" end in the exception, which quotes the text as it was given.
        if (t == "1" || t == "true" || t == "True" || t == "TRUE") return SetValue(true, Verify);
        if (t == "0" || t == "false" || t == "False" || t == "FALSE") return SetValue(false, Verify);
        GCTHROW(InvalidArgumentException, "Node '%s': '%s' is not a boolean", Name().c_str(), text.c_str());
    }
    bool IsValueCacheValid() const override {
        CallGuard g(m_map);
        return CacheValidImpl();
    }

private:
    IntSource m_value;
    int64_t m_stored = 0, m_on = 1, m_off = 0;
};

// ================================================================ Command
class CCommandNode : public CNode, public ICommand {
public:
    using CNode::CNode;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfICommand; }
    INode* GetNode() override { return this; }
    void Link() override {
        CNode::Link();
        m_value = ReadIntSource(nullptr, "pValue");
        LinkSource(m_value);
        m_cmd = ReadIntSource("CommandValue", "pCommandValue");
        LinkSource(m_cmd);
    }
    EAccessMode OwnAccessMode() const override { return m_value.node ? LinkAccess(m_value.node) : NI; }
    int64_t IntImpl(bool ic) override { return m_value.node ? LinkInt(m_value.node, ic) : 0; }
    void Execute(bool) override {
        CallGuard g(m_map);
        CheckWritable();
        // The command value is evaluated for each execution, because pCommandValue may refer to a
        // node that changes. Without a declared value, 1 is written.
        const int64_t cmd = EvalInt(m_cmd, 1);
        // Passes m_value.node without a test of its own. It relies on CheckWritable above refusing
        // a command without a node, whose OwnAccessMode is NI.
        LinkSetInt(m_value.node, cmd);
        // Set after the write, so an execution that throws does not make IsDone start watching the
        // register.
        m_executed = true;
    }
    // A command never executed through this map is done, whatever its register holds.
    bool IsDone(bool) override {
        CallGuard g(m_map);
        if (!m_executed || !m_value.node) return true;
        // A register that can be written but not read gives no way to follow the command, so it
        // counts as done at once instead of leaving a polling caller waiting forever.
        if (!IsReadable(LinkAccess(m_value.node))) return true;
        const int64_t cmd = EvalInt(m_cmd, 1);
        // The read ignores the cache, because a cached copy of the command value would make the
        // command look busy indefinitely. With a command value of 1, a register still holding 1
        // means not done, and any other value means done.
        return LinkInt(m_value.node, true) != cmd;
    }
    gcstring ToString(bool, bool) override { return IsDone(true) ? "1" : "0"; }
    void FromString(const gcstring& text, bool Verify) override {
        CallGuard g(m_map);
        // The text must match exactly; no white space is trimmed. Texts such as "0" throw, since a
        // command cannot be unexecuted.
        if (text == "1" || text == "Execute") return Execute(Verify);
        GCTHROW(InvalidArgumentException, "Node '%s': '%s' does not execute a command", Name().c_str(), text.c_str());
    }
    bool IsValueCacheValid() const override { return false; }

private:
    IntSource m_value, m_cmd;
    bool m_executed = false;
};

// ================================================================ String
class CStringNode : public CStringBase {
public:
    using CStringBase::CStringBase;
    void Link() override {
        CStringBase::Link();
        // A pValue reference wins over a literal Value. Its text is kept in m_ref so that an
        // unresolved reference gives NI in OwnAccessMode instead of a writable local text.
        if (const XmlProp* p = Prop("pValue")) {
            m_ref = p->text;
            m_node = LinkTo(p->text);
        } else if (const XmlProp* v = Prop("Value")) {
            m_stored.assign(v->text);
        }
    }
    EAccessMode OwnAccessMode() const override {
        if (!m_ref.empty()) return m_node ? LinkAccess(m_node) : NI;
        return RW;
    }
    std::string StringImpl(bool ic) override { return m_node ? LinkString(m_node, ic) : m_stored; }
    void SetStringImpl(const std::string& v) override {
        if (m_node) return LinkSetString(m_node, v);
        m_stored = v;
        m_map->OnWritten(this);
    }
    int64_t MaxLengthImpl() override {
        if (m_node) {
            DepthGuard g(m_map);
            // The limit comes from the text node at the end of the pValue chain. A target that is
            // not a text node has no such limit, so control falls through to the fixed one below.
            if (auto* s = dynamic_cast<CStringBase*>(m_node)) return s->MaxLengthImpl();
        }
        // A text held by the node itself may grow to the reference's limit.
        return 1073741820;
    }
    bool CacheValidImpl() const override { return m_node ? m_node->CacheValidImpl() : true; }

private:
    std::string_view m_ref;
    CNode* m_node = nullptr;
    std::string m_stored;
};

// ================================================================ Enumeration
class CEnumEntryNode : public CNode, public IEnumEntry {
public:
    CEnumEntryNode(CNodeMapImpl* map, const NodeDecl& decl, std::string_view symbolic)
        : CNode(map, decl), m_symbolic(symbolic) {
        // Known before any node links: formulas refer to entries by name as constants.
        m_value = ReadIntSource("Value", nullptr).value;
    }
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIEnumEntry; }
    INode* GetNode() override { return this; }
    void Link() override {
        CNode::Link();
        bool ok = false;
        const std::string_view num = PropText("NumericValue");
        m_numeric = num.empty() ? static_cast<double>(m_value) : ParseFloat(num, ok);
        // A NumericValue that does not parse is treated like a missing one: the entry's integer
        // value serves as its numeric value, and no error is raised.
        if (!num.empty() && !ok) m_numeric = static_cast<double>(m_value);
        const std::string_view sym = PropText("Symbolic");
        // An explicit Symbolic property replaces the name passed to the constructor. ByName
        // compares with this text, so lookups made before the entry is linked would still see the
        // constructor's name.
        if (!sym.empty()) m_symbolic = sym;
        m_selfClearing = PropText("IsSelfClearing", "No") == "Yes";
    }
    EAccessMode OwnAccessMode() const override { return RO; }
    int64_t IntImpl(bool) override { return m_value; }
    int64_t GetValue() override {
        CallGuard g(m_map);
        return m_value;
    }
    gcstring GetSymbolic() const override {
        CallGuard g(m_map);
        return gcstring(m_symbolic);
    }
    double GetNumericValue() override {
        CallGuard g(m_map);
        return m_numeric;
    }
    bool IsSelfClearing() override {
        CallGuard g(m_map);
        return m_selfClearing;
    }
    gcstring ToString(bool, bool) override { return GetSymbolic(); }
    void FromString(const gcstring&, bool) override {
        GCTHROW(AccessException, "Enumeration entry '%s' is read-only", Name().c_str());
    }
    bool IsValueCacheValid() const override { return true; }
    std::string_view Symbolic() const { return m_symbolic; }
    int64_t Value() const { return m_value; }

private:
    std::string_view m_symbolic;  // in the map's arena
    int64_t m_value = 0;
    double m_numeric = 0.0;
    bool m_selfClearing = false;
};

class CEnumerationNode : public CNode, public IEnumeration {
public:
    using CNode::CNode;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIEnumeration; }
    INode* GetNode() override { return this; }
    // Ties an entry to its enumeration. The enumeration is registered as a reader of the entry
    // because its own access mode is computed from the entries. The pointer stored here does not
    // own the entry; CreateValueKind puts the owner into its output list.
    void AddEntry(CEnumEntryNode* e) {
        m_entries.push_back(e);
        m_children.push_back(e);
        e->m_readers.push_back(this);
    }
    void Link() override {
        CNode::Link();
        m_value = ReadIntSource("Value", "pValue");
        LinkSource(m_value);
        m_stored = m_value.value;
        for (const XmlProp* p : Props("pValueCopy"))
            if (CNode* n = LinkTo(p->text)) m_copies.push_back(n);
    }
    EAccessMode OwnAccessMode() const override {
        EAccessMode m = RW;
        if (!m_value.ref.empty()) m = m_value.node ? LinkAccess(m_value.node) : NI;
        // An enumeration without entries has nothing to restrict it and keeps the mode of its
        // value source.
        if (m == NI || m_entries.empty()) return m;
        // Without an implemented entry the enumeration is not implemented; without an available
        // one it is not available.
        bool implemented = false, available = false;
        for (CEnumEntryNode* e : m_entries) {
            const EAccessMode em = LinkAccess(e);
            implemented = implemented || em != NI;
            available = available || IsAvailable(em);
            // One available entry settles the result, so the remaining ones need not be asked.
            // With a writable source, entries of NI and NA give NA, and entries that are all NI
            // give NI.
            if (available) break;
        }
        if (!implemented) return NI;
        return available ? m : NA;
    }
    int64_t IntImpl(bool ic) override { return m_value.node ? LinkInt(m_value.node, ic) : m_stored; }
    // Stores any integer without comparing it with the entries. That check belongs to SetIntValue
    // and FromString; writes that arrive from other nodes through this method do not have it.
    void SetIntImpl(int64_t v) override {
        if (m_value.node) {
            LinkSetInt(m_value.node, v);
        } else {
            m_stored = v;
            m_map->OnWritten(this);
        }
        for (CNode* c : m_copies) LinkSetInt(c, v);
    }
    bool CacheValidImpl() const override { return m_value.node ? m_value.node->CacheValidImpl() : true; }
    bool EntryAvailable(CEnumEntryNode* e) const { return IsAvailable(LinkAccess(e)); }
    // Finds an entry whether or not it is available, and callers that care test EntryAvailable
    // themselves. If two entries have the same symbolic name, the first one added is returned.
    CEnumEntryNode* ByName(std::string_view s) const {
        for (CEnumEntryNode* e : m_entries)
            if (e->Symbolic() == s) return e;
        return nullptr;
    }
    // Several entries may share a value, so an available one is preferred: with A and B both at 1
    // and A unavailable, the result is B. If none is available, the first match is returned so
    // that a current value can still be named. Null means that no entry has this value.
    CEnumEntryNode* ByValue(int64_t v) const {
        CEnumEntryNode* any = nullptr;
        for (CEnumEntryNode* e : m_entries) {
            if (e->Value() != v) continue;
            if (EntryAvailable(e)) return e;
            if (!any) any = e;
        }
        return any;
    }

    void GetSymbolics(StringList_t& out) override {
        CallGuard g(m_map);
        out.clear();
        for (CEnumEntryNode* e : m_entries)
            if (EntryAvailable(e)) out.emplace_back(e->Symbolic());
    }
    void GetEntries(NodeList_t& out) override {
        CallGuard g(m_map);
        // Hands out all entries, including unavailable ones, whereas GetSymbolics lists just the
        // available names.
        out.assign(m_entries.begin(), m_entries.end());
    }
    void SetIntValue(int64_t v, bool Verify) override {
        CallGuard g(m_map);
        CheckWritable();
        if (Verify) {
            CEnumEntryNode* e = ByValue(v);
            // A non-null result is not enough, since ByValue falls back to an unavailable entry
            // when there is no better match.
            if (!e || !EntryAvailable(e))
                GCTHROW(OutOfRangeException, "Value %lld is no available entry of enumeration '%s'",
                        static_cast<long long>(v), Name().c_str());
        }
        SetIntImpl(v);
    }
    int64_t GetIntValue(bool, bool IgnoreCache) override {
        CallGuard g(m_map);
        CheckReadable();
        // Returns the integer as it is, even if no entry has it. For such a value GetCurrentEntry
        // returns null and ToString throws.
        return IntImpl(IgnoreCache);
    }
    IEnumEntry* GetEntryByName(const gcstring& s) override {
        CallGuard g(m_map);
        return ByName(s);
    }
    IEnumEntry* GetEntry(int64_t v) override {
        CallGuard g(m_map);
        return ByValue(v);
    }
    IEnumEntry* GetCurrentEntry(bool, bool IgnoreCache) override {
        CallGuard g(m_map);
        CheckReadable();
        return ByValue(IntImpl(IgnoreCache));
    }
    gcstring ToString(bool, bool IgnoreCache) override {
        CallGuard g(m_map);
        CheckReadable();
        const int64_t v = IntImpl(IgnoreCache);
        CEnumEntryNode* e = ByValue(v);
        if (!e)
            GCTHROW(InvalidArgumentException, "Value %lld of enumeration '%s' matches no entry",
                    static_cast<long long>(v), Name().c_str());
        return gcstring(e->Symbolic());
    }
    void FromString(const gcstring& text, bool Verify) override {
        CallGuard g(m_map);
        CheckWritable();
        CEnumEntryNode* e = ByName(text);
        if (!e) GCTHROW(InvalidArgumentException, "'%s' is no entry of enumeration '%s'", text.c_str(), Name().c_str());
        // An unknown name is refused regardless of Verify, because there would be no value to
        // write. An existing but unavailable entry is refused only while Verify is set.
        if (Verify && !EntryAvailable(e))
            GCTHROW(OutOfRangeException, "Entry '%s' of enumeration '%s' is not available", text.c_str(),
                    Name().c_str());
        SetIntImpl(e->Value());
    }
    bool IsValueCacheValid() const override {
        CallGuard g(m_map);
        return CacheValidImpl();
    }

private:
    IntSource m_value;
    int64_t m_stored = 0;
    std::vector<CEnumEntryNode*> m_entries;
    std::vector<CNode*> m_copies;
};

namespace {
int64_t VariableInt(CNode* node, bool ignoreCache) {
    const int64_t v = LinkInt(node, ignoreCache);
    if (auto* en = dynamic_cast<CEnumerationNode*>(node)) {
        // ByValue also returns unavailable entries, so a formula goes on working when the current
        // entry is unavailable and fails only for a value that no entry has.
        if (!en->ByValue(v))
            GCTHROW(LogicalErrorException, "Enumeration '%s' used in a formula holds %lld, which is no entry",
                    en->Name().c_str(), static_cast<long long>(v));
    }
    return v;
}
double VariableFloat(CNode* node, bool ignoreCache) {
    // Enumerations take the integer route so that the entry check in VariableInt also applies to
    // float formulas.
    if (dynamic_cast<CEnumerationNode*>(node)) return static_cast<double>(VariableInt(node, ignoreCache));
    return LinkFloat(node, ignoreCache);
}

bool EnumEntryConstant(CNode* node, const std::string& symbolic, int64_t& out) {
    auto* en = dynamic_cast<CEnumerationNode*>(node);
    if (!en) return false;
    // Availability is not considered: a formula may compare with an entry that cannot be selected
    // at present.
    CEnumEntryNode* e = en->ByName(symbolic);
    if (!e) return false;
    out = e->Value();
    return true;
}
}  // namespace

// ================================================================ Category / placeholder
class CCategoryNode : public CNode, public ICategory {
public:
    using CNode::CNode;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfICategory; }
    INode* GetNode() override { return this; }
    void Link() override {
        CNode::Link();
        // Features that name no existing node are dropped, so they influence neither the list nor
        // the category's visibility and access.
        for (const XmlProp* p : Props("pFeature"))
            if (CNode* n = LinkTo(p->text)) m_features.push_back(n);
    }
    // A category is as visible as its most visible feature.
    EVisibility VisibilityImpl() const override {
        if (m_features.empty()) return CNode::VisibilityImpl();
        EVisibility v = Invisible;
        for (CNode* f : m_features) {
            DepthGuard g(m_map);
            const EVisibility fv = f->VisibilityImpl();
            // A smaller enumerator means more visible, so this keeps the minimum, starting from
            // Invisible. Features of Expert and Guru make the category Expert.
            if (fv < v) v = fv;
        }
        return v;
    }
    // A category none of whose features is implemented is not implemented itself.
    EAccessMode OwnAccessMode() const override {
        // Stops at the first implemented feature, and a category is never more than RO. One
        // without any linked feature also ends at NI.
        for (CNode* f : m_features)
            if (LinkAccess(f) != NI) return RO;
        return NI;
    }
    void GetFeatures(FeatureList_t& out) const override {
        CallGuard g(m_map);
        out.clear();
        // Features that do not offer IValue are left out of this list, although they still count
        // for the category's visibility and access.
        for (CNode* n : m_features)
            if (IValue* v = dynamic_cast<IValue*>(n)) out.push_back(v);
    }
    gcstring ToString(bool, bool) override { return ""; }
    void FromString(const gcstring&, bool) override {
        GCTHROW(AccessException, "Category '%s' has no value", Name().c_str());
    }
    bool IsValueCacheValid() const override { return true; }
    const std::vector<CNode*>& Features() const { return m_features; }

private:
    std::vector<CNode*> m_features;
};

// Kinds the engine does not model (ConfRom, TextDesc, SmartFeature, ...): present, not implemented.
class CPlaceholderNode : public CNode {
public:
    using CNode::CNode;
    EAccessMode OwnAccessMode() const override { return NI; }
};

namespace {
// A converter's two formulas also stand as read-only formula nodes "<Name>_ConvertFrom" and
// "<Name>_ConvertTo" over the converter's variables.
std::vector<NodeDecl> ConverterHelpers(CArena& arena, const NodeDecl& conv, const char* kind) {
    std::vector<NodeDecl> out;
    std::vector<XmlProp> props;
    // Builds one declaration per direction. It takes over the variables, constants and named
    // expressions the formula needs; other properties of the converter, such as its unit, are not
    // carried over.
    for (const char* which : {"From", "To"}) {
        NodeDecl h;
        h.kind = kind;
        h.name = arena.Join(conv.name, "_Convert", which);
        props.clear();
        const std::string formula = std::string("Formula") + which;
        for (const XmlProp& p : conv.props) {
            if (p.name == "pVariable" || p.name == "Constant" || p.name == "Expression") props.push_back(p);
            if (p.name == formula) {
                // The formula property is copied and renamed to "Formula", the element that the
                // formula nodes compile. Working on a copy leaves the converter's own declaration
                // as it was.
                XmlProp f = p;
                f.name = "Formula";
                props.push_back(f);
            }
        }
        // The list is copied into the arena because props is cleared and refilled for the second
        // helper and disappears when the function returns.
        h.SetProps(arena.Copy(props.data(), props.size()));
        out.push_back(h);
    }
    return out;
}
}  // namespace

// A named constant of a formula is also a node "_<Formula>_<Constant>" of the formula's type.
void AddConstantNodes(CNodeMapImpl* map, const NodeDecl& formula, bool integer, std::vector<NodePtr>& out) {
    for (const XmlProp& p : formula.props) {
        const char* n = p.name == "Constant" ? p.Attr("Name") : nullptr;
        if (!n) continue;
        NodeDecl c;
        c.kind = integer ? "Integer" : "Float";
        // For a formula named "Gain" with a constant "K" this gives "_Gain_K". The joined name
        // lives in the arena, so it lasts beyond the local declaration c.
        c.name = map->Arena().Join("_", formula.name, "_", n);
        XmlProp v;
        v.name = "Value";
        v.text = p.text;
        c.SetProps(map->Arena().Copy(&v, 1));
        if (integer)
            out.emplace_back(NewNode<CIntegerNode>(map, c));
        else
            out.emplace_back(NewNode<CFloatNode>(map, c));
    }
}

// Creates the nodes for one declaration and appends them to out: first the node itself, then the
// helpers of a converter or the entries of an enumeration, then the constants of a formula.
// Nothing is linked here. The entries argument is used for enumerations alone.
void CreateValueKind(CNodeMapImpl* map, const NodeDecl& decl, const std::vector<NodeDecl>& entries,
                     std::vector<NodePtr>& out) {
    const std::string_view kind = decl.kind;
    if (kind == "Integer") {
        out.emplace_back(NewNode<CIntegerNode>(map, decl));
    } else if (kind == "IntSwissKnife") {
        out.emplace_back(NewNode<CIntSwissKnifeNode>(map, decl));
    } else if (kind == "IntConverter") {
        out.emplace_back(NewNode<CIntConverterNode>(map, decl));
        for (const NodeDecl& h : ConverterHelpers(map->Arena(), decl, "IntSwissKnife")) {
            auto* k = NewNode<CIntSwissKnifeNode>(map, h);
            // Called straight after creation, since the switch has no effect once the formula has
            // been compiled.
            k->ReadConvertedValueAsZero();
            out.emplace_back(k);
        }
    } else if (kind == "Float") {
        out.emplace_back(NewNode<CFloatNode>(map, decl));
    } else if (kind == "SwissKnife") {
        out.emplace_back(NewNode<CSwissKnifeNode>(map, decl));
    } else if (kind == "Converter") {
        out.emplace_back(NewNode<CConverterNode>(map, decl));
        for (const NodeDecl& h : ConverterHelpers(map->Arena(), decl, "SwissKnife")) {
            auto* k = NewNode<CSwissKnifeNode>(map, h);
            k->ReadConvertedValueAsZero();
            out.emplace_back(k);
        }
    } else if (kind == "Boolean") {
        out.emplace_back(NewNode<CBooleanNode>(map, decl));
    } else if (kind == "Command") {
        out.emplace_back(NewNode<CCommandNode>(map, decl));
    } else if (kind == "String") {
        out.emplace_back(NewNode<CStringNode>(map, decl));
    } else if (kind == "Category") {
        out.emplace_back(NewNode<CCategoryNode>(map, decl));
    } else if (kind == "Enumeration") {
        auto* en = NewNode<CEnumerationNode>(map, decl);
        out.emplace_back(en);
        out.reserve(out.size() + entries.size());
        std::vector<std::string_view> seen;
        seen.reserve(entries.size());
        for (const NodeDecl& c : entries) {
            const CStringView symbolic = c.name;
            // A repeated entry name: the first one wins, as for any node name.
            if (std::find(seen.begin(), seen.end(), symbolic) != seen.end()) continue;
            seen.push_back(symbolic);
            NodeDecl d = c;
            // The node name is qualified by the enumeration, because different enumerations often
            // share entry names. Entry "Fast" of "Mode" becomes the node "EnumEntry_Mode_Fast",
            // while its symbolic name stays "Fast".
            d.name = map->Arena().Join("EnumEntry_", decl.name, "_", symbolic);
            auto* e = NewNode<CEnumEntryNode>(map, d, symbolic);
            out.emplace_back(e);
            en->AddEntry(e);
        }
    } else {
        // An unknown kind still gets a node, so references to it can be resolved and find
        // something not implemented rather than nothing.
        out.emplace_back(NewNode<CPlaceholderNode>(map, decl));
    }
    // The "Int" prefix decides the type of the constant nodes: IntSwissKnife and IntConverter give
    // Integer nodes, the other two Float nodes. For a converter this runs on its own declaration
    // alone, so the two helper nodes do not get a second set.
    if (kind == "IntSwissKnife" || kind == "SwissKnife" || kind == "IntConverter" || kind == "Converter")
        AddConstantNodes(map, decl, kind.compare(0, 3, "Int") == 0, out);
}

}  // namespace impl
}  // namespace GenApi
