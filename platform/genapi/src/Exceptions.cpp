/*
 * Builds the exception objects and their message text, and names the values of two GenApi
 * enumerations. GCTHROW first formats its text here, then passes it to a constructor that copies
 * it, so the temporary string may end with the throw expression.
 */
#include <GCBase/GCException.h>
#include <GenApi/Types.h>

#include <cstdarg>
#include <cstdio>

namespace GenICam {

GenericException::GenericException(const char* description, const char* sourceFileName, unsigned int sourceLine)
    : GenericException(description, sourceFileName, sourceLine, "GenericException") {}

// Null arguments are replaced because std::string must not be built from a null pointer.
GenericException::GenericException(const char* description, const char* sourceFileName, unsigned int sourceLine,
                                   const char* exceptionType)
    : m_description(description ? description : ""),
      m_sourceFile(sourceFileName ? sourceFileName : ""),
      m_sourceLine(sourceLine),
      m_type(exceptionType ? exceptionType : "GenericException") {}

std::string FormatExceptionText(const char* format, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (n < 0) return format;
    // n is the length the full text needs, not what was written: n = 1500 yields the first 1023
    // characters, without the terminating NUL.
    return std::string(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
}

}  // namespace GenICam

namespace GenApi {

const char* AccessModeToString(EAccessMode mode) {
    switch (mode) {
    case NI: return "NI";
    case NA: return "NA";
    case WO: return "WO";
    case RO: return "RO";
    case RW: return "RW";
    case _CycleDetectAccesMode: return "CycleDetect";
    default: return "Undefined";
    }
}

const char* InterfaceTypeToString(EInterfaceType type) {
    // Indexed by the enum number, so the order must follow EInterfaceType: 9 gives "IEnumeration".
    // A new value needs a name here and a higher bound below.
    static const char* names[] = {"IValue",    "IBase",     "IInteger",  "IBoolean",     "ICommand",   "IFloat",
                                  "IString",   "IRegister", "ICategory", "IEnumeration", "IEnumEntry", "IPort"};
    const int i = static_cast<int>(type);
    return (i >= 0 && i < 12) ? names[i] : "Unknown";
}

}  // namespace GenApi
