// Internal node and node-map classes of the engine.
#pragma once
#include <GenApi/GenApi.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Formula.h"

namespace GenApi {
namespace impl {

class CNodeMapImpl;
class CNode;
class CRegisterBase;

// Nodes live in their map's arena: dropping one runs its destructor, the memory goes with the map.
struct NodeDeleter {
    void operator()(CNode* n) const;
};
using NodePtr = std::unique_ptr<CNode, NodeDeleter>;

// A view of text followed by a NUL, so that it can be handed on as a C string: the texts a node
// map keeps in its arena, and string literals.
class CStringView : public std::string_view {
public:
    constexpr CStringView() noexcept : std::string_view("", 0) {}
    constexpr CStringView(const char* s) noexcept : std::string_view(s) {}
    const char* c_str() const noexcept { return data(); }

private:
    friend class CArena;
    constexpr CStringView(const char* s, size_t n) noexcept : std::string_view(s, n) {}
};

// A run of objects in an arena; the arena owns them.
template <class T>
class Span {
public:
    Span() = default;
    Span(const T* data, size_t size) : m_data(data), m_size(size) {}
    const T* begin() const { return m_data; }
    const T* end() const { return m_data + m_size; }
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    const T& operator[](size_t i) const { return m_data[i]; }

private:
    const T* m_data = nullptr;
    size_t m_size = 0;
};

// The texts, the tables of texts, the nodes and their links of a node map, in a few large blocks
// freed together: the description's many small pieces then cost no allocation (and no freeing)
// of their own.
class CArena {
public:
    CArena() = default;
    CArena(const CArena&) = delete;
    CArena& operator=(const CArena&) = delete;
    CStringView Text(std::string_view s) {
        char* p = static_cast<char*>(AllocateBytes(s.size() + 1, 1));
        if (!s.empty()) std::memcpy(p, s.data(), s.size());
        p[s.size()] = '\0';
        return CStringView(p, s.size());
    }
    CStringView Join(std::string_view a, std::string_view b, std::string_view c = {}, std::string_view d = {});
    // Room for n objects that need no destructor, default-constructed.
    template <class T>
    T* Allocate(size_t n) {
        static_assert(std::is_trivially_destructible<T>::value, "the arena runs no destructors");
        T* p = static_cast<T*>(AllocateBytes(n * sizeof(T), alignof(T)));
        for (size_t i = 0; i < n; ++i) new (p + i) T();
        return p;
    }
    template <class T>
    Span<T> Copy(const T* data, size_t n) {
        static_assert(std::is_trivially_destructible<T>::value, "the arena runs no destructors");
        T* p = static_cast<T*>(AllocateBytes(n * sizeof(T), alignof(T)));
        std::uninitialized_copy_n(data, n, p);
        return Span<T>(p, n);
    }

