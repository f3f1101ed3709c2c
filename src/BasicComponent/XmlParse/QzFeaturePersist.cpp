// Feature persistence of CQzXmlParse (save into a feature-file document, load from a plain
// persistence file or from a document element) and the feature-file element helpers.
//
// The process-wide locale is left alone: the node map writes and reads every value in the classic
// locale, and switching the global locale would race with every other thread's formatting.
#include <GenApi/GenApi.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <sstream>
#include <string>

#include "QzFeatureFile.h"
#include "QzLog.h"
#include "QzThrownCode.h"
#include "QzXmlParse.h"
#include "QzXmlParseInternal.h"

using namespace GenApi;

namespace {

// Error texts of a load longer than this are not logged as they stand.
constexpr size_t kMaxLoggedErrorText = 512;
// The largest plain persistence file read.
constexpr size_t kMaxPersistenceFileBytes = NodeMapLimits::kMaxXmlBytes;

// Null selects the POSIX write. It is atomic because SetWriteFunction may store a new pointer
// while another thread is saving.
std::atomic<QzFeatureFileTesting::WriteFunction> g_write{nullptr};

// Loads the pointer once, so the function tested is also the one called even when it is exchanged
// in between.
ssize_t WriteSome(int fd, const void* p, size_t n) {
    QzFeatureFileTesting::WriteFunction w = g_write.load();
    return w ? w(fd, p, n) : ::write(fd, p, n);
}

// Keeps null pointers away from "%s" formats, std::string and tinyxml2 text nodes, which need a
// real string.
const char* OrEmpty(const char* p) { return p ? p : ""; }

// Puts the bytes at the path in one step: a new file beside it, flushed to the disk, then renamed
// over it. Any failure removes the new file and leaves what was at the path untouched. errno
// tells the cause.
bool ReplaceFile(const std::string& pathIn, const std::string& bytes) {
    // Together with the process id this gives each save its own temporary name: process 1234
    // saving "a.xml" first uses "a.xml.tmp.1234.0", then "a.xml.tmp.1234.1".
    static std::atomic<unsigned> counter{0};
    // Through a link the file it names is replaced, not the link; a device, pipe or folder at
    // the path is never replaced by a file.
    std::string path = pathIn;
    struct stat lst;
    if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        // realpath allocates the result when given no buffer, hence the free below. It fails for a
        // link whose target is missing, so such a save ends here with its errno.
        char* pReal = ::realpath(path.c_str(), nullptr);
        if (pReal == nullptr) return false;
        path = pReal;
        std::free(pReal);
    }
    struct stat cur;
    // A failing stat is let through, since the file may simply not exist yet.
    if (::stat(path.c_str(), &cur) == 0 && !S_ISREG(cur.st_mode)) {
        errno = S_ISDIR(cur.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    const std::string tmp = path + ".tmp." + std::to_string(getpid()) + "." + std::to_string(counter++);
    // O_EXCL refuses a leftover file of the same name instead of writing into it. The mode 0666 is
    // reduced by the process's umask, which is how a file saved for the first time gets its
    // permissions.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    // A replaced file keeps its permissions.
    struct stat st;
    // fchmod is not subject to the umask, so the old mode is carried over exactly. Its failure is
    // ignored: the save goes on with the mode the new file has.
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) (void)::fchmod(fd, st.st_mode & 07777);
    size_t done = 0;
    int err = 0;
    // A write may take only part of the data: if 4096 of 10000 bytes are accepted, the next round
    // offers the remaining 5904. A zero result is treated as a full disk, since repeating it could
    // loop forever, and an interrupted call is simply tried again.
    while (err == 0 && done < bytes.size()) {
        const ssize_t n = WriteSome(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n == 0)
            err = ENOSPC;
        else if (errno != EINTR)
            err = errno;
    }
    // The data must reach the disk before the rename. In the other order a power loss could leave
    // the final name pointing at incomplete contents.
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    // The descriptor is closed on every path, but an earlier error is kept as the cause.
    if (::close(fd) != 0 && err == 0) err = errno;
    // rename replaces the old file in one step only within one file system, which is why the
    // temporary file is made beside the target.
    if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(tmp.c_str());
        // unlink may have changed errno, and WriteFeatureDocument logs the value set here.
        errno = err;
    }
    const bool ok = err == 0;
    return ok;
}

