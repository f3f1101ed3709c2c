// FileProtocolAdapter: device files over the standard file-access features. Each operation selects
// the file (FileSelector), sets FileOperationSelector and its parameters, executes
// FileOperationExecute, waits until the command is done and reads FileOperationStatus (and
// FileOperationResult for the bytes moved). The node map's lock is held for a whole operation, so
// another thread's feature access never lands between the selector writes and the execution.
#include <GenApi/Filestream.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <type_traits>
#include <vector>

#include <GenApi/Lock.h>

namespace GenApi {

namespace {

// How long an operation may take before the device is considered stuck.
constexpr auto kDoneTimeout = std::chrono::seconds(5);

struct FileFeatures {
    IEnumeration* selector = nullptr;
    IEnumeration* operation = nullptr;
    ICommand* execute = nullptr;
    IEnumeration* openMode = nullptr;
    IInteger* offset = nullptr;
    IInteger* length = nullptr;
    IRegister* buffer = nullptr;
    IEnumeration* status = nullptr;
    IInteger* result = nullptr;

    bool Find(INodeMap* map) {
        auto get = [map](const char* name, auto*& out) {
            out = dynamic_cast<std::remove_reference_t<decltype(*out)>*>(map->GetNode(name));
            return out != nullptr;
        };
        // Every one is needed: no short-circuit would leave the rest unset anyway.
        bool ok = get("FileSelector", selector);
        ok = get("FileOperationSelector", operation) && ok;
        ok = get("FileOperationExecute", execute) && ok;
        ok = get("FileOpenMode", openMode) && ok;
        ok = get("FileAccessOffset", offset) && ok;
        ok = get("FileAccessLength", length) && ok;
        ok = get("FileAccessBuffer", buffer) && ok;
        ok = get("FileOperationStatus", status) && ok;
        ok = get("FileOperationResult", result) && ok;
        return ok;
    }
};

bool HasEntry(IEnumeration* e, const char* symbolic) {
    if (!symbolic) return false;
    IEnumEntry* entry = e->GetEntryByName(symbolic);
    return entry && IsAvailable(entry);
}

// Selects the file and the operation; false when the device offers neither under these names.
bool Select(FileFeatures& f, const char* fileName, const char* operation) {
    if (!HasEntry(f.selector, fileName) || !IsWritable(f.selector)) return false;
    f.selector->FromString(fileName);
    if (!HasEntry(f.operation, operation) || !IsWritable(f.operation)) return false;
    f.operation->FromString(operation);
    return true;
}

// Executes the selected operation and waits for it; true when the device reports success.
bool Execute(FileFeatures& f) {
    f.execute->Execute();
    const auto deadline = std::chrono::steady_clock::now() + kDoneTimeout;
    auto pause = std::chrono::microseconds(50);
    while (!f.execute->IsDone()) {
        if (std::chrono::steady_clock::now() > deadline)
            GCTHROW(TimeoutException, "The device did not finish the file operation in time");
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(10));
    }
    IEnumEntry* st = f.status->GetCurrentEntry(false, true);
    return st && st->GetSymbolic() == "Success";
}

// Bytes one transfer may carry: the buffer's size, and no more than the length feature allows.
int64_t ChunkSize(FileFeatures& f) {
    int64_t n = f.buffer->GetLength();
    if (IsAvailable(f.length)) n = std::min(n, f.length->GetMax());
    return n;
}

// An operation without parameters on the file.
bool Operation(INodeMap* map, const char* fileName, const char* operation) {
    if (!map) return false;
    AutoLock lock(map->GetLock());
    FileFeatures f;
    if (!f.Find(map) || !Select(f, fileName, operation)) return false;
    return Execute(f);
}

// Moves len bytes at offs in operations of at most one buffer. For a write, `step` fills the buffer
// before the operation runs; for a read it takes the result after it and returns the bytes it got.
// Returns the bytes moved: it stops at the end of the file, at a failed status and at a result that
// is more than was asked.
template <class Step>
std::streamsize Transfer(INodeMap* map, const char* fileName, const char* operation, const char* buf, int64_t offs,
                         int64_t len, Step step, bool stepFirst = false) {
    if (!map || !buf || len <= 0 || offs < 0) return 0;
    AutoLock lock(map->GetLock());
    FileFeatures f;
    if (!f.Find(map) || !Select(f, fileName, operation)) return 0;
    const int64_t chunk = ChunkSize(f);
    if (chunk <= 0) return 0;
    int64_t done = 0;
    while (done < len) {
        const int64_t n = std::min<int64_t>(chunk, len - done);
        if (stepFirst) step(f, done, n);
        f.offset->SetValue(offs + done);
        f.length->SetValue(n);
        if (!Execute(f)) break;
        const int64_t moved = stepFirst ? f.result->GetValue(false, true) : step(f, done, n);
        if (moved <= 0 || moved > n) break;
        done += moved;
        if (moved < n) break;  // the end of the file, or the device took no more
    }
    return static_cast<std::streamsize>(done);
}

}  // namespace

