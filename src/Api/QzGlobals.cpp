// The library's global objects, in the order in which they are built at load.
// Unload tears them down in reverse: the factory locks, then the unload hook,
// then SdkLock, the handle lists, RegistryLock, LogLock and the producer list.
#include "QzGlobals.h"

#include "QzCtiInfo.h"
#include "QzLog.h"
#include "QzSystemOps.h"

namespace {

// A critical section that lives exactly as long as its global.
class CGlobalLock {
public:
    explicit CGlobalLock(OS_CRITICAL_SECTION* p) : m_p(p) { OsInitLock(m_p); }
    ~CGlobalLock() { OsDeleteLock(m_p); }

private:
    OS_CRITICAL_SECTION* m_p;
};

// LogLock is constant-initialised by the log module so that it is usable before
// any constructor; it is deleted here, in its place in the global order.
class CLogLockLifetime {
public:
    ~CLogLockLifetime() { OsDeleteLock(&LogLock); }
};

class CUnloadHook {
public:
    ~CUnloadHook();
};

}  // namespace

// 1. The producer list.
CCtiInfoList m_lCtiInfoList;
// 2. LogLock.
static CLogLockLifetime s_LogLockLifetime;
// 3. RegistryLock.
OS_CRITICAL_SECTION RegistryLock;
static CGlobalLock s_RegistryLock(&RegistryLock);
// 4, 5. The two handle lists.
HANDLE_LOCK_LIST HandleLockList;
HANDLE_LOCK_LIST ImageHandleLockList;
// 6. SdkLock.
OS_CRITICAL_SECTION SdkLock;
static CGlobalLock s_SdkLock(&SdkLock);
// 7. The unload hook.
static CUnloadHook s_UnloadHook;
// 8. The factory locks.
OS_CRITICAL_SECTION BufferFactoryLock;
static CGlobalLock s_BufferFactoryLock(&BufferFactoryLock);
OS_CRITICAL_SECTION StreamFactoryLock;
static CGlobalLock s_StreamFactoryLock(&StreamFactoryLock);
OS_CRITICAL_SECTION DeviceFactoryLock;
static CGlobalLock s_DeviceFactoryLock(&DeviceFactoryLock);
OS_CRITICAL_SECTION InterfaceFactoryLock;
static CGlobalLock s_InterfaceFactoryLock(&InterfaceFactoryLock);

// Constant-initialised: usable whatever the order of dynamic initialisation.
CHandleFactory<CFGInterface>* InterfaceFactory = nullptr;
CHandleFactory<CFGDevice>* DeviceFactory = nullptr;
CHandleFactory<CDataStreamLayer>* StreamFactory = nullptr;
CHandleFactory<CBufferLayer>* BufferFactory = nullptr;
std::atomic<uint32_t> FactoryCount{0};

CUnloadHook::~CUnloadHook() {
    // Releases every producer when nothing is open (otherwise at most the most
    // recently loaded one, as a release call would) and stops the log, whose
    // worker must not outlive the library's code. Objects still registered are
    // left alone at unload.
    CLockGuard guard(&SdkLock);
    (void)ReleaseTransportLayersAtUnload();
}
