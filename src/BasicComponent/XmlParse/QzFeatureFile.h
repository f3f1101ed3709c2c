// The element helpers of the XML feature file, over the tinyxml2 document model: named elements
// (tag = kind, attributes "Name" then "NameSpace" = "Standard"), text elements, and the look-up of
// a child element by its "Name". Every new element becomes its parent's last child.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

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

// ---- the feature file of interfaces and devices ----

// The name written as "DeviceType" for a transport-layer type ("Unknown" for any other value).
const char* FeatureFileTransportName(uint32_t nTLType);

// "Tue Mar 05 14:07:09 2024\n": English names and a zero-padded day whatever the locale (25
// characters and the NUL). False when the time has no local form.
bool FormatFeatureFileDate(time_t nTime, char (&chOut)[32]);

// A new document as the feature file needs it: entities processed, whitespace kept (the
// persistence text is line-based). Null without memory.
tinyxml2::XMLDocument* NewFeatureDocument();

// The declaration, the root "DeviceFeatureParam" (in *ppRoot), "FileInfo" with "Version" and
// "Date" (of the clock below), and "TLModule" with "GenTL".
uint32_t BuildFeatureFileHeader(tinyxml2::XMLDocument* pDoc, tinyxml2::XMLElement** ppRoot);

// A module's identity or version text as the file holds it: CR and LF become blanks (the
// parser would turn them into other line ends, so the text could never match again). Applied
// to what is written and to what a load compares with the file.
void FlattenLineBreaks(char* pText);
void FlattenLineBreaks(std::string* pText);

// A named element pKind/pName under pParent holding "Description" then "Value".
uint32_t AddValueElement(tinyxml2::XMLDocument* pDoc, tinyxml2::XMLElement* pParent, const char* pKind,
                         const char* pName, const char* pDescription, const char* pValue);

// The value of the child named pName of pParent: the text of its last child element ("" when
// that has no text), that element in *ppValue when asked. False when there is no such child
// or it has no child element.
bool FindElementValue(tinyxml2::XMLElement* pParent, const char* pName, std::string* pValue,
                      tinyxml2::XMLElement** ppValue = nullptr);

// Whether a file that tinyxml2 could not parse is to be read as plain persistence text: no
// markup starts in it (its first non-blank byte is not '<'). A feature file cut short is not.
bool IsPlainFeatureText(const char* pFileName);

// A feature-file document, deleted with its owner.
struct FeatureDocumentDeleter {
    void operator()(tinyxml2::XMLDocument* p) const;
};
typedef std::unique_ptr<tinyxml2::XMLDocument, FeatureDocumentDeleter> FeatureDocumentPtr;

// What a file to be loaded holds: a parsed document, plain persistence text, or neither.
enum class FeatureFileKind { Document, PlainText, Unreadable };
FeatureFileKind ReadFeatureFile(tinyxml2::XMLDocument* pDoc, const char* pFileName);

// The closing line of a save or load ("FeatureSave" / "FeatureLoad"): level 4 "<op> success,
// strFileName[%s]" or level 2 "<op> failed, strFileName[%s], nRet[0x%x]"; returns nRet.
uint32_t LogFeatureFileResult(const char* pSource, const char* pMethod, const char* pIfId, const char* pDevId,
                              const char* pOperation, const char* pFileName, uint32_t nRet);

// Writes the whole document to the file in one piece: a new file in the same folder, renamed
// over the old one, so a failure leaves the previous file as it was. 0x80190009 on failure.
uint32_t WriteFeatureDocument(const char* pFileName, tinyxml2::XMLDocument* pDoc, const char* pIfId,
                              const char* pDevId);

namespace QzFeatureFileTesting {
// The clock of the "Date" element; nullptr restores time().
typedef time_t (*ClockFunction)();
void SetClock(ClockFunction pClock);
// The write call used to put a saved feature file on disk (POSIX write by default); tests install
// one that fails part way, as a full disk would. nullptr restores the default.
typedef ssize_t (*WriteFunction)(int fd, const void* pData, size_t nBytes);
void SetWriteFunction(WriteFunction pWrite);
}  // namespace QzFeatureFileTesting
