// FileProtocolAdapter: device file access over the standard file-access features.
// Each operation selects the file, sets the operation and executes it; see the engine README.
#pragma once
#include <cstdint>
#include <ios>

#include <GenApi/Interfaces.h>

namespace GenApi {

class FileProtocolAdapter {
public:
    FileProtocolAdapter() = default;
    virtual ~FileProtocolAdapter() = default;
    // False when a required feature is missing.
    virtual bool attach(INodeMap* pNodeMap);
    virtual bool openFile(const char* pFileName, std::ios_base::openmode mode);
    virtual bool closeFile(const char* pFileName);
    virtual std::streamsize write(const char* buf, int64_t offs, int64_t len, const char* pFileName);
    virtual std::streamsize read(char* buf, int64_t offs, std::streamsize len, const char* pFileName);
    virtual int64_t getBufSize(const char* pFileName, std::ios_base::openmode mode);
    virtual bool deleteFile(const char* pFileName);

private:
    INodeMap* m_pNodeMap = nullptr;
};

}  // namespace GenApi
