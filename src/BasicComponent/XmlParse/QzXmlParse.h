// One GenICam node map per open interface or device, reached by node name. Every failure
// becomes a result code (and, mostly, a log line); no exception leaves an operation.
//
// Calling order: one successful load, then node operations in any order. The object takes
// no lock of its own: the node map serialises the calls that meet inside it (a device's
// heartbeat thread and the exported calls on that device).
#pragma once

#include <cstdint>

#include "QZFGControl.h"

namespace GenApi {
class CNodeMapRef;
struct IPort;
}  // namespace GenApi
namespace tinyxml2 {
class XMLDocument;
class XMLElement;
}  // namespace tinyxml2

// One entry of a module's "EventSelector" enumeration.
struct EVENT_SELECTOR_ENTRY {
    char chEventName[128];  // symbolic name, at most 127 characters and the terminator
    uint16_t nEventValue;   // the entry's integer value, low 16 bits
};

constexpr uint32_t QZ_MAX_EVENT_SELECTOR_ENTRIES = 256;

// The event names under which callbacks are registered; nEventCount 0 means "not read yet".
struct EVENT_SELECTOR_LIST {
    EVENT_SELECTOR_ENTRY entries[QZ_MAX_EVENT_SELECTOR_ENTRIES];
    uint32_t nEventCount;
};
static_assert(sizeof(EVENT_SELECTOR_ENTRY) == 130, "EVENT_SELECTOR_ENTRY layout");
static_assert(sizeof(EVENT_SELECTOR_LIST) == 130 * 256 + 4, "EVENT_SELECTOR_LIST layout");

// The largest first entry of a zipped description that is unpacked (the node map refuses
// larger descriptions as well).
constexpr uint32_t QZ_MAX_UNZIPPED_XML_BYTES = 64u * 1024u * 1024u;

// Removes a UTF-8 byte-order mark with the XML declaration behind it (and one character
// after the declaration, such as a line feed) from the front of the buffer. Returns the
// number of bytes removed (the vacated tail is zeroed), 0 when nothing was removed: no
// UTF-8 mark, no "<?xml" declaration right after it, or no end of that declaration within
// nLength. Other marks (UTF-16, UTF-32) are left as they are.
uint32_t StripBomAndXmlDecl(uint8_t* pBuffer, uint32_t nLength);

class CQzXmlParse {
  public:
    // The IDs are written into the object's log lines (at most 127 characters are kept).
    CQzXmlParse(const char* pInterfaceID, const char* pDevID);
    // Releases the node map first, then the object; the port given at load outlives it.
    ~CQzXmlParse();
    CQzXmlParse(const CQzXmlParse&) = delete;
    CQzXmlParse& operator=(const CQzXmlParse&) = delete;

    // Builds the node map from nLength characters of XML text (the text before the first
    // NUL, padded with NULs up to nLength; nothing beyond nLength is read) and connects the
    // port to it under the name "Device".
    uint32_t XML_LoadFromData(GenApi::IPort* pPort, const char* pXmlData, uint32_t nLength);
    // The same from a zip archive whose first entry is the description.
    uint32_t XML_LoadFromZip(GenApi::IPort* pPort, const void* pZipData, uint32_t nLength);

    // QZFG_NODE_ACCESS_MODE and QZFG_NODE_INTERFACE_TYPE of a node.
    uint32_t GetNodeAccessMode(const char* pstrName, uint32_t* pAccessMode);
    uint32_t GetNodeInterfaceType(const char* pstrName, uint32_t* pInterfaceType);

    // Typed reads: bIgnoreCache makes the node map read the value from the module (limits,
    // entry lists and maximum lengths always come through its cache). A read writes its
    // record only when every call of the read succeeded. Writes verify their value.
    uint32_t GetIntValue(const char* strValue, QZFG_INT_VALUE* pstValue, bool bIgnoreCache);
    uint32_t SetIntValue(const char* strValue, int64_t nValue);
    uint32_t GetEnumValue(const char* strValue, QZFG_ENUM_VALUE* pstValue, bool bIgnoreCache);
    uint32_t SetEnumValue(const char* strValue, uint32_t nValue);
    // By an entry's symbolic name, compared exactly (case included).
    uint32_t SetEnumValueByString(const char* strValue, const char* chValue);
    uint32_t GetFloatValue(const char* strValue, QZFG_FLOAT_VALUE* pstValue, bool bIgnoreCache);
    uint32_t SetFloatValue(const char* strValue, float fValue);
    uint32_t GetBooleanValue(const char* strValue, bool* pbValue, bool bIgnoreCache);
    uint32_t SetBooleanValue(const char* strValue, bool bValue);
    uint32_t SetCommandValue(const char* strValue);
    uint32_t GetStringValue(const char* strValue, QZFG_STRING_VALUE* pstValue, bool bIgnoreCache);
    uint32_t SetStringValue(const char* strValue, const char* chValue);

