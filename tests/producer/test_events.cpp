// Interface events (type 1002), remote device events (type 4), blocking waits,
// EventKill and unregistering.
#include <atomic>
#include <thread>

#include "Fixture.h"

namespace {

// Targets name a module to the Sim* control calls. This one and kDev are what Waiter polls for
// blocked waits.
const uint32_t kIf = SIM_TARGET(SIM_KIND_INTERFACE, 0, 0, 0);
const uint32_t kDev = SIM_TARGET(SIM_KIND_DEVICE, 0, 0, 0);

using EventTest = ProducerTest;

// Runs EventGetData on a thread and waits until the producer sees it blocked.
struct Waiter {
  // Started in the constructor body, when rc, data and size are already initialised, so the thread
  // never sees them half set up.
  std::thread t;
  // 1 means that the call has not returned yet. The constructor's loop relies on no real result
  // having this value. It is atomic because the thread stores it while the constructor polls it.
  std::atomic<GC_ERROR> rc{1};
  uint8_t data[96] = {};
  // Capacity on the way in, size of the event on the way out, for example 96 and then 16 for an
  // interface event. Neither data nor size is atomic, so read them only after join().
  size_t size = sizeof data;
  // The target must be the module that ev is registered on, because its waiter count is what the
  // loop polls. Call join() before the object goes out of scope, since destroying a joinable
  // std::thread ends the program.
  Waiter(Cti &c, EVENT_HANDLE ev, uint32_t target, uint64_t timeout = GENTL_INFINITE) {
    // The thread keeps this and a reference to c, so both must stay in place until join(). The
    // loop below also stops when rc changes: a call that fails at once is never counted as a
    // waiter, and the loop would otherwise spin for ever.
    t = std::thread([&c, ev, timeout, this] { rc = c.EventGetData(ev, data, &size, timeout); });
    while (c.SimGetEventWaiters(target) == 0 && rc == 1) std::this_thread::yield();
  }
  // Call it once only, as joining a thread a second time throws.
  GC_ERROR join() {
    t.join();
    return rc;
  }
};

TEST_P(EventTest, InterfaceEventsCarryIdAndValue) {
  Opened o = openAll(false);
  EXPECT_EQ(c->SimInjectInterfaceEvent(0, 0x25, 1), GC_ERR_NOT_AVAILABLE);  // nobody registered
  EVENT_HANDLE ev = nullptr;
  ASSERT_EQ(c->GCRegisterEvent(o.itf, EVENT_INTERFACE_CUSTOM, &ev), GC_ERR_SUCCESS);
  EVENT_HANDLE again = nullptr;
  // A module takes one registration per event type. The next line asks the same module for a type
  // it does not serve, which gives a different error.
  EXPECT_EQ(c->GCRegisterEvent(o.itf, EVENT_INTERFACE_CUSTOM, &again), GC_ERR_RESOURCE_IN_USE);
  EXPECT_EQ(c->GCRegisterEvent(o.itf, EVENT_NEW_BUFFER, &again), GC_ERR_NOT_IMPLEMENTED);
  // 0x1A5 ends in the same byte as 0x25, so an ID cut to 8 bits would show up. 0x123456789 does
  // the same for 32 bits, and the all-ones value fills its 64 bits.
  const struct {
    uint64_t id, value;
  } events[] = {{0x25, 7}, {0x1A5, 0xFFFFFFFFFFFFFFFFULL}, {0x123456789ULL, 0}};
  for (const auto &e : events) ASSERT_EQ(c->SimInjectInterfaceEvent(0, e.id, e.value), GC_ERR_SUCCESS);
  size_t n = 0;
  INFO_DATATYPE type;
  size_t inQueue = 0;
  // n is input and output: each call overwrites it with the size it delivered, so it is set to the
  // buffer size again before every use.
  n = sizeof inQueue;
  ASSERT_EQ(c->EventGetInfo(ev, EVENT_NUM_IN_QUEUE, &type, &inQueue, &n), GC_ERR_SUCCESS);
  EXPECT_EQ(inQueue, 3u);
  for (const auto &e : events) {
    INTERFACE_EVENT_RECORD rec{};
    n = sizeof rec;
    // Timeout 0 only polls. That is enough here because the injected events are already in the
    // queue, and they must come out in the order they went in.
    ASSERT_EQ(c->EventGetData(ev, &rec, &n, 0), GC_ERR_SUCCESS);
    EXPECT_EQ(n, 16u);
    EXPECT_EQ(rec.EventID, e.id);
    EXPECT_EQ(rec.EventValue, e.value);
    uint64_t id = 0;
    size_t sz = sizeof id;
    // The ID is decoded from the record passed in, which has already left the queue by now.
    ASSERT_EQ(c->EventGetDataInfo(ev, &rec, sizeof rec, EVENT_DATA_ID, &type, &id, &sz), GC_ERR_SUCCESS);
    EXPECT_EQ(id, e.id);
  }
  // Too small a buffer keeps the event queued.
  ASSERT_EQ(c->SimInjectInterfaceEvent(0, 0x26, 2), GC_ERR_SUCCESS);
  uint8_t small[8];
  n = sizeof small;
  EXPECT_EQ(c->EventGetData(ev, small, &n, 0), GC_ERR_BUFFER_TOO_SMALL);
  // Although the call failed, n now holds the size that is needed, 16 bytes, and not the 8 that
  // were offered.
  EXPECT_EQ(n, 16u);
  ASSERT_EQ(c->EventFlush(ev), GC_ERR_SUCCESS);
  INTERFACE_EVENT_RECORD rec;
  n = sizeof rec;
  EXPECT_EQ(c->EventGetData(ev, &rec, &n, 0), GC_ERR_TIMEOUT);
  uint64_t fired = 0;
  n = sizeof fired;
  ASSERT_EQ(c->EventGetInfo(ev, EVENT_NUM_FIRED, &type, &fired, &n), GC_ERR_SUCCESS);
  // Three events from the list plus 0x26 make 4. The flush does not lower the number, and the
  // injection refused before registration is not part of it.
  EXPECT_EQ(fired, 4u);
}

TEST_P(EventTest, DeviceEventsUseTheNinetySixByteLayout) {
  Opened o = openAll(false);
  EVENT_HANDLE ev = nullptr;
  EXPECT_EQ(c->GCRegisterEvent(o.remote, EVENT_REMOTE_DEVICE, &ev), GC_ERR_NOT_IMPLEMENTED);  // on the device module
  ASSERT_EQ(c->GCRegisterEvent(o.dev, EVENT_REMOTE_DEVICE, &ev), GC_ERR_SUCCESS);
  // Each 16-bit group of the first two parameters differs, so swapped halves are noticed:
  // 0x1111222233334444 must arrive as 0x11112222 at offset 4 and 0x33334444 at offset 8.
  ASSERT_EQ(c->SimInjectDeviceEventFields(0, 0, 0x9002, 0x1111222233334444ULL, 0x5555666677778888ULL,
                                          0x99AABBCCDDEEFF00ULL, 0x12345678),
            GC_ERR_SUCCESS);
  uint8_t d[96];
  size_t n = sizeof d;
  ASSERT_EQ(c->EventGetData(ev, d, &n, 100), GC_ERR_SUCCESS);
  EXPECT_EQ(n, 96u);
  // Copies the bytes because d has no alignment guarantee for a 32-bit read.
  auto u32 = [&](size_t off) {
    uint32_t v;
    memcpy(&v, d + off, 4);
    return v;
  };
  uint16_t id;
  memcpy(&id, d, 2);
  EXPECT_EQ(id, 0x9002);
  EXPECT_EQ(u32(4), 0x11112222u);  // parameter 1, high then low word
  EXPECT_EQ(u32(8), 0x33334444u);
  EXPECT_EQ(u32(12), 0x55556666u);
  EXPECT_EQ(u32(16), 0x77778888u);
  uint64_t p3;
  // Unlike the first two parameters, the third is one 64-bit value in host byte order. It starts
  // at offset 20, which is not a multiple of 8.
  memcpy(&p3, d + 20, 8);
  EXPECT_EQ(p3, 0x99AABBCCDDEEFF00ULL);
  EXPECT_EQ(u32(28), 0x12345678u);
  // A standard consumer reads the numeric event ID and sizes its value buffer
  // from the event's information.
  INFO_DATATYPE type = 0;
  uint64_t numId = 0;
  size_t sz = sizeof numId;
  ASSERT_EQ(c->EventGetDataInfo(ev, d, n, EVENT_DATA_NUMID, &type, &numId, &sz), GC_ERR_SUCCESS);
  EXPECT_EQ(type, INFO_DATATYPE_UINT64);
  EXPECT_EQ(numId, 0x9002u);
  size_t valueMax = 0;
  sz = sizeof valueMax;
  ASSERT_EQ(c->EventGetInfo(ev, EVENT_INFO_DATA_SIZE_MAX, &type, &valueMax, &sz), GC_ERR_SUCCESS);
  uint8_t value[96];
  // The buffer size offered is the maximum the event itself reported, and the value returned is
  // the whole 96-byte record.
  sz = valueMax;
  EXPECT_EQ(c->EventGetDataInfo(ev, d, n, EVENT_DATA_VALUE, &type, value, &sz), GC_ERR_SUCCESS);
  EXPECT_EQ(sz, 96u);
  // Raw bytes pass unchanged; a record longer than 96 bytes is refused.
  uint8_t raw[40];
  // The largest value is 39 * 3 = 117, so the cast loses nothing and all 40 bytes differ.
  for (int i = 0; i < 40; ++i) raw[i] = static_cast<uint8_t>(i * 3);
  ASSERT_EQ(c->SimInjectDeviceEvent(0, 0, raw, sizeof raw), GC_ERR_SUCCESS);
  n = sizeof d;
  ASSERT_EQ(c->EventGetData(ev, d, &n, 100), GC_ERR_SUCCESS);
  EXPECT_EQ(memcmp(d, raw, sizeof raw), 0);
  EXPECT_EQ(d[40], 0);
  uint8_t huge[97] = {};
  EXPECT_EQ(c->SimInjectDeviceEvent(0, 0, huge, sizeof huge), GC_ERR_INVALID_PARAMETER);
  n = sizeof d;
  // The timeout shows that the refused record was not queued in part either.
  EXPECT_EQ(c->EventGetData(ev, d, &n, 10), GC_ERR_TIMEOUT);
}

TEST_P(EventTest, WaitsBlockUntilDataArrives) {
  Opened o = openAll(false);
  EVENT_HANDLE ev = nullptr;
  ASSERT_EQ(c->GCRegisterEvent(o.itf, EVENT_INTERFACE_CUSTOM, &ev), GC_ERR_SUCCESS);
  Waiter w(*c, ev, kIf);
  // The Waiter constructor has returned, so the wait is already running and this injection has to
  // wake it.
  ASSERT_EQ(c->SimInjectInterfaceEvent(0, 0x27, 99), GC_ERR_SUCCESS);
  ASSERT_EQ(w.join(), GC_ERR_SUCCESS);
  EXPECT_EQ(w.size, 16u);
  // Both numbers fit in one byte. ID and value are 8 bytes each, so their low bytes are at 0 and 8
  // on a little-endian machine.
  EXPECT_EQ(w.data[0], 0x27);
  EXPECT_EQ(w.data[8], 99);
}

TEST_P(EventTest, EventKillAbortsTheRunningOrTheNextWait) {
  Opened o = openAll(false);
  EVENT_HANDLE ev = nullptr;
  ASSERT_EQ(c->GCRegisterEvent(o.itf, EVENT_INTERFACE_CUSTOM, &ev), GC_ERR_SUCCESS);
  {
    Waiter w(*c, ev, kIf);
    ASSERT_EQ(c->EventKill(ev), GC_ERR_SUCCESS);
    EXPECT_EQ(w.join(), GC_ERR_ABORT);
  }
  // With nobody waiting the kill is kept for the next wait, once.
  ASSERT_EQ(c->EventKill(ev), GC_ERR_SUCCESS);
  uint8_t d[16];
  size_t n = sizeof d;
  // The infinite timeout is deliberate: if the kill had not been kept, the test would hang here.
  EXPECT_EQ(c->EventGetData(ev, d, &n, GENTL_INFINITE), GC_ERR_ABORT);
  n = sizeof d;
  // A timeout in place of an abort shows that the previous call used up the kept kill.
  EXPECT_EQ(c->EventGetData(ev, d, &n, 0), GC_ERR_TIMEOUT);
  // The event stays usable.
  ASSERT_EQ(c->SimInjectInterfaceEvent(0, 0x25, 1), GC_ERR_SUCCESS);
  n = sizeof d;
  EXPECT_EQ(c->EventGetData(ev, d, &n, 0), GC_ERR_SUCCESS);
}

TEST_P(EventTest, UnregisterAndCloseWakeWaiters) {
  Opened o = openAll();
  EVENT_HANDLE ifEv = nullptr, devEv = nullptr, dsEv = nullptr;
  ASSERT_EQ(c->GCRegisterEvent(o.itf, EVENT_INTERFACE_CUSTOM, &ifEv), GC_ERR_SUCCESS);
  ASSERT_EQ(c->GCRegisterEvent(o.dev, EVENT_REMOTE_DEVICE, &devEv), GC_ERR_SUCCESS);
  ASSERT_EQ(c->GCRegisterEvent(o.ds, EVENT_NEW_BUFFER, &dsEv), GC_ERR_SUCCESS);
  {
    Waiter w(*c, ifEv, kIf);
    // The event is named by module and type, not by handle. The blocked wait aborts and ifEv is
    // invalid from then on.
    ASSERT_EQ(c->GCUnregisterEvent(o.itf, EVENT_INTERFACE_CUSTOM), GC_ERR_SUCCESS);
    EXPECT_EQ(w.join(), GC_ERR_ABORT);
  }
  uint8_t d[96];
  size_t n = sizeof d;
  EXPECT_EQ(c->EventGetData(ifEv, d, &n, 0), GC_ERR_INVALID_HANDLE);
  EXPECT_EQ(c->GCUnregisterEvent(o.itf, EVENT_INTERFACE_CUSTOM), GC_ERR_NOT_AVAILABLE);
  ASSERT_EQ(c->GCRegisterEvent(o.itf, EVENT_INTERFACE_CUSTOM, &ifEv), GC_ERR_SUCCESS);  // again
  {
    // Closing the device wakes its event and the new-buffer event of its stream.
    Waiter wd(*c, devEv, kDev);
    // Both waits must be blocked before the close, so that the single DevClose has to wake the two
    // of them.
    Waiter ws(*c, dsEv, SIM_TARGET(SIM_KIND_STREAM, 0, 0, 0));
    ASSERT_EQ(c->DevClose(o.dev), GC_ERR_SUCCESS);
    EXPECT_EQ(wd.join(), GC_ERR_ABORT);
    EXPECT_EQ(ws.join(), GC_ERR_ABORT);
  }
  EXPECT_EQ(c->EventKill(devEv), GC_ERR_INVALID_HANDLE);
  EXPECT_EQ(c->EventFlush(dsEv), GC_ERR_INVALID_HANDLE);
}

TEST_P(EventTest, NewBufferEventInformation) {
  // In step mode frames come from SimTriggerFrames, which lets the test count on exactly one event
  // in the queue.
  ASSERT_EQ(c->SimSetGenerator(SIM_TARGET(SIM_KIND_STREAM, 0, 0, 0), SIM_GEN_STEP, 0), GC_ERR_SUCCESS);
  Opened o = openAll();
  EVENT_HANDLE ev = nullptr;
  ASSERT_EQ(c->GCRegisterEvent(o.ds, EVENT_NEW_BUFFER, &ev), GC_ERR_SUCCESS);
  std::vector<uint8_t> m(640 * 480);
  BUFFER_HANDLE b = nullptr;
  // The user pointer is the address of the vector object, not of its pixels, so the checks below
  // can tell the two apart.
  ASSERT_EQ(c->DSAnnounceBuffer(o.ds, m.data(), m.size(), &m, &b), GC_ERR_SUCCESS);
  ASSERT_EQ(c->DSQueueBuffer(o.ds, b), GC_ERR_SUCCESS);
  ASSERT_EQ(c->DSStartAcquisition(o.ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
  // The return value is the number of frames, not an error code.
  ASSERT_EQ(c->SimTriggerFrames(SIM_TARGET(SIM_KIND_STREAM, 0, 0, 0), 1), 1);
  INFO_DATATYPE type;
  int32_t evType = -1;
  size_t n = sizeof evType;
  ASSERT_EQ(c->EventGetInfo(ev, EVENT_EVENT_TYPE, &type, &evType, &n), GC_ERR_SUCCESS);
  EXPECT_EQ(evType, EVENT_NEW_BUFFER);
  size_t inQueue = 0;
  n = sizeof inQueue;
  ASSERT_EQ(c->EventGetInfo(ev, EVENT_NUM_IN_QUEUE, &type, &inQueue, &n), GC_ERR_SUCCESS);
  EXPECT_EQ(inQueue, 1u);
  EVENT_NEW_BUFFER_DATA d{};
  n = sizeof d;
  ASSERT_EQ(c->EventGetData(ev, &d, &n, 0), GC_ERR_SUCCESS);
  EXPECT_EQ(d.BufferHandle, b);
  EXPECT_EQ(d.pUserPointer, &m);
  void *user = nullptr;
  n = sizeof user;
  // For a new-buffer event the value is the user pointer given at announcement, not the buffer
  // handle.
  ASSERT_EQ(c->EventGetDataInfo(ev, &d, sizeof d, EVENT_DATA_VALUE, &type, &user, &n), GC_ERR_SUCCESS);
  EXPECT_EQ(type, INFO_DATATYPE_PTR);
  EXPECT_EQ(user, &m);
  // Buffers flushed from the event are handed back, not lost.
  ASSERT_EQ(c->DSQueueBuffer(o.ds, b), GC_ERR_SUCCESS);
  ASSERT_EQ(c->SimTriggerFrames(SIM_TARGET(SIM_KIND_STREAM, 0, 0, 0), 1), 1);
  ASSERT_EQ(c->EventFlush(ev), GC_ERR_SUCCESS);
  // The filled buffer was never fetched through the event. Queueing it succeeds only because the
  // flush released it.
  EXPECT_EQ(c->DSQueueBuffer(o.ds, b), GC_ERR_SUCCESS);
}

// TEST_P bodies run only for an instantiated suite, so a new suite needs this line too.
QZ_ALL_PRODUCERS(EventTest);

}  // namespace
