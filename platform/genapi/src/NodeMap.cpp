// The node map: XML loading, linking, lookup, invalidation.
#include <tinyxml2.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Kinds.h"

namespace GenApi {
namespace impl {

namespace {

const char* const kValueKinds[] = {"Integer", "IntSwissKnife", "IntConverter", "Float", "SwissKnife", "Converter",
                                   "Boolean", "Command", "String", "Category", "Enumeration"};
const char* const kRegisterKinds[] = {"IntReg", "IntKey", "MaskedIntReg", "FloatReg", "StringReg",
                                      "Register", "Port", "StructReg"};
// Kinds of older schemas or vendor extensions: kept as not-implemented nodes so lookups succeed.
const char* const kPlaceholderKinds[] = {"ConfRom", "TextDesc", "SmartFeature", "DcamLock", "AdvFeatureLock", "Node"};

// The list's own text for k; nullptr when k is not in the list.
const char* InList(const char* const* list, size_t n, std::string_view k) {
    for (size_t i = 0; i < n; ++i)
        if (SameText(k, list[i], std::strlen(list[i]))) return list[i];
    return nullptr;
}

template <size_t N>
const char* InList(const char* const (&list)[N], std::string_view k) {
    return InList(list, N, k);
}

Span<XmlAttr> ReadAttrs(const tinyxml2::XMLElement* e, CArena& arena) {
    size_t n = 0;
    for (const tinyxml2::XMLAttribute* a = e->FirstAttribute(); a; a = a->Next()) ++n;
    if (n == 0) return {};
    XmlAttr* out = arena.Allocate<XmlAttr>(n);
    size_t i = 0;
    for (const tinyxml2::XMLAttribute* a = e->FirstAttribute(); a; a = a->Next(), ++i) {
        out[i].name = arena.Text(a->Name());
        out[i].value = arena.Text(a->Value());
    }
    return Span<XmlAttr>(out, n);
}

// The text without the XML white space around it.
std::string_view TrimXmlSpace(std::string_view s) {
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") + 1 - b);
}

bool IsRegisterElement(std::string_view kind) {
    return kind == "IntReg" || kind == "IntKey" || kind == "MaskedIntReg" || kind == "FloatReg" ||
           kind == "StringReg" || kind == "Register" || kind == "StructReg";
}

// Element names are compared for every child element: most differ in the first letter.
bool NameIs(const char* name, const char* what) { return name[0] == what[0] && std::strcmp(name, what) == 0; }

bool IsEntryElement(const char* name) { return NameIs(name, "EnumEntry") || NameIs(name, "StructEntry"); }

// Reads node elements into declarations, their texts copied into the arena.
class CDeclReader {
public:
    explicit CDeclReader(CArena& arena) : m_arena(arena) {}

