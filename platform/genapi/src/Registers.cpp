// Register node kinds (IntReg, MaskedIntReg, StructEntry, FloatReg, StringReg, Register) and Port.
#include <cstring>

#include "Kinds.h"

namespace GenApi {
namespace impl {

// ================================================================ Port
class CPortNode : public CNode, public IPort {
public:
    using CNode::CNode;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIPort; }
    // A port nobody connected is not implemented, unless it waits for chunk data (not available then).
    EAccessMode OwnAccessMode() const override {
        if (m_port) return m_port->GetAccessMode();
        return Prop("ChunkID") ? NA : NI;
    }
    // Only the pointer is kept and nothing here deletes it, so the caller's port must outlive the
    // connection. nullptr disconnects.
    void Connect(IPort* p) { m_port = p; }
    bool Connected() const { return m_port != nullptr; }
    // Takes no CallGuard of its own: registers come this way from ReadRaw, while Read adds the
    // guard for callers from outside.
    void PortRead(void* buf, int64_t address, int64_t length) {
        if (!m_port) GCTHROW(AccessException, "Port '%s' is not connected", Name().c_str());
        m_port->Read(buf, address, length);
    }
    void PortWrite(const void* buf, int64_t address, int64_t length) {
        if (!m_port) GCTHROW(AccessException, "Port '%s' is not connected", Name().c_str());
        m_port->Write(buf, address, length);
    }
    void Read(void* buf, int64_t address, int64_t length) override {
        CallGuard g(m_map);
        PortRead(buf, address, length);
    }
    void Write(const void* buf, int64_t address, int64_t length) override {
        CallGuard g(m_map);
        PortWrite(buf, address, length);
        // No register is named as the writer, so every register cached over these bytes loses its
        // copy, with none spared.
        m_map->OnRegisterWritten(nullptr, this, address, length);
    }

private:
    IPort* m_port = nullptr;
};

// Returns false for a node that is no port, and for nullptr, since dynamic_cast gives nullptr in
// both cases. The caller clears the caches after a successful connect.
bool ConnectPortNode(CNode* node, IPort* port) {
    auto* p = dynamic_cast<CPortNode*>(node);
    if (!p) return false;
    p->Connect(port);
    return true;
}

// ================================================================ register base
uint64_t BytesToUInt(const uint8_t* b, int64_t len, EEndianess e) {
    uint64_t v = 0;
    for (int64_t i = 0; i < len; ++i) {
        const uint8_t byte = (e == BigEndian) ? b[i] : b[len - 1 - i];
        v = (v << 8) | byte;
    }
    return v;
}

// The reverse of BytesToUInt: byte i of the value, counted from the least significant, goes to the
// end or the start of the buffer. Value bits above len bytes are dropped, so 0x12345 in two bytes
// becomes 0x2345.
void UIntToBytes(uint64_t v, uint8_t* b, int64_t len, EEndianess e) {
    for (int64_t i = 0; i < len; ++i) {
        const uint8_t byte = static_cast<uint8_t>(v >> (8 * i));
        if (e == BigEndian)
            b[len - 1 - i] = byte;
        else
            b[i] = byte;
    }
}

// Resolves the address, length, port and format elements once, so that later accesses only
// evaluate the stored links. Each kind calls it from Link, after its base class has linked. A
// missing address or index node throws here rather than at the first access.
void CRegisterBase::LinkRegister(int64_t defaultLength) {
    CNode* s = m_self;
    for (const XmlProp* p : s->Props("Address")) {
        bool ok = false;
        int64_t a = ParseInt(p->text, ok);
        if (!ok) GCTHROW(PropertyException, "Node '%s': <Address> is not an integer", s->Name().c_str());
        m_addrConst.push_back(a);
    }
    // These include the formulas embedded in the register: the reader turns each one into a node
    // and leaves a pAddress with its name.
    for (const XmlProp* p : s->Props("pAddress")) {
        CNode* n = s->LinkTo(p->text);
        if (!n) GCTHROW(PropertyException, "Node '%s': <pAddress> refers to a missing node", s->Name().c_str());
        m_addrNodes.push_back(n);
    }
    for (const XmlProp* p : s->Props("pIndex")) {
        Index ix;
        ix.node = s->LinkTo(p->text);
        if (!ix.node) GCTHROW(PropertyException, "Node '%s': <pIndex> refers to a missing node", s->Name().c_str());
        // A constant Offset wins over pOffset. With neither, or with a pOffset that names no node,
        // hasOffset stays false and AddressImpl uses the register's length as the step.
        if (const char* off = p->Attr("Offset")) {
            bool ok = false;
            ix.offset = ParseInt(off, ok);
            if (!ok) GCTHROW(PropertyException, "Node '%s': bad pIndex Offset", s->Name().c_str());
            ix.hasOffset = true;
        } else if (const char* poff = p->Attr("pOffset")) {
            ix.offsetNode = s->LinkTo(poff);
            ix.hasOffset = ix.offsetNode != nullptr;
        }
        m_indices.push_back(ix);
    }
    m_length = s->ReadIntSource("Length", "pLength");
    s->LinkSource(m_length);
    // Without Length or pLength the kind's default becomes a constant source, as if it had been
    // written in the description.
    if (!m_length.present) {
        m_length.present = true;
        m_length.value = defaultLength;
    }
    // The register can be reached only if the nodes that make up its address and length can, so
    // they take part in its access mode.
    for (CNode* n : m_addrNodes) s->AddAccessDep(n);
    for (const Index& ix : m_indices) {
        s->AddAccessDep(ix.node);
        s->AddAccessDep(ix.offsetNode);
    }
    s->AddAccessDep(m_length.node);
    m_regAccess = ParseAccessMode(s->PropText("AccessMode", "RO"), RO);
    if (const XmlProp* p = s->Prop("pPort")) {
        m_portNode = s->LinkTo(p->text);
        // Two pointers are kept: m_portNode is whatever pPort names, m_port is set only if that
        // node really is a port. RegisterAccess tells the cases apart.
        m_port = dynamic_cast<CPortNode*>(m_portNode);
    }
    // Anything but the exact text BigEndian, a missing element included, means little-endian; Sign
    // below falls back to Unsigned in the same way.
    m_endian = s->PropText("Endianess", "LittleEndian") == "BigEndian" ? BigEndian : LittleEndian;
    m_sign = s->PropText("Sign", "Unsigned") == "Signed" ? Signed : Unsigned;
    // Poll and the full scan in OnRegisterWritten walk this list, so a register missing from it
    // would keep stale bytes there.
    s->Map()->m_registers.push_back(s);
}

// Evaluated on every call, because pLength may follow another node. Zero passes here and is
// refused later by ReadRaw and WriteRaw; the upper limit bounds the buffers that callers allocate
// from the result.
int64_t CRegisterBase::LengthImpl() {
    const int64_t len = m_self->EvalInt(m_length, 4);
    if (len < 0 || len > NodeMapLimits::kMaxRegisterLength)
        GCTHROW(OutOfRangeException, "Register '%s' has the unsupported length %lld", m_self->Name().c_str(),
                static_cast<long long>(len));
    return len;
}

// The register must end within the 64-bit address space.
static void CheckSpan(const CNode* self, int64_t address, int64_t length) {
    // The test subtracts because address + length could itself overflow. Neither value is negative
    // here: AddressImpl and LengthImpl or the callers have seen to that.
    if (address > INT64_MAX - length)
        GCTHROW(OutOfRangeException, "Register '%s' at %lld with %lld bytes ends beyond the address space",
                self->Name().c_str(), static_cast<long long>(address), static_cast<long long>(length));
}

// Sums the constants, the address nodes and index times step for each pIndex. Address 0x1000 with
// an index of 3 and an Offset of 8 gives 0x1018; without an offset a 4-byte register would step to
// 0x100C.
int64_t CRegisterBase::AddressImpl() {
    int64_t a = 0;
    auto add = [this, &a](int64_t v) {
        if (__builtin_add_overflow(a, v, &a))
            GCTHROW(OutOfRangeException, "Address of register '%s' overflows", m_self->Name().c_str());
    };
    for (int64_t c : m_addrConst) add(c);
    for (CNode* n : m_addrNodes) add(LinkInt(n, false));
    for (const Index& ix : m_indices) {
        const int64_t idx = LinkInt(ix.node, false);
        const int64_t off = ix.offsetNode ? LinkInt(ix.offsetNode, false) : (ix.hasOffset ? ix.offset : LengthImpl());
        int64_t prod = 0;
        if (__builtin_mul_overflow(idx, off, &prod))
            GCTHROW(OutOfRangeException, "Address of register '%s' overflows", m_self->Name().c_str());
        add(prod);
    }
    // Only the final sum must not be negative, so single parts may be, such as an index formula
    // that counts down from a base address.
    if (a < 0) GCTHROW(OutOfRangeException, "Register '%s' has the negative address %lld", m_self->Name().c_str(),
                       static_cast<long long>(a));
    return a;
}

// With a port, the register's own AccessMode is combined with the port's, so a disconnected port
// shows through in each of its registers.
EAccessMode CRegisterBase::RegisterAccess() const {
    if (!m_port) return m_portNode ? NI : NA;
    return CombineAccess(m_regAccess, LinkAccess(m_port));
}

// Reads len bytes from the cache or the port; out must have room for them. The address is computed
// on every call, even for a cache hit, since an index or address node may have moved the register.
void CRegisterBase::ReadRaw(uint8_t* out, int64_t len, bool ignoreCache) {
    if (len == 0) GCTHROW(LogicalErrorException, "Register '%s' has no bytes to read", m_self->Name().c_str());
    const int64_t addr = AddressImpl();
    CheckSpan(m_self, addr, len);
    if (!m_port) GCTHROW(AccessException, "Register '%s' has no port", m_self->Name().c_str());
    const bool cachable = m_self->CachingMode() != NoCache;
    // The cached bytes serve only the same address and the same length. After an index moves the
    // register from 0x100 to 0x104, the copy of 0x100 is not used.
    if (cachable && !ignoreCache && m_cacheValid && m_cacheAddr == addr && static_cast<int64_t>(m_cache.size()) == len) {
        std::memcpy(out, m_cache.data(), static_cast<size_t>(len));
        return;
    }
    m_port->PortRead(out, addr, len);
    // A read that ignored the cache still refreshes it, so later ordinary reads see the newer
    // bytes.
    if (cachable) {
        FillCache(out, addr, len);
    } else {
        m_cacheValid = false;
    }
}

// Writes len bytes, which may be fewer than the register holds, then drops the cached values that
// the write has made stale.
void CRegisterBase::WriteRaw(const uint8_t* in, int64_t len) {
    if (len == 0) GCTHROW(LogicalErrorException, "Register '%s' has no bytes to write", m_self->Name().c_str());
    const int64_t addr = AddressImpl();
    CheckSpan(m_self, addr, len);
    if (!m_port) GCTHROW(AccessException, "Register '%s' has no port", m_self->Name().c_str());
    // Cleared before the port is touched: if PortWrite throws, the device's content is unknown and
    // the old bytes must not be served again.
    m_cacheValid = false;
    m_port->PortWrite(in, addr, len);
    // Only a write of the whole register can stand in for a later read; after a partial one the
    // remaining bytes are not known here.
    if (m_self->CachingMode() == WriteThrough && len == LengthImpl()) FillCache(in, addr, len);
    // Two kinds of staleness: first the registers cached over the same bytes, then the nodes whose
    // values depend on this one. Both run after the write, so that a fresh read finds the new
    // data.
    m_self->Map()->OnRegisterWritten(m_self, m_port, addr, len);
    m_self->Map()->OnWritten(m_self);
}

// Stores the bytes and keeps the map's address index in step with them. The index entry outlives
// an invalidation, so refilling the same range costs no index update.
void CRegisterBase::FillCache(const uint8_t* bytes, int64_t addr, int64_t len) {
    const bool moved = !m_cacheIndexed || addr != m_cacheAddr || len != static_cast<int64_t>(m_cache.size());
    // The old entry must go before m_cache and m_cacheAddr change, because UnindexCache finds its
    // buckets from the old range.
    if (moved && m_cacheIndexed) m_self->Map()->UnindexCache(this, m_port, m_cacheAddr, static_cast<int64_t>(m_cache.size()));
    m_cache.assign(bytes, bytes + len);
    m_cacheAddr = addr;
    m_cacheValid = true;
    if (moved) {
        m_self->Map()->IndexCache(this, m_port, addr, len);
        m_cacheIndexed = true;
    }
}

// An indexed register may hold an invalid cache, hence the first test. Ranges are half-open: a
// cache of 4 bytes at 0x100 ends at 0x104, so a write at 0x104 does not touch it, while one at
// 0x103 does.
bool CRegisterBase::CacheOverlaps(CNode* port, int64_t address, int64_t length) const {
    if (!m_cacheValid || port != m_port) return false;
    const int64_t end = m_cacheAddr + static_cast<int64_t>(m_cache.size());
    return address < end && m_cacheAddr < address + length;
}

// Shared part of every register kind.
template <class Base>
class CRegisterNode : public Base, public CRegisterBase {
public:
    // Base is constructed first, so the CNode that CRegisterBase keeps as m_self already exists
    // when it receives this.
    CRegisterNode(CNodeMapImpl* map, const NodeDecl& decl) : Base(map, decl), CRegisterBase(this) {}
    EAccessMode OwnAccessMode() const override { return RegisterAccess(); }
    void ClearCache() override { ClearRegisterCache(); }
    bool HasCache() const override { return true; }
    bool CacheValidImpl() const override { return RegisterCacheValid(); }
    CRegisterBase* AsRegister() override { return this; }
};

// ================================================================ IntReg
class CIntRegNode : public CRegisterNode<CIntegerBase> {
public:
    using CRegisterNode::CRegisterNode;
    void Link() override {
        CIntegerBase::Link();
        LinkRegister(4);
    }
    // The value passes through a uint64_t and an 8-byte stack buffer, so every access goes through
    // this check before it touches either.
    int64_t Len() {
        const int64_t len = LengthImpl();
        if (len < 1 || len > 8)
            GCTHROW(OutOfRangeException, "Integer register '%s' must be 1 to 8 bytes long", Name().c_str());
        return len;
    }
    int64_t IntImpl(bool ic) override {
        const int64_t len = Len();
        uint8_t b[8];
        ReadRaw(b, len, ic);
        uint64_t v = BytesToUInt(b, len, m_endian);
        // Sign extension: the two bytes FFFE have bit 15 set, so bits 16 and up are filled with
        // ones and the result is -2. With 8 bytes there is nothing to extend, and a shift by 64
        // would be undefined.
        if (m_sign == Signed && len < 8 && (v >> (8 * len - 1)) & 1u) v |= ~0ull << (8 * len);
        return static_cast<int64_t>(v);
    }
    void SetIntImpl(int64_t v) override {
        const int64_t len = Len();
        uint8_t b[8];
        UIntToBytes(static_cast<uint64_t>(v), b, len, m_endian);
        WriteRaw(b, len);
    }
    // The length is checked even for an unsigned register, so a bad length throws instead of
    // reporting a range. Two signed bytes start at -32768.
    int64_t IntMinImpl() override {
        const int64_t len = Len();
        if (m_sign == Unsigned) return 0;
        return len >= 8 ? INT64_MIN : -(int64_t(1) << (8 * len - 1));
    }
    // One unsigned byte gives 255, two signed bytes 32767. With 8 bytes even an unsigned register
    // stops at INT64_MAX, the most the int64_t interface can carry.
    int64_t IntMaxImpl() override {
        const int64_t len = Len();
        if (len >= 8) return INT64_MAX;
        if (m_sign == Signed) return (int64_t(1) << (8 * len - 1)) - 1;
        return (int64_t(1) << (8 * len)) - 1;
    }
};

// ================================================================ MaskedIntReg (and StructEntry)
class CMaskedIntRegNode : public CRegisterNode<CIntegerBase> {
public:
    using CRegisterNode::CRegisterNode;
    void Link() override {
        CIntegerBase::Link();
        LinkRegister(4);
        // Bit describes a field of one bit and takes precedence: LSB and MSB are then not looked
        // at.
        if (const XmlProp* p = Prop("Bit")) {
            bool ok = false;
            m_lsb = m_msb = ParseInt(p->text, ok);
            if (!ok) GCTHROW(PropertyException, "Node '%s': <Bit> is not an integer", Name().c_str());
            m_haveBits = true;
        } else {
            IntSource l = ReadIntSource("LSB", nullptr), m = ReadIntSource("MSB", nullptr);
            m_haveBits = l.present || m.present;
            // -1 marks a bound that was not given; Field replaces it once the register's length is
            // known, which may change from call to call.
            m_lsb = l.present ? l.value : -1;
            m_msb = m.present ? m.value : -1;
        }
    }
    // Field position in little-endian bit numbering (bit 0 is the least significant bit);
    // big-endian registers number their bits from the most significant one.
    void Field(int64_t len, int& lo, int& width) {
        const int64_t bits = 8 * len;
        int64_t lsb = m_lsb, msb = m_msb;
        // Without any bit elements the field is the whole register. If just one bound is given,
        // the lines below extend the field to the register's end on the other side: LSB 8 in 4
        // little-endian bytes means bits 8 to 31.
        if (!m_haveBits) { lsb = m_endian == BigEndian ? bits - 1 : 0; msb = m_endian == BigEndian ? 0 : bits - 1; }
        if (lsb < 0) lsb = m_endian == BigEndian ? bits - 1 : 0;
        if (msb < 0) msb = m_endian == BigEndian ? 0 : bits - 1;
        // Mirrors the numbering: in 4 big-endian bytes, LSB 15 and MSB 8 become 16 and 23, so lo
        // is 16 and width 8.
        if (m_endian == BigEndian) {
            lsb = bits - 1 - lsb;
            msb = bits - 1 - msb;
        }
        // Checked after the mirroring, so one test serves both byte orders. It also guarantees
        // that lo + width fits the register, which the shifts in the callers rely on.
        if (lsb < 0 || msb < lsb || msb >= bits)
            GCTHROW(PropertyException, "Node '%s' has an invalid bit field", Name().c_str());
        lo = static_cast<int>(lsb);
        width = static_cast<int>(msb - lsb + 1);
    }
    int64_t Len() {
        const int64_t len = LengthImpl();
        if (len < 1 || len > 8)
            GCTHROW(OutOfRangeException, "Masked register '%s' must be 1 to 8 bytes long", Name().c_str());
        return len;
    }
    // A width of 64 is handled apart because shifting a 64-bit value by 64 is undefined.
    static uint64_t Mask(int width) { return width >= 64 ? ~0ull : ((1ull << width) - 1); }
    int64_t IntImpl(bool ic) override {
        const int64_t len = Len();
        int lo, width;
        Field(len, lo, width);
        uint8_t b[8];
        ReadRaw(b, len, ic);
        // From 0x00AB0000 with lo 16 and width 8 this takes 0xAB. If the register is signed, bit 7
        // of that is set and the next line extends it to -85.
        uint64_t v = (BytesToUInt(b, len, m_endian) >> lo) & Mask(width);
        if (m_sign == Signed && width < 64 && ((v >> (width - 1)) & 1u)) v |= ~0ull << width;
        return static_cast<int64_t>(v);
    }
    void SetIntImpl(int64_t value) override {
        const int64_t len = Len();
        int lo, width;
        Field(len, lo, width);
        uint8_t b[8];
        // Read-modify-write keeps the register's other bits.
        ReadRaw(b, len, false);
        uint64_t reg = BytesToUInt(b, len, m_endian);
        // With lo 8 and width 8, writing 0xAB to 0x11223344 gives 0x1122AB44. Value bits beyond
        // the width are masked away and cannot spill into the neighbouring fields.
        const uint64_t mask = Mask(width) << lo;
        reg = (reg & ~mask) | ((static_cast<uint64_t>(value) << lo) & mask);
        UIntToBytes(reg, b, len, m_endian);
        WriteRaw(b, len);
    }
    // Field runs before the sign is looked at, so an invalid bit field throws for unsigned
    // registers too. A signed field of one bit ranges from -1 to 0.
    int64_t IntMinImpl() override {
        int lo, width;
        Field(Len(), lo, width);
        if (m_sign == Unsigned) return 0;
        return width >= 64 ? INT64_MIN : -(int64_t(1) << (width - 1));
    }
    int64_t IntMaxImpl() override {
        int lo, width;
        Field(Len(), lo, width);
        if (width >= 64) return INT64_MAX;
        if (m_sign == Signed) return (int64_t(1) << (width - 1)) - 1;
        // An unsigned field of 63 bits reaches exactly INT64_MAX, but the shift below would
        // overflow a signed 64-bit integer on the way there.
        if (width == 63) return INT64_MAX;
        return (int64_t(1) << width) - 1;
    }

private:
    int64_t m_lsb = -1, m_msb = -1;
    bool m_haveBits = false;
};

// ================================================================ FloatReg
class CFloatRegNode : public CRegisterNode<CFloatBase> {
public:
    using CRegisterNode::CRegisterNode;
    void Link() override {
        CFloatBase::Link();
        LinkRegister(4);
    }
    int64_t Len() {
        const int64_t len = LengthImpl();
        // Only the sizes of float and double are accepted, since the register's bits are taken
        // over unchanged as one of the two.
        if (len != 4 && len != 8) GCTHROW(OutOfRangeException, "Float register '%s' must be 4 or 8 bytes", Name().c_str());
        return len;
    }
    double FloatImpl(bool ic) override {
        const int64_t len = Len();
        uint8_t b[8];
        ReadRaw(b, len, ic);
        uint64_t v = BytesToUInt(b, len, m_endian);
        if (len == 4) {
            uint32_t u = static_cast<uint32_t>(v);
            float f;
            // memcpy moves the bit pattern without converting it; reading the integer through a
            // float pointer would break the aliasing rules.
            std::memcpy(&f, &u, 4);
            return f;
        }
        double d;
        std::memcpy(&d, &v, 8);
        return d;
    }
    // A 4-byte register holds single precision: its range is that of a float.
    double FloatMinImpl() override { return Len() == 4 ? -3.4028234663852886e38 : -1.7976931348623157e308; }
    double FloatMaxImpl() override { return Len() == 4 ? 3.4028234663852886e38 : 1.7976931348623157e308; }
    void SetFloatImpl(double d) override {
        const int64_t len = Len();
        uint64_t v;
        if (len == 4) {
            // Rounds to single precision, so the value read back may differ from the one set: 0.1
            // comes back as about 0.1000000015.
            float f = static_cast<float>(d);
            uint32_t u;
            std::memcpy(&u, &f, 4);
            v = u;
        } else {
            std::memcpy(&v, &d, 8);
        }
        uint8_t b[8];
        UIntToBytes(v, b, len, m_endian);
        WriteRaw(b, len);
    }
};

// ================================================================ StringReg
class CStringRegNode : public CRegisterNode<CStringBase> {
public:
    using CRegisterNode::CRegisterNode;
    void Link() override {
        CStringBase::Link();
        LinkRegister(4);
    }
    // The text ends at the first zero byte, or at the register's end if there is none, so a text
    // that fills the register needs no terminator.
    std::string StringImpl(bool ic) override {
        const int64_t len = LengthImpl();
        std::vector<uint8_t> b(static_cast<size_t>(len));
        ReadRaw(b.data(), len, ic);
        size_t n = 0;
        while (n < b.size() && b[n] != 0) ++n;
        return std::string(reinterpret_cast<const char*>(b.data()), n);
    }
    void SetStringImpl(const std::string& v) override {
        const int64_t len = LengthImpl();
        if (static_cast<int64_t>(v.size()) > len)
            GCTHROW(OutOfRangeException, "Text of %zu characters does not fit register '%s' of %lld bytes", v.size(),
                    Name().c_str(), static_cast<long long>(len));
        // The whole register is written, padded with zeros, so nothing of a longer earlier text
        // remains: "cam" in 8 bytes is followed by five zeros. A text of exactly 8 characters is
        // stored without a terminator.
        std::vector<uint8_t> b(static_cast<size_t>(len), 0);
        std::memcpy(b.data(), v.data(), v.size());
        WriteRaw(b.data(), len);
    }
    // Counted in bytes, with none set aside for a terminator, to match the check in SetStringImpl.
    int64_t MaxLengthImpl() override { return LengthImpl(); }
};

// ================================================================ Register
class CRegisterKindNode : public CRegisterNode<CNode>, public IRegister {
public:
    using CRegisterNode::CRegisterNode;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIRegister; }
    INode* GetNode() override { return this; }
    void Link() override {
        CNode::Link();
        LinkRegister(4);
    }
    // Accepts fewer bytes than the register holds and writes just those, from its start. Such a
    // write leaves the cache empty even in WriteThrough mode, see WriteRaw.
    void Set(const uint8_t* buf, int64_t length, bool) override {
        CallGuard g(m_map);
        CheckWritable();
        const int64_t len = LengthImpl();
        if (length < 0 || length > len || (!buf && length))
            GCTHROW(OutOfRangeException, "Length %lld does not fit register '%s' of %lld bytes",
                    static_cast<long long>(length), Name().c_str(), static_cast<long long>(len));
        if (length == 0) return;
        WriteRaw(buf, length);
    }
    void Get(uint8_t* buf, int64_t length, bool, bool IgnoreCache) override {
        CallGuard g(m_map);
        CheckReadable();
        const int64_t len = LengthImpl();
        if (length < 0 || length > len || (!buf && length))
            GCTHROW(OutOfRangeException, "Length %lld does not fit register '%s' of %lld bytes",
                    static_cast<long long>(length), Name().c_str(), static_cast<long long>(len));
        // Asking for nothing reads nothing. A register whose own length is zero goes on, so that
        // ReadRaw reports it.
        if (length == 0 && len != 0) return;
        // The whole register is read even if fewer bytes are wanted: the cache matches by length,
        // so one full copy can serve requests of any size.
        std::vector<uint8_t> tmp(static_cast<size_t>(len));
        ReadRaw(tmp.data(), len, IgnoreCache);
        std::memcpy(buf, tmp.data(), static_cast<size_t>(length));
    }
    int64_t GetLength() override {
        CallGuard g(m_map);
        return LengthImpl();
    }
    int64_t GetAddress() override {
        CallGuard g(m_map);
        return AddressImpl();
    }
    // Two digits per byte in address order, without regard to Endianess: the bytes 01 FF give
    // "0x01ff".
    gcstring ToString(bool, bool IgnoreCache) override {
        CallGuard g(m_map);
        CheckReadable();
        const int64_t len = LengthImpl();
        std::vector<uint8_t> tmp(static_cast<size_t>(len));
        ReadRaw(tmp.data(), len, IgnoreCache);
        static const char hex[] = "0123456789abcdef";
        std::string s = "0x";
        for (uint8_t c : tmp) {
            s += hex[c >> 4];
            s += hex[c & 15];
        }
        return s;
    }
    // Takes what ToString returns, with or without the 0x prefix and in either case. All digits
    // are converted before Set is called, so a bad one leaves the register untouched.
    void FromString(const gcstring& text, bool Verify) override {
        CallGuard g(m_map);
        std::string t = text;
        if (t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t = t.substr(2);
        // Every byte needs two digits; no leading zero is assumed, so "123" is refused.
        if (t.size() % 2) GCTHROW(InvalidArgumentException, "'%s' is no hexadecimal byte string", text.c_str());
        std::vector<uint8_t> b;
        for (size_t i = 0; i < t.size(); i += 2) {
            auto nib = [&](char c) -> int {
                if (c >= '0' && c <= '9') return c - '0';
                if (c >= 'a' && c <= 'f') return c - 'a' + 10;
                if (c >= 'A' && c <= 'F') return c - 'A' + 10;
                GCTHROW(InvalidArgumentException, "'%s' is no hexadecimal byte string", text.c_str());
            };
            // The first digit is the high half: "a5" gives 10 * 16 + 5 = 165.
            b.push_back(static_cast<uint8_t>(nib(t[i]) << 4 | nib(t[i + 1])));
        }
        // Set checks the length and the write access, and takes its own CallGuard inside this one.
        // An empty text, or "0x" alone, arrives as length 0 and writes nothing.
        Set(b.data(), static_cast<int64_t>(b.size()), Verify);
    }
    bool IsValueCacheValid() const override {
        CallGuard g(m_map);
        return RegisterCacheValid();
    }
};

// Appends the nodes for one element to out: one for a plain register or port, one per entry for a
// StructReg, none for another kind. The nodes are neither listed nor linked yet; the caller does
// both.
void CreateRegisterKind(CNodeMapImpl* map, const NodeDecl& decl, const std::vector<NodeDecl>& entries,
                        std::vector<NodePtr>& out) {
    const std::string_view kind = decl.kind;
    if (kind == "IntReg" || kind == "IntKey") {
        out.emplace_back(NewNode<CIntRegNode>(map, decl));
    } else if (kind == "MaskedIntReg") {
        out.emplace_back(NewNode<CMaskedIntRegNode>(map, decl));
    } else if (kind == "FloatReg") {
        out.emplace_back(NewNode<CFloatRegNode>(map, decl));
    } else if (kind == "StringReg") {
        out.emplace_back(NewNode<CStringRegNode>(map, decl));
    } else if (kind == "Register") {
        out.emplace_back(NewNode<CRegisterKindNode>(map, decl));
    } else if (kind == "Port") {
        out.emplace_back(NewNode<CPortNode>(map, decl));
    } else if (kind == "StructReg") {
        // Each StructEntry is a masked register over the StructReg's register; the entry's own
        // elements win over the shared ones.
        for (const NodeDecl& e : entries) {
            // Name and attributes come from the entry; only the child elements are shared. Each
            // entry becomes a full register with its own cache, and a write through one drops the
            // overlapping caches of the others.
            NodeDecl d = e;
            d.kind = "StructEntry";
            // Room for all of both; the overridden shared ones are left out.
            XmlProp* props = map->Arena().Allocate<XmlProp>(e.props.size() + decl.props.size());
            size_t n = 0;
            for (const XmlProp& q : e.props) props[n++] = q;
            for (const XmlProp& p : decl.props) {
                bool overridden = false;
                // Overriding goes by element name: one pAddress in the entry replaces all of the
                // shared pAddress elements, not just the first.
                for (const XmlProp& q : e.props) overridden = overridden || q.name == p.name;
                if (!overridden) props[n++] = p;
            }
            // The merged array lives in the map's arena, so the span stays usable after this
            // function returns.
            d.SetProps(Span<XmlProp>(props, n));
            out.emplace_back(NewNode<CMaskedIntRegNode>(map, d));
        }
    }
}

}  // namespace impl
}  // namespace GenApi