// Reads the bag from the text and applies it with verification; every failure is raised.
void LoadText(INodeMap* pMap, std::istream& in, const char* pFileName, const char* pMethod, const char* pIfId,
              const char* pDevId) {
    // The bag holds the parsed name and value pairs. Passing true asks GenApi to verify the values
    // after writing them, and the error list gathers a message for each feature that did not load.
    CFeatureBag bag;
    in >> bag;
    gcstring_vector errors;
    if (bag.LoadFromBag(pMap, true, &errors)) return;
    for (const std::string& e : errors) {
        WriteLog(LOG_LEVEL_ERROR, __FILE__, __LINE__, pMethod, pIfId, pDevId, "LoadFromBag, FileName[%s], error[%s]",
                 pFileName, e.size() > kMaxLoggedErrorText ? "error info is too long" : e.c_str());
    }
    // Raised and not returned, so that Guarded, which both load methods run this in, writes the
    // closing log line and produces the result code.
    QzThrowCode(QZ_FG_ERR_GC_GENERIC);
}

// Runs a save or load body; what it throws becomes the result and one line
// ("Save Feature, ..." or "Load Feature, ...").
template <class Body>
uint32_t Guarded(const char* pWhat, const char* pFileName, const char* pMethod, const char* pIfId,
                 const char* pDevId, Body&& body) {
    // The order of the handlers matters: GenICam errors are mapped by their type, a thrown result
    // code is handed back unchanged, and everything else becomes the generic error. The body's own
    // return value passes through without a log line.
    try {
        return body();
    } catch (const GenICam::GenericException& e) {
        const char* pType = nullptr;
        const uint32_t nRet = QzXmlParseDetail::GenICamResult(e, &pType);
        WriteLog(LOG_LEVEL_ERROR, __FILE__, __LINE__, pMethod, pIfId, pDevId, "%s, FileName[%s], %s[%s]", pWhat,
                 pFileName, pType, e.what());
        return nRet;
    } catch (const QZ_THROWN_CODE nRet) {
        WriteLog(LOG_LEVEL_ERROR, __FILE__, __LINE__, pMethod, pIfId, pDevId, "%s, FileName[%s], ErrCode[0x%x]",
                 pWhat, pFileName, nRet);
        return nRet;
    } catch (...) {
        WriteLog(LOG_LEVEL_ERROR, __FILE__, __LINE__, pMethod, pIfId, pDevId, "%s, FileName[%s], Unknow Exception",
                 pWhat, pFileName);
        return QZ_FG_ERR_GC_GENERIC;
    }
}

}  // namespace

void QzFeatureFileTesting::SetWriteFunction(WriteFunction pWrite) { g_write.store(pWrite); }

namespace {
// Null selects the system time. BuildFeatureFileHeader reads it once for each document.
std::atomic<QzFeatureFileTesting::ClockFunction> g_clock{nullptr};
}  // namespace

void QzFeatureFileTesting::SetClock(ClockFunction pClock) { g_clock.store(pClock); }

// ---------------------------------------------------------------------------------------------
// The feature file

const char* FeatureFileTransportName(uint32_t nTLType) {
    // The types are powers of two but are compared as whole values, so a combination such as 3
    // gives "Unknown".
    switch (nTLType) {
        case 1: return "GigEVision";
        case 2: return "USB3Vsion";
        case 4: return "CameraLink";
        case 8: return "CoaXPress";
        case 16: return "X over Fiber";
        default: return "Unknown";
    }
}

bool FormatFeatureFileDate(time_t nTime, char (&chOut)[32]) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct tm t;
    // The weekday and month index the tables below, so they are checked first. Limiting the year
    // to 0 through 9999 keeps it at four digits and the text at 25 characters, well within the
    // buffer.
    if (localtime_r(&nTime, &t) == nullptr || t.tm_wday < 0 || t.tm_wday > 6 || t.tm_mon < 0 || t.tm_mon > 11 ||
        t.tm_year + 1900 < 0 || t.tm_year + 1900 > 9999)
        return false;
    std::snprintf(chOut, sizeof(chOut), "%s %s %02d %02d:%02d:%02d %04d\n", kDays[t.tm_wday], kMonths[t.tm_mon],
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_year + 1900);
    return true;
}

