// The library's log: one line per call, formatted on the caller's thread and
// written by one worker thread to a rotating file, or sent as one datagram per
// line to the local log service when that service runs at log start.
//
// Callers write through QZ_LOG; the lifecycle functions are for the start-up
// and shut-down paths. Every function may be called whether or not a log
// exists.
#pragma once

#include <atomic>
#include <cstdint>

#include "QzOs.h"

enum : int32_t {
    LOG_LEVEL_FATAL = 1,
    LOG_LEVEL_ERROR = 2,
    LOG_LEVEL_WARNING = 3,
    LOG_LEVEL_INFO = 4,
    LOG_LEVEL_DEBUG = 5,
    LOG_LEVEL_TRACE = 6,
};

// Guards the log object pointer, every WriteLog, creation, destruction and the
// level reload. Constant-initialised so that it works before any constructor;
// the library's global objects delete it at unload, in their order.
extern OS_CRITICAL_SECTION LogLock;

// 1 while the next start-up call must create the log: initially, and after
// every destruction. QzLogCreate clears it when the log exists afterwards.
extern std::atomic<uint32_t> LogNeedsCreate;

// Creates and starts the log unless one exists: 0, or 0x80190020 when it cannot
// start (the half-made log then stays until QzLogDestroy).
uint32_t QzLogCreate();
// Re-reads the configured level from the configuration file when a log exists.
void QzLogReadLevel();
// Stops the log (every queued line is written or sent first), frees it and
// sets LogNeedsCreate.
void QzLogDestroy();

// One log line: "level source(line) method" header, then the message. Lines
// above the configured level are dropped before anything is formatted. A null
// source path writes nothing; null IDs, method or format print as empty text.
void WriteLog(int32_t nLevel, const char* pSourcePath, int32_t nLine, const char* pQualifiedMethod,
              const char* pInterfaceID, const char* pDeviceID, const char* pFormat, ...)
    __attribute__((format(printf, 7, 8)));

// The usual call: source file, line and method name filled in. The printed
// method name is the text after the last "::" of the qualified name, so the
// unqualified __func__ prints the same field; __PRETTY_FUNCTION__ would not
// (its parameter types hold "::" too). Use QZ_LOG_M to pass a qualified name.
#define QZ_LOG(level, ifaceId, devId, ...) \
    WriteLog((level), __FILE__, __LINE__, __func__, (ifaceId), (devId), __VA_ARGS__)
#define QZ_LOG_M(level, qualifiedMethod, ifaceId, devId, ...) \
    WriteLog((level), __FILE__, __LINE__, (qualifiedMethod), (ifaceId), (devId), __VA_ARGS__)