    // bytes at a multiple of align (a power of two), valid as long as the arena.
    void* AllocateBytes(size_t bytes, size_t align) {
        size_t pad = static_cast<size_t>(-reinterpret_cast<uintptr_t>(m_next)) & (align - 1);
        if (bytes + pad > m_left) {
            NewBlock(bytes + align);
            pad = static_cast<size_t>(-reinterpret_cast<uintptr_t>(m_next)) & (align - 1);
        }
        void* p = m_next + pad;
        m_next += pad + bytes;
        m_left -= pad + bytes;
        return p;
    }

private:
    void NewBlock(size_t atLeast);
    std::vector<std::unique_ptr<char[]>> m_blocks;
    char* m_next = nullptr;
    size_t m_left = 0;
    size_t m_total = 0;
};

// Allocates from an arena, which keeps the memory until it goes: deallocate does nothing. For the
// links between nodes, which grow only while the map is built.
template <class T>
class ArenaAllocator {
public:
    using value_type = T;
    explicit ArenaAllocator(CArena& arena) : m_arena(&arena) {}
    template <class U>
    ArenaAllocator(const ArenaAllocator<U>& o) : m_arena(o.m_arena) {}
    T* allocate(size_t n) { return static_cast<T*>(m_arena->AllocateBytes(n * sizeof(T), alignof(T))); }
    void deallocate(T*, size_t) {}
    template <class U>
    bool operator==(const ArenaAllocator<U>& o) const { return m_arena == o.m_arena; }
    template <class U>
    bool operator!=(const ArenaAllocator<U>& o) const { return m_arena != o.m_arena; }

private:
    template <class U>
    friend class ArenaAllocator;
    CArena* m_arena;
};

template <class T>
using ArenaVector = std::vector<T, ArenaAllocator<T>>;

// s equals the len characters at text; the lengths are compared first, as most names differ in length.
inline bool SameText(std::string_view s, const char* text, size_t len) {
    return s.size() == len && std::memcmp(s.data(), text, len) == 0;
}

struct XmlAttr {
    CStringView name;
    CStringView value;
};

// One child element of a node's XML element; its texts are in the map's arena.
struct XmlProp {
    CStringView name;
    CStringView text;
    Span<XmlAttr> attrs;
    const char* Attr(const char* key) const {
        const size_t len = std::strlen(key);
        for (const auto& a : attrs)
            if (SameText(a.name, key, len)) return a.value.c_str();
        return nullptr;
    }
};

// A bit that every property of the name sets in its node's mask; cheap to compute, so that a
// node answers most questions for properties it does not have without looking at its properties.
inline uint64_t PropBit(std::string_view name) {
    if (name.empty()) return 1;
    const auto c = [&](size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(name[i])); };
    return uint64_t(1) << ((name.size() * 31u + c(0) * 7u + c(name.size() / 2) * 3u + c(name.size() - 1)) & 63u);
}

// What a node element was built from (kept for GetProperty and for linking); in the map's arena.
struct NodeDecl {
    CStringView kind;
    CStringView name;
    Span<XmlAttr> attrs;  // of the node element
    Span<XmlProp> props;
    uint64_t propMask = ~uint64_t(0);  // the PropBit of every property (all bits: not known)
    void SetProps(Span<XmlProp> p) {
        props = p;
        propMask = 0;
        for (const XmlProp& x : p) propMask |= PropBit(x.name);
    }
    bool MayHave(std::string_view name) const { return (propMask & PropBit(name)) != 0; }
};

// The properties of one name among a node's properties, in their order; allocates nothing.
class PropRange {
public:
    class Iterator {
    public:
        Iterator(const XmlProp* p, const XmlProp* end, std::string_view name) : m_p(p), m_end(end), m_name(name) {
            Skip();
        }
        const XmlProp* operator*() const { return m_p; }
        Iterator& operator++() {
            ++m_p;
            Skip();
            return *this;
        }
        bool operator!=(const Iterator& o) const { return m_p != o.m_p; }

    private:
        void Skip() {
            while (m_p != m_end && !(m_p->name == m_name)) ++m_p;
        }
        const XmlProp* m_p;
        const XmlProp* m_end;
        std::string_view m_name;
    };
    PropRange(const NodeDecl& decl, std::string_view name)
        : m_props(decl.MayHave(name) ? decl.props : Span<XmlProp>()), m_name(name) {}
    Iterator begin() const { return Iterator(m_props.begin(), m_props.end(), m_name); }
    Iterator end() const { return Iterator(m_props.end(), m_props.end(), m_name); }
    size_t Count() const {
        size_t n = 0;
        for (Iterator i = begin(), e = end(); i != e; ++i) ++n;
        return n;
    }

private:
    Span<XmlProp> m_props;
    std::string_view m_name;
};

// Held by every public call: the map's lock and the evaluation depth/budget.
class CallGuard {
public:
    explicit CallGuard(const CNodeMapImpl* map);
    ~CallGuard();
    CallGuard(const CallGuard&) = delete;
    CallGuard& operator=(const CallGuard&) = delete;

private:
    CNodeMapImpl* m_map;
};

// Held while following a link inside a call: bounds the depth (cycles) and the total work.
class DepthGuard {
public:
    explicit DepthGuard(const CNodeMapImpl* map);
    ~DepthGuard();
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

private:
    CNodeMapImpl* m_map;
};

// A property that is either a constant or a reference to another node.
struct IntSource {
    bool present = false;
    int64_t value = 0;
    std::string_view ref;  // trimmed, in the map's arena
    CNode* node = nullptr;
};
struct FloatSource {
    bool present = false;
    double value = 0.0;
    std::string_view ref;
    CNode* node = nullptr;
};

int64_t ParseInt(std::string_view text, bool& ok);
double ParseFloat(std::string_view text, bool& ok);
// The text without leading and trailing white space.
std::string_view Trim(std::string_view s);
std::string IntToString(int64_t v);
std::string FloatToString(double v);

class CNode : public virtual INode, public virtual ISelector {
public:
    CNode(CNodeMapImpl* map, const NodeDecl& decl);
    ~CNode() override = default;

