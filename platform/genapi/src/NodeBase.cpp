// Node base: properties, links, access-mode rules, guards, text conversion.
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>

#include "Internal.h"
#include "Links.h"

namespace GenApi {
namespace impl {

namespace {
// Implements what the node kinds share. Link turns the names in a declaration into node pointers
// and fills the reverse lists, so it has to run before access modes or values are asked for. After
// that, public getters such as GetAccessMode open a CallGuard and work on the linked graph, where
// DepthGuard bounds each further step. Both guards count in fields of the map, which are shared by
// its nodes and protected by its lock. The map's call stamp also tells whether a remembered access
// mode still belongs to the current call.
constexpr uint64_t kMaxStepsPerCall = 100000;

// White space of the classic locale, whatever the process locale.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The node a reference names.
CNode* FindTrimmed(const CNodeMapImpl* map, std::string_view ref) { return map->Find(Trim(ref)); }
}  // namespace

// The result is a view into s and lives no longer than that text. For "  0x10 " b stops at 2 and e
// at 6; text of white space alone gives an empty view.
std::string_view Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && IsSpace(s[b])) ++b;
    while (e > b && IsSpace(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// Guards nest, as when GetName calls GetNameSpace, so the lock must let the same thread take it
// again. The const_cast lets const getters lock and count.
CallGuard::CallGuard(const CNodeMapImpl* map) : m_map(const_cast<CNodeMapImpl*>(map)) {
    m_map->GetLock().Lock();
    if (m_map->m_depth >= NodeMapLimits::kMaxLinkDepth) {
        // A destructor does not run for an object whose constructor throws, so the lock has to be
        // released by hand here.
        m_map->GetLock().Unlock();
        throw GenICam::RuntimeException("Node references nested too deeply or cyclic", __FILE__, __LINE__);
    }
    // Only the outermost call starts a new step budget and a new stamp. The stamp makes the access
    // modes remembered in earlier calls stale; a nested call finds a depth above 0 and shares
    // both.
    if (m_map->m_depth == 0) {
        m_map->m_steps = 0;
        ++m_map->m_callStamp;
    }
    ++m_map->m_depth;
}

// The depth is lowered while the lock is still held, because other threads use the same counter.
CallGuard::~CallGuard() {
    --m_map->m_depth;
    m_map->GetLock().Unlock();
}

// Takes no lock and relies on the CallGuard of the running call. Both throws come before the depth
// is raised, so the count stays balanced although no destructor follows.
DepthGuard::DepthGuard(const CNodeMapImpl* map) : m_map(const_cast<CNodeMapImpl*>(map)) {
    if (m_map->m_depth >= NodeMapLimits::kMaxLinkDepth)
        throw GenICam::RuntimeException("Node references nested too deeply or cyclic", __FILE__, __LINE__);
    // Steps are not given back when a guard ends, which bounds wide graphs as well as deep ones:
    // 17 levels that each read the next one twice would need 131072 evaluations at the bottom
    // alone.
    if (++m_map->m_steps > kMaxStepsPerCall)
        throw GenICam::RuntimeException("Node evaluation exceeds its work limit", __FILE__, __LINE__);
    ++m_map->m_depth;
}

DepthGuard::~DepthGuard() { --m_map->m_depth; }

// Tries hexadecimal, then decimal, then a float text. A return of 0 means nothing until ok is
// checked, since unusable text gives 0 as well.
int64_t ParseInt(std::string_view text, bool& ok) {
    const std::string_view t = Trim(text);
    ok = false;
    if (t.empty()) return 0;
    const char* b = t.data();
    const char* e = b + t.size();
    bool neg = false;
    if (*b == '+' || *b == '-') {
        neg = *b == '-';
        ++b;
    }
    // At least one character must follow the prefix; a bare "0x" falls through and fails in the
    // later attempts. Sixteen digits fill the bit pattern, so 0xFFFFFFFFFFFFFFFF gives -1, and a
    // value over 64 bits is refused.
    if (e - b > 2 && b[0] == '0' && (b[1] == 'x' || b[1] == 'X')) {
        uint64_t v = 0;
        auto r = std::from_chars(b + 2, e, v, 16);
        if (r.ec != std::errc() || r.ptr != e) return 0;
        ok = true;
        // The negation is done unsigned, where wrapping is defined: for -0x10 the difference 0 -
        // 16 wraps and the cast gives -16.
        return neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
    }
    uint64_t v = 0;
    auto r = std::from_chars(b, e, v, 10);
    if (r.ec == std::errc() && r.ptr == e) {
        // Holds from 9223372036854775808 upwards; 18446744073709551615 comes out as -1.
        if (!neg && v > static_cast<uint64_t>(INT64_MAX)) {
            // Unsigned 64-bit texts (e.g. masks) keep their bit pattern.
            ok = true;
            return static_cast<int64_t>(v);
        }
        // The magnitude may be one more than INT64_MAX because INT64_MIN exists:
        // -9223372036854775808 passes, -9223372036854775809 fails.
        if (neg && v > static_cast<uint64_t>(INT64_MAX) + 1) return 0;
        ok = true;
        return neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
    }
    // A float text where an integer is expected: take its integral part.
    bool fok = false;
    // Takes t with its sign, since b has moved past it. "1e3" gives 1000, and decimal digits too
    // many for 64 bits also arrive here; infinities and NaN are turned away by isfinite.
    double d = ParseFloat(t, fok);
    if (fok && std::isfinite(d)) {
        ok = true;
        return SaturatingDoubleToInt(d);
    }
    return 0;
}

double ParseFloat(std::string_view text, bool& ok) {
    const std::string_view t = Trim(text);
    ok = false;
    if (t.empty()) return 0.0;
    const char* b = t.data();
    const char* e = b + t.size();
    // std::from_chars does not accept a leading plus, but it does read a minus.
    if (*b == '+') ++b;
    // Hexadecimal integers are accepted where a float is expected.
    const char* h = b;
    // The sign is stripped on h only; b keeps it for the decimal attempt further down.
    bool neg = false;
    if (*h == '-') {
        neg = true;
        ++h;
    }
    if (e - h > 2 && h[0] == '0' && (h[1] == 'x' || h[1] == 'X')) {
        uint64_t v = 0;
        auto r = std::from_chars(h + 2, e, v, 16);
        if (r.ec != std::errc() || r.ptr != e) return 0.0;
        ok = true;
        return neg ? -static_cast<double>(v) : static_cast<double>(v);
    }
    double d = 0.0;
    auto r = std::from_chars(b, e, d, std::chars_format::general);
    // Characters were left over. Apart from the spelled-out words below the text is refused, so
    // "1.5x" gives 0.0 with ok false and not 1.5.
    if (r.ptr != e) {
        std::string low;
        // std::tolower is undefined for negative arguments, hence the cast to unsigned char first.
        for (const char* p = b; p != e; ++p) low += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
        if (low == "inf" || low == "infinity") { ok = true; return HUGE_VAL; }
        if (low == "-inf" || low == "-infinity") { ok = true; return -HUGE_VAL; }
        if (low == "nan") { ok = true; return NAN; }
        return 0.0;
    }
    if (r.ec == std::errc::result_out_of_range) {
        ok = true;
        return (*b == '-') ? -HUGE_VAL : HUGE_VAL;
    }
    if (r.ec != std::errc()) return 0.0;
    ok = true;
    return d;
}

// The longest result, -9223372036854775808, has 20 characters, so the buffer cannot run out and
// r.ec needs no check.
std::string IntToString(int64_t v) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Gives the shortest text that reads back as the same double, whatever the locale: 0.1 becomes
// "0.1". The longest such text has 24 characters and fits the buffer.
std::string FloatToString(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Keeps only the rights both sides grant, with NI outranking NA. RW leaves the other side as it
// is, while RO with WO has nothing in common and gives NA.
EAccessMode CombineAccess(EAccessMode a, EAccessMode b) {
    if (a == NI || b == NI) return NI;
    if (a == NA || b == NA) return NA;
    const bool r = IsReadable(a) && IsReadable(b);
    const bool w = IsWritable(a) && IsWritable(b);
    if (r && w) return RW;
    if (r) return RO;
    if (w) return WO;
    return NA;
}

// Matches the exact upper-case names after trimming; other text gives def.
EAccessMode ParseAccessMode(std::string_view t, EAccessMode def) {
    const std::string_view s = Trim(t);
    if (s == "RW") return RW;
    if (s == "RO") return RO;
    if (s == "WO") return WO;
    if (s == "NA") return NA;
    if (s == "NI") return NI;
    return def;
}

// The other lists copy their allocator from m_children, so m_children has to be declared before
// them in the class; members are initialised in declaration order.
CNode::CNode(CNodeMapImpl* map, const NodeDecl& decl)
    : m_children(Links::allocator_type(map->Arena())),
      m_readers(m_children.get_allocator()),
      m_invalidates(m_children.get_allocator()),
      m_selected(m_children.get_allocator()),
      m_selecting(m_children.get_allocator()),
      m_accessDeps(m_children.get_allocator()),
      m_map(map),
      m_decl(decl) {}


// def stands in only for a missing element; one that is present but empty gives an empty text. def
// must not be null and must outlive the returned view.
std::string_view CNode::PropText(std::string_view name, const char* def) const {
    const XmlProp* p = Prop(name);
    return p ? Trim(p->text) : std::string_view(def);
}

// The node's own element wins, even when empty; otherwise the search moves along pValue. If A has
// no Unit and its pValue names B with Unit "us", A gets "us". A node naming itself ends with def,
// while a longer cycle ends in DepthGuard's exception.
std::string_view CNode::InheritedProp(std::string_view name, const char* def) const {
    if (const XmlProp* p = Prop(name)) return Trim(p->text);
    const XmlProp* v = Prop("pValue");
    const CNode* target = v ? m_map->Find(Trim(v->text)) : nullptr;
    if (!target || target == this) return def;
    DepthGuard g(m_map);
    return target->InheritedProp(name, def);
}

namespace {
// A constant element or a reference element, the reference winning when both are given.
template <class Source, class Parse>
Source ReadSource(const CNode& n, const char* constName, const char* refName, Parse parse, const char* what) {
    Source s;
    if (refName) {
        if (const XmlProp* p = n.Prop(refName)) {
            s.present = true;
            // Only the name is stored. The early return leaves the constant unparsed, so bad
            // constant text beside a reference does not throw.
            s.ref = Trim(p->text);
            return s;
        }
    }
    if (constName) {
        if (const XmlProp* p = n.Prop(constName)) {
            bool ok = false;
            s.value = parse(p->text, ok);
            // A constant that cannot be parsed is an error; it is not replaced by the default,
            // which stands for an absent element only.
            if (!ok) GCTHROW(PropertyException, "Node '%s': <%s> is not %s", n.Name().c_str(), constName, what);
            s.present = true;
        }
    }
    return s;
}
}  // namespace

IntSource CNode::ReadIntSource(const char* constName, const char* refName) const {
    return ReadSource<IntSource>(*this, constName, refName, ParseInt, "an integer");
}

FloatSource CNode::ReadFloatSource(const char* constName, const char* refName) const {
    return ReadSource<FloatSource>(*this, constName, refName, ParseFloat, "a number");
}

// Records the link in both directions: the target among this node's children, this node among the
// target's readers. A missing name changes nothing and returns null, which leaves the reaction to
// the caller. Linking the same name twice enters it twice in both lists.
CNode* CNode::LinkTo(std::string_view ref) {
    CNode* n = FindTrimmed(m_map, ref);
    if (!n) return nullptr;
    m_children.push_back(n);
    n->m_readers.push_back(this);
    return n;
}

void CNode::MissingNode(std::string_view ref) const {
    // The view need not end in a null character, which %s requires, so it is copied into a string
    // first.
    GCTHROW(PropertyException, "Node '%s' refers to the missing node '%s'", Name().c_str(), std::string(ref).c_str());
}

// A reference to a missing node is reported here, on evaluation, and not while reading the source,
// so the node's other parts can still be used. def applies only when neither element was given.
int64_t CNode::EvalInt(const IntSource& s, int64_t def, bool ignoreCache) {
    if (!s.present) return def;
    if (!s.ref.empty()) {
        if (!s.node) MissingNode(s.ref);
        return LinkInt(s.node, ignoreCache);
    }
    return s.value;
}

double CNode::EvalFloat(const FloatSource& s, double def, bool ignoreCache) {
    if (!s.present) return def;
    if (!s.ref.empty()) {
        if (!s.node) MissingNode(s.ref);
        return LinkFloat(s.node, ignoreCache);
    }
    return s.value;
}

// Finds nodes by name, so the nodes referred to must already be in the map. Run it once per node:
// a second run would append to the lists again.
void CNode::Link() {
    auto one = [this](const char* name) -> CNode* {
        const XmlProp* p = Prop(name);
        return p ? LinkTo(p->text) : nullptr;
    };
    m_pIsImplemented = one("pIsImplemented");
    m_pIsAvailable = one("pIsAvailable");
    m_pIsLocked = one("pIsLocked");
    // Aliases are looked up without LinkTo, so they do not count as children or readers and play
    // no part in dependency walks.
    if (const XmlProp* p = Prop("pAlias")) m_pAlias = m_map->Find(Trim(p->text));
    if (const XmlProp* p = Prop("pCastAlias")) m_pCastAlias = m_map->Find(Trim(p->text));
    // Text that names no mode becomes RW, which restricts nothing when combined.
    if (const XmlProp* p = Prop("ImposedAccessMode")) m_imposed = ParseAccessMode(p->text, RW);
    // The entry goes into the list of the named node, because that node has to know whom to
    // invalidate. Missing names are skipped.
    for (const XmlProp* p : Props("pInvalidator")) {
        if (CNode* n = FindTrimmed(m_map, p->text)) n->m_invalidates.push_back(this);
    }
    // Kept on both sides, for GetSelectedFeatures and GetSelectingFeatures, and apart from the
    // child and reader lists.
    for (const XmlProp* p : Props("pSelected")) {
        if (CNode* n = m_map->Find(Trim(p->text))) {
            m_selected.push_back(n);
            n->m_selecting.push_back(this);
        }
    }
    const std::string_view vis = PropText("Visibility", "Beginner");
    // Unknown text counts as Beginner.
    m_visibility = vis == "Expert" ? Expert : vis == "Guru" ? Guru : vis == "Invisible" ? Invisible : Beginner;
    // Float registers and the float and converter formula nodes write around the cache unless told.
    const bool around = Kind() == "FloatReg" || Kind() == "Float" || Kind() == "Converter" ||
                        Kind() == "IntConverter" || Kind() == "SwissKnife";
    const std::string_view cache = PropText("Cachable", around ? "WriteAround" : "WriteThrough");
    m_caching = cache == "NoCache" ? NoCache : cache == "WriteAround" ? WriteAround : WriteThrough;
    if (const XmlProp* p = Prop("PollingTime")) {
        bool ok = false;
        int64_t v = ParseInt(p->text, ok);
        // An unreadable time leaves the member at its earlier value and raises no error.
        if (ok) m_pollingTime = v;
    }
    m_streamable = PropText("Streamable", "No") == "Yes";
}

// Call it inside a CallGuard, which is what moves the stamp on. The memo is written only after the
// mode is complete, so a cycle is not answered from a half-finished result but runs into
// DepthGuard.
EAccessMode CNode::AccessModeImpl() const {
    // Within one outermost call the access mode of a node does not change; nodes shared by many
    // others are evaluated once.
    if (m_accessStamp == m_map->m_callStamp) return m_accessMemo;
    DepthGuard g(m_map);
    const EAccessMode m = ComputeAccessMode();
    m_accessStamp = m_map->m_callStamp;
    m_accessMemo = m;
    return m;
}

EAccessMode CNode::ComputeAccessMode() const {
    // Not implemented wins over not available, from whichever source: the conditions, the nodes
    // this one depends on, its own register or value.
    // A condition that cannot be read restricts: not implemented when it is not, else not available.
    auto restrict = [this](CNode* c) -> EAccessMode {
        // For a node that is its own condition, asking for its access would lead straight back
        // here, as no memo is stored yet.
        if (c == this) return RW;
        const EAccessMode cm = LinkAccess(c);
        return IsReadable(cm) ? RW : cm == NI ? NI : NA;
    };
    bool na = false;
    if (m_pIsImplemented) {
        const EAccessMode r = restrict(m_pIsImplemented);
        if (r == NI) return NI;
        // Only noted, not returned, because a later source may still answer NI, which must win.
        if (r == NA) na = true;
        else if (!LinkCondition(m_pIsImplemented)) return NI;
    }
    for (CNode* d : m_accessDeps) {
        const EAccessMode dm = LinkAccess(d);
        if (dm == NI) return NI;
        if (dm == NA) na = true;
    }
    EAccessMode m = OwnAccessMode();
    if (m == NI) return NI;
    // Once na is set the condition's value is not read: its access can still turn the result into
    // NI, but its value could only give NA again.
    if (m_pIsAvailable) {
        const EAccessMode r = restrict(m_pIsAvailable);
        if (r == NI) return NI;
        if (r == NA) na = true;
        else if (!na && !LinkCondition(m_pIsAvailable)) na = true;
    }
    if (na || m == NA) return NA;
    // Imposed modes can take rights away but not add them: an own mode of RW with RO imposed gives
    // RO, and a user's WO on top of that gives NA.
    m = CombineAccess(m, m_imposed);
    m = CombineAccess(m, m_imposedByUser);
    // The lock takes away writing alone, so RW becomes RO and WO becomes NA. It is read only when
    // a right to write is left.
    if ((m == RW || m == WO) && m_pIsLocked && LinkCondition(m_pIsLocked)) m = (m == RW) ? RO : NA;
    return m;
}

EAccessMode CNode::GetAccessMode() const {
    CallGuard g(m_map);
    return AccessModeImpl();
}

// Takes no lock, so the caller must hold a CallGuard; the mode comes from the memo if this call
// has already computed it.
void CNode::CheckReadable() const {
    EAccessMode m = AccessModeImpl();
    if (!IsReadable(m))
        GCTHROW(AccessException, "Node '%s' is not readable (access mode %s)", Name().c_str(), AccessModeToString(m));
}

void CNode::CheckWritable() const {
    EAccessMode m = AccessModeImpl();
    if (!IsWritable(m))
        GCTHROW(AccessException, "Node '%s' is not writable (access mode %s)", Name().c_str(), AccessModeToString(m));
}

void CNode::ThrowNotSupported(const char* what) const {
    GCTHROW(LogicalErrorException, "Node '%s' (%s) has no %s", Name().c_str(), Kind().c_str(), what);
}

int64_t CNode::IntImpl(bool) { ThrowNotSupported("integer value"); }
void CNode::SetIntImpl(int64_t) { ThrowNotSupported("integer value"); }
// A kind that overrides only IntImpl can thus be read as a float too; one that overrides neither
// ends in the exception above.
double CNode::FloatImpl(bool ignoreCache) { return static_cast<double>(IntImpl(ignoreCache)); }
// A float written to an integer takes the nearest integer: FROM/0.1 with FROM = 0.3 gives 2.9999999999999996.
void CNode::SetFloatImpl(double v) { SetIntImpl(SaturatingDoubleToInt(std::round(v))); }
std::string CNode::StringImpl(bool) { ThrowNotSupported("text value"); }
void CNode::SetStringImpl(const std::string&) { ThrowNotSupported("text value"); }
// Any value other than 0 is true, negative ones included, and the cache may answer.
bool CNode::ConditionImpl() { return IntImpl(false) != 0; }

gcstring CNode::GetName(bool FullQualified) const {
    CallGuard g(m_map);
    if (!FullQualified) return gcstring(m_decl.name);
    return gcstring(GetNameSpace() == Standard ? "Std::" : "Cust::").append(m_decl.name);
}

ENameSpace CNode::GetNameSpace() const {
    CallGuard g(m_map);
    // The first NameSpace attribute decides; a value other than "Standard" counts as Custom, as
    // does a missing attribute.
    for (const auto& a : m_decl.attrs)
        if (a.name == "NameSpace") return a.value == "Standard" ? Standard : Custom;
    return Custom;
}

// The stricter level wins, so imposing can hide a node further but not reveal it: Beginner imposed
// on an Expert node leaves Expert.
EVisibility CNode::VisibilityImpl() const {
    return m_imposedVisibility > m_visibility ? m_imposedVisibility : m_visibility;
}

EVisibility CNode::GetVisibility() const {
    CallGuard g(m_map);
    return VisibilityImpl();
}

void CNode::InvalidateNode() {
    CallGuard g(m_map);
    // The node's own cache goes first, so that nothing run by the two calls below can be served
    // its old bytes.
    ClearCache();
    m_map->DeepInvalidate(this);
    m_map->OnWritten(this);
}

// The caching mode callers see: the own one, raised by the nodes the value comes from.
ECachingMode CNode::EffectiveCachingMode() const {
    // A negative value means not worked out yet. Afterwards the stored mode is returned without
    // using a step.
    if (m_effectiveCaching >= 0) return static_cast<ECachingMode>(m_effectiveCaching);
    // Orders the modes by how much they restrict, so that the walk below can only tighten the
    // result.
    auto rank = [](ECachingMode m) { return m == NoCache ? 2 : m == WriteAround ? 1 : 0; };
    // Marked as the own mode first: a cycle ends there.
    m_effectiveCaching = m_caching;
    DepthGuard g(m_map);
    ECachingMode m = m_caching;
    // Any node read on the way can forbid caching; writing around passes on from the value only.
    auto take = [&](const CNode* d, bool value) {
        if (!d || d == this) return;
        const ECachingMode dm = d->EffectiveCachingMode();
        // With m at WriteThrough, a WriteAround node among the access dependencies changes
        // nothing, but the same node as pValue makes it WriteAround. NoCache is taken from either.
        if (rank(dm) > rank(m) && (value || dm == NoCache)) m = dm;
    };
    for (const CNode* d : m_accessDeps) take(d, false);
    if (const XmlProp* p = Prop("pValue")) take(m_map->Find(Trim(p->text)), true);
    m_effectiveCaching = m;
    return m;
}

bool CNode::IsCachable() const {
    CallGuard g(m_map);
    return EffectiveCachingMode() != NoCache;
}
ECachingMode CNode::GetCachingMode() const {
    CallGuard g(m_map);
    return EffectiveCachingMode();
}
int64_t CNode::GetPollingTime() const {
    CallGuard g(m_map);
    return m_pollingTime;
}
gcstring CNode::GetToolTip() const {
    CallGuard g(m_map);
    return gcstring(PropText("ToolTip"));
}
gcstring CNode::GetDescription() const {
    CallGuard g(m_map);
    return gcstring(PropText("Description"));
}
gcstring CNode::GetDisplayName() const {
    CallGuard g(m_map);
    const std::string_view d = PropText("DisplayName");
    // The node name stands in when DisplayName is missing and also when it is empty.
    return gcstring(d.empty() ? m_decl.name : d);
}
gcstring CNode::GetDeviceName() const {
    CallGuard g(m_map);
    return m_map->GetDeviceName();
}
void CNode::GetChildren(NodeList_t& Children, ELinkType) const {
    CallGuard g(m_map);
    Children.assign(m_children.begin(), m_children.end());
}
void CNode::GetParents(NodeList_t& Parents) const {
    CallGuard g(m_map);
    Parents.assign(m_readers.begin(), m_readers.end());
}
gcstring CNode::GetEventID() const {
    CallGuard g(m_map);
    return gcstring(PropText("EventID"));
}
bool CNode::IsStreamable() const {
    CallGuard g(m_map);
    return m_streamable;
}
bool CNode::IsFeature() const {
    CallGuard g(m_map);
    return m_isFeature;
}
bool CNode::IsDeprecated() const {
    CallGuard g(m_map);
    return PropText("IsDeprecated", "No") == "Yes";
}
INodeMap* CNode::GetNodeMap() const { return m_map; }
void CNode::ImposeAccessMode(EAccessMode mode) {
    CallGuard g(m_map);
    // Takes part in the next access computation, where it is combined with the declared modes;
    // imposing RW lifts an earlier restriction.
    m_imposedByUser = mode;
}
void CNode::ImposeVisibility(EVisibility v) {
    CallGuard g(m_map);
    m_imposedVisibility = v;
}
INode* CNode::GetAlias() const {
    CallGuard g(m_map);
    return m_pAlias;
}
INode* CNode::GetCastAlias() const {
    CallGuard g(m_map);
    return m_pCastAlias;
}
void CNode::GetPropertyNames(gcstring_vector& names) const {
    CallGuard g(m_map);
    names.clear();
    for (const auto& a : m_decl.attrs) names.emplace_back(a.name);
    for (const auto& p : m_decl.props) {
        bool seen = false;
        // Elements may repeat, such as several pSelected, but a name is listed once; an element
        // named like an attribute is not added again.
        for (const auto& n : names) seen = seen || n == p.name;
        if (!seen) names.emplace_back(p.name);
    }
}
bool CNode::GetProperty(const gcstring& name, gcstring& value, gcstring& attribute) const {
    CallGuard g(m_map);
    value.clear();
    attribute.clear();
    bool found = false;
    for (const auto& a : m_decl.attrs) {
        if (a.name == name) {
            value.assign(a.value);
            found = true;
        }
    }
    for (const auto& p : m_decl.props) {
        if (p.name != name) continue;
        // Repeated elements are joined with tabs after any attribute of that name: pSelected A and
        // B give "A", a tab, then "B". No tab is added while value is still empty.
        if (found && !value.empty()) value += '\t';
        value += Trim(p.text);
        for (const auto& a : p.attrs) {
            // Attributes from all matching elements go into one list of name=value pairs separated
            // by tabs, without saying which element they came from.
            if (!attribute.empty()) attribute += '\t';
            attribute.append(a.name).append(1, '=').append(a.value);
        }
        found = true;
    }
    return found;
}
bool CNode::IsSelector() const {
    CallGuard g(m_map);
    return !m_selected.empty();
}
// The selected features and, after them (breadth first), everything whose value or access depends
// on one of them: all of it changes with the selector.
void CNode::GetSelectedFeatures(FeatureList_t& out) const {
    CallGuard g(m_map);
    out.clear();
    // A fresh stamp makes old marks invalid at once, so no node has to be reset before the walk.
    const uint64_t stamp = ++m_map->m_stamp;
    std::vector<CNode*> order;
    auto add = [&](CNode* n) {
        // The mark admits a node once even if several paths reach it, which also ends cycles. The
        // selector itself is kept out of its own list.
        if (n->m_mark == stamp || n == this) return;
        n->m_mark = stamp;
        order.push_back(n);
    };
    // These seed the queue. The loop below goes by index because add can grow order and move its
    // storage.
    for (CNode* n : m_selected) add(n);
    // Categories list features; they do not depend on them.
    for (size_t i = 0; i < order.size(); ++i)
        for (CNode* r : order[i]->m_readers)
            if (r->Kind() != "Category") add(r);
    // Nodes without a value interface are left out only here; the walk still went through them to
    // reach their readers.
    for (CNode* n : order)
        if (IValue* v = dynamic_cast<IValue*>(n)) out.push_back(v);
}
void CNode::GetSelectingFeatures(FeatureList_t& out) const {
    CallGuard g(m_map);
    out.clear();
    // Gives the direct selectors only; a selector of a selector is not followed.
    for (CNode* n : m_selecting)
        if (IValue* v = dynamic_cast<IValue*>(n)) out.push_back(v);
}

}  // namespace impl
}  // namespace GenApi
