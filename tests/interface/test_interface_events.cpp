// Interface events through the exports: callbacks registered by event name get
// the card's events in order, abnormal events reach the exception callback,
// and registrations, removals and closes meet running callbacks safely.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "InterfaceTestSupport.h"

namespace qzif {
namespace {

using qztest::LinesWith;
using namespace std::chrono_literals;

// Until the card's read thread waits at the producer (events injected before
// would be read just the same, but a test that counts waits needs it there).
void WaitForReader(const Sim& sim) {
    // Polls for about 2 s at most (1000 times 2 ms) and returns without a word when the time is
    // up. A test that depends on the waiting thread has to check for it afterwards, as the SetUp
    // below does.
    for (int i = 0; i < 1000 && sim.EventWaiters(Card(0)) == 0; ++i) std::this_thread::sleep_for(2ms);
}

// What the callbacks saw.
struct Recorder {
    // Guards events and exceptions, which callbacks append to on the library's threads while the
    // test thread looks at them.
    std::mutex mu;
    std::condition_variable cv;
    std::vector<QZFG_EVENT_INFO> events;
    std::vector<uint32_t> exceptions;
    // A delay in each event callback, which makes it slow enough for a close to meet it running.
    // It is atomic because it is read without the mutex.
    std::atomic<int> sleepMs{0};

    static void QZ_FG_CALL OnEvent(QZFG_EVENT_INFO* info, void* user) {
        auto* r = static_cast<Recorder*>(user);
        // Sleeps before taking the mutex, so a slow callback does not hold up the test thread in
        // WaitEvents or NumEvents.
        if (r->sleepMs.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(r->sleepMs.load()));
        std::lock_guard<std::mutex> l(r->mu);
        // The record is copied, so the test can look at it after the callback has returned and the
        // library's pointer is no longer its to use.
        r->events.push_back(*info);
        r->cv.notify_all();
    }
    static void QZ_FG_CALL OnException(uint32_t id, void* user) {
        auto* r = static_cast<Recorder*>(user);
        std::lock_guard<std::mutex> l(r->mu);
        r->exceptions.push_back(id);
        r->cv.notify_all();
    }
    // False when the count was not reached within the time.
    bool WaitEvents(size_t n, std::chrono::milliseconds limit = 5000ms) {
        std::unique_lock<std::mutex> l(mu);
        // The condition also holds when the events came before the wait began, so no wake-up can
        // be missed. It asks for at least n; a test that needs an exact count checks it
        // separately.
        return cv.wait_for(l, limit, [&] { return events.size() >= n; });
    }
    bool WaitExceptions(size_t n, std::chrono::milliseconds limit = 5000ms) {
        std::unique_lock<std::mutex> l(mu);
        return cv.wait_for(l, limit, [&] { return exceptions.size() >= n; });
    }
    size_t NumEvents() {
        std::lock_guard<std::mutex> l(mu);
        return events.size();
    }
};

// Opens one GEV interface for each test and goes on only when its read thread is waiting. Tests
// that check the close, or what follows it, close m_h themselves.
class InterfaceEventTest : public InterfaceTest {
protected:
    void SetUp() override {
        InterfaceTest::SetUp();
        m_h = Open(Index(GEV));
        // A fatal failure in SetUp keeps the test body from running, so the tests can use m_h
        // without checking it.
        ASSERT_NE(m_h, nullptr);
        // The read thread waits at the producer before events are injected.
        WaitForReader(S(GEV));
        ASSERT_EQ(S(GEV).EventWaiters(Card(0)), 1u);
    }
    // The value comes back to an event callback as nEventParam2, which is how the tests tell
    // events of one name apart.
    int32_t Inject(uint64_t id, uint64_t value = 0) const { return S(GEV).InjectEvent(0, id, value); }
    // Events are read in order: once this abnormal event is reported, every
    // event injected before it has been sorted.
    void Barrier(Recorder& r) {
        // Counted before the injection, so older exceptions cannot satisfy the wait: with two
        // already seen, it waits for the third. r must be registered as the exception callback, or
        // the wait runs into its 5 s limit.
        const size_t n = [&] {
            std::lock_guard<std::mutex> l(r.mu);
            return r.exceptions.size();
        }();
        ASSERT_EQ(Inject(0x80), 0);
        ASSERT_TRUE(r.WaitExceptions(n + 1));
    }