    // Resolves references; called once after every node exists.
    virtual void Link();

    // INode / IBase
    EAccessMode GetAccessMode() const override;
    gcstring GetName(bool FullQualified = false) const override;
    ENameSpace GetNameSpace() const override;
    EVisibility GetVisibility() const override;
    void InvalidateNode() override;
    bool IsCachable() const override;
    ECachingMode GetCachingMode() const override;
    int64_t GetPollingTime() const override;
    gcstring GetToolTip() const override;
    gcstring GetDescription() const override;
    gcstring GetDisplayName() const override;
    gcstring GetDeviceName() const override;
    void GetChildren(NodeList_t& Children, ELinkType LinkType = ctReadingChildren) const override;
    void GetParents(NodeList_t& Parents) const override;
    gcstring GetEventID() const override;
    bool IsStreamable() const override;
    bool IsFeature() const override;
    bool IsDeprecated() const override;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIBase; }
    INodeMap* GetNodeMap() const override;
    void ImposeAccessMode(EAccessMode ImposedAccessMode) override;
    void ImposeVisibility(EVisibility ImposedVisibility) override;
    INode* GetAlias() const override;
    INode* GetCastAlias() const override;
    void GetPropertyNames(gcstring_vector& PropertyNames) const override;
    bool GetProperty(const gcstring& PropertyName, gcstring& ValueStr, gcstring& AttributeStr) const override;
    // ISelector
    bool IsSelector() const override;
    void GetSelectedFeatures(FeatureList_t& Features) const override;
    void GetSelectingFeatures(FeatureList_t& Features) const override;

    // Internal evaluation (the map's lock is held by the caller).
    EAccessMode AccessModeImpl() const;
    virtual EVisibility VisibilityImpl() const;
    EAccessMode ComputeAccessMode() const;
    virtual EAccessMode OwnAccessMode() const { return NI; }
    virtual int64_t IntImpl(bool ignoreCache);
    virtual void SetIntImpl(int64_t v);
    virtual double FloatImpl(bool ignoreCache);
    virtual void SetFloatImpl(double v);
    virtual std::string StringImpl(bool ignoreCache);
    virtual void SetStringImpl(const std::string& v);
    virtual int64_t IntMinImpl() { return INT64_MIN; }
    virtual int64_t IntMaxImpl() { return INT64_MAX; }
    virtual int64_t IntIncImpl() { return 1; }
    virtual double FloatMinImpl() { return static_cast<double>(IntMinImpl()); }
    virtual double FloatMaxImpl() { return static_cast<double>(IntMaxImpl()); }
    // Truth of the node as a condition (pIsAvailable and the like).
    virtual bool ConditionImpl();
    virtual void ClearCache() {}
    virtual bool HasCache() const { return false; }
    virtual bool CacheValidImpl() const { return false; }
    virtual CRegisterBase* AsRegister() { return nullptr; }
    ECachingMode CachingMode() const { return m_caching; }
    // The caching mode callers see: the node's own, or the least cachable of the nodes it takes
    // its value from (NoCache over WriteAround over WriteThrough).
    ECachingMode EffectiveCachingMode() const;

    const CStringView& Name() const { return m_decl.name; }
    const CStringView& Kind() const { return m_decl.kind; }
    CNodeMapImpl* Map() const { return m_map; }

