/*
 * Gives the tests log reading, file copies, child processes and access to the simulated producers
 * through the dynamic loader. The log path is relative, so it follows the current directory of the
 * process. RunChild sends a child's output to files in the child's folder and reads them back once
 * the child has ended; ParseKeyValues can then turn that text into a map. CModuleRef holds one
 * loader reference, and its Sim* shortcuts answer with a sentinel when the module or the symbol is
 * absent.
 */
#include "QzTestSupport.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace qztest {

std::string LogFilePath() { return "QzFGSdkLog/QZFGCtrl_00.log"; }

void RemoveLogFile() { ::unlink(LogFilePath().c_str()); }

std::vector<std::string> ReadLogLines() {
    std::vector<std::string> lines;
    std::ifstream in(LogFilePath(), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        // getline strips only the line feed, and binary mode keeps the carriage return. The empty
        // check comes first because back() needs at least one character.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> LinesWith(const std::vector<std::string>& lines, const std::string& text) {
    std::vector<std::string> out;
    for (const std::string& l : lines) {
        if (l.find(text) != std::string::npos) out.push_back(l);
    }
    return out;
}

std::string BinaryDir() {
    const char* p = std::getenv("QZ_TEST_BINARY_DIR");
    return p != nullptr ? std::string(p) : std::string(".");
}

std::string LibDir() { return BinaryDir() + "/lib"; }

std::string MakeTempDir(const std::string& tag) {
    std::string templ = "./" + tag + ".XXXXXX";
    // mkdtemp writes the final name over the X characters, so it needs a writable, terminated
    // buffer.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    char real[4096];
    if (::realpath(buf.data(), real) == nullptr) throw std::runtime_error("realpath failed");
    return real;
}

void CopyFileTo(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + from);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    if (!out) throw std::runtime_error("cannot write " + to);
    out.close();
    ::chmod(to.c_str(), 0755);
}

void CopyLibraryTo(const std::string& from, const std::string& to) {
    std::string bytes = ReadFile(from);
    if (bytes.empty()) throw std::runtime_error("cannot read " + from);
    const std::string origin = "$ORIGIN:";
    for (size_t at = bytes.find(origin); at != std::string::npos; at = bytes.find(origin, at + 1)) {
        // The entry ends at its terminator; everything after "$ORIGIN" goes.
        for (size_t i = at + origin.size() - 1; i < bytes.size() && bytes[i] != '\0'; ++i) bytes[i] = '\0';
    }
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + to);
    out.close();
    ::chmod(to.c_str(), 0755);
}

bool FileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    // A missing file gives an empty string, just as an empty file does; CopyLibraryTo takes either
    // as a read failure.
    ss << in.rdbuf();
    return ss.str();
}

std::string SelfExe() {
    char buf[4096];
    // readlink adds no terminator, so one byte is held back for it.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return std::string();
    buf[n] = '\0';
    return buf;
}

ChildResult RunChild(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                     const std::string& ldPath, const std::vector<std::string>& extraEnv) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        // The inherited value is dropped so that the child sees a single LD_LIBRARY_PATH, the one
        // from ldPath.
        if (std::strncmp(*e, "LD_LIBRARY_PATH=", 16) == 0) continue;
        env.emplace_back(*e);
    }
    env.push_back("LD_LIBRARY_PATH=" + ldPath);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    // The pointers refer to the strings' own storage, so env must not grow or change after this
    // loop; the same holds for argv_s below.
    for (std::string& s : env) envp.push_back(&s[0]);
    envp.push_back(nullptr);

    std::vector<std::string> argv_s;
    argv_s.push_back(program);
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : argv_s) argv.push_back(&s[0]);
    argv.push_back(nullptr);

    const std::string outPath = cwd + "/child.stdout";
    const std::string errPath = cwd + "/child.stderr";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The actions run in the child in the order they were added. The output files are opened after
    // the change of directory, so cwd should be absolute, as MakeTempDir returns it; a relative
    // one would be applied twice.
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    ChildResult r;
    const int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // posix_spawn returns the error number instead of setting errno. The exit code then stays -1,
    // as it does for a child killed by a signal.
    if (rc != 0) {
        r.strErr = "posix_spawn failed: " + std::string(std::strerror(rc));
        return r;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    r.nExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.strOut = ReadFile(outPath);
    r.strErr = ReadFile(errPath);
    return r;
}

std::map<std::string, std::string> ParseKeyValues(const std::string& text) {
    std::map<std::string, std::string> kv;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // The split is at the first '=', so "a=b=c" gives the key "a" and the value "b=c". A
        // repeated key keeps its last value.
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        kv[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return kv;
}

bool ModuleLoaded(const std::string& file) {
    // RTLD_NOLOAD loads nothing, but a hit still adds a reference, which the dlclose below gives
    // back.
    void* h = ::dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h == nullptr) return false;
    ::dlclose(h);
    return true;
}

CModuleRef::CModuleRef(const std::string& file, bool bLoad) {
    // A successful open adds a reference, so the module and its counters stay mapped until the
    // destructor, even after the library has closed its own handle.
    m_h = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | (bLoad ? 0 : RTLD_NOLOAD));
}

CModuleRef::~CModuleRef() {
    if (m_h != nullptr) ::dlclose(m_h);
}

// The null check matters: glibc takes a null handle as RTLD_DEFAULT and would search the whole
// process.
void* CModuleRef::Sym(const char* name) const { return m_h != nullptr ? ::dlsym(m_h, name) : nullptr; }

uint64_t CModuleRef::CallCount(const char* function) const {
    auto f = Fn<uint64_t (*)(const char*)>("SimGetCallCount");
    // UINT64_MAX cannot be mistaken for a function that was called zero times.
    return f != nullptr ? f(function) : UINT64_MAX;
}

int32_t CModuleRef::SetFault(const char* function, uint32_t skip, int32_t code, int32_t count) const {
    auto f = Fn<int32_t (*)(const char*, uint32_t, int32_t, int32_t)>("SimSetFault");
    return f != nullptr ? f(function, skip, code, count) : -1;
}

int32_t CModuleRef::SetTopology(uint32_t numInterfaces) const {
    auto f = Fn<int32_t (*)(uint32_t, uint32_t, uint32_t)>("SimSetTopology");
    return f != nullptr ? f(numInterfaces, 1, 1) : -1;
}

}  // namespace qztest