    QZFG_INTERFACE_HANDLE m_h = nullptr;
};

// Sends 200 events to one recorder and a single one to another, then checks order, content and
// number. Separate recorders show that each name reaches its own callback.
TEST_F(InterfaceEventTest, ACallbackGetsItsEventsInOrder) {
    Recorder r;
    ASSERT_EQ(QZ_FG_RegisterEventCallBack(m_h, "FrameTrigger", &Recorder::OnEvent, &r), QZ_FG_OK);
    Recorder timer;
    ASSERT_EQ(QZ_FG_RegisterEventCallBack(m_h, "TimerEnd", &Recorder::OnEvent, &timer), QZ_FG_OK);
    constexpr int kCount = 200;
    // The values 1000 to 1199 number the events, so a lost, doubled or swapped one shows up at its
    // index.
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(Inject(0x25, 1000 + i), 0);
    ASSERT_EQ(Inject(0x127, 77), 0);
    ASSERT_TRUE(r.WaitEvents(kCount));
    ASSERT_TRUE(timer.WaitEvents(1));
    // Read without the mutex: all 200 events have arrived and no more are injected for this
    // recorder.
    for (int i = 0; i < kCount; ++i) {
        const QZFG_EVENT_INFO& e = r.events[i];
        EXPECT_STREQ(e.chEventName, "FrameTrigger");
        EXPECT_EQ(e.nEventID, 0x25u);
        // At i = 5 the value must be 1005.
        ASSERT_EQ(e.nEventParam2, static_cast<uint64_t>(1000 + i)) << "out of order at " << i;
        EXPECT_EQ(e.nEventParam1, 0u);
        EXPECT_EQ(e.nEventParam3, 0u);
        EXPECT_EQ(e.nEventParam4, 0u);
    }
    EXPECT_STREQ(timer.events[0].chEventName, "TimerEnd");
    EXPECT_EQ(timer.events[0].nEventID, 0x127u);
    EXPECT_EQ(timer.events[0].nEventParam2, 77u);
    EXPECT_EQ(QZ_FG_CloseInterface(m_h), QZ_FG_OK);
    // WaitEvents is content with 200 or more, so the exact number is checked here, once the close
    // has ended all callbacks.
    EXPECT_EQ(r.NumEvents(), static_cast<size_t>(kCount)) << "nothing twice, nothing after the close";
}

TEST_F(InterfaceEventTest, EventsNobodyWaitsForAreDropped) {
    Recorder r;
    // Registered first because Barrier needs an exception callback to learn that its event was
    // read.
    ASSERT_EQ(QZ_FG_RegisterExceptionCallBack(m_h, &Recorder::OnException, &r), QZ_FG_OK);
    ASSERT_EQ(Inject(0x25, 1), 0);  // before any registration
    // Makes sure that the first event has been read and sorted while no name was registered.
    Barrier(r);
    ASSERT_EQ(QZ_FG_RegisterEventCallBack(m_h, "LineInput0", &Recorder::OnEvent, &r), QZ_FG_OK);
    ASSERT_EQ(Inject(0x25, 2), 0);                // registered name, but not this one
    // The low 32 bits are 0x26, the ID of LineInput0, so a comparison cut to 32 bits would deliver
    // this event by mistake.
    ASSERT_EQ(Inject(0x100000026ull, 3), 0);      // upper bits set: matches no name
    ASSERT_EQ(Inject(0x26, 4), 0);
    ASSERT_TRUE(r.WaitEvents(1));
    Barrier(r);
    ASSERT_EQ(r.NumEvents(), 1u);
    // Events arrive in order, so value 4 in first place shows that 1, 2 and 3 were dropped and not
    // merely late.
    EXPECT_EQ(r.events[0].nEventParam2, 4u);
}

// Takes one name through its whole life: removed when empty, registered, replaced, removed and
// registered again. The log then shows how many threads that took.
TEST_F(InterfaceEventTest, ReRegistrationReplacesAndRemovalStopsTheThread) {
    Recorder first, second;
    EXPECT_EQ(QZ_FG_RegisterEventCallBack(m_h, "FrameTrigger", nullptr, nullptr), QZ_FG_OK) << "nothing to remove";
    ASSERT_EQ(QZ_FG_RegisterEventCallBack(m_h, "FrameTrigger", &Recorder::OnEvent, &first), QZ_FG_OK);
    // Same name, other user pointer: this registration takes the place of the first, so the next
    // event must reach second alone.
    ASSERT_EQ(QZ_FG_RegisterEventCallBack(m_h, "FrameTrigger", &Recorder::OnEvent, &second), QZ_FG_OK);
    ASSERT_EQ(Inject(0x25, 9), 0);
    ASSERT_TRUE(second.WaitEvents(1));
    EXPECT_EQ(first.NumEvents(), 0u);

    ASSERT_EQ(QZ_FG_RegisterEventCallBack(m_h, "FrameTrigger", nullptr, nullptr), QZ_FG_OK);
    Recorder ex;
    // Needed only for the Barrier below, which proves that event 10 was read before second is
    // checked.
    ASSERT_EQ(QZ_FG_RegisterExceptionCallBack(m_h, &Recorder::OnException, &ex), QZ_FG_OK);
    ASSERT_EQ(Inject(0x25, 10), 0);
    Barrier(ex);
    EXPECT_EQ(second.NumEvents(), 1u) << "removed";
    // A new registration starts a new thread.
    ASSERT_EQ(QZ_FG_RegisterEventCallBack(m_h, "FrameTrigger", &Recorder::OnEvent, &first), QZ_FG_OK);
    ASSERT_EQ(Inject(0x25, 11), 0);
    ASSERT_TRUE(first.WaitEvents(1));
    // The first thing this recorder ever gets is event 11; neither 9 nor 10 was kept for it.
    EXPECT_EQ(first.events[0].nEventParam2, 11u);
    EXPECT_EQ(QZ_FG_CloseInterface(m_h), QZ_FG_OK);
    const auto log = LogAfterFinalize();
    // One thread served the first registration and its replacement, the second came with the
    // registration after the removal. Both must have ended by the shut-down.
    EXPECT_EQ(LinesWith(log, "]NormalEventThread Start").size(), 2u);
    EXPECT_EQ(LinesWith(log, "]NormalEventThread End").size(), 2u);
    // Five calls succeeded: the removal with nothing registered, the first, its replacement, the
    // removal and the new registration. The log writes 0x25 as plain 25.
    EXPECT_EQ(LinesWith(log, "RegisterEventCallBack success, strEventName[FrameTrigger], nEventID[25]").size(), 5u);
}

// Names are matched whole and by case, so a different case or a leading part is as unknown as a
// made-up name.
TEST_F(InterfaceEventTest, RegistrationRefusals) {
    struct Case {
        const char* name;
        const char* event;
    };
    const Case cases[] = {
        {"null", nullptr},
        {"empty", ""},
        {"unknown", "NoSuchEvent"},
        {"other case", "frametrigger"},
        {"part of a name", "Frame"},
    };
    Recorder r;
    for (const Case& c : cases) {
        EXPECT_EQ(QZ_FG_RegisterEventCallBack(m_h, c.event, &Recorder::OnEvent, &r), QZ_FG_ERR_INVALID_PARAMETER)
            << c.name;
    }
    // A null handle gets a code of its own, even though the name is a good one.
    EXPECT_EQ(QZ_FG_RegisterEventCallBack(nullptr, "FrameTrigger", &Recorder::OnEvent, &r),
              QZ_FG_ERR_INVALID_HANDLE);
    const auto log = LogAfterFinalize();
    // A null name must be logged as the word null, not passed on to the formatting as a string.
    EXPECT_EQ(LinesWith(log, "strEventName[null], nRet[0x80190009]").size(), 1u);
    EXPECT_EQ(LinesWith(log, "Cannot find event node, strEventName[frametrigger]").size(), 1u);
    // A refused registration must not start the event thread.
    EXPECT_EQ(LinesWith(log, "]NormalEventThread Start").size(), 0u);
}

// Abnormal events: the log line names the class of the ID, the exception
// callback gets its low 32 bits.
TEST_F(InterfaceEventTest, AbnormalEventsAreClassedAndReported) {
    struct Case {
        uint64_t id;
        const char* line;
    };
    // The trailing space ends the ID, so a longer ID with the same beginning cannot match. The
    // leading bracket in the last two lines shows that no class name stands before the text.
    // 0x100000085 gets no class, although its low 32 bits equal 0x85: the class comes from the
    // full ID.
    const Case cases[] = {
        {0x85, "System AbNormalEvent ID 0x85 "},     {0x185, "Soft AbNormalEvent ID 0x185 "},
        {0x1085, "Link AbNormalEvent ID 0x1085 "},   {0x2F85, "Stream AbNormalEvent ID 0x2f85 "},
        {0x3085, "Pcie AbNormalEvent ID 0x3085 "},   {0x4085, "Io AbNormalEvent ID 0x4085 "},
        {0x8085, "Isp AbNormalEvent ID 0x8085 "},    {0xBF85, "Isp AbNormalEvent ID 0xbf85 "},
        {0x5085, "]AbNormalEvent ID 0x5085 "},       {0x100000085ull, "]AbNormalEvent ID 0x100000085 "},
    };
    Recorder r;
    ASSERT_EQ(QZ_FG_RegisterExceptionCallBack(m_h, &Recorder::OnException, &r), QZ_FG_OK);
    for (const Case& c : cases) ASSERT_EQ(Inject(c.id, 5), 0);
    ASSERT_TRUE(r.WaitExceptions(sizeof(cases) / sizeof(cases[0])));
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        // For the last case the cast leaves 0x85, the same number that the first case reports.
        EXPECT_EQ(r.exceptions[i], static_cast<uint32_t>(cases[i].id)) << i;
    }
    // Switched off: the events are still logged. A later callback sees the
    // next event; the first one is never called again.
    ASSERT_EQ(QZ_FG_RegisterExceptionCallBack(m_h, nullptr, nullptr), QZ_FG_OK);
    // May be read before or after the next registration, so later may or may not see 0x185.
    ASSERT_EQ(Inject(0x185), 0);
    Recorder later;
    ASSERT_EQ(QZ_FG_RegisterExceptionCallBack(m_h, &Recorder::OnException, &later), QZ_FG_OK);
    ASSERT_EQ(Inject(0x80), 0);
    // Because of that stray 0x185 a count proves nothing, so this waits up to 5 s for 0x80 to be
    // the last entry.
    for (int i = 0; i < 2500; ++i) {
        {
            std::lock_guard<std::mutex> l(later.mu);
            if (!later.exceptions.empty() && later.exceptions.back() == 0x80u) break;
        }
        std::this_thread::sleep_for(2ms);
    }
    // Closed before both lists are read without the mutex: after the close no callback can change
    // them.
    ASSERT_EQ(QZ_FG_CloseInterface(m_h), QZ_FG_OK);
    EXPECT_EQ(r.exceptions.size(), sizeof(cases) / sizeof(cases[0]));
    ASSERT_FALSE(later.exceptions.empty());
    EXPECT_EQ(later.exceptions.back(), 0x80u);
    const auto log = LogAfterFinalize();
    // 0x185 was injected twice, once from the table and once while no callback was set. Two log
    // lines show that logging does not depend on a callback.
    for (const Case& c : cases) EXPECT_EQ(LinesWith(log, c.line).size(), c.id == 0x185 ? 2u : 1u) << c.line;
}

// The close has to wake a read thread that waits for an event, and that waking must not be taken
// for an event or an error.
TEST_F(InterfaceEventTest, AnIdleCloseReportsNothing) {
    Recorder r;
    ASSERT_EQ(QZ_FG_RegisterExceptionCallBack(m_h, &Recorder::OnException, &r), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_RegisterEventCallBack(m_h, "FrameTrigger", &Recorder::OnEvent, &r), QZ_FG_OK);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(QZ_FG_CloseInterface(m_h), QZ_FG_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms) << "the close wakes the read thread at once";
    EXPECT_TRUE(r.exceptions.empty());
    EXPECT_TRUE(r.events.empty());
    const auto log = LogAfterFinalize();
    EXPECT_EQ(LinesWith(log, "AbNormalEvent ID").size(), 0u);
    // The counters logged at the end must both be zero: nothing was delivered and nothing was left
    // in the queue.
    EXPECT_EQ(LinesWith(log, "NormalEventCount[0], nRemain[0]").size(), 1u);
}

TEST_F(InterfaceEventTest, AProducerErrorEndsTheReadingButNotTheInterface) {
    Recorder r;
    ASSERT_EQ(QZ_FG_RegisterEventCallBack(m_h, "FrameTrigger", &Recorder::OnEvent, &r), QZ_FG_OK);
    ASSERT_EQ(S(GEV).Fault("EventGetData", 0, -1010), 0);
    ASSERT_EQ(Inject(0x25, 1), 0);  // ends the wait that runs; the next one fails
    // Polls up to 2 s for the read thread to leave the producer. The count stays at zero only if
    // it does not go back to wait again.
    for (int i = 0; i < 1000 && S(GEV).EventWaiters(Card(0)) != 0; ++i) std::this_thread::sleep_for(2ms);
    EXPECT_EQ(S(GEV).EventWaiters(Card(0)), 0u);
    QZFG_INT_VALUE v;
    // The error ends the event reading alone; feature access and the close must still work.
    EXPECT_EQ(QZ_FG_GetIntValue(m_h, "DeviceUptime", &v), QZ_FG_OK);
    EXPECT_EQ(QZ_FG_CloseInterface(m_h), QZ_FG_OK);
    const auto log = LogAfterFinalize();
    // The producer's -1010 is logged as 80190010. A single line shows that the failed wait was not
    // tried again and again.
    EXPECT_EQ(LinesWith(log, "EventGetData error, nRet[80190010]").size(), 1u);
}

// A close waits for a running callback, and nothing is called after it.
TEST_F(InterfaceEventTest, CloseWithCallbacksRunning) {
    Recorder r;
    // 100 events of 5 ms each would take about half a second, so a close after the second one
    // finds many still undelivered.
    r.sleepMs = 5;
    ASSERT_EQ(QZ_FG_RegisterEventCallBack(m_h, "FrameTrigger", &Recorder::OnEvent, &r), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_RegisterExceptionCallBack(m_h, &Recorder::OnException, &r), QZ_FG_OK);
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(Inject(0x25, i), 0);
        ASSERT_EQ(Inject(0x185, i), 0);
    }
    // Two finished callbacks show that delivery is under way before the close is made.
    ASSERT_TRUE(r.WaitEvents(2));
    ASSERT_EQ(QZ_FG_CloseInterface(m_h), QZ_FG_OK);
    const size_t events = r.NumEvents();
    // Six times the length of one callback, enough for a late one to show up in the count.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(r.NumEvents(), events);
}