    // Property helpers over the XML element's children.
    const XmlProp* Prop(std::string_view name) const {
        if (!m_decl.MayHave(name)) return nullptr;
        for (const XmlProp& p : m_decl.props)
            if (p.name == name) return &p;
        return nullptr;
    }
    PropRange Props(const char* name) const { return PropRange(m_decl, name); }
    std::string_view PropText(std::string_view name, const char* def = "") const;
    // A display property (unit, representation, ...) of the node, else of its pValue target.
    std::string_view InheritedProp(std::string_view name, const char* def = "") const;
    IntSource ReadIntSource(const char* constName, const char* refName) const;
    FloatSource ReadFloatSource(const char* constName, const char* refName) const;
    CNode* LinkTo(std::string_view ref);  // records the child/parent link; nullptr if unknown
    [[noreturn]] void MissingNode(std::string_view ref) const;
    int64_t EvalInt(const IntSource& s, int64_t def, bool ignoreCache = false);
    double EvalFloat(const FloatSource& s, double def, bool ignoreCache = false);
    void LinkSource(IntSource& s) { if (!s.ref.empty()) s.node = LinkTo(s.ref); }
    void LinkSource(FloatSource& s) { if (!s.ref.empty()) s.node = LinkTo(s.ref); }

    void CheckReadable() const;
    void CheckWritable() const;
    [[noreturn]] void ThrowNotSupported(const char* what) const;

    // Graph used by invalidation.
    using Links = ArenaVector<CNode*>;
    Links m_children;     // every node this node references (reading links)
    Links m_readers;      // nodes that reference this node
    Links m_invalidates;  // nodes that list this node as pInvalidator
    Links m_selected;
    Links m_selecting;
    // Nodes whose access restricts this one's: a not-implemented or not-available one makes this
    // node so too (value, address, index, length, limits and formula variables).
    Links m_accessDeps;
    void AddAccessDep(CNode* n) {
        if (n && n != this) m_accessDeps.push_back(n);
    }
    uint64_t m_mark = 0;                // visit stamp of the map's graph walks
    bool m_isFeature = false;

protected:
    CNodeMapImpl* m_map;
    NodeDecl m_decl;
    CNode* m_pIsImplemented = nullptr;
    CNode* m_pIsAvailable = nullptr;
    CNode* m_pIsLocked = nullptr;
    CNode* m_pAlias = nullptr;
    CNode* m_pCastAlias = nullptr;
    mutable uint64_t m_accessStamp = 0;  // m_accessMemo holds the mode during that call
    mutable EAccessMode m_accessMemo = NI;
    EAccessMode m_imposed = RW;
    EAccessMode m_imposedByUser = RW;
    EVisibility m_visibility = Beginner;
    EVisibility m_imposedVisibility = Beginner;
    ECachingMode m_caching = WriteThrough;
    mutable int m_effectiveCaching = -1;  // computed once: the graph does not change after linking
    int64_t m_pollingTime = -1;
    bool m_streamable = false;
};

// Node names to nodes: open addressing over a power-of-two table. A probe reads 32 bits of each
// slot's hash from a table of their own, small enough to stay in the cache; a slot's name and node
// are read only where those bits match. Keyed by the nodes' own names, which never change.
class CNameIndex {
public:
    CNode* Find(std::string_view name) const;
    // False when the name is taken (the first node keeps it).
    bool Insert(CNode* node);
    void Reserve(size_t nodes);

private:
    struct Slot {
        std::string_view name;  // the node's, held here to spare a visit to the node
        CNode* node = nullptr;
    };
    // The hash bits a slot keeps; never 0, which marks a free slot.
    static uint32_t Tag(size_t hash) { return static_cast<uint32_t>(hash >> 32) | 1u; }
    void Rehash(size_t slots);
    std::vector<uint32_t> m_tags;
    std::vector<Slot> m_slots;
    size_t m_count = 0;
};

class CNodeMapImpl : public INodeMap {
public:
    explicit CNodeMapImpl(const std::string& deviceName);
    ~CNodeMapImpl() override;

