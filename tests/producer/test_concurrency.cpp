// Events, heartbeat reads, streaming and other calls side by side; closes
// racing with calls in flight. Meant to run clean under ThreadSanitizer.
#include <atomic>
#include <chrono>
#include <thread>

#include "Fixture.h"

namespace {

// Drives one producer from several threads at once and closes streams, devices or the whole
// library underneath them. The tests share a pattern: choose a generator, open the handles,
// register events, start acquisition, then start threads that loop until a call fails or a stop
// flag is set. The main thread waits on atomics until the work is really under way before it
// closes anything, and joins the threads afterwards. The handles in Opened are set before the
// threads start and are only read by them.
const uint32_t kStream0 = SIM_TARGET(SIM_KIND_STREAM, 0, 0, 0);
const uint32_t kStream1 = SIM_TARGET(SIM_KIND_STREAM, 0, 1, 0);

using ConcurrencyTest = ProducerTest;

TEST_P(ConcurrencyTest, EventsHeartbeatStreamingAndOtherCallsTogether) {
  ASSERT_EQ(c->SimSetGenerator(kStream0, SIM_GEN_FAST, 0), GC_ERR_SUCCESS);
  ASSERT_EQ(c->SimSetGenerator(kStream1, SIM_GEN_FREE_RUN, 2000), GC_ERR_SUCCESS);
  // The loops below call without pause, so the log is turned off to keep it from taking an entry
  // per call.
  ASSERT_EQ(c->SimSetCallLogEnabled(0), GC_ERR_SUCCESS);
  Opened o = openAll();
  EVENT_HANDLE bufEv = nullptr, ifEv = nullptr, devEv = nullptr;
  ASSERT_EQ(c->GCRegisterEvent(o.ds, EVENT_NEW_BUFFER, &bufEv), GC_ERR_SUCCESS);
  ASSERT_EQ(c->GCRegisterEvent(o.itf, EVENT_INTERFACE_CUSTOM, &ifEv), GC_ERR_SUCCESS);
  ASSERT_EQ(c->GCRegisterEvent(o.dev, EVENT_REMOTE_DEVICE, &devEv), GC_ERR_SUCCESS);
  const size_t payload = streamInfo<size_t>(o.ds, STREAM_INFO_PAYLOAD_SIZE);
  // The stream fills this memory directly, so it has to outlive the stream. It is freed at the end
  // of the test, after DSClose.
  std::vector<std::vector<uint8_t>> mem(6, std::vector<uint8_t>(payload));
  for (auto &m : mem) {
    BUFFER_HANDLE b;
    ASSERT_EQ(c->DSAnnounceBuffer(o.ds, m.data(), m.size(), nullptr, &b), GC_ERR_SUCCESS);
  }
  ASSERT_EQ(c->DSFlushQueue(o.ds, ACQ_QUEUE_ALL_TO_INPUT), GC_ERR_SUCCESS);
  ASSERT_EQ(c->DSStartAcquisition(o.ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);

  const int kFrames = 400, kEvents = 150;
  std::atomic<bool> stop{false};
  std::atomic<int> frames{0}, ifEvents{0}, devEvents{0}, cycles{0};
  std::atomic<uint64_t> lastFrameId{0};

  std::thread consumer([&] {
    while (frames < kFrames) {
      EVENT_NEW_BUFFER_DATA d;
      size_t n = sizeof d;
      if (c->EventGetData(bufEv, &d, &n, 2000) != GC_ERR_SUCCESS) break;
      uint64_t id = 0;
      size_t sz = sizeof id;
      INFO_DATATYPE t;
      c->DSGetBufferInfo(o.ds, d.BufferHandle, BUFFER_INFO_FRAMEID, &t, &id, &sz);
      // lastFrameId starts at 0, so the first ID must be at least 1. A failed query leaves id at 0
      // and ends the loop too, and the frame count check after the joins then fails.
      if (id <= lastFrameId) break;  // frame IDs rise
      lastFrameId = id;
      sz = sizeof id;
      c->DSGetBufferInfo(o.ds, d.BufferHandle, BUFFER_INFO_SIZE_FILLED, &t, &id, &sz);
      // With six buffers for 400 frames, the generator would run dry unless each one is handed
      // back.
      if (c->DSQueueBuffer(o.ds, d.BufferHandle) != GC_ERR_SUCCESS) break;
      ++frames;
    }
  });
  auto receiver = [&](EVENT_HANDLE ev, std::atomic<int> &count) {
    // Runs on after stop until all 150 events have arrived, and before stop it keeps receiving
    // beyond 150, so an event delivered twice shows up as a count that is too high.
    while (!stop || count < kEvents) {
      uint8_t d[96];
      size_t n = sizeof d;
      // The short timeout lets the loop look at stop again when no event comes.
      const GC_ERROR rc = c->EventGetData(ev, d, &n, 20);
      if (rc == GC_ERR_SUCCESS) ++count;
      else if (rc != GC_ERR_TIMEOUT) break;
    }
  };
  std::thread ifRecv(receiver, ifEv, std::ref(ifEvents));
  std::thread devRecv(receiver, devEv, std::ref(devEvents));
  std::thread injector([&] {
    for (int i = 0; i < kEvents; ++i) {
      // The ID cycles through 128 values: i = 0 gives 0x25, i = 127 gives 0xA4, and i = 128 starts
      // again at 0x25.
      EXPECT_EQ(c->SimInjectInterfaceEvent(0, 0x25 + (i & 0x7F), i), GC_ERR_SUCCESS);
      EXPECT_EQ(c->SimInjectDeviceEventFields(0, 0, 0x9001, i, i, i, i), GC_ERR_SUCCESS);
    }
  });
  std::thread heartbeat([&] {
    const uint64_t up = c->SimGetFeatureAddress(SIM_TARGET(SIM_KIND_REMOTE, 0, 0, 0), "DeviceUptime");
    while (!stop) {
      uint64_t v;
      size_t n = 8;
      EXPECT_EQ(c->GCReadPort(o.remote, up, &v, &n), GC_ERR_SUCCESS);
      std::this_thread::yield();
    }
  });
  // Another camera opened, streamed and closed over and over.
  std::thread other([&] {
    // Device 1, because openAll already holds device 0.
    const std::string id = deviceId(o.itf, 1);
    std::vector<uint8_t> m(640 * 480);
    // Does at least five cycles even if the other threads finish first.
    while (!stop || cycles < 5) {
      DEV_HANDLE d = nullptr;
      DS_HANDLE s = nullptr;
      BUFFER_HANDLE b = nullptr;
      if (c->IFOpenDevice(o.itf, id.c_str(), DEVICE_ACCESS_CONTROL, &d) != GC_ERR_SUCCESS) break;
      c->DevOpenDataStream(d, "Stream0", &s);
      c->DSAnnounceBuffer(s, m.data(), m.size(), nullptr, &b);
      c->DSQueueBuffer(s, b);
      c->DSStartAcquisition(s, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE);
      SimStreamStats st;
      c->SimGetStreamStats(kStream0, &st);
      char text[64];
      size_t n = sizeof text;
      INFO_DATATYPE t;
      c->TLGetInterfaceInfo(o.tl, o.ifId.c_str(), INTERFACE_INFO_MODEL_NAME, &t, text, &n);
      // The two remainders mix the ways to close: cycle 0 leaves everything to DevClose, cycle 1
      // stops and closes the stream, cycle 2 closes it without a stop, and cycle 3 stops but
      // leaves the close to DevClose. Five cycles therefore cover all four.
      if (cycles % 2) c->DSStopAcquisition(s, ACQ_STOP_FLAGS_DEFAULT);
      if (cycles % 3) c->DSClose(s);
      c->DevClose(d);  // closes a stream still open and grabbing
      ++cycles;
    }
  });

  consumer.join();
  injector.join();
  // Set after the consumer and the injector are done, so the heartbeat and the second camera run
  // beside the whole stream, and the receivers have no more events to come than those already
  // injected.
  stop = true;
  ifRecv.join();
  devRecv.join();
  heartbeat.join();
  other.join();
  EXPECT_EQ(frames, kFrames);
  EXPECT_EQ(ifEvents, kEvents);
  EXPECT_EQ(devEvents, kEvents);
  EXPECT_GE(cycles, 5);

  // A stop and a close while a consumer is blocked on the new-buffer event.
  std::atomic<GC_ERROR> rc{1};
  std::thread blocked([&] {
    EVENT_NEW_BUFFER_DATA d;
    size_t n = sizeof d;
    GC_ERROR r;
    do {
      // The call writes the size it used back into n, so the capacity is set again for each round.
      n = sizeof d;
      r = c->EventGetData(bufEv, &d, &n, GENTL_INFINITE);
    } while (r == GC_ERR_SUCCESS);
    // rc holds 1 until this thread is finished, which lets the main thread tell a wait that has
    // ended from one not yet begun.
    rc = r;
  });
  // Stopping first means no new frames arrive, so the thread uses up the events already pending
  // and then really blocks.
  ASSERT_EQ(c->DSStopAcquisition(o.ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
  while (c->SimGetEventWaiters(kStream0) == 0 && rc == 1) std::this_thread::yield();
  // The wait has no time limit, so it is this close that has to wake it, with GC_ERR_ABORT.
  ASSERT_EQ(c->DSClose(o.ds), GC_ERR_SUCCESS);
  blocked.join();
  EXPECT_EQ(rc, GC_ERR_ABORT);
}

// Calls in flight on every module while the library is closed under them:
// they fail cleanly and nothing is used after it is gone.
TEST_P(ConcurrencyTest, CloseLibraryWhileCallsRun) {
  ASSERT_EQ(c->SimSetGenerator(kStream0, SIM_GEN_FAST, 0), GC_ERR_SUCCESS);
  ASSERT_EQ(c->SimSetCallLogEnabled(0), GC_ERR_SUCCESS);
  Opened o = openAll();
  EVENT_HANDLE bufEv = nullptr, ifEv = nullptr;
  ASSERT_EQ(c->GCRegisterEvent(o.ds, EVENT_NEW_BUFFER, &bufEv), GC_ERR_SUCCESS);
  ASSERT_EQ(c->GCRegisterEvent(o.itf, EVENT_INTERFACE_CUSTOM, &ifEv), GC_ERR_SUCCESS);
  BUFFER_HANDLE b[4];
  // The producer allocates these buffers, so no memory of the test has to outlive the library.
  for (auto &h : b) ASSERT_EQ(c->DSAllocAndAnnounceBuffer(o.ds, 640 * 480, nullptr, &h), GC_ERR_SUCCESS);
  ASSERT_EQ(c->DSFlushQueue(o.ds, ACQ_QUEUE_ALL_TO_INPUT), GC_ERR_SUCCESS);
  ASSERT_EQ(c->DSStartAcquisition(o.ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
  // Each thread counts itself in, and the close waits for all three and for 20 requeued buffers,
  // so it lands among running calls.
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    ++started;
    for (;;) {
      EVENT_NEW_BUFFER_DATA d;
      size_t n = sizeof d;
      if (c->EventGetData(bufEv, &d, &n, 500) != GC_ERR_SUCCESS) break;
      if (c->DSQueueBuffer(o.ds, d.BufferHandle) != GC_ERR_SUCCESS) break;
    }
  });
  threads.emplace_back([&] {
    ++started;
    for (;;) {
      uint8_t d[16];
      size_t n = sizeof d;
      const GC_ERROR r = c->EventGetData(ifEv, d, &n, 5);
      // No interface event is injected here, so timeouts are normal and any other error means the
      // library has closed.
      if (r != GC_ERR_TIMEOUT && r != GC_ERR_SUCCESS) break;
    }
  });
  threads.emplace_back([&] {
    ++started;
    for (;;) {
      uint64_t v;
      size_t n = 8;
      if (c->GCReadPort(o.remote, 0x1000, &v, &n) != GC_ERR_SUCCESS) break;
    }
  });
  while (started < 3) std::this_thread::yield();
  while (c->SimGetCallCount("DSQueueBuffer") < 20) std::this_thread::yield();
  ASSERT_EQ(c->GCCloseLib(), GC_ERR_SUCCESS);
  // The joins return because each loop leaves on the error its next call gets after the close.
  for (auto &t : threads) t.join();
  // The test closes no handle itself, so a count of 0 shows that GCCloseLib released the whole
  // tree.
  EXPECT_EQ(c->SimGetLiveHandleCount(), 0u);
}

// Buffer calls on a stream racing its close while the generator runs.
TEST_P(ConcurrencyTest, BufferCallsRaceTheStreamClose) {
  ASSERT_EQ(c->SimSetGenerator(kStream0, SIM_GEN_FREE_RUN, 5000), GC_ERR_SUCCESS);
  ASSERT_EQ(c->SimSetCallLogEnabled(0), GC_ERR_SUCCESS);
  Opened o = openAll();
  EVENT_HANDLE ev = nullptr;
  ASSERT_EQ(c->GCRegisterEvent(o.ds, EVENT_NEW_BUFFER, &ev), GC_ERR_SUCCESS);
  // Acquisition starts with no buffer announced; the announcer supplies them while the stream
  // runs.
  ASSERT_EQ(c->DSStartAcquisition(o.ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
  std::atomic<int> announced{0};
  std::thread announcer([&] {
    for (;;) {
      BUFFER_HANDLE b = nullptr;
      if (c->DSAllocAndAnnounceBuffer(o.ds, 640 * 480, nullptr, &b) != GC_ERR_SUCCESS) break;
      ++announced;
      if (c->DSQueueBuffer(o.ds, b) != GC_ERR_SUCCESS) break;
      // On every fourth buffer the queues are discarded before the revoke, which adds a flush to
      // the race.
      if (announced % 4 == 0) c->DSFlushQueue(o.ds, ACQ_QUEUE_ALL_DISCARD);
      const GC_ERROR r = c->DSRevokeBuffer(o.ds, b, nullptr, nullptr);
      // Busy is an accepted answer, since the generator or the consumer may have the buffer at
      // that moment. It then stays announced and the loop goes on with a new one.
      if (r != GC_ERR_SUCCESS && r != GC_ERR_BUSY) break;
    }
  });
  std::thread consumer([&] {
    for (;;) {
      EVENT_NEW_BUFFER_DATA d;
      size_t n = sizeof d;
      const GC_ERROR r = c->EventGetData(ev, &d, &n, 50);
      // The announcer may revoke buffers before they are filled, so a quiet 50 ms is not an end;
      // the close is what breaks this loop.
      if (r == GC_ERR_TIMEOUT) continue;
      if (r != GC_ERR_SUCCESS) break;
      uint64_t id;
      n = sizeof id;
      INFO_DATATYPE t;
      c->DSGetBufferInfo(o.ds, d.BufferHandle, BUFFER_INFO_FRAMEID, &t, &id, &n);
      // The result is ignored because the announcer may have revoked this buffer since the event.
      c->DSQueueBuffer(o.ds, d.BufferHandle);
    }
  });
  std::thread reader([&] {
    for (;;) {
      size_t v;
      size_t n = sizeof v;
      INFO_DATATYPE t;
      if (c->DSGetInfo(o.ds, STREAM_INFO_NUM_ANNOUNCED, &t, &v, &n) != GC_ERR_SUCCESS) break;
      SimStreamStats st;
      c->SimGetStreamStats(kStream0, &st);
    }
  });
  while (announced < 50) std::this_thread::yield();
  ASSERT_EQ(c->DSClose(o.ds), GC_ERR_SUCCESS);
  announcer.join();
  consumer.join();
  reader.join();
  // A closed handle has to be refused, not closed twice.
  EXPECT_EQ(c->DSClose(o.ds), GC_ERR_INVALID_HANDLE);
  EXPECT_EQ(c->SimGetLiveHandleCount(), 4u);  // system, card, camera, remote port: nothing left behind
}

// Buffer information and chunk lists of queued buffers read while the
// generator fills them: a consumer may ask any buffer, at any time.
TEST_P(ConcurrencyTest, BufferInfoOfBuffersBeingFilled) {
  ASSERT_EQ(c->SimSetGenerator(kStream0, SIM_GEN_FAST, 0), GC_ERR_SUCCESS);
  ASSERT_EQ(c->SimSetCallLogEnabled(0), GC_ERR_SUCCESS);
  Opened o = openAll();
  // Turned on before the payload size is read, so the buffers are sized for the stream as it will
  // run.
  ASSERT_EQ(writeRemote(o.remote, "ChunkModeActive", 1), GC_ERR_SUCCESS);
  EVENT_HANDLE ev = nullptr;
  ASSERT_EQ(c->GCRegisterEvent(o.ds, EVENT_NEW_BUFFER, &ev), GC_ERR_SUCCESS);
  const size_t payload = streamInfo<size_t>(o.ds, STREAM_INFO_PAYLOAD_SIZE);
  BUFFER_HANDLE b[3];
  for (auto &h : b) ASSERT_EQ(c->DSAllocAndAnnounceBuffer(o.ds, payload, nullptr, &h), GC_ERR_SUCCESS);
  ASSERT_EQ(c->DSFlushQueue(o.ds, ACQ_QUEUE_ALL_TO_INPUT), GC_ERR_SUCCESS);
  ASSERT_EQ(c->DSStartAcquisition(o.ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    const BUFFER_INFO_CMD cmds[] = {BUFFER_INFO_WIDTH, BUFFER_INFO_IS_INCOMPLETE, BUFFER_INFO_FRAMEID,
                                    BUFFER_INFO_SIZE_FILLED, BUFFER_INFO_DELIVERED_CHUNKPAYLOADSIZE};
    while (!stop) {
      for (BUFFER_HANDLE h : b) {
        for (BUFFER_INFO_CMD cmd : cmds) {
          uint64_t v[2];
          size_t n = sizeof v;
          INFO_DATATYPE t;
          // The return code is ignored: a buffer still waiting or being filled may have no answer.
          // What counts is that reading it beside the generator does no harm.
          c->DSGetBufferInfo(o.ds, h, cmd, &t, v, &n);
        }
        SINGLE_CHUNK_DATA chunks[8];
        size_t n = 8;
        c->DSGetBufferChunkData(o.ds, h, chunks, &n);
      }
    }
  });
  for (int i = 0; i < 300; ++i) {
    EVENT_NEW_BUFFER_DATA d;
    size_t n = sizeof d;
    ASSERT_EQ(c->EventGetData(ev, &d, &n, 2000), GC_ERR_SUCCESS);
    SINGLE_CHUNK_DATA chunks[8];
    size_t k = 8;
    ASSERT_EQ(c->DSGetBufferChunkData(o.ds, d.BufferHandle, chunks, &k), GC_ERR_SUCCESS);
    // k goes in as the room for 8 chunks and comes back as the number found. This buffer has been
    // delivered and not yet requeued, so its list must be complete, unlike those the reader sees.
    ASSERT_EQ(k, 5u);
    ASSERT_EQ(c->DSQueueBuffer(o.ds, d.BufferHandle), GC_ERR_SUCCESS);
  }
  stop = true;
  reader.join();
  EXPECT_EQ(c->DSStopAcquisition(o.ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
}

// A frame asked for in step mode fills on the caller's thread; a close on
// another thread must wait for it before freeing (or handing back) buffer
// memory.
struct SlowFill {
  // entered tells the main thread that the fill has begun; left is set after the sleep and shows
  // whether the close waited.
  std::atomic<bool> entered{false}, left{false};
};
int64_t slowEncoder(void *user, const void *, size_t, uint32_t, uint32_t, uint64_t *, void *, size_t) {
  auto *f = static_cast<SlowFill *>(user);
  f->entered = true;
  // Holds the fill open long enough for the main thread to see entered and call DSClose in the
  // middle of it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  f->left = true;
  return 0;  // keep the raw frame: the pattern is written after this
}

TEST_P(ConcurrencyTest, CloseWaitsForAFrameFilledOnAnotherThread) {
  ASSERT_EQ(c->SimSetGenerator(kStream0, SIM_GEN_STEP, 0), GC_ERR_SUCCESS);
  // The encoder gets a pointer to this object, so it must live until the trigger thread is joined.
  SlowFill fill;
  ASSERT_EQ(c->SimSetFrameEncoder(kStream0, slowEncoder, &fill), GC_ERR_SUCCESS);
  Opened o = openAll();
  BUFFER_HANDLE b = nullptr;
  const size_t payload = streamInfo<size_t>(o.ds, STREAM_INFO_PAYLOAD_SIZE);
  ASSERT_EQ(c->DSAllocAndAnnounceBuffer(o.ds, payload, nullptr, &b), GC_ERR_SUCCESS);
  ASSERT_EQ(c->DSQueueBuffer(o.ds, b), GC_ERR_SUCCESS);
  ASSERT_EQ(c->DSStartAcquisition(o.ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
  // In step mode this call runs the encoder on the new thread, leaving the main thread free to
  // close the stream meanwhile.
  std::thread trigger([&] { c->SimTriggerFrames(kStream0, 1); });
  while (!fill.entered) std::this_thread::yield();
  ASSERT_EQ(c->DSClose(o.ds), GC_ERR_SUCCESS);
  // A close that returned during the 50 ms sleep would find left still false.
  EXPECT_TRUE(fill.left);  // the close returned only after the fill
  trigger.join();
}

QZ_ALL_PRODUCERS(ConcurrencyTest);

}  // namespace
