// Helpers of the start-up, loader and media-binding tests: the log file of the
// current directory, child processes with their own library search path, and
// access to the simulated producers a process has loaded.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qztest {

// ---- the log -------------------------------------------------------------
// The log file of the current directory.
std::string LogFilePath();
// Removes the log file so that the next log starts a new one.
void RemoveLogFile();
// Every line of the log file (without "\r\n"); empty when there is none.
std::vector<std::string> ReadLogLines();
// Lines that hold the text.
std::vector<std::string> LinesWith(const std::vector<std::string>& lines, const std::string& text);

// ---- files and folders -----------------------------------------------------
std::string BinaryDir();  // the build folder
std::string LibDir();     // <build>/lib
std::string MakeTempDir(const std::string& tag);
void CopyFileTo(const std::string& from, const std::string& to);  // a real copy, never a link
// Copies a shared object and cuts its library search path down to "$ORIGIN"
// (build trees add their own folders after it), so that the copy finds its
// neighbours only in the folder it was copied to.
void CopyLibraryTo(const std::string& from, const std::string& to);
bool FileExists(const std::string& path);
std::string ReadFile(const std::string& path);

// ---- child processes -------------------------------------------------------
struct ChildResult {
    int nExitCode = -1;  // -1 when it did not exit normally
    std::string strOut;  // its standard output
    std::string strErr;
};
// Runs the program in the folder with LD_LIBRARY_PATH set to ldPath (the rest
// of the environment is inherited), and waits for it.
ChildResult RunChild(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                     const std::string& ldPath, const std::vector<std::string>& extraEnv = {});
// The running executable.
std::string SelfExe();
// "key=value" lines of a driver's output.
std::map<std::string, std::string> ParseKeyValues(const std::string& text);

// ---- loaded modules ----------------------------------------------------------
// True while the module of that file (a bare name is searched as dlopen does)
// is loaded in this process.
bool ModuleLoaded(const std::string& file);

// A reference to a module that is already loaded (or, with bLoad, loads it).
// Sim* functions of a producer are called through it.
class CModuleRef {
public:
    explicit CModuleRef(const std::string& file, bool bLoad = false);
    ~CModuleRef();
    CModuleRef(const CModuleRef&) = delete;
    CModuleRef& operator=(const CModuleRef&) = delete;

    bool Valid() const { return m_h != nullptr; }
    void* Sym(const char* name) const;
    template <class F>
    F Fn(const char* name) const {
        return reinterpret_cast<F>(Sym(name));
    }
    // Shortcuts of the simulated producers.
    uint64_t CallCount(const char* function) const;
    int32_t SetFault(const char* function, uint32_t skip, int32_t code, int32_t count) const;
    int32_t SetTopology(uint32_t numInterfaces) const;

private:
    void* m_h = nullptr;
};

}  // namespace qztest