// A callback may use its own interface, but may not close it.
struct SelfUser {
    // Not atomic, because it is set before the registration and only read after that.
    QZFG_INTERFACE_HANDLE h = nullptr;
    // This start value is none of the codes the test expects, so a call that never stored its
    // result cannot pass for one.
    std::atomic<uint32_t> readResult{0xFFFFFFFF};
    std::atomic<uint32_t> closeResult{0xFFFFFFFF};
    std::atomic<uint32_t> removeResult{0xFFFFFFFF};
    std::atomic<int> calls{0};
    static void QZ_FG_CALL OnEvent(QZFG_EVENT_INFO*, void* user) {
        auto* s = static_cast<SelfUser*>(user);
        QZFG_INT_VALUE v;
        s->readResult = QZ_FG_GetIntValue(s->h, "CardUserValue", &v);
        // A close waits for running callbacks, so from inside one it would wait for itself. It has
        // to be refused, and the next call shows that the interface is still usable.
        s->closeResult = QZ_FG_CloseInterface(s->h);
        // Removing its own registration from inside the callback ends the thread later.
        s->removeResult = QZ_FG_RegisterEventCallBack(s->h, "FrameTrigger", nullptr, nullptr);
        // Counted last, so all three results are stored once the test sees calls at 1.
        s->calls.fetch_add(1);
    }
};