    // The EnumEntry / StructEntry children of an Enumeration or StructReg go to entries, the
    // address formulas of a register to embedded.
    NodeDecl Read(const tinyxml2::XMLElement* e, CStringView kind, std::vector<NodeDecl>& entries,
                  std::vector<NodeDecl>& embedded) {
        return Read(e, kind, &entries, &embedded, m_props[0]);
    }

private:
    NodeDecl Read(const tinyxml2::XMLElement* e, CStringView kind, std::vector<NodeDecl>* entries,
                  std::vector<NodeDecl>* embedded, std::vector<XmlProp>& props) {
        NodeDecl d;
        d.kind = kind;
        d.attrs = ReadAttrs(e, m_arena);
        for (const XmlAttr& a : d.attrs)
            if (a.name == "Name") {
                d.name = a.value;
                break;
            }
        const bool hasEntries = entries && (kind == "Enumeration" || kind == "StructReg");
        const bool isRegister = embedded && IsRegisterElement(kind);
        props.clear();
        for (const tinyxml2::XMLElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) {
            const char* cn = c->Name();
            if (hasEntries && IsEntryElement(cn)) {
                const CStringView entryKind = std::strcmp(cn, "EnumEntry") == 0 ? "EnumEntry" : "StructEntry";
                NodeDecl child = Read(c, entryKind, nullptr, nullptr, m_props[1]);
                if (!child.name.empty()) entries->push_back(child);
                continue;
            }
            if (isRegister && NameIs(cn, "IntSwissKnife")) {
                // An address formula inside a register is a node of its own whose value adds to the
                // address. With variables it is named after the register too ("_<Register>_<Name>"); one
                // without variables, or one shared by the entries of a StructReg, keeps its own name.
                NodeDecl k = Read(c, CStringView("IntSwissKnife"), nullptr, nullptr, m_props[1]);
                if (k.name.empty()) continue;
                bool hasVariables = false;
                for (const XmlProp& p : k.props) hasVariables = hasVariables || p.name == "pVariable";
                if (hasVariables && kind != "StructReg" && !d.name.empty())
                    k.name = m_arena.Join("_", d.name, "_", k.name);
                props.emplace_back();
                props.back().name = "pAddress";
                props.back().text = k.name;
                embedded->push_back(k);
                continue;
            }
            props.emplace_back();
            XmlProp& p = props.back();
            p.name = m_arena.Text(cn);
            if (const char* t = c->GetText()) p.text = m_arena.Text(t);
            if (c->FirstAttribute()) p.attrs = ReadAttrs(c, m_arena);
        }
        d.SetProps(props.empty() ? Span<XmlProp>() : m_arena.Copy(props.data(), props.size()));
        return d;
    }

