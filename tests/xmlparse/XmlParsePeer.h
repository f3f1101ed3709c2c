// Test access to CQzXmlParse: a node-map reference of the test's own in place of the one
// the object builds, and scripted node maps and nodes for paths the engine never takes.
#pragma once

#include <GenApi/GenApi.h>

#include <functional>
#include <string>
#include <vector>

#include "QzXmlParse.h"

struct CQzXmlParseTestPeer {
    static void SetRef(CQzXmlParse& p, GenApi::CNodeMapRef* pRef) {
        delete p.m_pNodeMapRef;
        p.m_pNodeMapRef = pRef;
    }
    static GenApi::CNodeMapRef* Ref(CQzXmlParse& p) { return p.m_pNodeMapRef; }
};

namespace xmltest {

// A reference whose every call runs the script first (which may throw) and whose node
// look-up gives the scripted node.
class ScriptedRef : public GenApi::CNodeMapRef {
  public:
    std::function<void()> script;
    GenApi::INode* pNode = nullptr;

    void _LoadXMLFromString(const GenICam::gcstring&) override { Run(); }
    void _LoadXMLFromZIPData(const void*, size_t) override { Run(); }
    bool _Connect(GenApi::IPort*, const GenICam::gcstring&) const override {
        Run();
        return true;
    }
    GenApi::INode* _GetNode(const GenICam::gcstring&) const override {
        Run();
        return pNode;
    }
    void _InvalidateNodes() const override { Run(); }

  private:
    void Run() const {
        if (script) script();
    }
};

// The parts of INode and IValue a scripted node does not care about.
class FakeNodeBase : public virtual GenApi::INode, public virtual GenApi::IValue {
  public:
    explicit FakeNodeBase(std::string name) : m_name(std::move(name)) {}
    GenApi::EAccessMode GetAccessMode() const override { return GenApi::RW; }
    GenICam::gcstring GetName(bool) const override { return m_name; }
    GenApi::ENameSpace GetNameSpace() const override { return GenApi::Custom; }
    GenApi::EVisibility GetVisibility() const override { return GenApi::Beginner; }
    void InvalidateNode() override {}
    bool IsCachable() const override { return false; }
    GenApi::ECachingMode GetCachingMode() const override { return GenApi::NoCache; }
    int64_t GetPollingTime() const override { return -1; }
    GenICam::gcstring GetToolTip() const override { return ""; }
    GenICam::gcstring GetDescription() const override { return ""; }
    GenICam::gcstring GetDisplayName() const override { return m_name; }
    GenICam::gcstring GetDeviceName() const override { return "Device"; }
    void GetChildren(GenApi::NodeList_t&, GenApi::ELinkType) const override {}
    void GetParents(GenApi::NodeList_t&) const override {}
    GenICam::gcstring GetEventID() const override { return ""; }
    bool IsStreamable() const override { return false; }
    bool IsFeature() const override { return true; }
    bool IsDeprecated() const override { return false; }
    GenApi::INodeMap* GetNodeMap() const override { return nullptr; }
    void ImposeAccessMode(GenApi::EAccessMode) override {}
    void ImposeVisibility(GenApi::EVisibility) override {}
    GenApi::INode* GetAlias() const override { return nullptr; }
    GenApi::INode* GetCastAlias() const override { return nullptr; }
    void GetPropertyNames(GenICam::gcstring_vector&) const override {}
    bool GetProperty(const GenICam::gcstring&, GenICam::gcstring&, GenICam::gcstring&) const override {
        return false;
    }
    GenApi::INode* GetNode() override { return this; }
    GenICam::gcstring ToString(bool, bool) override { return ""; }
    void FromString(const GenICam::gcstring&, bool) override {}
    bool IsValueCacheValid() const override { return false; }

  private:
    std::string m_name;
};

class FakeEntry : public FakeNodeBase, public virtual GenApi::IEnumEntry {
  public:
    FakeEntry(std::string symbolic, int64_t value)
        : FakeNodeBase(symbolic), m_symbolic(symbolic), m_value(value) {}
    GenApi::EInterfaceType GetPrincipalInterfaceType() const override { return GenApi::intfIEnumEntry; }
    int64_t GetValue() override { return m_value; }
    GenICam::gcstring GetSymbolic() const override { return m_symbolic; }
    double GetNumericValue() override { return static_cast<double>(m_value); }
    bool IsSelfClearing() override { return false; }

  private:
    std::string m_symbolic;
    int64_t m_value;
};

// An enumeration that lists names for some of which it has no entry.
class FakeEnum : public FakeNodeBase, public virtual GenApi::IEnumeration {
  public:
    explicit FakeEnum(std::string name) : FakeNodeBase(std::move(name)) {}
    std::vector<std::string> listed;
    std::vector<FakeEntry*> entries;  // by name; not owned
    FakeEntry* pCurrent = nullptr;
    std::vector<int64_t> written;

    GenApi::EInterfaceType GetPrincipalInterfaceType() const override { return GenApi::intfIEnumeration; }
    void GetSymbolics(GenApi::StringList_t& out) override { out.assign(listed.begin(), listed.end()); }
    void GetEntries(GenApi::NodeList_t&) override {}
    void SetIntValue(int64_t v, bool) override { written.push_back(v); }
    int64_t GetIntValue(bool, bool) override { return pCurrent ? pCurrent->GetValue() : 0; }
    GenApi::IEnumEntry* GetEntryByName(const GenICam::gcstring& s) override {
        for (FakeEntry* e : entries)
            if (e->GetSymbolic() == s) return e;
        return nullptr;
    }
    GenApi::IEnumEntry* GetEntry(int64_t) override { return nullptr; }
    GenApi::IEnumEntry* GetCurrentEntry(bool, bool) override { return pCurrent; }
};

}  // namespace xmltest