    // Drops every cached value, so that the next reads go to the module.
    uint32_t InvalidateNodes();

    // The plain text of a zipped description: its first entry, unpacked into pXmlDataOut,
    // without a UTF-8 mark and declaration. *pnXmlDataLen receives the unpacked size first
    // (a call with no buffer, or one too small, returns 0x80190016 after that), then the
    // length of the text. 0x80000006 when the archive or its first entry cannot be read.
    uint32_t GetXmlDataFromZipData(const void* pZipDataIn, uint32_t nZipLength, void* pXmlDataOut,
                                   uint32_t nOutLen, uint32_t* pnXmlDataLen);

    // The names and values of the "EventSelector" entries, in the node map's order.
    uint32_t GetEventSelectorList(EVENT_SELECTOR_LIST* pEventSelectorList);

    // Feature persistence (GenApi persistence text of the streamable features). The save adds
    // one element "String" named pElementName under pParent, holding "Description" and
    // "Value" (the text), and writes the whole document to pFileName through a temporary file
    // in the same folder and a rename, so a failed save leaves the previous file (and the
    // document) as it was.
    // Values are text in the classic locale whatever the process locale is; the process
    // locale is never changed.
    uint32_t FeatureSave(const char* pFileName, tinyxml2::XMLDocument* pDoc, tinyxml2::XMLElement* pParent,
                         const char* pElementName);
    // The save without the write: the element is added, the document is left to the caller to
    // write once it is complete (WriteFeatureDocument).
    uint32_t FeatureAppend(const char* pFileName, tinyxml2::XMLDocument* pDoc, tinyxml2::XMLElement* pParent,
                           const char* pElementName);
    // Loads a file that holds nothing but persistence text (CR LF line ends read as LF).
    uint32_t FeatureLoad(const char* pFileName);
    // Loads pText when it is given, otherwise the text of the last child element of the element
    // pElementName inside the category pCategoryName under pRoot (both found by "Name").
    // pFileName names the source in log lines only. The document must keep its whitespace.
    uint32_t FeatureLoad1(const char* pFileName, tinyxml2::XMLElement* pRoot, const char* pCategoryName,
                          const char* pElementName, const char* pText);

    // Device file access: copies the module's file pDevFileName into the local file
    // pUserFileName (a read) or the local file into the module's file (a write), in chunks of
    // 2112 bytes through the file-access features, keeping the transfer's progress below.
    // A failed read removes the local file when the read created it.
    uint32_t FileAccessRead(const char* pUserFileName, const char* pDevFileName);
    uint32_t FileAccessWrite(const char* pUserFileName, const char* pDevFileName);
    // Bytes moved and size of the last transfer, and its result.
    void GetFileAccessProgress(uint64_t* pnDone, uint64_t* pnTotal, uint32_t* pnResult) const;

    // Holds the node map's own lock (the one every node call takes), so that no node access
    // runs in between; nothing while no node map is loaded.
    void LockNodeMap();
    void UnlockNodeMap();

  private:
    uint32_t SaveFeatures(const char* pFileName, tinyxml2::XMLDocument* pDoc, tinyxml2::XMLElement* pParent,
                          const char* pElementName, bool bWrite);
    uint32_t CheckFileNames(const char* pMethod, const char* pUserFileName, const char* pDevFileName);

    friend struct CQzXmlParseTestPeer;  // tests put a node-map reference of their own in place

    GenApi::CNodeMapRef* m_pNodeMapRef;
    uint64_t m_nFileAccessDone;    // bytes moved so far by the running device-file transfer
    uint64_t m_nFileAccessTotal;   // size of that transfer
    uint32_t m_nFileAccessResult;  // result of the last device-file transfer
    char m_chDevID[128];
    char m_chInterfaceID[128];
};