TEST_F(InterfaceEventTest, ACallbackUsesItsInterfaceButCannotCloseIt) {
    SelfUser s;
    s.h = m_h;
    ASSERT_EQ(QZ_FG_RegisterEventCallBack(m_h, "FrameTrigger", &SelfUser::OnEvent, &s), QZ_FG_OK);
    ASSERT_EQ(Inject(0x25), 0);
    for (int i = 0; i < 2500 && s.calls.load() == 0; ++i) std::this_thread::sleep_for(2ms);
    ASSERT_EQ(s.calls.load(), 1);
    EXPECT_EQ(s.readResult.load(), QZ_FG_OK);
    EXPECT_EQ(s.closeResult.load(), QZ_FG_ERR_CALLORDER);
    EXPECT_EQ(s.removeResult.load(), QZ_FG_OK);
    // The callback has removed itself, so this event must not raise calls, as the last check
    // confirms after the close.
    ASSERT_EQ(Inject(0x25), 0);
    QZFG_INT_VALUE v;
    EXPECT_EQ(QZ_FG_GetIntValue(m_h, "CardUserValue", &v), QZ_FG_OK) << "still open";
    EXPECT_EQ(QZ_FG_CloseInterface(m_h), QZ_FG_OK);
    EXPECT_EQ(s.calls.load(), 1);
}