    CArena& m_arena;
    std::vector<XmlProp> m_props[2];  // scratch of a node element and of an element inside it
};

}  // namespace

CStringView CArena::Join(std::string_view a, std::string_view b, std::string_view c, std::string_view d) {
    const size_t n = a.size() + b.size() + c.size() + d.size();
    char* p = static_cast<char*>(AllocateBytes(n + 1, 1));
    char* q = p;
    for (std::string_view part : {a, b, c, d}) {
        if (!part.empty()) std::memcpy(q, part.data(), part.size());
        q += part.size();
    }
    *q = '\0';
    return CStringView(p, n);
}

void CArena::NewBlock(size_t atLeast) {
    // Blocks grow with the arena, so that a large description takes a few blocks and a small one
    // little memory.
    size_t size = m_total < 16384 ? 16384 : m_total;
    if (size > (size_t(4) << 20)) size = size_t(4) << 20;
    if (size < atLeast) size = atLeast;
    m_blocks.emplace_back(new char[size]);
    m_next = m_blocks.back().get();
    m_left = size;
    m_total += size;
}

CNodeMapImpl::CNodeMapImpl(const std::string& deviceName) : m_deviceName(deviceName) {}
CNodeMapImpl::~CNodeMapImpl() = default;

CNode* CNameIndex::Find(std::string_view name) const {
    if (m_tags.empty()) return nullptr;
    const size_t h = std::hash<std::string_view>()(name), mask = m_tags.size() - 1;
    const uint32_t tag = Tag(h);
    for (size_t i = h & mask;; i = (i + 1) & mask) {
        if (m_tags[i] == 0) return nullptr;
        if (m_tags[i] == tag && m_slots[i].name == name) return m_slots[i].node;
    }
}

bool CNameIndex::Insert(CNode* node) {
    if (2 * (m_count + 1) > m_tags.size()) Rehash(m_tags.empty() ? 64 : 2 * m_tags.size());
    const std::string_view name = node->Name();
    const size_t h = std::hash<std::string_view>()(name), mask = m_tags.size() - 1;
    const uint32_t tag = Tag(h);
    for (size_t i = h & mask;; i = (i + 1) & mask) {
        if (m_tags[i] == 0) {
            m_tags[i] = tag;
            m_slots[i].name = name;
            m_slots[i].node = node;
            ++m_count;
            return true;
        }
        if (m_tags[i] == tag && m_slots[i].name == name) return false;
    }
}

void CNameIndex::Reserve(size_t nodes) {
    size_t slots = 64;
    while (slots < 2 * nodes) slots *= 2;
    if (slots > m_tags.size()) Rehash(slots);
}

void CNameIndex::Rehash(size_t slots) {
    std::vector<uint32_t> oldTags(slots);
    std::vector<Slot> oldSlots(slots);
    oldTags.swap(m_tags);
    oldSlots.swap(m_slots);
    const size_t mask = slots - 1;
    for (size_t j = 0; j < oldTags.size(); ++j) {
        if (oldTags[j] == 0) continue;
        // The slot's position comes from the full hash, which the tag does not keep.
        size_t i = std::hash<std::string_view>()(oldSlots[j].name) & mask;
        while (m_tags[i] != 0) i = (i + 1) & mask;
        m_tags[i] = oldTags[j];
        m_slots[i] = oldSlots[j];
    }
}

CNode* CNodeMapImpl::Find(std::string_view name) const { return m_byName.Find(name); }

bool CNodeMapImpl::AddNode(NodePtr& node) {
    if (node->Name().empty()) return false;
    if (m_nodes.size() >= NodeMapLimits::kMaxNodes) {
        if (Find(node->Name())) return false;
        GCTHROW(RuntimeException, "The description has more than %zu nodes", NodeMapLimits::kMaxNodes);
    }
    if (!m_byName.Insert(node.get())) return false;
    m_nodes.push_back(std::move(node));
    return true;
}

void CNodeMapImpl::Load(const char* xml, size_t length) {
    AutoLock lock(m_lock);
    if (!xml) GCTHROW(InvalidArgumentException, "No description text");
    length = strnlen(xml, length);
    if (length == 0) GCTHROW(RuntimeException, "The description is empty");
    if (length > NodeMapLimits::kMaxXmlBytes)
        GCTHROW(RuntimeException, "The description is larger than %zu bytes", NodeMapLimits::kMaxXmlBytes);
    // A stray line before the markup (some vendors' tools leave one) is skipped.
    const char* first = static_cast<const char*>(std::memchr(xml, '<', length));
    if (first && first != xml) {
        length -= static_cast<size_t>(first - xml);
        xml = first;
    }
    // No entity expansion beyond the predefined ones: tinyxml2 has no DTD support.
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    if (doc.Parse(xml, length) != tinyxml2::XML_SUCCESS)
        GCTHROW(RuntimeException, "The description is not well-formed XML: %s", doc.ErrorStr());
    const tinyxml2::XMLElement* root = doc.RootElement();
    if (!root || std::strcmp(root->Name(), "RegisterDescription") != 0)
        GCTHROW(RuntimeException, "The description's root element is not RegisterDescription");
    Build(root, length);
}

void CNodeMapImpl::Build(const void* rootPtr, size_t textLength) {
    const auto* root = static_cast<const tinyxml2::XMLElement*>(rootPtr);
    for (const tinyxml2::XMLAttribute* a = root->FirstAttribute(); a; a = a->Next()) m_rootAttrs[a->Name()] = a->Value();

    // Descriptions hold a node per few hundred bytes; the index is sized for about that many.
    m_byName.Reserve(std::min(textLength / 256, NodeMapLimits::kMaxNodes));
    CDeclReader reader(m_arena);
    std::vector<NodeDecl> entries, embedded;
    std::vector<NodePtr> made;  // the nodes of one element
    // Groups are transparent: walked in document order, without recursion; after a group's
    // elements the walk resumes with the group's next sibling.
    std::vector<const tinyxml2::XMLElement*> resume;
    for (const tinyxml2::XMLElement *e = root->FirstChildElement(), *next = nullptr; e || !resume.empty(); e = next) {
        if (!e) {
            next = resume.back();
            resume.pop_back();
            continue;
        }
        next = e->NextSiblingElement();
        const char* name = e->Name();
        if (NameIs(name, "Group")) {
            resume.push_back(next);
            next = e->FirstChildElement();
            continue;
        }
        const char* valueKind = InList(kValueKinds, name);
        if (!valueKind) valueKind = InList(kPlaceholderKinds, name);
        const char* kind = valueKind ? valueKind : InList(kRegisterKinds, name);
        if (!kind) continue;  // unknown elements are ignored
        entries.clear();
        embedded.clear();
        NodeDecl d = reader.Read(e, CStringView(kind), entries, embedded);
        if (d.name.empty() && d.kind != "StructReg") continue;
        made.clear();
        for (const NodeDecl& k : embedded) CreateValueKind(this, k, {}, made);
        for (auto& n : made) AddNode(n);
        made.clear();
        if (valueKind)
            CreateValueKind(this, d, entries, made);
        else
            CreateRegisterKind(this, d, entries, made);
        // An enumeration and its entries point at each other before linking: a refused enumeration
        // takes its entries along; a refused entry stays alive, unlisted, for the enumeration's sake.
        const bool linked = d.kind == "Enumeration";
        for (size_t i = 0; i < made.size(); ++i) {
            if (AddNode(made[i])) continue;
            if (!linked) continue;
            if (i == 0) break;
            m_discarded.push_back(std::move(made[i]));
        }
    }
    for (auto& n : m_nodes) n->Link();

    // Features are the nodes reachable from the Root category.
    if (CNode* r = Find("Root")) {
        std::vector<CNode*> todo{r};
        ++m_stamp;
        r->m_mark = m_stamp;
        while (!todo.empty()) {
            CNode* n = todo.back();
            todo.pop_back();
            n->m_isFeature = true;
            if (n->Kind() != "Category") continue;
            // Only the listed features: a category's conditions are no features.
            for (const XmlProp* p : n->Props("pFeature")) {
                CNode* c = Find(TrimXmlSpace(p->text));
                if (!c || c->m_mark == m_stamp) continue;
                c->m_mark = m_stamp;
                todo.push_back(c);
            }
        }
    }
}

void CNodeMapImpl::GetNodes(NodeList_t& nodes) const {
    CallGuard g(this);
    nodes.clear();
    nodes.reserve(m_nodes.size());
    for (const auto& n : m_nodes) nodes.push_back(n.get());
}

INode* CNodeMapImpl::GetNode(const gcstring& name) const {
    CallGuard g(this);
    return Find(name);
}

void CNodeMapImpl::InvalidateNodes() const {
    CallGuard g(this);
    for (const auto& n : m_nodes) n->ClearCache();
}

bool CNodeMapImpl::Connect(IPort* port, const gcstring& portName) const {
    CallGuard g(this);
    CNode* n = Find(portName);
    if (!n || !ConnectPortNode(n, port)) return false;
    for (const auto& node : m_nodes) node->ClearCache();
    return true;
}

bool CNodeMapImpl::Connect(IPort* port) const { return Connect(port, "Device"); }

gcstring CNodeMapImpl::GetDeviceName() {
    CallGuard g(this);
    return m_deviceName;
}

void CNodeMapImpl::Poll(int64_t) {
    CallGuard g(this);
    for (CNode* r : m_registers)
        if (r->GetPollingTime() > 0) r->ClearCache();
}

gcstring CNodeMapImpl::GetDescriptionAttribute(const gcstring& name) const {
    CallGuard g(this);
    auto it = m_rootAttrs.find(name);
    return it == m_rootAttrs.end() ? gcstring() : it->second;
}

int64_t CNodeMapImpl::GetNumNodes() const {
    CallGuard g(this);
    return static_cast<int64_t>(m_nodes.size());
}

void CNodeMapImpl::OnWritten(CNode* node) {
    // Everything whose value depends on the node, the registers that name one of those as
    // pInvalidator, and the features selected by any of them, lose their cached values.
    ++m_callStamp;
    ++m_stamp;
    const uint64_t stamp = m_stamp;
    // The lists keep their storage from one write to the next (a nested call finds them empty).
    std::vector<CNode*> todo, selected;
    todo.swap(m_writeTodo);
    selected.swap(m_writeSelected);
    todo.clear();
    selected.clear();
    todo.push_back(node);
    node->m_mark = stamp;
    while (!todo.empty()) {
        CNode* x = todo.back();
        todo.pop_back();
        if (x != node) x->ClearCache();
        auto push = [&](CNode* y) {
            if (y->m_mark != stamp) {
                y->m_mark = stamp;
                todo.push_back(y);
            }
        };
        for (CNode* r : x->m_readers) push(r);
        for (CNode* r : x->m_invalidates) push(r);
        for (CNode* s : x->m_selected) selected.push_back(s);
    }
    for (CNode* s : selected) DeepInvalidate(s);
    m_writeTodo.swap(todo);
    m_writeSelected.swap(selected);
}

void CNodeMapImpl::DeepInvalidate(CNode* node) {
    // The node and every node it reads from.
    ++m_stamp;
    const uint64_t stamp = m_stamp;
    std::vector<CNode*> todo{node};
    node->m_mark = stamp;
    while (!todo.empty()) {
        CNode* x = todo.back();
        todo.pop_back();
        x->ClearCache();
        for (CNode* c : x->m_children) {
            if (c->m_mark != stamp) {
                c->m_mark = stamp;
                todo.push_back(c);
            }
        }
    }
}

template <class Fn>
void CNodeMapImpl::ForEachBucket(const CNode* port, int64_t address, int64_t length, bool coarse, Fn&& fn) {
    const int shift = coarse ? kCoarseShift : kFineShift;
    const int64_t first = address >> shift, last = (address + length - 1) >> shift;
    for (int64_t b = first; b <= last; ++b) fn(BucketKey{port, coarse ? -b - 1 : b});
}

void CNodeMapImpl::IndexCache(CRegisterBase* reg, const CNode* port, int64_t address, int64_t length) {
    const bool coarse = length > kFineBytes;
    if (coarse) ++m_coarseCaches;
    ForEachBucket(port, address, length, coarse, [&](const BucketKey& k) { m_cacheIndex[k].push_back(reg); });
}

void CNodeMapImpl::UnindexCache(CRegisterBase* reg, const CNode* port, int64_t address, int64_t length) {
    const bool coarse = length > kFineBytes;
    if (coarse) --m_coarseCaches;
    ForEachBucket(port, address, length, coarse, [&](const BucketKey& k) {
        auto it = m_cacheIndex.find(k);
        if (it == m_cacheIndex.end()) return;
        std::vector<CRegisterBase*>& v = it->second;
        for (size_t i = 0; i < v.size(); ++i) {
            if (v[i] != reg) continue;
            v[i] = v.back();
            v.pop_back();
            break;
        }
        if (v.empty()) m_cacheIndex.erase(it);
    });
}

void CNodeMapImpl::OnRegisterWritten(CNode* writer, CNode* port, int64_t address, int64_t length) {
    // Other registers cached over the same bytes are stale now (several nodes often share a register).
    CRegisterBase* self = writer ? writer->AsRegister() : nullptr;
    auto drop = [&](CRegisterBase* rb) {
        if (rb != self && rb->CacheOverlaps(port, address, length)) rb->ClearRegisterCache();
    };
    // Cached ranges are never empty, never negative and end within the address space; a write that
    // is so, or that is too long for the buckets to pay, looks at every register.
    constexpr int64_t kMaxIndexedWrite = kFineBytes << 6;
    if (length <= 0 || address < 0 || length > kMaxIndexedWrite || address > INT64_MAX - length) {
        for (CNode* r : m_registers)
            if (CRegisterBase* rb = r->AsRegister()) drop(rb);
        return;
    }
    for (bool coarse : {false, true}) {
        if (coarse && m_coarseCaches == 0) break;
        ForEachBucket(port, address, length, coarse, [&](const BucketKey& k) {
            auto it = m_cacheIndex.find(k);
            if (it != m_cacheIndex.end())
                for (CRegisterBase* rb : it->second) drop(rb);
        });
    }
}

}  // namespace impl
}  // namespace GenApi