void FlattenLineBreaks(char* pText) {
    // Each character is replaced one for one, so the length stays the same and a CR LF pair
    // becomes two blanks. A null pointer is accepted here.
    for (char* p = pText; p != nullptr && *p != '\0'; ++p)
        if (*p == '\r' || *p == '\n') *p = ' ';
}

void FlattenLineBreaks(std::string* pText) {
    // Unlike the character version this one needs a valid pointer, because it is dereferenced at
    // once.
    for (char& c : *pText)
        if (c == '\r' || c == '\n') c = ' ';
}

tinyxml2::XMLDocument* NewFeatureDocument() {
    // The caller owns the document; FeatureDocumentPtr deletes it. Keeping whitespace is also what
    // FeatureLoad1 insists on before it reads from a document.
    return new (std::nothrow) tinyxml2::XMLDocument(true, tinyxml2::PRESERVE_WHITESPACE);
}

uint32_t AddValueElement(tinyxml2::XMLDocument* pDoc, tinyxml2::XMLElement* pParent, const char* pKind,
                         const char* pName, const char* pDescription, const char* pValue) {
    tinyxml2::XMLElement* e = nullptr;
    uint32_t nRet = AddNamedElement(pDoc, pParent, &e, pKind, pName);
    if (nRet == QZ_FG_OK) nRet = AddTextElement(pDoc, e, "Description", pDescription);
    // "Value" has to follow "Description", because FindElementValue and FeatureLoad1 take the last
    // child element as the value. A null pValue leaves the element out altogether.
    if (nRet == QZ_FG_OK && pValue != nullptr) nRet = AddTextElement(pDoc, e, "Value", pValue);
    return nRet;
}

uint32_t BuildFeatureFileHeader(tinyxml2::XMLDocument* pDoc, tinyxml2::XMLElement** ppRoot) {
    if (pDoc == nullptr || ppRoot == nullptr) return QZ_FG_ERR_INVALID_PARAMETER;
    // XML allows the declaration only at the very start, so it goes in before the root element.
    pDoc->InsertEndChild(pDoc->NewDeclaration());
    tinyxml2::XMLElement* pRoot = pDoc->NewElement("DeviceFeatureParam");
    pDoc->InsertEndChild(pRoot);
    tinyxml2::XMLElement* pInfo = nullptr;
    // The result is not looked at: AddNamedElement fails only for null arguments, and none is null
    // here. The same holds for the calls that follow.
    AddNamedElement(pDoc, pRoot, &pInfo, "Category", "FileInfo");
    AddValueElement(pDoc, pInfo, "String", "Version", "File Version", "0000.0000.0001");
    const QzFeatureFileTesting::ClockFunction clock = g_clock.load();
    char chDate[32];
    const bool bDate = FormatFeatureFileDate(clock != nullptr ? clock() : std::time(nullptr), chDate);
    // Without a local time the element has its description only.
    AddValueElement(pDoc, pInfo, "String", "Date", "File Create Data", bDate ? chDate : nullptr);
    tinyxml2::XMLElement* pTl = nullptr;
    AddNamedElement(pDoc, pRoot, &pTl, "Category", "TLModule");
    AddValueElement(pDoc, pTl, "String", "GenTL", "GenTL Version", "3.0.1");
    *ppRoot = pRoot;
    return QZ_FG_OK;
}

bool IsPlainFeatureText(const char* pFileName) {
    if (pFileName == nullptr) return false;
    FILE* f = std::fopen(pFileName, "rb");
    if (f == nullptr) return false;
    int c;
    // c is an int so that EOF stays distinct from every byte value. A file that is empty or all
    // blank therefore ends at EOF and does not count as plain text.
    do {
        c = std::fgetc(f);
    } while (c == ' ' || c == '\t' || c == '\r' || c == '\n');
    std::fclose(f);
    return c != EOF && c != '<';
}

