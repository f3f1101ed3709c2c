// Shared by the sources of CQzXmlParse: the exception handlers around a node operation and
// bounded text copies.
#pragma once

#include <GCBase/GCException.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "QzThrownCode.h"

namespace QzXmlParseDetail {

// How a handler's line starts: "Get Node Value, NodeName[..], " for the typed reads,
// "Set Node Value, NodeName[..], " for the typed writes, nothing for the node queries.
enum class LinePrefix { Get, Set, None };

struct NodeOpFrame {
    const char* pMethod;
    const char* pName;
    const char* pInterfaceID;
    const char* pDevID;
    LinePrefix prefix;
    // The typed accesses return a thrown result code as their result; the node queries
    // treat it as an unknown exception.
    bool bCatchCode;
};

// The result code of a GenICam exception (0x80190101 to 0x80190108 by class, in the handler
// order, 0x80190100 for any other) and its class name for the log line.
uint32_t GenICamResult(const GenICam::GenericException& e, const char** ppType);

// The handlers: each writes its line and gives the operation's result.
uint32_t NodeOpGenICam(const NodeOpFrame& f, const GenICam::GenericException& e);
uint32_t NodeOpCode(const NodeOpFrame& f, uint32_t nRet);
uint32_t NodeOpUnknown(const NodeOpFrame& f);

template <class Body>
uint32_t RunNodeOp(const NodeOpFrame& f, Body&& body) {
    try {
        return body();
    } catch (const GenICam::GenericException& e) {
        return NodeOpGenICam(f, e);
    } catch (const QZ_THROWN_CODE nRet) {
        return NodeOpCode(f, nRet);
    } catch (...) {
        return NodeOpUnknown(f);
    }
}

// Copies at most nField - 1 characters and the terminator.
void CopyCut(char* pDst, size_t nField, const std::string& strSrc);
void CopyCut(char* pDst, size_t nField, const char* pSrc);

}  // namespace QzXmlParseDetail
