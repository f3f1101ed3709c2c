// The element helpers of the XML feature file, over the tinyxml2 document model: named elements
// (tag = kind, attributes "Name" then "NameSpace" = "Standard"), text elements, and the look-up of
// a child element by its "Name". Every new element becomes its parent's last child.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
}  // namespace tinyxml2

// A new element `pName` with one text child `pText` ("" when null) under pParent.
// 0x80190009 for a missing document or parent.
uint32_t AddTextElement(tinyxml2::XMLDocument* pDoc, tinyxml2::XMLElement* pParent, const char* pName,
                        const char* pText);

// A new element with the tag pKind under pParent, handed out in *ppElement; "Name" is set when
// pName is given. 0x80190009 for a missing document, parent, out pointer or kind.
uint32_t AddNamedElement(tinyxml2::XMLDocument* pDoc, tinyxml2::XMLElement* pParent,
                         tinyxml2::XMLElement** ppElement, const char* pKind, const char* pName);

// The first child element of pParent whose "Name" is exactly pName, in *ppElement. When none
// matches the result is 0 as well and *ppElement is left as it was (clear it before the call).
// 0x80190009 for a missing argument.
uint32_t FindElementByName(tinyxml2::XMLElement** ppElement, tinyxml2::XMLElement* pParent, const char* pName);

namespace QzFeatureFileTesting {
// The write call used to put a saved feature file on disk (POSIX write by default); tests install
// one that fails part way, as a full disk would. nullptr restores the default.
typedef ssize_t (*WriteFunction)(int fd, const void* pData, size_t nBytes);
void SetWriteFunction(WriteFunction pWrite);
}  // namespace QzFeatureFileTesting
