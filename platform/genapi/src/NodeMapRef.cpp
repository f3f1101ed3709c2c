/*
 * Owns one node map behind a raw pointer and passes calls on to it. The loaders for strings,
 * files, zip data and zip files all end in Build, which parses the text and stores the finished
 * map in _Ptr. A reference takes one description at a time: another load throws until _Destroy has
 * cleared the pointer. The lookup, connect, invalidate and poll calls need a loaded map and end in
 * NoMap's AccessException without one.
 */
#include <QzZipReader.h>

#include <fstream>
#include <iterator>

#include "Internal.h"

namespace GenApi {

namespace {
[[noreturn]] void NoMap() {
    throw GenICam::AccessException("Feature not present (reference not valid)", __FILE__, __LINE__);
}

// The size is checked after each chunk, so an oversized file is refused after at most one buffer
// beyond maxBytes.
std::string ReadWholeFile(const gcstring& fileName, size_t maxBytes) {
    std::ifstream in(fileName, std::ios::binary);
    if (!in) GCTHROW(RuntimeException, "Cannot open '%s'", fileName.c_str());
    std::string data;
    char buf[65536];
    // The last, short chunk makes read fail, yet its bytes still count through gcount: 70000 bytes
    // arrive as 65536, then 4464, then the loop ends.
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        data.append(buf, static_cast<size_t>(in.gcount()));
        if (data.size() > maxBytes) GCTHROW(RuntimeException, "'%s' is larger than %zu bytes", fileName.c_str(), maxBytes);
    }
    return data;
}
}  // namespace

CNodeMapRef::CNodeMapRef(const gcstring& DeviceName) : _Ptr(nullptr), m_DeviceName(DeviceName) {}

CNodeMapRef::~CNodeMapRef() { _Destroy(); }

// Deleting nullptr does nothing, so a repeated call is harmless; the reset allows a new load.
void CNodeMapRef::_Destroy() {
    delete static_cast<impl::CNodeMapImpl*>(_Ptr);
    _Ptr = nullptr;
}

void CNodeMapRef::Build(const char* text, size_t length) {
    if (_Ptr) GCTHROW(RuntimeException, "Node map already created");
    // The unique_ptr owns the map until Load succeeds; if Load throws, _Ptr stays null and another
    // load can be tried.
    std::unique_ptr<impl::CNodeMapImpl> map(new impl::CNodeMapImpl(m_DeviceName));
    map->Load(text, length);
    _Ptr = map.release();
}

void CNodeMapRef::_LoadXMLFromString(const gcstring& XMLData) { Build(XMLData.data(), XMLData.size()); }

void CNodeMapRef::_LoadXMLFromFile(const gcstring& FileName) {
    // Build checks this too, but testing here spares reading the file in vain.
    if (_Ptr) GCTHROW(RuntimeException, "Node map already created");
    std::string data = ReadWholeFile(FileName, NodeMapLimits::kMaxXmlBytes);
    Build(data.data(), data.size());
}

void CNodeMapRef::_LoadXMLFromZIPData(const void* zipData, size_t zipSize) {
    if (_Ptr) GCTHROW(RuntimeException, "Node map already created");
    if (!zipData || zipSize == 0) GCTHROW(InvalidArgumentException, "No zip data");
    std::vector<uint8_t> xml;
    const uint32_t r = QzZip::ReadFirstEntryFromMemory(zipData, zipSize, NodeMapLimits::kMaxXmlBytes, xml);
    if (r != QzZip::ZIP_RESULT_OK)
        GCTHROW(RuntimeException, "The zip data holds no readable description (zip result 0x%x)", r);
    Build(reinterpret_cast<const char*>(xml.data()), xml.size());
}

void CNodeMapRef::_LoadXMLFromZIPFile(const gcstring& ZipFileName) {
    if (_Ptr) GCTHROW(RuntimeException, "Node map already created");
    // The archive itself may take four times the limit of the text; the unpacked entry is held to
    // kMaxXmlBytes by the zip reader's argument.
    std::string data = ReadWholeFile(ZipFileName, 4 * NodeMapLimits::kMaxXmlBytes);
    _LoadXMLFromZIPData(data.data(), data.size());
}

bool CNodeMapRef::_Connect(IPort* pPort, const gcstring& PortName) const {
    if (!_Ptr) NoMap();
    return _Ptr->Connect(pPort, PortName);
}

bool CNodeMapRef::_Connect(IPort* pPort) const {
    if (!_Ptr) NoMap();
    return _Ptr->Connect(pPort);
}

INode* CNodeMapRef::_GetNode(const gcstring& Name) const {
    if (!_Ptr) NoMap();
    return _Ptr->GetNode(Name);
}

void CNodeMapRef::_GetNodes(NodeList_t& Nodes) const {
    if (!_Ptr) NoMap();
    _Ptr->GetNodes(Nodes);
}

void CNodeMapRef::_InvalidateNodes() const {
    if (!_Ptr) NoMap();
    _Ptr->InvalidateNodes();
}

gcstring CNodeMapRef::_GetDeviceName() const {
    if (!_Ptr) NoMap();
    return _Ptr->GetDeviceName();
}

void CNodeMapRef::_Poll(int64_t ElapsedTime) const {
    if (!_Ptr) NoMap();
    _Ptr->Poll(ElapsedTime);
}

}  // namespace GenApi
