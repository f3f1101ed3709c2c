// The line ring: its size rule, its refusals and its order across the wrap.
#include <gtest/gtest.h>

#include <string>

#include "LogQueue.h"

namespace {

// Drives CLogQueue directly, without a log around it. AllocSlots fixes the number of positions and
// the line size, Put stores a line behind the others, and Front shows the oldest until PopFront
// drops it. One position stays unused, so a queue of n positions is full at n - 1 lines.
TEST(LogQueue, CapacityRule) {
    // The counts 1, 60 and 119 get one position more than asked. The counts 0, 120 and 0xFFFFFFFF
    // fall back to 10; adding one to the last would wrap to 0.
    struct Case {
        uint32_t count;
        uint32_t expect;
    } cases[] = {{1, 2}, {60, 61}, {119, 120}, {0, 10}, {120, 10}, {0xFFFFFFFFu, 10}};
    for (const Case& c : cases) {
        CLogQueue q;
        ASSERT_EQ(q.AllocSlots(c.count, 16), 0u) << c.count;
        EXPECT_EQ(q.Capacity(), c.expect) << c.count;
        // At most capacity - 1 lines wait.
        uint32_t taken = 0;
        while (q.Put("x", 1) == 0) ++taken;
        EXPECT_EQ(taken, c.expect - 1) << c.count;
        EXPECT_TRUE(q.IsFull());
    }
}

TEST(LogQueue, RefusalsAndReset) {
    CLogQueue q;
    EXPECT_EQ(q.Put("x", 1), 0x80190020u) << "no slots yet";
    EXPECT_EQ(q.AllocSlots(4, 0), 0x80190009u);
    // A refused allocation leaves the queue without slots.
    EXPECT_FALSE(q.HasSlots());
    ASSERT_EQ(q.AllocSlots(4, 8), 0u);
    EXPECT_EQ(q.Put("12345678", 8), 0x80190009u) << "a line needs room for its terminator";
    EXPECT_EQ(q.Put("1234567", 7), 0u);
    EXPECT_EQ(q.Put(nullptr, 1), 0x80190009u);
    q.FreeSlots();
    EXPECT_FALSE(q.HasSlots());
    EXPECT_EQ(q.Capacity(), 10u);
    EXPECT_TRUE(q.IsEmpty());
    EXPECT_EQ(q.Front(), nullptr);
    q.PopFront();  // harmless on an empty queue
}

TEST(LogQueue, OrderAndContentAcrossTheWrap) {
    CLogQueue q;
    ASSERT_EQ(q.AllocSlots(3, 16), 0u);  // 4 positions
    int next = 0;
    int expect = 0;
    // Twenty lines pass through four positions, two at a time, so the ring wraps repeatedly while
    // the numbers must still come out in order.
    for (int round = 0; round < 10; ++round) {
        for (int i = 0; i < 2; ++i) {
            std::string s = std::to_string(next++);
            ASSERT_EQ(q.Put(s.c_str(), static_cast<uint32_t>(s.size())), 0u);
        }
        for (int i = 0; i < 2; ++i) {
            const LOG_QUEUE_SLOT* slot = q.Front();
            ASSERT_NE(slot, nullptr);
            std::string s = std::to_string(expect++);
            EXPECT_EQ(slot->nLength, s.size());
            // The slot holds the line and zeroes after it, whatever a longer line left there.
            EXPECT_STREQ(slot->pBuffer, s.c_str());
            q.PopFront();
        }
    }
    EXPECT_TRUE(q.IsEmpty());
}

TEST(LogQueue, InitMakesSixtyLinesOfTheLineSize) {
    LOG_QUEUE_HOLDER holder{nullptr, 0, 0};
    ASSERT_EQ(CLogQueue::Init(&holder), 0u);
    ASSERT_NE(holder.pQueue, nullptr);
    EXPECT_EQ(holder.nLineCount, 60u);
    EXPECT_EQ(holder.nLineSize, 1024u);
    EXPECT_EQ(holder.pQueue->Capacity(), 61u);
    // 1023 characters and the terminator fill the 1024-byte slot exactly.
    std::string longest(1023, 'a');
    EXPECT_EQ(holder.pQueue->Put(longest.c_str(), 1023), 0u);
    ASSERT_EQ(CLogQueue::Init(&holder), 0u);  // replaces the queue it had
    EXPECT_TRUE(holder.pQueue->IsEmpty());
    // The holder does not free its queue, so the test has to.
    delete holder.pQueue;
    EXPECT_EQ(CLogQueue::Init(nullptr), 0x80190020u);
}

}  // namespace
