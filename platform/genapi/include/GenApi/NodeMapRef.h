// CNodeMapRef: builds and owns one node map and forwards the INodeMap calls to it.
#pragma once
#include <cstddef>
#include <cstdint>

#include <GenApi/Interfaces.h>

namespace GenApi {

// Limits that keep device-supplied descriptions from exhausting the process.
struct NodeMapLimits {
    static constexpr size_t kMaxXmlBytes = 64u * 1024u * 1024u;     // plain text, also after unzip
    static constexpr size_t kMaxNodes = 200000;
    static constexpr int kMaxXmlDepth = 256;                        // element nesting
    static constexpr int kMaxLinkDepth = 64;                        // p* chains while evaluating
    static constexpr size_t kMaxFormulaLength = 64u * 1024u;
    static constexpr int kMaxFormulaDepth = 64;                     // parenthesis / operator nesting
    static constexpr int64_t kMaxRegisterLength = 16 * 1024 * 1024; // Register/StringReg bytes
};

class CNodeMapRef {
public:
    explicit CNodeMapRef(const gcstring& DeviceName = "Device");
    virtual ~CNodeMapRef();
    CNodeMapRef(const CNodeMapRef&) = delete;
    CNodeMapRef& operator=(const CNodeMapRef&) = delete;

    // Build the node map. A second build throws RuntimeException("Node map already created");
    // a description that cannot be built throws and leaves the reference without a map.
    virtual void _LoadXMLFromFile(const gcstring& FileName);
    // The text up to its first NUL is parsed.
    virtual void _LoadXMLFromString(const gcstring& XMLData);
    // The first entry of the zip archive is the description.
    virtual void _LoadXMLFromZIPData(const void* zipData, size_t zipSize);
    virtual void _LoadXMLFromZIPFile(const gcstring& ZipFileName);

    // Release the map (nodes become dangling).
    virtual void _Destroy();

    // Without a map these throw AccessException("Feature not present (reference not valid)").
    virtual bool _Connect(IPort* pPort, const gcstring& PortName) const;
    virtual bool _Connect(IPort* pPort) const;
    virtual INode* _GetNode(const gcstring& Name) const;
    virtual void _GetNodes(NodeList_t& Nodes) const;
    virtual void _InvalidateNodes() const;
    virtual gcstring _GetDeviceName() const;
    virtual void _Poll(int64_t ElapsedTime) const;

    // The map, nullptr before a successful build.
    INodeMap* _Ptr;

private:
    void Build(const char* text, size_t length);
    gcstring m_DeviceName;
};

}  // namespace GenApi
