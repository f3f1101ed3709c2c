// The rebuild of a producer's interface entries when its interface list changes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "QzSystemOps.h"

namespace {

// One slot of the record, used both to seed the old list and to state the expected one. An empty
// id is not the same as null: it stands for an entry that exists but has been cleared.
struct Want {
    const char* id;  // null: the slot holds no entry
    uint32_t openCount;
    uintptr_t handle;
};

// Works on a zeroed record with no producer behind it. Whatever entries sit in the slots at the
// end belong to the fixture and are deleted in TearDown.
class EntryMergeTest : public ::testing::Test {
protected:
    void SetUp() override { std::memset(&m_cti, 0, sizeof(m_cti)); }
    void TearDown() override {
        for (CTI_IFACE_ENTRY*& e : m_cti.pInterfaceEntry) {
            delete e;
            e = nullptr;
        }
    }
    static CTI_IFACE_ENTRY* Entry(const char* id, uint32_t open = 0, uintptr_t handle = 0) {
        auto* e = new CTI_IFACE_ENTRY;
        // Zeroing first keeps the id terminated, since strncpy copies at most one byte less than
        // the field holds.
        std::memset(e, 0, sizeof(*e));
        std::strncpy(e->chInterfaceID, id, sizeof(e->chInterfaceID) - 1);
        e->nOpenCount = open;
        // The handle is only a tag to compare; the tests never dereference it.
        e->hInterface = reinterpret_cast<void*>(handle);
        return e;
    }
    void Old(std::initializer_list<Want> slots) {
        uint32_t i = 0;
        for (const Want& w : slots) {
            m_cti.pInterfaceEntry[i++] = w.id != nullptr ? Entry(w.id, w.openCount, w.handle) : nullptr;
        }
    }
    void Merge(std::initializer_list<const char*> ids) {
        std::vector<CTI_IFACE_ENTRY*> fresh;
        // Fresh entries carry open count 0 and a null handle, so other values seen after the merge
        // must come from the old entries.
        for (const char* id : ids) fresh.push_back(Entry(id));
        QzSystemOps::MergeInterfaceEntries(&m_cti, fresh.data(), static_cast<uint32_t>(fresh.size()));
    }
    void Expect(std::initializer_list<Want> slots) {
        uint32_t i = 0;
        for (const Want& w : slots) {
            const CTI_IFACE_ENTRY* e = m_cti.pInterfaceEntry[i];
            if (w.id == nullptr) {
                EXPECT_EQ(e, nullptr) << "slot " << i;
            } else {
                ASSERT_NE(e, nullptr) << "slot " << i;
                EXPECT_STREQ(e->chInterfaceID, w.id) << "slot " << i;
                EXPECT_EQ(e->nOpenCount, w.openCount) << "slot " << i;
                EXPECT_EQ(reinterpret_cast<uintptr_t>(e->hInterface), w.handle) << "slot " << i;
            }
            ++i;
        }
        // Slots past the stated ones must be null, so a test has to name every leftover entry.
        for (; i < QZ_MAX_PRODUCER_INTERFACES; ++i) EXPECT_EQ(m_cti.pInterfaceEntry[i], nullptr) << "slot " << i;
    }
    CTI_INFO m_cti;
};

TEST_F(EntryMergeTest, FirstListFillsTheSlots) {
    Merge({"A", "B"});
    Expect({{"A", 0, 0}, {"B", 0, 0}});
}

TEST_F(EntryMergeTest, OpenEntriesFollowTheirIdsWhenTheOrderChanges) {
    Old({{"A", 2, 0x10}, {"B", 0, 0}, {"C", 1, 0x30}});
    // C moves from slot 2 to slot 0 and A from 0 to 1, each with its own count and handle.
    Merge({"C", "A", "B"});
    Expect({{"C", 1, 0x30}, {"A", 2, 0x10}, {"B", 0, 0}});
}

TEST_F(EntryMergeTest, SlotsBeyondTheNewCountStayAndMatchedOnesAreCleared) {
    Old({{"A", 0, 0}, {"B", 0, 0}, {"C", 1, 0x30}});
    Merge({"C"});
    // B is left in place; C moved to slot 0 and its old slot cleared in place.
    Expect({{"C", 1, 0x30}, {"B", 0, 0}, {"", 0, 0}});
}

TEST_F(EntryMergeTest, OpenEntryWhoseInterfaceVanishedIsKeptBeyondTheList) {
    // A is open in slot 0, the very slot that B, the only id left, has to take.
    Old({{"A", 1, 0x10}, {"B", 0, 0}});
    Merge({"B"});
    // Without the move, B would overwrite A and A's last closer would find nothing.
    Expect({{"B", 0, 0}, {"A", 1, 0x10}});
}

TEST_F(EntryMergeTest, NewIdsReuseTheExistingEntries) {
    Old({{"A", 0, 0}, {"B", 0, 0}});
    CTI_IFACE_ENTRY* slot0 = m_cti.pInterfaceEntry[0];
    Merge({"X", "Y", "Z"});
    Expect({{"X", 0, 0}, {"Y", 0, 0}, {"Z", 0, 0}});
    // The address is the same while the id went from A to X, so a pointer to an entry does not pin
    // its id.
    EXPECT_EQ(m_cti.pInterfaceEntry[0], slot0);  // copied into, not replaced
}

}  // namespace