bool FileProtocolAdapter::attach(INodeMap* pNodeMap) {
    m_pNodeMap = nullptr;
    if (!pNodeMap) return false;
    AutoLock lock(pNodeMap->GetLock());
    FileFeatures f;
    if (!f.Find(pNodeMap)) return false;
    m_pNodeMap = pNodeMap;
    return true;
}

bool FileProtocolAdapter::openFile(const char* pFileName, std::ios_base::openmode mode) {
    if (!m_pNodeMap) return false;
    AutoLock lock(m_pNodeMap->GetLock());
    FileFeatures f;
    if (!f.Find(m_pNodeMap)) return false;
    const bool in = (mode & std::ios_base::in) != 0, out = (mode & std::ios_base::out) != 0;
    const char* openMode = in && out ? "ReadWrite" : out ? "Write" : in ? "Read" : nullptr;
    if (!openMode || !Select(f, pFileName, "Open")) return false;
    if (!HasEntry(f.openMode, openMode) || !IsWritable(f.openMode)) return false;
    f.openMode->FromString(openMode);
    return Execute(f);
}

bool FileProtocolAdapter::closeFile(const char* pFileName) { return Operation(m_pNodeMap, pFileName, "Close"); }

bool FileProtocolAdapter::deleteFile(const char* pFileName) { return Operation(m_pNodeMap, pFileName, "Delete"); }

std::streamsize FileProtocolAdapter::read(char* buf, int64_t offs, std::streamsize len, const char* pFileName) {
    std::vector<uint8_t> tmp;
    return Transfer(m_pNodeMap, pFileName, "Read", buf, offs, len,
                    [&](FileFeatures& f, int64_t done, int64_t n) {
                        const int64_t got = f.result->GetValue(false, true);
                        // More than was asked is not believed (and never copied: it would not fit).
                        if (got > 0 && got <= n) {
                            tmp.resize(static_cast<size_t>(f.buffer->GetLength()));
                            if (got > static_cast<int64_t>(tmp.size())) return int64_t(-1);
                            f.buffer->Get(tmp.data(), got, false, true);
                            std::memcpy(buf + done, tmp.data(), static_cast<size_t>(got));
                        }
                        return got;
                    });
}

std::streamsize FileProtocolAdapter::write(const char* buf, int64_t offs, int64_t len, const char* pFileName) {
    return Transfer(m_pNodeMap, pFileName, "Write", buf, offs, len,
                    [&](FileFeatures& f, int64_t done, int64_t n) {
                        f.buffer->Set(reinterpret_cast<const uint8_t*>(buf + done), n);
                        return int64_t(0);
                    },
                    true);
}

int64_t FileProtocolAdapter::getBufSize(const char* pFileName, std::ios_base::openmode) {
    if (!m_pNodeMap) return 0;
    AutoLock lock(m_pNodeMap->GetLock());
    FileFeatures f;
    if (!f.Find(m_pNodeMap) || !HasEntry(f.selector, pFileName)) return 0;
    return f.buffer->GetLength();
}

}  // namespace GenApi
