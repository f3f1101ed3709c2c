// GenICam exception classes. Every subclass derives directly from GenericException
// (callers order their handlers on that), and what() returns the description alone.
#pragma once
#include <exception>
#include <string>

#include <GCBase/GCString.h>

namespace GenICam {

class GenericException : public std::exception {
public:
    explicit GenericException(const char* description, const char* sourceFileName = nullptr,
                              unsigned int sourceLine = 0);
    GenericException(const char* description, const char* sourceFileName, unsigned int sourceLine,
                     const char* exceptionType);
    ~GenericException() noexcept override = default;

    const char* GetDescription() const noexcept { return m_description.c_str(); }
    const char* GetSourceFileName() const noexcept { return m_sourceFile.c_str(); }
    unsigned int GetSourceLine() const noexcept { return m_sourceLine; }
    // Class name of the thrown exception, e.g. "RuntimeException".
    const char* GetExceptionType() const noexcept { return m_type.c_str(); }
    const char* what() const noexcept override { return m_description.c_str(); }

private:
    std::string m_description;
    std::string m_sourceFile;
    unsigned int m_sourceLine = 0;
    std::string m_type;
};

#define GENICAM_DECLARE_EXCEPTION(Name)                                                        \
    class Name : public GenericException {                                                     \
    public:                                                                                    \
        explicit Name(const char* description, const char* sourceFileName = nullptr,           \
                      unsigned int sourceLine = 0)                                             \
            : GenericException(description, sourceFileName, sourceLine, #Name) {}              \
    }

GENICAM_DECLARE_EXCEPTION(InvalidArgumentException);
GENICAM_DECLARE_EXCEPTION(OutOfRangeException);
GENICAM_DECLARE_EXCEPTION(PropertyException);
GENICAM_DECLARE_EXCEPTION(RuntimeException);
GENICAM_DECLARE_EXCEPTION(LogicalErrorException);
GENICAM_DECLARE_EXCEPTION(AccessException);
GENICAM_DECLARE_EXCEPTION(TimeoutException);
GENICAM_DECLARE_EXCEPTION(DynamicCastException);
GENICAM_DECLARE_EXCEPTION(BadAllocException);

#undef GENICAM_DECLARE_EXCEPTION

// printf-style message text for the throw helper below.
std::string FormatExceptionText(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace GenICam

// GCTHROW(RuntimeException, "Node '%s' not found", name) throws with file and line.
#define GCTHROW(ExceptionType, ...)                                                            \
    throw ::GenICam::ExceptionType(::GenICam::FormatExceptionText(__VA_ARGS__).c_str(),        \
                                   __FILE__, __LINE__)
