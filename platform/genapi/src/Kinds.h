// The node kinds. Public calls take the map's lock and check access; the *Impl methods do the work.
#pragma once
#include <cmath>

#include "Internal.h"
#include "Links.h"

namespace GenApi {
namespace impl {

// Declares the layer between the plain node and the concrete node kinds. CIntegerBase, CFloatBase
// and CStringBase each join CNode with one public value interface and leave the value itself to
// virtual *Impl methods that a concrete kind overrides. The integer and float bases also convert
// limits and values, so that another node can read either kind in the form it needs. CRegisterBase
// is not a node: it holds the address, length and byte cache on behalf of the node passed to it.
// The two Create functions turn a declaration into nodes of these kinds.
class CPortNode;

// ---------------------------------------------------------------- value interfaces
class CIntegerBase : public CNode, public IInteger {
public:
    using CNode::CNode;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIInteger; }
    INode* GetNode() override { return this; }
    gcstring ToString(bool Verify = false, bool IgnoreCache = false) override;
    void FromString(const gcstring& ValueStr, bool Verify = true) override;
    bool IsValueCacheValid() const override;
    void SetValue(int64_t Value, bool Verify = true) override;
    int64_t GetValue(bool Verify = false, bool IgnoreCache = false) override;
    int64_t GetMin() override;
    int64_t GetMax() override;
    EIncMode GetIncMode() override;
    int64_t GetInc() override;
    int64_autovector_t GetListOfValidValues(bool bounded = true) override;
    ERepresentation GetRepresentation() override;
    gcstring GetUnit() const override;

    // A double holds integers exactly only up to 2^53, so large limits are rounded: an IntMaxImpl
    // of 9223372036854775807 is seen here as 9223372036854775808.0.
    double FloatMinImpl() override { return static_cast<double>(IntMinImpl()); }
    double FloatMaxImpl() override { return static_cast<double>(IntMaxImpl()); }
    void Link() override;

protected:
    void VerifyValue(int64_t v);
};

class CFloatBase : public CNode, public IFloat {
public:
    using CNode::CNode;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIFloat; }
    INode* GetNode() override { return this; }
    gcstring ToString(bool Verify = false, bool IgnoreCache = false) override;
    void FromString(const gcstring& ValueStr, bool Verify = true) override;
    bool IsValueCacheValid() const override;
    void SetValue(double Value, bool Verify = true) override;
    double GetValue(bool Verify = false, bool IgnoreCache = false) override;
    double GetMin() override;
    double GetMax() override;
    bool HasInc() override;
    EIncMode GetIncMode() override;
    double GetInc() override;
    ERepresentation GetRepresentation() override;
    gcstring GetUnit() const override;
    EDisplayNotation GetDisplayNotation() const override;
    int64_t GetDisplayPrecision() const override;

    // An integer over a float takes the nearest integer.
    int64_t IntImpl(bool ignoreCache) override { return SaturatingDoubleToInt(std::round(FloatImpl(ignoreCache))); }
    // CNode's default FloatImpl and SetFloatImpl call the integer versions, while this class sends
    // the integer versions back to the float ones. A concrete float kind must therefore override
    // both FloatImpl and SetFloatImpl, or the two defaults would call each other without end and
    // with no DepthGuard between them.
    void SetIntImpl(int64_t v) override { SetFloatImpl(static_cast<double>(v)); }
    // The default limits below lie far outside int64_t, where a plain cast would be undefined,
    // hence the conversion through SaturatingDoubleToInt. A minimum of 0.6 becomes 1.
    int64_t IntMinImpl() override { return SaturatingDoubleToInt(std::round(FloatMinImpl())); }
    int64_t IntMaxImpl() override { return SaturatingDoubleToInt(std::round(FloatMaxImpl())); }
    // The lowest finite double, so without an override the limits leave out only the infinities.
    double FloatMinImpl() override { return -1.7976931348623157e308; }
    double FloatMaxImpl() override { return 1.7976931348623157e308; }
    // A kind with an increment overrides this together with FloatIncImpl, whose default of 0.0 is
    // no usable step.
    virtual bool HasIncImpl() { return false; }
    virtual double FloatIncImpl() { return 0.0; }
    // Tests the double itself and not the rounded integer: 0.3 counts as true here, although
    // IntImpl would give 0.
    bool ConditionImpl() override { return FloatImpl(false) != 0.0; }
};

class CStringBase : public CNode, public IString {
public:
    using CNode::CNode;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIString; }
    INode* GetNode() override { return this; }
    gcstring ToString(bool Verify = false, bool IgnoreCache = false) override;
    void FromString(const gcstring& ValueStr, bool Verify = true) override;
    bool IsValueCacheValid() const override;
    void SetValue(const gcstring& Value, bool Verify = true) override;
    gcstring GetValue(bool Verify = false, bool IgnoreCache = false) override;
    int64_t GetMaxLength() override;
    virtual int64_t MaxLengthImpl() = 0;
};

// ---------------------------------------------------------------- register family
class CRegisterBase {
public:
    // self is kept as a plain pointer and is not deleted here, so the node must live at least as
    // long as this part.
    explicit CRegisterBase(CNode* self) : m_self(self) {}
    void LinkRegister(int64_t defaultLength);
    int64_t AddressImpl();
    int64_t LengthImpl();
    EAccessMode RegisterAccess() const;
    // Full-register reads go through the cache; len must equal LengthImpl().
    void ReadRaw(uint8_t* out, int64_t len, bool ignoreCache);
    void WriteRaw(const uint8_t* in, int64_t len);
    // Drops the flag alone. m_cacheAddr and the size of m_cache stay as they were, because the
    // map's index still lists the register under them.
    void ClearRegisterCache() { m_cacheValid = false; }
    bool CacheOverlaps(CNode* port, int64_t address, int64_t length) const;
    bool RegisterCacheValid() const { return m_cacheValid; }
    EEndianess m_endian = LittleEndian;
    ESign m_sign = Unsigned;

protected:
    CNode* m_self;
    std::vector<int64_t> m_addrConst;
    std::vector<CNode*> m_addrNodes;
    struct Index {
        CNode* node = nullptr;
        int64_t offset = 0;
        CNode* offsetNode = nullptr;
        bool hasOffset = false;
    };
    std::vector<Index> m_indices;
    IntSource m_length;
    EAccessMode m_regAccess = RO;
    CPortNode* m_port = nullptr;
    CNode* m_portNode = nullptr;
    std::vector<uint8_t> m_cache;
    int64_t m_cacheAddr = 0;
    bool m_cacheValid = false;
    // The map's cache index lists this register under m_cacheAddr and m_cache.size(): it stays
    // listed while the cache is dropped, and moves only when the cache fills at another range.
    bool m_cacheIndexed = false;

private:
    void FillCache(const uint8_t* bytes, int64_t addr, int64_t len);
};

uint64_t BytesToUInt(const uint8_t* b, int64_t len, EEndianess e);
void UIntToBytes(uint64_t v, uint8_t* b, int64_t len, EEndianess e);

// Appends the nodes a declaration makes to out; entries are the EnumEntry / StructEntry
// declarations inside it.
void CreateRegisterKind(CNodeMapImpl* map, const NodeDecl& decl, const std::vector<NodeDecl>& entries,
                        std::vector<NodePtr>& out);
void CreateValueKind(CNodeMapImpl* map, const NodeDecl& decl, const std::vector<NodeDecl>& entries,
                     std::vector<NodePtr>& out);

}  // namespace impl
}  // namespace GenApi