// Descriptions the event lookups read in other forms.
class InterfaceEventXmlTest : public InterfaceTest {};

// Runs the same two registrations and events against each form of the description, restarting the
// library so that each case begins with a fresh open.
TEST_F(InterfaceEventXmlTest, EventNamesAreFoundInEveryFormOfTheDescription) {
    struct Case {
        const char* name;
        uint32_t format;
        uint32_t flags;
    };
    const Case cases[] = {
        {"zipped", SIM_XML_ZIPPED, 0},
        {"zipped with a byte-order mark", SIM_XML_ZIPPED, SIM_XMLF_ZIP_BOM},
        {"NUL-padded", SIM_XML_NUL_PADDED, 0},
        {"IDs written with 0x", SIM_XML_PLAIN, SIM_XMLF_EVENTID_0X},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The base fixture has already started the library. It is shut down before the simulated
        // card is reset and given its new form, and only then started again.
        QZ_FG_Finalize();
        ASSERT_EQ(S(CXP).Reset(), 0);
        ASSERT_EQ(S(CXP).XmlFormat(Card(0), c.format), 0);
        ASSERT_EQ(S(CXP).XmlFlags(Card(0), c.flags), 0);
        ASSERT_EQ(QZ_FG_Initialize(), QZ_FG_OK);
        ASSERT_EQ(QZ_FG_UpdateInterfaceList(QZFG_TLAYER_CXP, nullptr), QZ_FG_OK);
        // Only the CXP layer was listed, so its card has index 0.
        QZFG_INTERFACE_HANDLE h = Open(0);
        ASSERT_NE(h, nullptr);
        Recorder r;
        ASSERT_EQ(QZ_FG_RegisterEventCallBack(h, "LineInput0", &Recorder::OnEvent, &r), QZ_FG_OK);
        ASSERT_EQ(QZ_FG_RegisterEventCallBack(h, "TimerEnd", &Recorder::OnEvent, &r), QZ_FG_OK);
        WaitForReader(S(CXP));
        ASSERT_EQ(S(CXP).InjectEvent(0, 0x26, 1), 0);
        ASSERT_EQ(S(CXP).InjectEvent(0, 0x127, 2), 0);
        ASSERT_TRUE(r.WaitEvents(2));
        // Both names share one recorder, and the events were injected in this order, so the
        // positions are fixed.
        EXPECT_STREQ(r.events[0].chEventName, "LineInput0");
        EXPECT_STREQ(r.events[1].chEventName, "TimerEnd");
        EXPECT_EQ(QZ_FG_CloseInterface(h), QZ_FG_OK);
    }
}

