// The event names of a module: the entries of its "EventSelector" enumeration.
#include <GenApi/GenApi.h>

#include "QzLog.h"
#include "QzXmlParse.h"
#include "QzXmlParseInternal.h"

using namespace GenApi;

// Takes the interface and device names from the object's own members, so it works only inside
// member functions of this class.
#define ES_LOG(level, ...)                                                                                 \
    WriteLog((level), __FILE__, __LINE__, "CQzXmlParse::GetEventSelectorList", m_chInterfaceID, m_chDevID, \
             __VA_ARGS__)

// Walks the selector's symbolic names in their listed order and copies each name and value into
// the caller's array. nEventCount is written only on success, so after a failure it must not be
// used, although some entries may already be overwritten.
uint32_t CQzXmlParse::GetEventSelectorList(EVENT_SELECTOR_LIST* pEventSelectorList) {
    if (pEventSelectorList == nullptr) {
        ES_LOG(LOG_LEVEL_ERROR, "pEventSelectorList[null], nRet[%x]", QZ_FG_ERR_INVALID_PARAMETER);
        return QZ_FG_ERR_INVALID_PARAMETER;
    }
    if (m_pNodeMapRef == nullptr) return QZ_FG_ERR_NOT_INITIALIZED;
    try {
        INode* pNode = m_pNodeMapRef->_GetNode("EventSelector");
        // The cast also gives null for a node of that name that is not an enumeration, which is
        // then reported like a missing one.
        IEnumeration* pSelector = pNode != nullptr ? dynamic_cast<IEnumeration*>(pNode) : nullptr;
        if (pSelector == nullptr) {
            ES_LOG(LOG_LEVEL_ERROR, "Get Node value, Node does not exist, NodeName[EventSelector]");
            return QZ_FG_ERR_NOT_IMPLEMENTED;
        }
        StringList_t symbolics;
        pSelector->GetSymbolics(symbolics);
        uint32_t nCount = 0;
        for (const gcstring& name : symbolics) {
            IEnumEntry* pEntry = pSelector->GetEntryByName(name);
            // A listed name without an entry is the same failure as a missing selector.
            if (pEntry == nullptr) {
                ES_LOG(LOG_LEVEL_ERROR, "Get Node value, Node does not exist, NodeName[EventSelector]");
                return QZ_FG_ERR_NOT_IMPLEMENTED;
            }
            EVENT_SELECTOR_ENTRY& stEntry = pEventSelectorList->entries[nCount];
            QzXmlParseDetail::CopyCut(stEntry.chEventName, sizeof stEntry.chEventName, name);
            // The entry's value is wider than the field and keeps its low 16 bits: 0x19001 would
            // be stored as 0x9001.
            stEntry.nEventValue = static_cast<uint16_t>(pEntry->GetValue());
            ++nCount;
            // Testing right after the increment stops the loop before nCount could index past the
            // array. Names beyond the limit are dropped and the call still succeeds.
            if (nCount == QZ_MAX_EVENT_SELECTOR_ENTRIES) {
                ES_LOG(LOG_LEVEL_WARNING, "Too many EventEntries, EventCount[%d], MaxCountSupported[%d]",
                       static_cast<int>(symbolics.size()), static_cast<int>(QZ_MAX_EVENT_SELECTOR_ENTRIES));
                break;
            }
        }
        pEventSelectorList->nEventCount = nCount;
        return QZ_FG_OK;
    } catch (const GenICam::GenericException& e) {
        // Node map calls may throw; both handlers turn that into a result code so no exception
        // reaches the caller.
        ES_LOG(LOG_LEVEL_ERROR, "Get Event Selector List failed, GenericException[%s]", e.what());
        return QZ_FG_ERR_GC_GENERIC;
    } catch (...) {
        ES_LOG(LOG_LEVEL_ERROR, "Get Event Selector List failed, Other error.");
        return QZ_FG_ERR_GC_GENERIC;
    }
}
