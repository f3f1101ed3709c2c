// Loading and typed node access of CQzXmlParse.
#include "QzXmlParse.h"

#include <GenApi/GenApi.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "QzLog.h"
#include "QzThrownCode.h"
#include "QzXmlParseInternal.h"

using namespace GenApi;

namespace QzXmlParseDetail {

// nField must be at least 1, because nField - 1 wraps for 0 and the limit is lost. With a field of
// 128, a text of 200 characters gives 127 characters and the terminator at index 127. The length
// comes from the string's own size, so a NUL inside the text is copied like any other character.
void CopyCut(char* pDst, size_t nField, const std::string& strSrc) {
    const size_t n = strSrc.size() < nField - 1 ? strSrc.size() : nField - 1;
    std::memcpy(pDst, strSrc.data(), n);
    pDst[n] = '\0';
}

// The scan stops at nField - 1, so the source needs a terminator only if it is shorter than that.
// As in the overload above, nField must be at least 1.
void CopyCut(char* pDst, size_t nField, const char* pSrc) {
    size_t n = 0;
    if (pSrc != nullptr) {
        while (n < nField - 1 && pSrc[n] != '\0') ++n;
        std::memcpy(pDst, pSrc, n);
    }
    // A null source arrives here with n still 0 and leaves an empty string, so the field is
    // terminated on every path.
    pDst[n] = '\0';
}

namespace {

// The start of a handler's line: the typed reads and writes name the node first, the two
// node queries write the tail alone.
void LogTail(const NodeOpFrame& f, const char* pTail, const char* pText) {
    // The exception text is passed as an argument and never as the format, so a percent sign in it
    // is printed as it stands.
    switch (f.prefix) {
        case LinePrefix::Get:
            WriteLog(LOG_LEVEL_ERROR, __FILE__, __LINE__, f.pMethod, f.pInterfaceID, f.pDevID,
                     "Get Node Value, NodeName[%s], %s[%s]", f.pName, pTail, pText);
            break;
        case LinePrefix::Set:
            WriteLog(LOG_LEVEL_ERROR, __FILE__, __LINE__, f.pMethod, f.pInterfaceID, f.pDevID,
                     "Set Node Value, NodeName[%s], %s[%s]", f.pName, pTail, pText);
            break;
        case LinePrefix::None:
            WriteLog(LOG_LEVEL_ERROR, __FILE__, __LINE__, f.pMethod, f.pInterfaceID, f.pDevID, "%s[%s]",
                     pTail, pText);
            break;
    }
}

}  // namespace

// Finds the code by testing the exception's dynamic type against one class after another and
// taking the first match. *ppType is written on every path and points to a string literal, so the
// caller may keep it without freeing it.
uint32_t GenICamResult(const GenICam::GenericException& e, const char** ppType) {
    // One entry per GenICam class, in the handler order; a class outside the list (or the
    // base itself) is the generic failure.
    struct Row {
        const char* pType;
        uint32_t nRet;
    };
    // The chain below picks rows by fixed index, so a row that is inserted or moved needs the
    // matching index changed there as well.
    static const Row kRows[] = {
        {"InvalidArgumentException", QZ_FG_ERR_GC_ARGUMENT},
        {"OutOfRangeException", QZ_FG_ERR_GC_RANGE},
        {"PropertyException", QZ_FG_ERR_GC_PROPERTY},
        {"RuntimeException", QZ_FG_ERR_GC_RUNTIME},
        {"LogicalErrorException", QZ_FG_ERR_GC_LOGICAL},
        {"AccessException", QZ_FG_ERR_GC_ACCESS},
        {"TimeoutException", QZ_FG_ERR_GC_TIMEOUT},
        {"DynamicCastException", QZ_FG_ERR_GC_DYNAMICCAST},
    };
    const Row* pRow = nullptr;
    // dynamic_cast also accepts classes derived from the one named, so a class that derives from
    // another in this chain has to be tested before its base.
    if (dynamic_cast<const GenICam::InvalidArgumentException*>(&e))
        pRow = &kRows[0];
    else if (dynamic_cast<const GenICam::OutOfRangeException*>(&e))
        pRow = &kRows[1];
    else if (dynamic_cast<const GenICam::PropertyException*>(&e))
        pRow = &kRows[2];
    else if (dynamic_cast<const GenICam::RuntimeException*>(&e))
        pRow = &kRows[3];
    else if (dynamic_cast<const GenICam::LogicalErrorException*>(&e))
        pRow = &kRows[4];
    else if (dynamic_cast<const GenICam::AccessException*>(&e))
        pRow = &kRows[5];
    else if (dynamic_cast<const GenICam::TimeoutException*>(&e))
        pRow = &kRows[6];
    else if (dynamic_cast<const GenICam::DynamicCastException*>(&e))
        pRow = &kRows[7];
    *ppType = pRow ? pRow->pType : "GenericException";
    return pRow ? pRow->nRet : QZ_FG_ERR_GC_GENERIC;
}

// Logs the class name with the exception's own text and returns the code of that class. RunNodeOp
// calls it for exceptions thrown by the lookup as well as by the node calls.
uint32_t NodeOpGenICam(const NodeOpFrame& f, const GenICam::GenericException& e) {
    const char* pType = nullptr;
    const uint32_t nRet = GenICamResult(e, &pType);
    LogTail(f, pType, e.what());
    return nRet;
}

// A thrown code is passed through only for frames with bCatchCode set. For a node query the code
// is dropped, and the caller gets the result of NodeOpUnknown instead.
uint32_t NodeOpCode(const NodeOpFrame& f, uint32_t nRet) {
    if (!f.bCatchCode) return NodeOpUnknown(f);
    // XP_FRAME sets bCatchCode only when the prefix is not None, so with its frames the else
    // branch stands for Set alone.
    if (f.prefix == LinePrefix::Get)
        WriteLog(LOG_LEVEL_ERROR, __FILE__, __LINE__, f.pMethod, f.pInterfaceID, f.pDevID,
                 "Get Node Value, NodeName[%s], ErrCode[0x%x]", f.pName, nRet);
    else
        WriteLog(LOG_LEVEL_ERROR, __FILE__, __LINE__, f.pMethod, f.pInterfaceID, f.pDevID,
                 "Set Node Value, NodeName[%s], ErrCode[0x%x]", f.pName, nRet);
    return nRet;
}

// The same unknown exception has two results: typed reads and writes return QZ_FG_ERR_GC_GENERIC,
// node queries return QZ_FG_ERR_INVALID_PARAMETER.
uint32_t NodeOpUnknown(const NodeOpFrame& f) {
    switch (f.prefix) {
        case LinePrefix::Get:
            WriteLog(LOG_LEVEL_ERROR, __FILE__, __LINE__, f.pMethod, f.pInterfaceID, f.pDevID,
                     "Get Node Value, NodeName[%s], Unknow Exception", f.pName);
            return QZ_FG_ERR_GC_GENERIC;
        case LinePrefix::Set:
            WriteLog(LOG_LEVEL_ERROR, __FILE__, __LINE__, f.pMethod, f.pInterfaceID, f.pDevID,
                     "Set Node Value, NodeName[%s], Unknow Exception", f.pName);
            return QZ_FG_ERR_GC_GENERIC;
        case LinePrefix::None:
            break;
    }
    WriteLog(LOG_LEVEL_ERROR, __FILE__, __LINE__, f.pMethod, f.pInterfaceID, f.pDevID, "Unknow Exception");
    return QZ_FG_ERR_INVALID_PARAMETER;
}

}  // namespace QzXmlParseDetail