// Two names with one ID: the event goes to the one with a callback, whatever
// the other held before.
TEST_F(InterfaceEventXmlTest, AnEntryWithoutCallbackDoesNotShadowAnother) {
    QZ_FG_Finalize();
    ASSERT_EQ(S(GEV).Reset(), 0);
    std::string xml = S(GEV).Xml(Card(0));
    // IDs stand in the description as hexadecimal without a prefix: 127 is TimerEnd's 0x127, and
    // 25 gives it the ID of FrameTrigger, 0x25.
    const std::string from = "<EventID>127</EventID>", to = "<EventID>25</EventID>";
    const size_t at = xml.find(from);
    // Without a match the replacement would have no valid position, and the two names would keep
    // different IDs.
    ASSERT_NE(at, std::string::npos);
    xml.replace(at, from.size(), to);
    ASSERT_EQ(S(GEV).SetXml(Card(0), xml.data(), xml.size(), 0), 0);
    ASSERT_EQ(QZ_FG_Initialize(), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_UpdateInterfaceList(QZFG_TLAYER_GEV, nullptr), QZ_FG_OK);
    QZFG_INTERFACE_HANDLE h = Open(0);
    ASSERT_NE(h, nullptr);
    Recorder first, timer;
    ASSERT_EQ(QZ_FG_RegisterEventCallBack(h, "FrameTrigger", &Recorder::OnEvent, &first), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_RegisterEventCallBack(h, "TimerEnd", &Recorder::OnEvent, &timer), QZ_FG_OK);
    // Leaves FrameTrigger with the shared ID but no callback. A search that stopped at the first
    // entry with that ID would drop the event.
    ASSERT_EQ(QZ_FG_RegisterEventCallBack(h, "FrameTrigger", nullptr, nullptr), QZ_FG_OK);
    WaitForReader(S(GEV));
    ASSERT_EQ(S(GEV).InjectEvent(0, 0x25, 8), 0);
    ASSERT_TRUE(timer.WaitEvents(1));
    // The name reported is that of the entry whose callback is called, although both entries carry
    // the ID.
    EXPECT_STREQ(timer.events[0].chEventName, "TimerEnd");
    EXPECT_EQ(first.NumEvents(), 0u);
    EXPECT_EQ(QZ_FG_CloseInterface(h), QZ_FG_OK);
}