    // Builds the map from XML text; throws on failure (the map is then unusable).
    void Load(const char* xml, size_t length);

    // INodeMap
    void GetNodes(NodeList_t& Nodes) const override;
    INode* GetNode(const gcstring& Name) const override;
    void InvalidateNodes() const override;
    bool Connect(IPort* pPort, const gcstring& PortName) const override;
    bool Connect(IPort* pPort) const override;
    gcstring GetDeviceName() override;
    void Poll(int64_t ElapsedTime) override;
    CLock& GetLock() const override { return m_lock; }
    gcstring GetDescriptionAttribute(const gcstring& Name) const override;
    int64_t GetNumNodes() const override;

    CNode* Find(std::string_view name) const;
    CArena& Arena() { return m_arena; }
    // False when the node is nameless or its name is taken (the first one wins).
    bool AddNode(NodePtr& node);
    // A node's value changed: drop the caches that depend on it.
    void OnWritten(CNode* node);
    // A register range was written: drop other registers' caches that overlap it.
    void OnRegisterWritten(CNode* writer, CNode* port, int64_t address, int64_t length);
    void DeepInvalidate(CNode* node);
    // The cache index: which registers last cached which bytes of which port, so that a write
    // looks only at the registers near the bytes it wrote, whatever the size of the map.
    void IndexCache(CRegisterBase* reg, const CNode* port, int64_t address, int64_t length);
    void UnindexCache(CRegisterBase* reg, const CNode* port, int64_t address, int64_t length);

    // Evaluation state, only touched under m_lock.
    int m_depth = 0;
    uint64_t m_steps = 0;
    uint64_t m_stamp = 0;
    uint64_t m_callStamp = 1;  // a new value per outermost call and per write: access modes are kept that long
    std::vector<CNode*> m_registers;

private:
    void Build(const void* root, size_t textLength);
    mutable CLock m_lock;
    std::string m_deviceName;
    // The nodes, their links and the texts they were declared with. Declared before the nodes, so
    // that it outlives them: nodes, the name index and formula variables hold views into it, and
    // none of those views leaves the map (public calls hand out copies).
    CArena m_arena;
    std::vector<NodePtr> m_nodes;
    CNameIndex m_byName;
    // Refused members of a declaration whose accepted siblings still point at them; never linked.
    std::vector<NodePtr> m_discarded;
    std::map<std::string, std::string> m_rootAttrs;

    // Ranges up to kFineBytes long are listed in buckets of kFineBucket bytes, longer ones in
    // buckets of kCoarseBucket bytes: a range is in at most a few hundred buckets either way.
    static constexpr int kFineShift = 6, kCoarseShift = 16;
    static constexpr int64_t kFineBytes = int64_t(64) << kFineShift;
    struct BucketKey {
        const CNode* port;
        int64_t bucket;  // the bucket's number, negated and less one for the coarse buckets
        bool operator==(const BucketKey& o) const { return port == o.port && bucket == o.bucket; }
    };
    struct BucketHash {
        size_t operator()(const BucketKey& k) const {
            return std::hash<const void*>()(k.port) ^ (static_cast<size_t>(k.bucket) * 0x9E3779B97F4A7C15ull);
        }
    };
    template <class Fn>
    static void ForEachBucket(const CNode* port, int64_t address, int64_t length, bool coarse, Fn&& fn);
    std::unordered_map<BucketKey, std::vector<CRegisterBase*>, BucketHash> m_cacheIndex;
    size_t m_coarseCaches = 0;  // registers listed in coarse buckets
    std::vector<CNode*> m_writeTodo, m_writeSelected;  // OnWritten's lists, kept for their storage
};

inline void NodeDeleter::operator()(CNode* n) const { n->~CNode(); }

// A node of the map, made in its arena.
template <class T, class... Args>
T* NewNode(CNodeMapImpl* map, Args&&... args) {
    void* p = map->Arena().AllocateBytes(sizeof(T), alignof(T));
    return new (p) T(map, std::forward<Args>(args)...);
}
bool ConnectPortNode(CNode* node, IPort* port);

}  // namespace impl
}  // namespace GenApi