using namespace QzXmlParseDetail;

// Names two members, so it works only in member functions and in lambdas that capture this. The
// method name is an argument because inside a lambda the compiler's own function name would be
// that of the call operator.
#define XP_LOG(level, method, ...) \
    WriteLog((level), __FILE__, __LINE__, (method), m_chInterfaceID, m_chDevID, __VA_ARGS__)

// No node map is created here. Until a load creates one, the node operations return
// QZ_FG_ERR_NOT_INITIALIZED once their arguments have passed. A null ID becomes an empty string in
// the log lines.
CQzXmlParse::CQzXmlParse(const char* pInterfaceID, const char* pDevID)
    : m_pNodeMapRef(nullptr), m_nFileAccessDone(0), m_nFileAccessTotal(0), m_nFileAccessResult(0) {
    CopyCut(m_chDevID, sizeof m_chDevID, pDevID);
    CopyCut(m_chInterfaceID, sizeof m_chInterfaceID, pInterfaceID);
}

CQzXmlParse::~CQzXmlParse() {
    delete m_pNodeMapRef;
    m_pNodeMapRef = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Loading

namespace {

enum class LoadKind { Text, Zip };

// pRef is the object's own member, taken by reference: a reference created here stays in the
// object even when the parse or the connect then fails. A non-null m_pNodeMapRef therefore shows
// that a load was tried, not that it succeeded.
uint32_t LoadNodeMap(CNodeMapRef*& pRef, IPort* pPort, const void* pData, uint32_t nLength, LoadKind kind,
                     const char* pInterfaceID, const char* pDevID) {
    const char* pMethod =
        kind == LoadKind::Text ? "CQzXmlParse::XML_LoadFromData" : "CQzXmlParse::XML_LoadFromZip";
    const char* pWhat = kind == LoadKind::Text ? "Load XML" : "Load XML(zip)";
    // Refused before anything is created and without a log line, so the member keeps its former
    // value.
    if (pPort == nullptr || pData == nullptr || nLength == 0) return QZ_FG_ERR_INVALID_PARAMETER;
    try {
        // Created only once; a later load, also one after a failure, works on the same
        // CNodeMapRef.
        if (pRef == nullptr) {
            pRef = new (std::nothrow) CNodeMapRef("Device");
            if (pRef == nullptr) {
                WriteLog(LOG_LEVEL_ERROR, __FILE__, __LINE__, pMethod, pInterfaceID, pDevID,
                         "new NodeMapRef failed, nRet[0x%x]", QZ_FG_ERR_RESOURCE_EXHAUSTED);
                // Caught by the QZ_THROWN_CODE handler below, so this failure writes two lines and
                // returns the thrown code.
                QzThrowCode(QZ_FG_ERR_RESOURCE_EXHAUSTED);
            }
        }
        if (kind == LoadKind::Text) {
            // Exactly nLength characters: the text before its first NUL, then NULs.
            const char* pText = static_cast<const char*>(pData);
            // The string gets its full length first and is then overwritten from the front. With
            // nLength 10 and a NUL at index 4, four characters are copied and six NULs follow, so
            // bytes behind the first NUL never reach the parser. strnlen keeps the scan inside
            // nLength when there is no NUL at all.
            std::string strText(nLength, '\0');
            std::memcpy(&strText[0], pText, strnlen(pText, nLength));
            pRef->_LoadXMLFromString(strText);
        } else {
            pRef->_LoadXMLFromZIPData(pData, nLength);
        }
        // Has to follow the load, because the port is connected by name to a node that the
        // description supplies.
        pRef->_Connect(pPort, "Device");
        return QZ_FG_OK;
    } catch (const GenICam::GenericException& e) {
        WriteLog(LOG_LEVEL_ERROR, __FILE__, __LINE__, pMethod, pInterfaceID, pDevID,
                 "%s failed, Exception[%s]", pWhat, e.what());
        // Loading does not tell the GenICam classes apart: each gives the generic code, and only
        // the log text shows the cause. Node operations use GenICamResult for that.
        return QZ_FG_ERR_GC_GENERIC;
    } catch (const QZ_THROWN_CODE nRet) {
        // The code is printed as a signed decimal, so one with the top bit set looks negative:
        // 0x80190100 appears as -2145844992.
        WriteLog(LOG_LEVEL_ERROR, __FILE__, __LINE__, pMethod, pInterfaceID, pDevID, "%s failed, ErrCode[%d]",
                 pWhat, static_cast<int32_t>(nRet));
        return nRet;
    } catch (...) {
        WriteLog(LOG_LEVEL_ERROR, __FILE__, __LINE__, pMethod, pInterfaceID, pDevID,
                 "%s failed, Unknow Exception", pWhat);
        return QZ_FG_ERR_INVALID_PARAMETER;
    }
}

}  // namespace

uint32_t CQzXmlParse::XML_LoadFromData(IPort* pPort, const char* pXmlData, uint32_t nLength) {
    return LoadNodeMap(m_pNodeMapRef, pPort, pXmlData, nLength, LoadKind::Text, m_chInterfaceID, m_chDevID);
}

// The archive goes to the node map as it is and is unpacked there; GetXmlDataFromZipData takes no
// part in a load.
uint32_t CQzXmlParse::XML_LoadFromZip(IPort* pPort, const void* pZipData, uint32_t nLength) {
    return LoadNodeMap(m_pNodeMapRef, pPort, pZipData, nLength, LoadKind::Zip, m_chInterfaceID, m_chDevID);
}

// ---------------------------------------------------------------------------------------------
// Node operations: one frame for all of them. In order: the node name, the operation's second
// pointer (where it has one), the node map, the node and its kind; then the node-map calls,
// inside the operation's handlers.

namespace {

// LogMissingNode recognises this format by its address. Use the constant itself, since a literal
// with the same text may have another address.
const char* const kGetNodeFailed = "Get Node failed, Node does not exist, NodeName[%s], nRet[0x%x]";
const char* const kNoNodeValue = "Get Node Value, Node does not exist, NodeName[%s]";

// Everything NodeOp needs to check the arguments and word the failures, filled in before the call.
// pPointerLine is read only when bPointerNull is true, so a write without a second pointer leaves
// it null.
struct NodeArgs {
    NodeOpFrame frame;
    const char* pNameLabel;    // "strValue" or "pstrName" in the null-name line
    bool bPointerNull;         // the second pointer is missing
    const char* pPointerLine;  // its line: node name, code
    const char* pMissingLine;  // the "does not exist" line: node name (and code where it has one)
};

void LogMissingNode(const NodeArgs& a) {
    const NodeOpFrame& f = a.frame;
    // The two formats take different numbers of arguments, so the line has to be chosen together
    // with its argument list. Any pointer other than kGetNodeFailed is logged with kNoNodeValue.
    if (a.pMissingLine == kGetNodeFailed)
        WriteLog(LOG_LEVEL_ERROR, __FILE__, __LINE__, f.pMethod, f.pInterfaceID, f.pDevID, kGetNodeFailed,
                 f.pName, QZ_FG_ERR_GC_GENERIC);
    else
        WriteLog(LOG_LEVEL_ERROR, __FILE__, __LINE__, f.pMethod, f.pInterfaceID, f.pDevID, kNoNodeValue,
                 f.pName);
}

// The node taken as the interface T and handed to body; a missing node and a node of
// another kind are the same failure.
template <class T, class Body>
uint32_t NodeOp(CNodeMapRef* pRef, const NodeArgs& a, Body&& body) {
    const NodeOpFrame& f = a.frame;
    // The name is tested first because the null-pointer line below prints it through %s.
    if (f.pName == nullptr) {
        WriteLog(LOG_LEVEL_ERROR, __FILE__, __LINE__, f.pMethod, f.pInterfaceID, f.pDevID,
                 "%s[null], nRet[0x%x]", a.pNameLabel, QZ_FG_ERR_INVALID_PARAMETER);
        return QZ_FG_ERR_INVALID_PARAMETER;
    }
    if (a.bPointerNull) {
        WriteLog(LOG_LEVEL_ERROR, __FILE__, __LINE__, f.pMethod, f.pInterfaceID, f.pDevID, a.pPointerLine,
                 f.pName, QZ_FG_ERR_INVALID_PARAMETER);
        return QZ_FG_ERR_INVALID_PARAMETER;
    }
    // Comes after the argument checks, so a null argument is reported as such even before a load.
    // This return writes no log line.
    if (pRef == nullptr) return QZ_FG_ERR_NOT_INITIALIZED;
    // No node pointer outlives a call: every call looks its node up anew.
    return RunNodeOp(f, [&]() -> uint32_t {
        // The lookup runs inside RunNodeOp, so an exception it throws becomes a result code just
        // like one from body.
        INode* pNode = pRef->_GetNode(f.pName);
        T* pTyped = pNode != nullptr ? dynamic_cast<T*>(pNode) : nullptr;
        if (pTyped == nullptr) {
            LogMissingNode(a);
            return QZ_FG_ERR_GC_GENERIC;
        }
        // body gets a reference that is known to be valid and of the right kind, and its return
        // value becomes the result of the whole operation.
        return body(*pTyped);
    });
}

}  // namespace

// The method name is joined to the class name by literal concatenation, so it has to be a string
// literal. The last field ties bCatchCode to the prefix, so the two cannot disagree.
#define XP_FRAME(method, name, prefix)                                                                     \
    NodeOpFrame {                                                                                          \
        "CQzXmlParse::" method, (name), m_chInterfaceID, m_chDevID, (prefix), (prefix) != LinePrefix::None \
    }

// A typed read: its record pointer and line; a typed write without a pointer.
#define XP_READ(method, name, pointer, line)                                                            \
    NodeArgs {                                                                                          \
        XP_FRAME(method, name, LinePrefix::Get), "strValue", (pointer) == nullptr, (line), kNoNodeValue \
    }
// Describes a write whose value cannot be null. A write that takes a text sets bPointerNull and
// pPointerLine afterwards on its own copy.
#define XP_WRITE(method, name) \
    NodeArgs { XP_FRAME(method, name, LinePrefix::Set), "strValue", false, nullptr, kNoNodeValue }

// Asks NodeOp for INode, the type the lookup already returns, so a node of any kind is accepted
// and only a missing one fails. The output is assigned after GetAccessMode has returned, so an
// exception leaves it untouched.
uint32_t CQzXmlParse::GetNodeAccessMode(const char* pstrName, uint32_t* pAccessMode) {
    const NodeArgs a{XP_FRAME("GetNodeAccessMode", pstrName, LinePrefix::None), "pstrName",
                     pAccessMode == nullptr, "pstrName[%s], pAccessMode[null], nRet[0x%x]", kGetNodeFailed};
    return NodeOp<INode>(m_pNodeMapRef, a, [&](INode& node) {
        *pAccessMode = static_cast<uint32_t>(node.GetAccessMode());
        return QZ_FG_OK;
    });
}

// Works like GetNodeAccessMode: any kind of node will do, and the output changes only on success.
uint32_t CQzXmlParse::GetNodeInterfaceType(const char* pstrName, uint32_t* pInterfaceType) {
    const NodeArgs a{XP_FRAME("GetNodeInterfaceType", pstrName, LinePrefix::None), "pstrName",
                     pInterfaceType == nullptr, "pstrName[%s], pInterfaceType[null], nRet[0x%x]",
                     kGetNodeFailed};
    return NodeOp<INode>(m_pNodeMapRef, a, [&](INode& node) {
        *pInterfaceType = static_cast<uint32_t>(node.GetPrincipalInterfaceType());
        return QZ_FG_OK;
    });
}

uint32_t CQzXmlParse::GetIntValue(const char* strValue, QZFG_INT_VALUE* pstValue, bool bIgnoreCache) {
    NodeArgs a = XP_READ("GetIntValue", strValue, pstValue, "strValue[%s], pstValue[null], nRet[0x%x]");
    // Changes only the line logged for a missing node; the result code is the same as for the
    // other typed reads.
    a.pMissingLine = kGetNodeFailed;
    return NodeOp<IInteger>(m_pNodeMapRef, a, [&](IInteger& node) {
        // The first argument turns verification off, the second passes on the caller's cache
        // choice. All four numbers are read into locals, so a failure in any of these calls leaves
        // the record as it was.
        const int64_t nValue = node.GetValue(false, bIgnoreCache);
        const int64_t nMax = node.GetMax();
        const int64_t nMin = node.GetMin();
        const int64_t nInc = node.GetInc();
        // Both limits are allowed values: with limits 8 and 64, the values 8 and 64 pass and 5
        // fails. The increment is reported but not checked against the value.
        if (nValue < nMin || nValue > nMax) {
            // The numbers are logged as unsigned hexadecimal, so a value of -1 shows as
            // 0xffffffffffffffff.
            XP_LOG(LOG_LEVEL_ERROR, a.frame.pMethod,
                   "Node[%s] value error, NodeValue[%#" PRIx64 "], MinValue[%#" PRIx64 "], MaxValue[%#" PRIx64
                   "]",
                   strValue, static_cast<uint64_t>(nValue), static_cast<uint64_t>(nMin),
                   static_cast<uint64_t>(nMax));
            // Leaves the lambda as an exception. RunNodeOp hands it to NodeOpCode, which adds a
            // second log line and returns this code, since read frames have bCatchCode set.
            QzThrowCode(QZ_FG_ERR_GC_GENERIC);
        }
        pstValue->nValue = nValue;
        pstValue->nMax = nMax;
        pstValue->nMin = nMin;
        pstValue->nInc = nInc;
        return QZ_FG_OK;
    });
}

uint32_t CQzXmlParse::SetIntValue(const char* strValue, int64_t nValue) {
    return NodeOp<IInteger>(m_pNodeMapRef, XP_WRITE("SetIntValue", strValue), [&](IInteger& node) {
        // The range is not tested here. An OutOfRangeException from the node comes back as
        // QZ_FG_ERR_GC_RANGE by way of NodeOpGenICam.
        node.SetValue(nValue, true);
        return QZ_FG_OK;
    });
}

uint32_t CQzXmlParse::GetEnumValue(const char* strValue, QZFG_ENUM_VALUE* pstValue, bool bIgnoreCache) {
    const NodeArgs a =
        XP_READ("GetEnumValue", strValue, pstValue, "strValue[%s], pstValue[null], nRet[0x%x]");
    return NodeOp<IEnumeration>(m_pNodeMapRef, a, [&](IEnumeration& node) -> uint32_t {
        // Working copies: the caller's record is written only once every call has succeeded.
        char chSymbolic[QZFG_MAX_SYMBOLIC_LEN] = {};
        uint32_t nEntryValue[QZFG_MAX_ENUM_ENTRIES] = {};
        char chEntrySymbolic[QZFG_MAX_ENUM_ENTRIES][QZFG_MAX_SYMBOLIC_LEN] = {};

        const int64_t nValue = node.GetIntValue(false, bIgnoreCache);
        IEnumEntry* pCurrent = node.GetCurrentEntry(false, bIgnoreCache);
        // No current entry ends the read with the generic code and without a log line of its own.
        if (pCurrent == nullptr) return QZ_FG_ERR_GC_GENERIC;
        CopyCut(chSymbolic, sizeof chSymbolic, pCurrent->GetSymbolic());

        StringList_t symbolics;
        node.GetSymbolics(symbolics);
        uint32_t nCount = 0;
        for (const gcstring& name : symbolics) {
            // Tested before the arrays are indexed, so nCount stays below QZFG_MAX_ENUM_ENTRIES
            // wherever it is used as an index. A longer list is cut with a warning and the read
            // still succeeds; a list of exactly that size gives no warning.
            if (nCount == QZFG_MAX_ENUM_ENTRIES) {
                XP_LOG(LOG_LEVEL_WARNING, a.frame.pMethod,
                       "Too many entries, EntryCount[%d], MaxCountSupported[%d], strValue[%s]",
                       static_cast<int>(symbolics.size()), static_cast<int>(QZFG_MAX_ENUM_ENTRIES), strValue);
                break;
            }
            IEnumEntry* pEntry = node.GetEntryByName(name);
            // A listed name without an entry is the same failure as a missing node.
            if (pEntry == nullptr) {
                LogMissingNode(a);
                return QZ_FG_ERR_GC_GENERIC;
            }
            CopyCut(chEntrySymbolic[nCount], QZFG_MAX_SYMBOLIC_LEN, pEntry->GetSymbolic());
            // Keeps the low 32 bits: an entry value of -1 is stored as 0xFFFFFFFF. The current
            // value is narrowed the same way below.
            nEntryValue[nCount] = static_cast<uint32_t>(pEntry->GetValue());
            ++nCount;
        }

        pstValue->nValue = static_cast<uint32_t>(nValue);
        // The length is that of the local array, so the record's field must not be smaller than
        // QZFG_MAX_SYMBOLIC_LEN.
        std::memcpy(pstValue->chSymbolic, chSymbolic, sizeof chSymbolic);
        pstValue->nEntryCount = nCount;
        // Copies only the filled entries. Slots from nEntryCount on keep what the caller had in
        // them, so readers must stop at that count.
        for (uint32_t i = 0; i < nCount; ++i) {
            pstValue->nEntryValue[i] = nEntryValue[i];
            std::memcpy(pstValue->chEntrySymbolic[i], chEntrySymbolic[i], QZFG_MAX_SYMBOLIC_LEN);
        }
        return QZ_FG_OK;
    });
}

uint32_t CQzXmlParse::SetEnumValue(const char* strValue, uint32_t nValue) {
    return NodeOp<IEnumeration>(m_pNodeMapRef, XP_WRITE("SetEnumValue", strValue), [&](IEnumeration& node) {
        // Widened without sign: 0x80000000 stays positive.
        node.SetIntValue(static_cast<int64_t>(static_cast<uint64_t>(nValue)), true);
        return QZ_FG_OK;
    });
}

// Turns the name into the entry's integer value and writes that. The name is searched in the full
// list, without the entry limit that GetEnumValue applies.
uint32_t CQzXmlParse::SetEnumValueByString(const char* strValue, const char* chValue) {
    NodeArgs a = XP_WRITE("SetEnumValueByString", strValue);
    a.bPointerNull = chValue == nullptr;
    a.pPointerLine = "strValue[%s], chValue[null], nRet[0x%x]";
    return NodeOp<IEnumeration>(m_pNodeMapRef, a, [&](IEnumeration& node) -> uint32_t {
        StringList_t symbolics;
        node.GetSymbolics(symbolics);
        for (const gcstring& name : symbolics) {
            if (name != chValue) continue;  // exact, case included
            IEnumEntry* pEntry = node.GetEntryByName(name);
            if (pEntry == nullptr) {
                LogMissingNode(a);
                return QZ_FG_ERR_GC_GENERIC;
            }
            // Takes the entry's value in its full 64 bits, so nothing is narrowed on this path.
            node.SetIntValue(pEntry->GetValue(), true);
            return QZ_FG_OK;
        }
        // No listed name matched: nothing was written to the node, and no log line is added for
        // it.
        return QZ_FG_ERR_INVALID_PARAMETER;
    });
}

uint32_t CQzXmlParse::GetFloatValue(const char* strValue, QZFG_FLOAT_VALUE* pstValue, bool bIgnoreCache) {
    const NodeArgs a =
        XP_READ("GetFloatValue", strValue, pstValue, "strValue[%s], pstValue[null], nRet[0x%x]");
    return NodeOp<IFloat>(m_pNodeMapRef, a, [&](IFloat& node) -> uint32_t {
        // Each number is taken to single precision right after its read; the test runs on those.
        const float fValue = static_cast<float>(node.GetValue(false, bIgnoreCache));
        const float fMax = static_cast<float>(node.GetMax());
        const float fMin = static_cast<float>(node.GetMin());
        // All three numbers are rounded alike, so a value equal to its limit stays equal. If the
        // limit were left as the double 0.1, a value of 0.1 rounded to float, about 0.1000000015,
        // would be above it and fail.
        if (fMin > fValue || fValue > fMax) {
            XP_LOG(LOG_LEVEL_ERROR, a.frame.pMethod,
                   "Logical error, fMin[%f], fMax[%f], fValue[%f], NodeName[%s]", static_cast<double>(fMin),
                   static_cast<double>(fMax), static_cast<double>(fValue), strValue);
            // Returned rather than thrown as in GetIntValue, so the line above is the only one,
            // and the caller gets the logical-error code.
            return QZ_FG_ERR_GC_LOGICAL;
        }
        pstValue->fValue = fValue;
        pstValue->fMax = fMax;
        pstValue->fMin = fMin;
        return QZ_FG_OK;
    });
}

uint32_t CQzXmlParse::SetFloatValue(const char* strValue, float fValue) {
    return NodeOp<IFloat>(m_pNodeMapRef, XP_WRITE("SetFloatValue", strValue), [&](IFloat& node) {
        // Widening is exact but keeps the rounding of the float: 0.1f reaches the node as about
        // 0.1000000015.
        node.SetValue(static_cast<double>(fValue), true);
        return QZ_FG_OK;
    });
}

uint32_t CQzXmlParse::GetBooleanValue(const char* strValue, bool* pbValue, bool bIgnoreCache) {
    const NodeArgs a =
        XP_READ("GetBooleanValue", strValue, pbValue, "strValue[%s], pbValue[null], nRet[0x%x]");
    return NodeOp<IBoolean>(m_pNodeMapRef, a, [&](IBoolean& node) {
        *pbValue = node.GetValue(false, bIgnoreCache);
        return QZ_FG_OK;
    });
}

uint32_t CQzXmlParse::SetBooleanValue(const char* strValue, bool bValue) {
    return NodeOp<IBoolean>(m_pNodeMapRef, XP_WRITE("SetBooleanValue", strValue), [&](IBoolean& node) {
        node.SetValue(bValue, true);
        return QZ_FG_OK;
    });
}

uint32_t CQzXmlParse::SetCommandValue(const char* strValue) {
    return NodeOp<ICommand>(m_pNodeMapRef, XP_WRITE("SetCommandValue", strValue), [&](ICommand& node) {
        // Success means that Execute returned without an exception. The command's completion is
        // not polled here, so a caller that depends on it has to check for itself.
        node.Execute(true);
        return QZ_FG_OK;
    });
}

uint32_t CQzXmlParse::GetStringValue(const char* strValue, QZFG_STRING_VALUE* pstValue, bool bIgnoreCache) {
    const NodeArgs a =
        XP_READ("GetStringValue", strValue, pstValue, "strValue[%s], pstValue[null], nRet[0x%x]");
    return NodeOp<IString>(m_pNodeMapRef, a, [&](IString& node) {
        // Text and maximum length are both fetched before the record is touched, so a failure of
        // the second call does not leave it half written.
        const gcstring strText = node.GetValue(false, bIgnoreCache);
        const int64_t nMaxLength = node.GetMaxLength();
        // A longer text is cut to the field and keeps its terminator.
        CopyCut(pstValue->chValue, sizeof pstValue->chValue, strText);
        // This is the node's own limit, not the size of chValue, so it may be larger than the text
        // the record can hold.
        pstValue->nMaxLength = nMaxLength;
        return QZ_FG_OK;
    });
}

uint32_t CQzXmlParse::SetStringValue(const char* strValue, const char* chValue) {
    NodeArgs a = XP_WRITE("SetStringValue", strValue);
    // Only null is refused. An empty text goes to the node like any other, and the node decides
    // whether it is valid.
    a.bPointerNull = chValue == nullptr;
    a.pPointerLine = "strValue[%s], chValue[null], nRet[0x%x]";
    return NodeOp<IString>(m_pNodeMapRef, a, [&](IString& node) {
        node.SetValue(gcstring(chValue), true);
        return QZ_FG_OK;
    });
}

// Does not go through NodeOp because there is no node name to check or look up, so it has its own
// null test and handler.
uint32_t CQzXmlParse::InvalidateNodes() {
    if (m_pNodeMapRef == nullptr) return QZ_FG_ERR_NOT_INITIALIZED;
    try {
        m_pNodeMapRef->_InvalidateNodes();
        return QZ_FG_OK;
    } catch (...) {
        // Every exception, GenICam or other, ends in this one line and the generic code, so the
        // cause is not recorded.
        XP_LOG(LOG_LEVEL_ERROR, "CQzXmlParse::InvalidateNodes", "Invalidate Node failed");
        return QZ_FG_ERR_GC_GENERIC;
    }
}
