// The GenApi node interfaces. A node object implements INode and the value interfaces of its
// kind; reach them with dynamic_cast (or the CPointer wrappers of Pointer.h). Every call on a
// node takes its node map's lock. Exceptions are GenICam exceptions, except that whatever an
// IPort implementation throws passes through every node call unchanged.
#pragma once
#include <cstdint>

#include <GCBase/GCException.h>
#include <GCBase/GCString.h>
#include <GenApi/Lock.h>
#include <GenApi/Types.h>

namespace GenApi {

struct INodeMap;

struct IBase {
    virtual ~IBase() {}
    virtual EAccessMode GetAccessMode() const = 0;
};

// Register access supplied by the application (a GenTL port, a test memory, ...).
struct IPort : virtual public IBase {
    virtual void Read(void* pBuffer, int64_t Address, int64_t Length) = 0;
    virtual void Write(const void* pBuffer, int64_t Address, int64_t Length) = 0;
};

struct INode : virtual public IBase {
    virtual gcstring GetName(bool FullQualified = false) const = 0;
    virtual ENameSpace GetNameSpace() const = 0;
    virtual EVisibility GetVisibility() const = 0;
    // Drops the node's cached value (and cached access mode).
    virtual void InvalidateNode() = 0;
    virtual bool IsCachable() const = 0;
    virtual ECachingMode GetCachingMode() const = 0;
    virtual int64_t GetPollingTime() const = 0;
    virtual gcstring GetToolTip() const = 0;
    virtual gcstring GetDescription() const = 0;
    virtual gcstring GetDisplayName() const = 0;
    virtual gcstring GetDeviceName() const = 0;
    // Nodes this node refers to (p* links), in XML order.
    virtual void GetChildren(NodeList_t& Children, ELinkType LinkType = ctReadingChildren) const = 0;
    // Nodes that refer to this node.
    virtual void GetParents(NodeList_t& Parents) const = 0;
    virtual gcstring GetEventID() const = 0;
    virtual bool IsStreamable() const = 0;
    virtual bool IsFeature() const = 0;
    virtual bool IsDeprecated() const = 0;
    virtual EInterfaceType GetPrincipalInterfaceType() const = 0;
    virtual INodeMap* GetNodeMap() const = 0;
    // Further restricts the access mode (the stricter of this and the node's own wins).
    virtual void ImposeAccessMode(EAccessMode ImposedAccessMode) = 0;
    virtual void ImposeVisibility(EVisibility ImposedVisibility) = 0;
    virtual INode* GetAlias() const = 0;
    virtual INode* GetCastAlias() const = 0;
    // Names of the XML elements and attributes the node was built from.
    virtual void GetPropertyNames(gcstring_vector& PropertyNames) const = 0;
    // Element text (several values joined by '\t') and attribute text ("Name=Value" pairs).
    virtual bool GetProperty(const gcstring& PropertyName, gcstring& ValueStr, gcstring& AttributeStr) const = 0;
};

struct IValue : virtual public IBase {
    virtual INode* GetNode() = 0;
    // Text form in the classic locale: integers in decimal, floats round-trippable with '.',
    // booleans "1"/"0", enumerations by symbolic name, strings as they are.
    virtual gcstring ToString(bool Verify = false, bool IgnoreCache = false) = 0;
    virtual void FromString(const gcstring& ValueStr, bool Verify = true) = 0;
    virtual bool IsValueCacheValid() const = 0;
};

// Nodes that select other features (pSelected).
struct ISelector : virtual public IBase {
    virtual bool IsSelector() const = 0;
    // The pSelected features, then (breadth first) every node that reads one of them.
    virtual void GetSelectedFeatures(FeatureList_t& Features) const = 0;
    virtual void GetSelectingFeatures(FeatureList_t& Features) const = 0;
};

struct IInteger : virtual public IValue {
    virtual void SetValue(int64_t Value, bool Verify = true) = 0;
    virtual int64_t GetValue(bool Verify = false, bool IgnoreCache = false) = 0;
    virtual int64_t GetMin() = 0;
    virtual int64_t GetMax() = 0;
    virtual EIncMode GetIncMode() = 0;
    virtual int64_t GetInc() = 0;
    virtual int64_autovector_t GetListOfValidValues(bool bounded = true) = 0;
    virtual ERepresentation GetRepresentation() = 0;
    virtual gcstring GetUnit() const = 0;
    IInteger& operator=(int64_t Value) { SetValue(Value); return *this; }
    int64_t operator()() { return GetValue(); }
};

struct IFloat : virtual public IValue {
    virtual void SetValue(double Value, bool Verify = true) = 0;
    virtual double GetValue(bool Verify = false, bool IgnoreCache = false) = 0;
    virtual double GetMin() = 0;
    virtual double GetMax() = 0;
    virtual bool HasInc() = 0;
    virtual EIncMode GetIncMode() = 0;
    virtual double GetInc() = 0;
    virtual ERepresentation GetRepresentation() = 0;
    virtual gcstring GetUnit() const = 0;
    virtual EDisplayNotation GetDisplayNotation() const = 0;
    virtual int64_t GetDisplayPrecision() const = 0;
    IFloat& operator=(double Value) { SetValue(Value); return *this; }
    double operator()() { return GetValue(); }
};

struct IBoolean : virtual public IValue {
    virtual void SetValue(bool Value, bool Verify = true) = 0;
    virtual bool GetValue(bool Verify = false, bool IgnoreCache = false) const = 0;
    IBoolean& operator=(bool Value) { SetValue(Value); return *this; }
    bool operator()() const { return GetValue(); }
};

struct ICommand : virtual public IValue {
    virtual void Execute(bool Verify = true) = 0;
    // True until the command is first executed through this map; then once the device reports it
    // finished (the value no longer reads as the command value). Without read access: at once.
    virtual bool IsDone(bool Verify = true) = 0;
    void operator()() { Execute(); }
};

struct IString : virtual public IValue {
    virtual void SetValue(const gcstring& Value, bool Verify = true) = 0;
    virtual gcstring GetValue(bool Verify = false, bool IgnoreCache = false) = 0;
    virtual int64_t GetMaxLength() = 0;
    IString& operator=(const gcstring& Value) { SetValue(Value); return *this; }
    gcstring operator()() { return GetValue(); }
};

struct IEnumEntry : virtual public IValue {
    virtual int64_t GetValue() = 0;
    virtual gcstring GetSymbolic() const = 0;
    virtual double GetNumericValue() = 0;
    virtual bool IsSelfClearing() = 0;
};

struct IEnumeration : virtual public IValue {
    // Symbolic names of the implemented and available entries, in XML order.
    virtual void GetSymbolics(StringList_t& Symbolics) = 0;
    // All entry nodes, in XML order.
    virtual void GetEntries(NodeList_t& Entries) = 0;
    // Throws OutOfRangeException when Value matches no implemented and available entry.
    virtual void SetIntValue(int64_t Value, bool Verify = true) = 0;
    virtual int64_t GetIntValue(bool Verify = false, bool IgnoreCache = false) = 0;
    virtual IEnumEntry* GetEntryByName(const gcstring& Symbolic) = 0;
    virtual IEnumEntry* GetEntry(int64_t IntValue) = 0;
    // nullptr when the current value matches no entry.
    virtual IEnumEntry* GetCurrentEntry(bool Verify = false, bool IgnoreCache = false) = 0;
    IEnumeration& operator=(const gcstring& Symbolic) { FromString(Symbolic); return *this; }
};

struct IRegister : virtual public IValue {
    virtual void Set(const uint8_t* pBuffer, int64_t Length, bool Verify = true) = 0;
    virtual void Get(uint8_t* pBuffer, int64_t Length, bool Verify = false, bool IgnoreCache = false) = 0;
    virtual int64_t GetLength() = 0;
    virtual int64_t GetAddress() = 0;
};

struct ICategory : virtual public IValue {
    virtual void GetFeatures(FeatureList_t& Features) const = 0;
};

struct INodeMap {
    virtual ~INodeMap() {}
    // All nodes in XML order.
    virtual void GetNodes(NodeList_t& Nodes) const = 0;
    // nullptr when no node has that name.
    virtual INode* GetNode(const gcstring& Name) const = 0;
    virtual void InvalidateNodes() const = 0;
    // Connects the port to the Port node of that name; false when there is none.
    virtual bool Connect(IPort* pPort, const gcstring& PortName) const = 0;
    // Connects the port to the Port node named "Device".
    virtual bool Connect(IPort* pPort) const = 0;
    virtual gcstring GetDeviceName() = 0;
    virtual void Poll(int64_t ElapsedTime) = 0;
    // The map's recursive lock; hold it to make several calls one atomic step.
    virtual CLock& GetLock() const = 0;
    // Attributes of the XML root element (ModelName, VendorName, SchemaMajorVersion, ...);
    // empty when absent.
    virtual gcstring GetDescriptionAttribute(const gcstring& Name) const = 0;
    virtual int64_t GetNumNodes() const = 0;
};

}  // namespace GenApi

namespace GenApi {

inline bool IsReadable(EAccessMode m) { return m == RO || m == RW; }
inline bool IsWritable(EAccessMode m) { return m == WO || m == RW; }
inline bool IsImplemented(EAccessMode m) { return m != NI; }
inline bool IsAvailable(EAccessMode m) { return !(m == NA || m == NI); }
inline bool IsReadable(const IBase* p) { return p && IsReadable(p->GetAccessMode()); }
inline bool IsWritable(const IBase* p) { return p && IsWritable(p->GetAccessMode()); }
inline bool IsImplemented(const IBase* p) { return p && IsImplemented(p->GetAccessMode()); }
inline bool IsAvailable(const IBase* p) { return p && IsAvailable(p->GetAccessMode()); }

}  // namespace GenApi