void FeatureDocumentDeleter::operator()(tinyxml2::XMLDocument* p) const { delete p; }

FeatureFileKind ReadFeatureFile(tinyxml2::XMLDocument* pDoc, const char* pFileName) {
    // LoadFile replaces whatever the document held before. After a result other than Document its
    // contents are not to be used.
    const tinyxml2::XMLError e = pDoc->LoadFile(pFileName);
    if (e == tinyxml2::XML_SUCCESS) return FeatureFileKind::Document;
    // tinyxml2 reports a text error both for a file without markup and for one cut short.
    if (e == tinyxml2::XML_ERROR_PARSING_TEXT && IsPlainFeatureText(pFileName)) return FeatureFileKind::PlainText;
    return FeatureFileKind::Unreadable;
}

uint32_t LogFeatureFileResult(const char* pSource, const char* pMethod, const char* pIfId, const char* pDevId,
                              const char* pOperation, const char* pFileName, uint32_t nRet) {
    if (nRet == QZ_FG_OK) {
        WriteLog(LOG_LEVEL_INFO, pSource, __LINE__, pMethod, pIfId, pDevId, "%s success, strFileName[%s]", pOperation,
                 OrEmpty(pFileName));
    } else {
        WriteLog(LOG_LEVEL_ERROR, pSource, __LINE__, pMethod, pIfId, pDevId, "%s failed, strFileName[%s], nRet[0x%x]",
                 pOperation, OrEmpty(pFileName), nRet);
    }
    // Handing the code back lets a caller log and return in one statement.
    return nRet;
}