TEST_F(InterfaceEventXmlTest, SelectorListsAreBoundedAndNeeded) {
    QZ_FG_Finalize();
    ASSERT_EQ(S(XOF).Reset(), 0);
    // XOF gets more events than the library keeps, CML a description without the selector. One run
    // thus covers both ends.
    ASSERT_EQ(S(XOF).XmlFlags(Card(0), SIM_XMLF_MANY_EVENTS), 0);
    ASSERT_EQ(S(CML).Reset(), 0);
    ASSERT_EQ(S(CML).XmlFlags(Card(0), SIM_XMLF_NO_EVENT_SELECTOR), 0);
    ASSERT_EQ(QZ_FG_Initialize(), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_UpdateInterfaceList(QZFG_TLAYER_XOF | QZFG_TLAYER_CML, nullptr), QZ_FG_OK);
    QZFG_INTERFACE_HANDLE cml = Open(0);
    QZFG_INTERFACE_HANDLE xof = Open(1);
    Recorder r;
    // With no selector in the description there are no names to find, so a name that works
    // elsewhere is refused like an unknown one.
    EXPECT_EQ(QZ_FG_RegisterEventCallBack(cml, "FrameTrigger", &Recorder::OnEvent, &r), QZ_FG_ERR_INVALID_PARAMETER);
    // 300 entries: the first 256 are kept.
    EXPECT_EQ(QZ_FG_RegisterEventCallBack(xof, "UserEvent255", &Recorder::OnEvent, &r), QZ_FG_OK);
    // Entries count from 0, so UserEvent255 is the 256th and last one kept, and UserEvent256 is
    // the first one beyond.
    EXPECT_EQ(QZ_FG_RegisterEventCallBack(xof, "UserEvent256", &Recorder::OnEvent, &r), QZ_FG_ERR_INVALID_PARAMETER);
    WaitForReader(S(XOF));
    // The ID of entry 255: 0x1000 + 0xFF00 = 0x10F00. The last entry kept must really deliver, not
    // just register.
    ASSERT_EQ(S(XOF).InjectEvent(0, 0x1000 + 255 * 0x100, 3), 0);
    ASSERT_TRUE(r.WaitEvents(1));
    EXPECT_STREQ(r.events[0].chEventName, "UserEvent255");
    EXPECT_EQ(QZ_FG_CloseInterface(xof), QZ_FG_OK);
    EXPECT_EQ(QZ_FG_CloseInterface(cml), QZ_FG_OK);
    const auto log = LogAfterFinalize();
    EXPECT_EQ(LinesWith(log, "Not find Node EventSelector ").size(), 1u);
}

}  // namespace
}  // namespace qzif
