// Opening and closing interfaces through the exports, against the simulated
// producers: by index and by ID, shared GenTL handles, the open-interface count
// that keeps a producer loaded, and every failing step of the open.
#include <string>
#include <vector>

#include "InterfaceTestSupport.h"
#include "QzHandleRegistry.h"

namespace qzif {
namespace {

using qztest::LinesWith;

// Drives the open and close exports and checks each result from two sides: the code and handle the
// caller gets, and the call counts, live handles and call log that the simulated producers keep. A
// test picks a card by index or ID, may inject a producer fault, opens, and then compares the
// producer's counters with the library's handle registry. The baseline after closing is one live
// handle per producer, its system module, and an empty registry. Tests that inspect the log fetch
// it as their last step, after their handles are closed.
class InterfaceOpenTest : public InterfaceTest {};

TEST_F(InterfaceOpenTest, EveryInterfaceOpensByIndexAndByIdWithEitherAccess) {
    for (int p = 0; p < static_cast<int>(kProducerCount); ++p) {
        for (uint32_t access : {QZ_FG_ACCESS_READ, QZ_FG_ACCESS_CONTROL}) {
            SCOPED_TRACE(std::string(ProducerName(p)) + " access " + std::to_string(access));
            // Call counts run on across passes, so the test compares against a snapshot. Each pass
            // opens twice, by index and by ID: the first starts at 0 and the second at 2.
            const uint64_t opens = S(p).Calls("TLOpenInterfaceWithAccessFlag");
            QZFG_INTERFACE_HANDLE h = Open(Index(p), access);
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(S(p).Calls("TLOpenInterfaceWithAccessFlag"), opens + 1);
            // The producer is always asked for control; a read handle is limited by the library.
            EXPECT_NE(S(p).CallLog().find("access=2"), std::string::npos);
            QZFG_INT_VALUE uptime;
            EXPECT_EQ(QZ_FG_GetIntValue(h, "DeviceUptime", &uptime), QZ_FG_OK);
            EXPECT_EQ(QZ_FG_CloseInterface(h), QZ_FG_OK);
            // Closes can be compared with the open count because each earlier open was fully
            // closed. In the second pass both counters go from 2 to 3 here.
            EXPECT_EQ(S(p).Calls("IFClose"), opens + 1);

            // The ID comes from the library's own record for the same index, so both ways of
            // opening must reach the same card.
            QZFG_INTERFACE_INFO info;
            std::memset(&info, 0, sizeof(info));
            ASSERT_EQ(QZ_FG_GetInterfaceInfo(Index(p), &info), QZ_FG_OK);
            QZFG_INTERFACE_HANDLE byId = nullptr;
            ASSERT_EQ(QZ_FG_OpenInterfaceByID(info.chInterfaceID, access, &byId), QZ_FG_OK);
            QZFG_STRING_VALUE serial;
            EXPECT_EQ(QZ_FG_GetStringValue(byId, "DeviceSerialNumber", &serial), QZ_FG_OK);
            EXPECT_EQ(QZ_FG_CloseInterface(byId), QZ_FG_OK);
        }
        EXPECT_EQ(S(p).LiveHandles(), 1u) << "only the system module stays open";
    }
    EXPECT_EQ(RegisteredHandleCount(), 0u);
}

TEST_F(InterfaceOpenTest, TwoHandlesShareOneProducerInterface) {
    QZFG_INTERFACE_HANDLE a = Open(Index(GEV));
    // The second open asks for less access than the first and still joins it, because sharing goes
    // by card and not by access mode.
    QZFG_INTERFACE_HANDLE b = Open(Index(GEV), QZ_FG_ACCESS_READ);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(S(GEV).Calls("TLOpenInterfaceWithAccessFlag"), 1u) << "the second open shares the handle";
    // A producer is not released while an interface object is open on it.
    EXPECT_EQ(QZ_FG_ReleaseTLayerResource(QZFG_TLAYER_GEV), QZ_FG_ERR_RESOURCE_IN_USE);

    EXPECT_EQ(QZ_FG_CloseInterface(a), QZ_FG_OK);
    EXPECT_EQ(S(GEV).Calls("IFClose"), 0u) << "the other holder keeps it open";
    QZFG_INT_VALUE v;
    // Closing one handle must not tear down the node map of the other: b still reads a value,
    // while a is refused as soon as it is closed.
    EXPECT_EQ(QZ_FG_GetIntValue(b, "DeviceUptime", &v), QZ_FG_OK);
    EXPECT_EQ(QZ_FG_GetIntValue(a, "DeviceUptime", &v), QZ_FG_ERR_INVALID_HANDLE);
    EXPECT_EQ(QZ_FG_ReleaseTLayerResource(QZFG_TLAYER_GEV), QZ_FG_ERR_RESOURCE_IN_USE);

    EXPECT_EQ(QZ_FG_CloseInterface(b), QZ_FG_OK);
    EXPECT_EQ(S(GEV).Calls("IFClose"), 1u);
    // A closed handle is no longer registered, so a second close gets an error and does not lower
    // the open count again.
    EXPECT_EQ(QZ_FG_CloseInterface(b), QZ_FG_ERR_INVALID_HANDLE);

    // A reopen opens it afresh at the producer.
    QZFG_INTERFACE_HANDLE c = Open(Index(GEV));
    EXPECT_EQ(S(GEV).Calls("TLOpenInterfaceWithAccessFlag"), 2u);
    EXPECT_EQ(QZ_FG_CloseInterface(c), QZ_FG_OK);
    // Releasing the producer works once the count of open interface objects is back at zero. The
    // same call was refused above with two holders and with one.
    EXPECT_EQ(QZ_FG_ReleaseTLayerResource(QZFG_TLAYER_GEV), QZ_FG_OK);
}

// When the producer refuses the close, the caller still gets success and its object is gone, but
// the library keeps the producer's handle. The next open takes up that handle, so the producer's
// open count stays at 1 over two opens.
TEST_F(InterfaceOpenTest, AFailedCloseAtTheProducerKeepsTheHandleForTheNextOpen) {
    QZFG_INTERFACE_HANDLE a = Open(Index(CXP));
    ASSERT_EQ(S(CXP).Fault("IFClose", 0, -1001), 0);
    EXPECT_EQ(QZ_FG_CloseInterface(a), QZ_FG_OK) << "not reported";
    QZFG_INTERFACE_HANDLE b = Open(Index(CXP));
    EXPECT_EQ(S(CXP).Calls("TLOpenInterfaceWithAccessFlag"), 1u) << "shared with the handle left open";
    QZFG_INT_VALUE v;
    EXPECT_EQ(QZ_FG_GetIntValue(b, "DeviceUptime", &v), QZ_FG_OK);
    EXPECT_EQ(QZ_FG_CloseInterface(b), QZ_FG_OK);
    // The second close does reach the producer successfully, which leaves just the system module.
    EXPECT_EQ(S(CXP).LiveHandles(), 1u);
}

// One refused call. Index cases are given relative to the number of cards, so with four cards the
// offsets 0 and 1000 become the indices 4 and 1004, while the access cases use the valid index 0.
struct BadOpen {
    const char* name;
    uint32_t index;  // offset from the total count when fromEnd
    bool fromEnd;
    uint32_t access;
    uint32_t expected;
};

TEST_F(InterfaceOpenTest, ArgumentsAreCheckedBeforeTheProducerIsAsked) {
    uint32_t total = 0;
    ASSERT_EQ(QZ_FG_GetNumInterfaces(&total), QZ_FG_OK);
    ASSERT_EQ(total, 4u);
    const BadOpen cases[] = {
        {"access 0", 0, false, 0, QZ_FG_ERR_INVALID_PARAMETER},
        {"access 3", 0, false, 3, QZ_FG_ERR_INVALID_PARAMETER},
        {"index = count", 0, true, QZ_FG_ACCESS_CONTROL, QZ_FG_ERR_INVALID_INDEX},
        {"index far out", 1000, true, QZ_FG_ACCESS_CONTROL, QZ_FG_ERR_INVALID_INDEX},
    };
    for (const BadOpen& c : cases) {
        // A non-null marker shows whether a failing call writes its output. Starting from null
        // would hide a call that clears it.
        QZFG_INTERFACE_HANDLE h = reinterpret_cast<QZFG_INTERFACE_HANDLE>(0x1);
        const uint32_t index = c.fromEnd ? total + c.index : c.index;
        EXPECT_EQ(QZ_FG_OpenInterfaceEx(index, c.access, &h), c.expected) << c.name;
        EXPECT_EQ(h, reinterpret_cast<QZFG_INTERFACE_HANDLE>(0x1)) << c.name << ": output written on failure";
    }
    EXPECT_EQ(QZ_FG_OpenInterfaceEx(0, QZ_FG_ACCESS_CONTROL, nullptr), QZ_FG_ERR_INVALID_PARAMETER);
    EXPECT_EQ(QZ_FG_OpenInterface(0, nullptr), QZ_FG_ERR_INVALID_PARAMETER);
    // No producer may have seen an open request, which proves that the access, index and output
    // checks come before the producer call.
    for (int p = 0; p < static_cast<int>(kProducerCount); ++p) {
        EXPECT_EQ(S(p).Calls("TLOpenInterfaceWithAccessFlag"), 0u) << ProducerName(p);
    }
    EXPECT_EQ(RegisteredHandleCount(), 0u);
    const auto log = LogAfterFinalize();
    EXPECT_EQ(LinesWith(log, "Access error, nAccess[3], nRet[0x80190009]").size(), 1u);
    // The logged index is the remainder after the cards of the producers are subtracted, not the
    // number the caller passed: 4 is logged as 0 and 1004 as 1000.
    EXPECT_EQ(LinesWith(log, "Invalid index, nIndex[0], nRet[0x80190017]").size(), 1u);
    EXPECT_EQ(LinesWith(log, "Invalid index, nIndex[1000], nRet[0x80190017]").size(), 1u);
    // The closing failure line follows an index failure, not an access failure.
    EXPECT_EQ(LinesWith(log, "Open interface failed").size(), 2u);
}

class InterfaceOpenTwoCardsTest : public InterfaceTest {
    // Several cards on the first two producers make the global index differ from the index within
    // a producer, which one card per producer would not show for local indices above 0.
    void Configure() override {
        ASSERT_EQ(S(GEV).Topology(2, 1), 0);
        ASSERT_EQ(S(CML).Topology(3, 1), 0);
    }
};

TEST_F(InterfaceOpenTwoCardsTest, AnIndexOnALaterProducerIsItsLocalIndex) {
    QZFG_INTERFACE_HANDLE h = Open(4);  // GEV 0, 1; CML 2, 3, 4
    ASSERT_NE(h, nullptr);
    // Global index 4 less GEV's two cards gives local index 2, hence the card CML_Card2. Passing
    // the global index on to the producer would miss it.
    EXPECT_NE(S(CML).CallLog().find("CML_Card2"), std::string::npos);
    EXPECT_EQ(S(GEV).Calls("TLOpenInterfaceWithAccessFlag"), 0u);
    EXPECT_EQ(QZ_FG_CloseInterface(h), QZ_FG_OK);
}

TEST_F(InterfaceOpenTwoCardsTest, OpenByIdFindsTheLowestIndexContainingTheText) {
    QZFG_INTERFACE_HANDLE h = nullptr;
    EXPECT_EQ(QZ_FG_OpenInterfaceByID(nullptr, QZ_FG_ACCESS_CONTROL, &h), QZ_FG_ERR_INVALID_PARAMETER);
    EXPECT_EQ(QZ_FG_OpenInterfaceByID("", QZ_FG_ACCESS_CONTROL, &h), QZ_FG_ERR_INVALID_PARAMETER);
    // This text occurs in the ID of each card, so the search order decides the match: GEV's first
    // card has index 0 and wins.
    ASSERT_EQ(QZ_FG_OpenInterfaceByID("_Card", QZ_FG_ACCESS_CONTROL, &h), QZ_FG_OK);
    EXPECT_NE(S(GEV).CallLog().find("GEV_Card0"), std::string::npos);
    EXPECT_EQ(QZ_FG_CloseInterface(h), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_OpenInterfaceByID("CML_Card1", QZ_FG_ACCESS_CONTROL, &h), QZ_FG_OK);
    EXPECT_NE(S(CML).CallLog().find("id=CML_Card1"), std::string::npos);
    EXPECT_EQ(QZ_FG_CloseInterface(h), QZ_FG_OK);
    // Case matters; a text in no ID refreshes the list once, then gives up.
    const uint64_t refreshes = S(GEV).Calls("TLUpdateInterfaceList");
    // A failed search costs exactly one list update, so an unknown ID cannot make the library
    // refresh over and over.
    EXPECT_EQ(QZ_FG_OpenInterfaceByID("cml_card1", QZ_FG_ACCESS_CONTROL, &h), QZ_FG_ERR_NOT_AVAILABLE);
    EXPECT_EQ(S(GEV).Calls("TLUpdateInterfaceList"), refreshes + 1);
    // A null output is found out by the open of a match only.
    EXPECT_EQ(QZ_FG_OpenInterfaceByID("GEV_Card1", QZ_FG_ACCESS_CONTROL, nullptr), QZ_FG_ERR_INVALID_PARAMETER);
    EXPECT_EQ(QZ_FG_OpenInterfaceByID("nowhere", QZ_FG_ACCESS_CONTROL, nullptr), QZ_FG_ERR_NOT_AVAILABLE);
    EXPECT_EQ(RegisteredHandleCount(), 0u);
}

TEST_F(InterfaceOpenTwoCardsTest, OpenByIdFindsACardThatAppearsWithTheRefresh) {
    // The new card is not listed until the producer's next list update. The first search therefore
    // misses it, and the open succeeds through the refresh and second search that follow a miss.
    ASSERT_EQ(S(XOF).AddInterfaceOnNextUpdate(), 0);
    QZFG_INTERFACE_HANDLE h = nullptr;
    ASSERT_EQ(QZ_FG_OpenInterfaceByID("XoF_Card1", QZ_FG_ACCESS_CONTROL, &h), QZ_FG_OK);
    QZFG_INT_VALUE v;
    EXPECT_EQ(QZ_FG_GetIntValue(h, "DeviceUptime", &v), QZ_FG_OK);
    EXPECT_EQ(QZ_FG_CloseInterface(h), QZ_FG_OK);
}

// Each step of the open failing at the producer: the code, nothing left
// registered, what the producer opened closed again, and the open count as it was.
struct OpenFault {
    const char* name;
    const char* function;  // SimSetFault target, or null
    // Number of calls to the function that pass before the fault strikes; 0 makes the next call
    // fail.
    uint32_t skip;
    // Error the producer returns. The library translates it, so the caller sees the expected code
    // and not this one.
    int32_t code;
    uint32_t expected;
};

// Runs each fault on two producers: GEV, where the failing open is the sole user, and CML, where
// another object already holds the card. The first shows that everything is rolled back, the
// second that the rollback stops at what this open added.
TEST_F(InterfaceOpenTest, EveryFailingStepUndoesTheOpen) {
    // A second object holds the card open, so the shared handle must survive
    // every failure, and so must the producer's open count.
    QZFG_INTERFACE_HANDLE holder = Open(Index(CML));
    ASSERT_NE(holder, nullptr);
    // Indices before any fault: finding them asks the producers for IDs.
    const uint32_t index[] = {Index(GEV), Index(CML)};
    const OpenFault cases[] = {
        {"interface ID", "TLGetInterfaceID", 0, -1001, QZ_FG_ERR_ERROR},
        {"producer open", "TLOpenInterfaceWithAccessFlag", 0, -1004, QZ_FG_ERR_RESOURCE_IN_USE},
        {"URL count", "GCGetNumPortURLs", 0, -1010, QZ_FG_ERR_IO},
        {"URL text", "GCGetPortURLInfo", 0, -1006, QZ_FG_ERR_INVALID_HANDLE},
        {"download", "GCReadPort", 0, -1015, QZ_FG_ERR_INVALID_ADDRESS},
    };
    for (const OpenFault& c : cases) {
        SCOPED_TRACE(c.name);
        for (int p : {GEV, CML}) {
            ASSERT_EQ(S(p).Fault(c.function, c.skip, c.code), 0);
            // The baseline differs by producer: the holder's interface counts among CML's live
            // handles, while GEV has no card open.
            const uint32_t handlesBefore = S(p).LiveHandles();
            QZFG_INTERFACE_HANDLE h = nullptr;
            if (p == CML && std::strcmp(c.function, "TLOpenInterfaceWithAccessFlag") == 0) {
                // A card that another object holds is shared, not opened.
                EXPECT_EQ(QZ_FG_OpenInterface(index[p], &h), QZ_FG_OK);
                EXPECT_EQ(QZ_FG_CloseInterface(h), QZ_FG_OK);
                // Sharing skips the producer's open call, so the injected fault was not used up
                // and has to be removed before the next case.
                ASSERT_EQ(S(p).ClearFaults(), 0);
                continue;
            }
            EXPECT_EQ(QZ_FG_OpenInterface(index[p], &h), c.expected) << ProducerName(p);
            EXPECT_EQ(h, nullptr);
            EXPECT_EQ(S(p).LiveHandles(), handlesBefore) << ProducerName(p) << ": what was opened is closed";
            // The one remaining registration is the holder's. A failed open must not leave its own
            // object behind.
            EXPECT_EQ(RegisteredHandleCount(), 1u) << ProducerName(p);
            ASSERT_EQ(S(p).ClearFaults(), 0);
        }
    }
    QZFG_INT_VALUE v;
    EXPECT_EQ(QZ_FG_GetIntValue(holder, "DeviceUptime", &v), QZ_FG_OK) << "the holder is untouched";
    EXPECT_EQ(QZ_FG_ReleaseTLayerResource(QZFG_TLAYER_CML), QZ_FG_ERR_RESOURCE_IN_USE);
    // This release would be refused if any of the five failed opens on GEV had kept its increment
    // of the open count.
    EXPECT_EQ(QZ_FG_ReleaseTLayerResource(QZFG_TLAYER_GEV), QZ_FG_OK) << "no failed open counts";
    EXPECT_EQ(QZ_FG_CloseInterface(holder), QZ_FG_OK);
    EXPECT_EQ(QZ_FG_ReleaseTLayerResource(QZFG_TLAYER_CML), QZ_FG_OK);
}

// Descriptions a card may serve that the open refuses.
struct BadXml {
    const char* name;
    const char* url;      // port URL override, or null
    int32_t numUrls;      // -1: unchanged
    const char* xml;      // description override, or null
    uint32_t expected;
};

// Each case starts from a fresh library and a reset producer, so an override from one case cannot
// leak into the next. The overrides are set before the library is initialized again and reads the
// card.
TEST_F(InterfaceOpenTest, UnusableDescriptionsFailTheOpen) {
    const BadXml cases[] = {
        {"no port URL", nullptr, 0, nullptr, QZ_FG_ERR_NOT_INITIALIZED},
        {"empty URL", "", -1, nullptr, QZ_FG_ERR_NOT_AVAILABLE},
        {"not local", "File:QzFG.xml;100000;100", -1, nullptr, QZ_FG_ERR_RESOURCE_EXHAUSTED},
        {"no extension", "Local:QzFG.txt;100000;100", -1, nullptr, QZ_FG_ERR_NOT_IMPLEMENTED},
        {"not XML", nullptr, -1, "this is no description", QZ_FG_ERR_GC_GENERIC},
    };
    for (const BadXml& c : cases) {
        SCOPED_TRACE(c.name);
        QZ_FG_Finalize();
        ASSERT_EQ(S(XOF).Reset(), 0);
        if (c.url != nullptr) {
            ASSERT_EQ(S(XOF).PortUrl(Card(0), c.url), 0);
        }
        if (c.numUrls >= 0) {
            ASSERT_EQ(S(XOF).NumPortUrls(Card(0), c.numUrls), 0);
        }
        if (c.xml != nullptr) {
            ASSERT_EQ(S(XOF).SetXml(Card(0), c.xml, std::strlen(c.xml), 0), 0);
        }
        ASSERT_EQ(QZ_FG_Initialize(), QZ_FG_OK);
        // Only this producer's list is updated after the restart, so its card has index 0 and not
        // the 3 it has when the four producers are listed.
        ASSERT_EQ(QZ_FG_UpdateInterfaceList(QZFG_TLAYER_XOF, nullptr), QZ_FG_OK);
        QZFG_INTERFACE_HANDLE h = nullptr;
        const uint32_t rc = QZ_FG_OpenInterface(0, &h);
        if (c.expected == QZ_FG_ERR_GC_GENERIC) {
            // The expected constant stands for a family of codes here. The mask drops the low
            // byte, so 0x80190105, for example, passes as 0x80190100, and a failure prints the
            // full code in hex.
            EXPECT_EQ(rc & 0xFFFFFF00u, 0x80190100u) << std::hex << rc;
        } else {
            EXPECT_EQ(rc, c.expected);
        }
        EXPECT_EQ(h, nullptr);
        // The card was opened before its description could be fetched, so this also shows that the
        // failed open closed it again.
        EXPECT_EQ(S(XOF).LiveHandles(), 1u);
        EXPECT_EQ(RegisteredHandleCount(), 0u);
        EXPECT_EQ(QZ_FG_ReleaseTLayerResource(QZFG_TLAYER_XOF), QZ_FG_OK);
    }
}

// Event registration is an optional step of the open: its failure is logged, not returned. No
// reader thread starts, and the close must not unregister an event that was never registered.
TEST_F(InterfaceOpenTest, ARefusedInterfaceEventLeavesTheOpenWorkingWithoutEventThreads) {
    ASSERT_EQ(S(GEV).Fault("GCRegisterEvent", 0, -1003), 0);
    QZFG_INTERFACE_HANDLE h = Open(Index(GEV));
    ASSERT_NE(h, nullptr);
    QZFG_INT_VALUE v;
    EXPECT_EQ(QZ_FG_GetIntValue(h, "DeviceUptime", &v), QZ_FG_OK);
    EXPECT_EQ(QZ_FG_CloseInterface(h), QZ_FG_OK);
    EXPECT_EQ(S(GEV).Calls("EventGetData"), 0u);
    EXPECT_EQ(S(GEV).Calls("GCUnregisterEvent"), 0u);
    const auto log = LogAfterFinalize();
    EXPECT_EQ(LinesWith(log, "RegisterEvent failed, chInterfaceID[GEV_Card0], nRet[0x80190003]").size(), 1u);
    EXPECT_EQ(LinesWith(log, "ReadEventThread Start").size(), 0u);
}

TEST_F(InterfaceOpenTest, OpenAndCloseAreLoggedWithTheCardsInformation) {
    QZFG_INTERFACE_HANDLE h = Open(Index(CXP), QZ_FG_ACCESS_READ);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(QZ_FG_CloseInterface(h), QZ_FG_OK);
    EXPECT_EQ(S(CXP).Calls("GCUnregisterEvent"), 1u);
    const auto log = LogAfterFinalize();
    const auto open = LinesWith(log, "Open interface success, nAccess[1], DeviceUptime[");
    // Exactly one line must match before its text is indexed below, which is why this check stops
    // the test on failure.
    ASSERT_EQ(open.size(), 1u);
    EXPECT_NE(open[0].find("InterfaceID:CXP_Card0"), std::string::npos) << open[0];
    EXPECT_NE(open[0].find("FGInterfaceLayer"), std::string::npos) << open[0];
    EXPECT_EQ(LinesWith(log, "SDKVersion[V2.3.3.2 Baseline Build 20240228], CXPCtiVersion[").size(), 1u);
    EXPECT_EQ(LinesWith(log, "Close interface success, DeviceUptime[").size(), 1u);
    // Both event threads have to log their end once, which shows that closing the last handle also
    // stops them.
    EXPECT_EQ(LinesWith(log, "ReadEventThread End").size(), 1u);
    EXPECT_EQ(LinesWith(log, "AbNormalEventThread End").size(), 1u);
}

// Finalize closes what the application left open, through the destructor.
TEST_F(InterfaceOpenTest, FinalizeClosesOpenInterfaces) {
    // The handles are dropped on purpose. Two share the GEV card, so the registry counts three
    // objects while the producers see two open interfaces, and finalizing must issue one close for
    // each card.
    Open(Index(GEV));
    Open(Index(GEV), QZ_FG_ACCESS_READ);
    Open(Index(XOF));
    EXPECT_EQ(RegisteredHandleCount(), 3u);
    QZ_FG_Finalize();
    EXPECT_EQ(RegisteredHandleCount(), 0u);
    EXPECT_EQ(S(GEV).Calls("IFClose"), 1u);
    EXPECT_EQ(S(XOF).Calls("IFClose"), 1u);
    // Zero rather than the usual one, because finalizing also closes the system module.
    EXPECT_EQ(S(GEV).LiveHandles(), 0u);
}

}  // namespace
}  // namespace qzif