bool FindElementValue(tinyxml2::XMLElement* pParent, const char* pName, std::string* pValue,
                      tinyxml2::XMLElement** ppValue) {
    if (pParent == nullptr) return false;
    tinyxml2::XMLElement* pElement = nullptr;
    // The search returns success even when nothing matches, so the pointer, null beforehand, is
    // what tells whether the child was found.
    FindElementByName(&pElement, pParent, pName);
    tinyxml2::XMLElement* pLast = pElement != nullptr ? pElement->LastChildElement() : nullptr;
    if (pLast == nullptr) return false;
    if (pValue != nullptr) *pValue = OrEmpty(pLast->GetText());
    if (ppValue != nullptr) *ppValue = pLast;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Element helpers

uint32_t AddTextElement(tinyxml2::XMLDocument* pDoc, tinyxml2::XMLElement* pParent, const char* pName,
                        const char* pText) {
    if (pDoc == nullptr || pParent == nullptr || pName == nullptr) return QZ_FG_ERR_INVALID_PARAMETER;
    // Nodes belong to the document that makes them, so their pointers are valid only as long as
    // that document and the node itself exist.
    tinyxml2::XMLElement* e = pDoc->NewElement(pName);
    e->InsertEndChild(pDoc->NewText(OrEmpty(pText)));
    pParent->InsertEndChild(e);
    return QZ_FG_OK;
}

uint32_t AddNamedElement(tinyxml2::XMLDocument* pDoc, tinyxml2::XMLElement* pParent,
                         tinyxml2::XMLElement** ppElement, const char* pKind, const char* pName) {
    if (pDoc == nullptr || pParent == nullptr || ppElement == nullptr || pKind == nullptr)
        return QZ_FG_ERR_INVALID_PARAMETER;
    tinyxml2::XMLElement* e = pDoc->NewElement(pKind);
    *ppElement = e;
    if (pName != nullptr) e->SetAttribute("Name", pName);
    e->SetAttribute("NameSpace", "Standard");
    pParent->InsertEndChild(e);
    return QZ_FG_OK;
}

uint32_t FindElementByName(tinyxml2::XMLElement** ppElement, tinyxml2::XMLElement* pParent, const char* pName) {
    if (ppElement == nullptr || pParent == nullptr || pName == nullptr) return QZ_FG_ERR_INVALID_PARAMETER;
    // Looks at direct children only, not deeper levels. With duplicate names the first one wins,
    // and elements without a "Name" are passed over.
    for (tinyxml2::XMLElement* e = pParent->FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
        const char* pAttr = e->Attribute("Name");
        if (pAttr != nullptr && std::strcmp(pAttr, pName) == 0) {
            *ppElement = e;
            break;
        }
    }
    return QZ_FG_OK;
}

// ---------------------------------------------------------------------------------------------
// Save and load

#define XP_LOG(level, method, ...) \
    WriteLog((level), __FILE__, __LINE__, (method), m_chInterfaceID, m_chDevID, __VA_ARGS__)

uint32_t CQzXmlParse::FeatureSave(const char* pFileName, tinyxml2::XMLDocument* pDoc, tinyxml2::XMLElement* pParent,
                                  const char* pElementName) {
    return SaveFeatures(pFileName, pDoc, pParent, pElementName, true);
}

// Leaves the new element in the document and writes nothing to disk, so several modules can be
// gathered before one WriteFeatureDocument call. The file name is still checked and appears in the
// log lines.
uint32_t CQzXmlParse::FeatureAppend(const char* pFileName, tinyxml2::XMLDocument* pDoc,
                                    tinyxml2::XMLElement* pParent, const char* pElementName) {
    return SaveFeatures(pFileName, pDoc, pParent, pElementName, false);
}

// Turns the node map's features into persistence text, adds it as a named element under pParent
// and, when bWrite is set, writes the whole document. The node map must be loaded, and pParent
// must belong to pDoc.
uint32_t CQzXmlParse::SaveFeatures(const char* pFileName, tinyxml2::XMLDocument* pDoc,
                                   tinyxml2::XMLElement* pParent, const char* pElementName, bool bWrite) {
    static const char* const kMethod = "CQzXmlParse::FeatureSave";
    if (pFileName == nullptr || pFileName[0] == '\0') {
        XP_LOG(LOG_LEVEL_ERROR, kMethod, "Invalid param, pFileName[%s], nRet[0x%x]", OrEmpty(pFileName),
               QZ_FG_ERR_INVALID_PARAMETER);
        return QZ_FG_ERR_INVALID_PARAMETER;
    }
    if (pDoc == nullptr || pParent == nullptr || pElementName == nullptr) return QZ_FG_ERR_INVALID_PARAMETER;
    const size_t nLen = std::strlen(pFileName);
    // The empty name was refused above, so nLen is at least 1 and the index is valid.
    if (pFileName[nLen - 1] == '\\' || pFileName[nLen - 1] == '/') {
        XP_LOG(LOG_LEVEL_ERROR, kMethod, "check filename, FileName[%s], is a directory", pFileName);
        return QZ_FG_ERR_INVALID_PARAMETER;
    }
    if (m_pNodeMapRef == nullptr || m_pNodeMapRef->_Ptr == nullptr) return QZ_FG_ERR_NOT_INITIALIZED;
    INodeMap* pMap = m_pNodeMapRef->_Ptr;

    // Declared outside the body so that a failed write can still find the element and remove it.
    tinyxml2::XMLElement* pElement = nullptr;
    const uint32_t nRet = Guarded("Save Feature", pFileName, kMethod, m_chInterfaceID, m_chDevID, [&]() -> uint32_t {
        CFeatureBag bag;
        // Storing nothing counts as a failure. It is raised before any element is added, so the
        // document is unchanged in that case.
        if (bag.StoreToBag(pMap, -1) == 0) QzThrowCode(QZ_FG_ERR_GC_GENERIC);
        std::ostringstream text;
        // The text is complete before the document is touched, so a node that throws while being
        // stored leaves no half-filled element behind.
        text << bag;
        AddNamedElement(pDoc, pParent, &pElement, "String", pElementName);
        AddTextElement(pDoc, pElement, "Description", "Device Parameters");
        AddTextElement(pDoc, pElement, "Value", text.str().c_str());
        return QZ_FG_OK;
    });
    if (nRet != QZ_FG_OK || !bWrite) return nRet;
    const uint32_t nWrite = WriteFeatureDocument(pFileName, pDoc, m_chInterfaceID, m_chDevID);
    // The document is as it was: a second try does not add a second element.
    if (nWrite != QZ_FG_OK) pParent->DeleteChild(pElement);
    return nWrite;
}

uint32_t WriteFeatureDocument(const char* pFileName, tinyxml2::XMLDocument* pDoc, const char* pIfId,
                              const char* pDevId) {
    static const char* const kMethod = "CQzXmlParse::FeatureSave";
    if (pFileName == nullptr || pFileName[0] == '\0' || pDoc == nullptr) return QZ_FG_ERR_INVALID_PARAMETER;
    std::string strDocument;
    try {
        // The whole document, indented, as it goes to the file.
        tinyxml2::XMLPrinter printer(nullptr, false);
        pDoc->Print(&printer);
        // CStrSize counts the terminator, so 100 characters of text report 101. The guard keeps a
        // size of 0 from wrapping around.
        strDocument.assign(printer.CStr(), printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0);
    } catch (...) {
        WriteLog(LOG_LEVEL_ERROR, __FILE__, __LINE__, kMethod, OrEmpty(pIfId), OrEmpty(pDevId),
                 "Save Feature, FileName[%s], Unknow Exception", pFileName);
        return QZ_FG_ERR_OUT_OF_MEMORY;
    }
    if (!ReplaceFile(pFileName, strDocument)) {
        // Saved first, because the logging below may change errno.
        const int nErr = errno;
        // Two lines are logged: this one with a fixed tinyxml2 error number, the next with the
        // system's real cause.
        WriteLog(LOG_LEVEL_ERROR, __FILE__, __LINE__, kMethod, OrEmpty(pIfId), OrEmpty(pDevId),
                 "SaveFile failed, FileName[%s], xmlError[%d]", pFileName,
                 static_cast<int>(tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED));
        WriteLog(LOG_LEVEL_ERROR, __FILE__, __LINE__, kMethod, OrEmpty(pIfId), OrEmpty(pDevId),
                 "SaveFile failed, FileName[%s], errno[%d] %s", pFileName, nErr, std::strerror(nErr));
        return QZ_FG_ERR_INVALID_PARAMETER;
    }
    return QZ_FG_OK;
}

// Loads a plain persistence file, not an XML document, in two stages: the file is read completely
// and closed, then its text is checked and applied to the node map inside Guarded. No feature is
// written unless the whole text has passed the checks.
uint32_t CQzXmlParse::FeatureLoad(const char* pFileName) {
    static const char* const kMethod = "CQzXmlParse::FeatureLoad";
    if (pFileName == nullptr || pFileName[0] == '\0') {
        XP_LOG(LOG_LEVEL_ERROR, kMethod, "Invalid param, pFileName[%s]", OrEmpty(pFileName));
        return QZ_FG_ERR_INVALID_PARAMETER;
    }
    const int fd = ::open(pFileName, O_RDONLY | O_CLOEXEC);
    struct stat st;
    // Opening a folder for reading succeeds, so the type has to be checked on the descriptor. Such
    // a case has no errno of its own and is logged as EISDIR.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int nErr = fd < 0 ? errno : EISDIR;
        if (fd >= 0) ::close(fd);
        XP_LOG(LOG_LEVEL_ERROR, kMethod, "Open File %s error, %#x", pFileName, static_cast<unsigned>(nErr));
        return QZ_FG_ERR_INVALID_PARAMETER;
    }
    std::string strText;
    // The size is tested before any memory is reserved. A file over the limit is only marked here
    // and raised inside Guarded, so it is logged like other load failures.
    bool bReadOk = static_cast<uint64_t>(st.st_size) <= kMaxPersistenceFileBytes;
    if (bReadOk) {
        strText.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        // read may return less than asked for, so the loop continues from where it stopped. It
        // also ends on an error or when the file has become shorter, and the text is then cut to
        // what arrived.
        while (done < strText.size()) {
            const ssize_t n = ::read(fd, &strText[done], strText.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        strText.resize(done);
    }
    ::close(fd);
    if (m_pNodeMapRef == nullptr || m_pNodeMapRef->_Ptr == nullptr) return QZ_FG_ERR_NOT_INITIALIZED;
    INodeMap* pMap = m_pNodeMapRef->_Ptr;
    return Guarded("Load Feature", pFileName, kMethod, m_chInterfaceID, m_chDevID, [&]() -> uint32_t {
        if (!bReadOk)
            GCTHROW(RuntimeException, "The file is larger than %zu bytes", kMaxPersistenceFileBytes);
        // A file that stops inside a feature line was cut short; one holding NUL is no text.
        if (strText.find('\0') != std::string::npos)
            GCTHROW(RuntimeException, "The file holds binary data, not persistence text");
        // A complete text ends with a line end, which leaves an empty tail. If the last line is
        // "Height", a tab and "48" with no line end, the tail holds a tab and the load is refused.
        // A tail without a tab, or a text with no line end at all, goes on to the bag.
        const size_t lastLine = strText.find_last_of('\n');
        const std::string tail = strText.substr(lastLine == std::string::npos ? 0 : lastLine + 1);
        if (lastLine != std::string::npos && tail.find('\t') != std::string::npos)
            GCTHROW(RuntimeException, "The file ends inside a feature line: it was cut short");
        std::istringstream in(strText);
        LoadText(pMap, in, pFileName, kMethod, m_chInterfaceID, m_chDevID);
        return QZ_FG_OK;
    });
}

// Takes the persistence text either from pText, in which case root, category and element names are
// not needed, or from the document. pFileName is not opened here; it must be given because the log
// lines name it.
uint32_t CQzXmlParse::FeatureLoad1(const char* pFileName, tinyxml2::XMLElement* pRoot, const char* pCategoryName,
                                   const char* pElementName, const char* pText) {
    static const char* const kMethod = "CQzXmlParse::FeatureLoad1";
    if (pFileName == nullptr || pFileName[0] == '\0') {
        XP_LOG(LOG_LEVEL_ERROR, kMethod, "pFileName is invalid, pFileName[%s]", OrEmpty(pFileName));
        return QZ_FG_ERR_INVALID_PARAMETER;
    }
    std::string strSource;
    if (pText != nullptr) {
        strSource = pText;
    } else {
        if (pRoot == nullptr || pCategoryName == nullptr || pElementName == nullptr) return QZ_FG_ERR_ERROR;
        // Collapsed whitespace would have joined the text's lines into one: nothing would load.
        if (pRoot->GetDocument()->WhitespaceMode() != tinyxml2::PRESERVE_WHITESPACE) {
            XP_LOG(LOG_LEVEL_ERROR, kMethod, "FileName[%s], the document does not keep its whitespace", pFileName);
            return QZ_FG_ERR_INVALID_PARAMETER;
        }
        // Both pointers must start as null, since FindElementByName leaves them alone when nothing
        // matches. The search goes one level at a time, first the category under the root, then
        // the element inside that category.
        tinyxml2::XMLElement* pCategory = nullptr;
        tinyxml2::XMLElement* pElement = nullptr;
        FindElementByName(&pCategory, pRoot, pCategoryName);
        if (pCategory != nullptr) FindElementByName(&pElement, pCategory, pElementName);
        // The last child element is "Value" in the layout SaveFeatures writes, after
        // "Description".
        tinyxml2::XMLElement* pValue = pElement != nullptr ? pElement->LastChildElement() : nullptr;
        if (pValue == nullptr) return QZ_FG_ERR_ERROR;
        strSource = OrEmpty(pValue->GetText());
    }
    if (m_pNodeMapRef == nullptr || m_pNodeMapRef->_Ptr == nullptr) return QZ_FG_ERR_NOT_INITIALIZED;
    INodeMap* pMap = m_pNodeMapRef->_Ptr;
    // The body runs before Guarded returns, so capturing the local text by reference is valid.
    return Guarded("Load Feature", pFileName, kMethod, m_chInterfaceID, m_chDevID, [&]() -> uint32_t {
        std::istringstream in(strSource);
        LoadText(pMap, in, pFileName, kMethod, m_chInterfaceID, m_chDevID);
        return QZ_FG_OK;
    });
}
