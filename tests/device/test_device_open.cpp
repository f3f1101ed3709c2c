// Opening and closing cameras through the exports: by index and by ID on every
// producer, descriptions in every form the producer serves, the GigE Vision
// packet size, every failing step of the open, and the lifetime rules between
// devices and their interface.
#include <string>
#include <vector>

#include "CFGDevice.h"
#include "DeviceTestSupport.h"
#include "QzHandleRegistry.h"

namespace qzdev {
namespace {

// These tests open and close simulated cameras through the exported functions and check three
// things: the code returned to the caller, the calls and live handles the simulated producer
// counted, and the number of handles left in the library's registry. A test first opens a card's
// interface and then a device on it. Faults, description formats and URLs are set in the simulator
// before the device open they should affect, because that open is what reads them. Most checks
// depend on order, since call counters add up within a test and a handle that was closed must be
// refused afterwards.
class DeviceOpenTest : public DeviceTest {};

TEST_F(DeviceOpenTest, BothCamerasOfEveryCardOpenByIndexAndById) {
    for (int p = 0; p < static_cast<int>(kProducerCount); ++p) {
        SCOPED_TRACE(ProducerName(p));
        QZFG_INTERFACE_HANDLE hIf = Open(Index(p));
        ASSERT_NE(hIf, nullptr);
        // Each camera is opened twice per pass, once by index and once by ID, and closed after
        // each open, so the second open also shows that the first close released the camera.
        for (uint32_t d = 0; d < 2; ++d) {
            QZFG_DEVICE_HANDLE h = OpenDev(hIf, d);
            ASSERT_NE(h, nullptr);
            QZFG_INT_VALUE w;
            EXPECT_EQ(QZ_FG_GetIntValue(h, "Width", &w), QZ_FG_OK);
            EXPECT_EQ(w.nValue, 640);
            uint32_t n = 0;
            EXPECT_EQ(QZ_FG_GetNumStreams(h, &n), QZ_FG_OK);
            EXPECT_EQ(n, 1u);
            EXPECT_EQ(QZ_FG_GetNumStreams(h, nullptr), QZ_FG_ERR_INVALID_PARAMETER);
            EXPECT_EQ(QZ_FG_CloseDevice(h), QZ_FG_OK);
            // The closed handle is passed again on purpose: a stale value must be answered with an
            // error code.
            EXPECT_EQ(QZ_FG_GetIntValue(h, "Width", &w), QZ_FG_ERR_INVALID_HANDLE);

            // By a part of its ID.
            const std::string id = std::string(ProducerName(p)) + "_Card0_Cam" + std::to_string(d);
            QZFG_DEVICE_HANDLE byId = nullptr;
            // The search text is just the tail of the ID, such as "Cam1" for an ID ending in
            // "_Card0_Cam1". The full ID is compared further down to prove that the right camera
            // matched.
            ASSERT_EQ(QZ_FG_OpenDeviceByID(hIf, ("Cam" + std::to_string(d)).c_str(), &byId), QZ_FG_OK);
            QZFG_STRING_VALUE s;
            EXPECT_EQ(QZ_FG_GetStringValue(byId, "DeviceUserID", &s), QZ_FG_OK);
            EXPECT_EQ(std::string(CastToDevice(static_cast<IQZFGPort*>(byId))->DeviceID()), id);
            EXPECT_EQ(QZ_FG_CloseDevice(byId), QZ_FG_OK);
        }
        // Two cameras times two opens gives 4, and the equal number of closes shows that no open
        // was left unpaired.
        EXPECT_EQ(S(p).Calls("IFOpenDevice"), 4u);
        EXPECT_EQ(S(p).Calls("DevClose"), 4u);
        EXPECT_EQ(QZ_FG_CloseInterface(hIf), QZ_FG_OK);
        // The producer still holds one handle after the interface is closed, so the expected count
        // here is 1. The library's own registry, checked after the loop, must be down to 0.
        EXPECT_EQ(S(p).LiveHandles(), 1u);
    }
    EXPECT_EQ(RegisteredHandleCount(), 0u);
}

TEST_F(DeviceOpenTest, OpenArgumentsAndIdsThatMatchNothing) {
    // Both the handle and the output pointer are bad here. The parameter error shows that the
    // output pointer is checked first; the next call repeats the bad handle with a good pointer
    // and gets the handle error.
    EXPECT_EQ(QZ_FG_OpenDevice(reinterpret_cast<void*>(0x1234), 0, nullptr), QZ_FG_ERR_INVALID_PARAMETER);
    QZFG_DEVICE_HANDLE h = nullptr;
    EXPECT_EQ(QZ_FG_OpenDevice(reinterpret_cast<void*>(0x1234), 0, &h), QZ_FG_ERR_INVALID_HANDLE);
    QZFG_INTERFACE_HANDLE hIf = Open(Index(GEV));
    EXPECT_EQ(QZ_FG_OpenDeviceByID(hIf, nullptr, &h), QZ_FG_ERR_INVALID_PARAMETER);
    EXPECT_EQ(QZ_FG_OpenDeviceByID(hIf, "", &h), QZ_FG_ERR_INVALID_PARAMETER);
    EXPECT_EQ(QZ_FG_OpenDeviceByID(hIf, "NoSuchCamera", &h), QZ_FG_ERR_NOT_AVAILABLE);
    // A camera that appears at the refresh is found in the second pass.
    ASSERT_EQ(S(GEV).AddDeviceOnNextUpdate(0), 0);
    // The card starts with Cam0 and Cam1, so the camera added at the refresh is the third one,
    // Cam2.
    ASSERT_EQ(QZ_FG_OpenDeviceByID(hIf, "Cam2", &h), QZ_FG_OK);
    EXPECT_EQ(QZ_FG_CloseDevice(h), QZ_FG_OK);
    // A second close of the same handle is an ordinary error, because the first one took it out of
    // the registry.
    EXPECT_EQ(QZ_FG_CloseDevice(h), QZ_FG_ERR_INVALID_HANDLE);
    EXPECT_EQ(QZ_FG_CloseInterface(hIf), QZ_FG_OK);
}

TEST_F(DeviceOpenTest, DescriptionsInEveryFormLoadAndGetXmlFileGivesThePlainText) {
    struct Case {
        uint32_t format;
        uint32_t flags;
    };
    const Case cases[] = {{SIM_XML_PLAIN, 0}, {SIM_XML_NUL_PADDED, 0}, {SIM_XML_ZIPPED, 0},
                          {SIM_XML_ZIPPED, SIM_XMLF_ZIP_BOM}};
    for (const Case& c : cases) {
        SCOPED_TRACE("format " + std::to_string(c.format) + " flags " + std::to_string(c.flags));
        // Format and flags are both set in each round, before the open that loads the description.
        // Otherwise a flag from one case would carry over into the next.
        ASSERT_EQ(S(GEV).XmlFormat(Cam(0, 0), c.format), 0);
        ASSERT_EQ(S(GEV).XmlFlags(Cam(0, 0), c.flags), 0);
        QZFG_INTERFACE_HANDLE hIf = Open(Index(GEV));
        QZFG_DEVICE_HANDLE h = OpenDev(hIf, 0);
        ASSERT_NE(h, nullptr);
        const std::string expect = S(GEV).Xml(Cam(0, 0));
        uint32_t len = 0;
        // A null buffer of size 0 is the way to ask for the length: the call reports the buffer as
        // too small and stores the needed size in len, which then sizes the string for the real
        // read.
        ASSERT_EQ(QZ_FG_GetXMLFile(h, nullptr, 0, &len), QZ_FG_ERR_BUFFER_TOO_SMALL);
        std::string text(len, '\0');
        ASSERT_EQ(QZ_FG_GetXMLFile(h, reinterpret_cast<uint8_t*>(&text[0]), len, &len), QZ_FG_OK);
        text.resize(len);
        while (!text.empty() && text.back() == '\0') text.pop_back();
        // A zipped entry with a byte-order mark is handed out without mark and declaration.
        if (c.flags & SIM_XMLF_ZIP_BOM) {
            // With the head of the document dropped, the text can't equal the simulator's copy.
            // Its first 200 characters are therefore looked up as a run somewhere inside that
            // copy.
            EXPECT_NE(expect.find(text.substr(0, 200)), std::string::npos);
        } else {
            EXPECT_EQ(text, expect);
        }
        if (c.format != SIM_XML_ZIPPED) {
            // The loop above strips NULs from the copy, so it would hide padding that was handed
            // out. Comparing len itself catches it.
            EXPECT_EQ(len, expect.size()) << "trailing NULs are not part of the text";
            // One byte less than the text needs must be refused, which pins the size limit
            // exactly.
            EXPECT_EQ(QZ_FG_GetXMLFile(h, reinterpret_cast<uint8_t*>(&text[0]), len - 1, &len),
                      QZ_FG_ERR_BUFFER_TOO_SMALL);
        }
        // A null buffer is accepted only together with size 0; with a size of 5 it is a parameter
        // error and not a length query.
        EXPECT_EQ(QZ_FG_GetXMLFile(h, nullptr, 5, &len), QZ_FG_ERR_INVALID_PARAMETER);
        EXPECT_EQ(QZ_FG_GetXMLFile(h, nullptr, 0, nullptr), QZ_FG_ERR_INVALID_PARAMETER);
        EXPECT_EQ(QZ_FG_CloseDevice(h), QZ_FG_OK);
        EXPECT_EQ(QZ_FG_CloseInterface(hIf), QZ_FG_OK);
    }
}

TEST_F(DeviceOpenTest, PacketSizeIsSetOnGigEVisionCamerasOnly) {
    for (int p = 0; p < static_cast<int>(kProducerCount); ++p) {
        SCOPED_TRACE(ProducerName(p));
        QZFG_INTERFACE_HANDLE hIf = Open(Index(p));
        const uint64_t addr = S(p).FeatureAddress(Cam(0, 0), "GevSCPSPacketSize");
        QZFG_DEVICE_HANDLE h = OpenDev(hIf, 0);
        if (p == GEV) {
            ASSERT_NE(addr, 0u);
            // The count is taken at the feature's own address, so other register traffic during
            // the open doesn't disturb it. Exactly one write is expected, and it comes from the
            // open, since the test itself writes nothing.
            EXPECT_EQ(S(p).RegisterWrites(Cam(0, 0), addr), 1u);
            QZFG_INT_VALUE v;
            ASSERT_EQ(QZ_FG_GetIntValue(h, "GevSCPSPacketSize", &v), QZ_FG_OK);
            // The expected size is 8164 unless the camera's maximum is lower: a maximum of 9000
            // gives 8164, a maximum of 1500 gives 1500.
            EXPECT_EQ(v.nValue, std::min<int64_t>(v.nMax, 8164));
        } else {
            EXPECT_EQ(addr, 0u) << "only GigE Vision cameras have the feature";
        }
        EXPECT_EQ(QZ_FG_CloseDevice(h), QZ_FG_OK);
        EXPECT_EQ(QZ_FG_CloseInterface(hIf), QZ_FG_OK);
    }
}

// The URL forms the camera may give, and what the open takes from the
// description: the frame-information mask and the packet size.
TEST_F(DeviceOpenTest, UrlFormsAndWhatTheOpenReadsFromTheDescription) {
    const std::string xml = S(GEV).Xml(Cam(0, 0));
    char len[32];
    // The length field of the URL is hexadecimal without a prefix, so a description of 4096 bytes
    // is written as "1000". A decimal number here would make the open read the wrong number of
    // bytes.
    std::snprintf(len, sizeof len, "%zX", xml.size());
    // The two forms differ in the case of the "local" prefix and in the schema version appended
    // after the length. Both must lead to the same description.
    for (const std::string& url : {std::string("local:QzFG_GEV_Camera.xml;100000;") + len,
                                  std::string("Local:QzFG_GEV_Camera.xml;100000;") + len + "?SchemaVersion=1.1.0"}) {
        SCOPED_TRACE(url);
        ASSERT_EQ(S(GEV).PortUrl(Cam(0, 0), url.c_str()), 0);
        QZFG_INTERFACE_HANDLE hIf = Open(Index(GEV));
        QZFG_DEVICE_HANDLE h = OpenDev(hIf, 0);
        ASSERT_NE(h, nullptr);
        auto* dev = CastToDevice(static_cast<IQZFGPort*>(h));
        ASSERT_NE(dev, nullptr);
        QZFG_INT_VALUE mask;
        ASSERT_EQ(QZ_FG_GetIntValue(h, "FrameSpecInfo_Reg", &mask), QZ_FG_OK);
        // The open keeps its own copy of the mask. Reading the feature through the handle gives an
        // independent value to compare it with.
        EXPECT_EQ(dev->FrameSpecInfo(), static_cast<uint64_t>(mask.nValue));
        EXPECT_EQ(QZ_FG_CloseDevice(h), QZ_FG_OK);
        EXPECT_EQ(QZ_FG_CloseInterface(hIf), QZ_FG_OK);
    }
    // A null URL removes the override, so later opens get the simulator's own URL again.
    S(GEV).PortUrl(Cam(0, 0), nullptr);

    // Without the mask's feature the mask is 0; without the packet size the
    // open still succeeds (the write of 1500 is refused).
    ASSERT_EQ(S(GEV).XmlFlags(Cam(0, 1), SIM_XMLF_NO_FRAME_SPEC | SIM_XMLF_NO_PACKET_SIZE), 0);
    QZFG_INTERFACE_HANDLE hIf = Open(Index(GEV));
    QZFG_DEVICE_HANDLE h = OpenDev(hIf, 1);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(CastToDevice(static_cast<IQZFGPort*>(h))->FrameSpecInfo(), 0u);
    EXPECT_EQ(QZ_FG_CloseDevice(h), QZ_FG_OK);
    EXPECT_EQ(QZ_FG_CloseInterface(hIf), QZ_FG_OK);
    const auto log = LogAfterFinalize();
    EXPECT_EQ(qztest::LinesWith(log, "Set GevSCPSPacketSize failed, nSCPSPackSize[1500]").size(), 1u);
}

// Each step of the open failing: the code, what the producer saw closed, and
// no device left registered.
TEST_F(DeviceOpenTest, EveryFailingStepOfTheOpenIsUndone) {
    struct Case {
        const char* name;
        // Run after the interface is open and just before the device open, so that the fault hits
        // the device open and not the set-up.
        std::function<void()> arm;
        // 0 stands for "any error code": the case then only requires that the open doesn't return
        // QZ_FG_OK.
        uint32_t nRet;
        bool opened;  // the GenTL device was opened before the failure
    };
    const Sim& s = S(GEV);
    const std::vector<Case> cases = {
        {"IFGetDeviceID", [&] { s.Fault("IFGetDeviceID", 0, -1009); }, QZ_FG_ERR_INVALID_PARAMETER, false},
        {"IFOpenDevice", [&] { s.Fault("IFOpenDevice", 0, -1004); }, QZ_FG_ERR_RESOURCE_IN_USE, false},
        {"DevGetPort", [&] { s.Fault("DevGetPort", 0, -1001); }, QZ_FG_ERR_ERROR, true},
        {"GCGetNumPortURLs", [&] { s.Fault("GCGetNumPortURLs", 0, -1001); }, QZ_FG_ERR_ERROR, true},
        {"no URL", [&] { s.NumPortUrls(Cam(0, 0), 0); }, QZ_FG_ERR_NOT_INITIALIZED, true},
        {"GCGetPortURLInfo", [&] { s.Fault("GCGetPortURLInfo", 0, -1001); }, QZ_FG_ERR_ERROR, true},
        {"empty URL", [&] { s.PortUrl(Cam(0, 0), ""); }, QZ_FG_ERR_NOT_INITIALIZED, true},
        {"no prefix", [&] { s.PortUrl(Cam(0, 0), "File:cam.xml;100000;100"); }, QZ_FG_ERR_RESOURCE_EXHAUSTED, true},
        {"no extension", [&] { s.PortUrl(Cam(0, 0), "Local:cam.bin;100000;100"); }, QZ_FG_ERR_NOT_IMPLEMENTED,
         true},
        {"no length", [&] { s.PortUrl(Cam(0, 0), "Local:cam.xml;100000"); }, QZ_FG_ERR_INVALID_PARAMETER, true},
        {"XML read", [&] { s.PortReadFault(Cam(0, 0), SIM_XML_ADDRESS, -1010, 1); }, QZ_FG_ERR_IO, true},
        {"bad XML", [&] { s.SetXml(Cam(0, 0), "<nope", 5, 0); }, 0, true},
        {"only NULs", [&] { s.SetXml(Cam(0, 0), std::string(64, '\0').data(), 64, 0); }, QZ_FG_ERR_INVALID_PARAMETER,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs on a freshly initialised library and a reset producer. The reset matters
        // for the DevClose count below, because the previous round ended with a successful open
        // and close that would otherwise be included.
        ASSERT_EQ(s.Reset(), 0);
        QZ_FG_Finalize();
        ASSERT_EQ(s.Reset(), 0);
        ASSERT_EQ(QZ_FG_Initialize(), QZ_FG_OK);
        ASSERT_EQ(QZ_FG_UpdateInterfaceList(QZFG_TLAYER_ALL, nullptr), QZ_FG_OK);
        QZFG_INTERFACE_HANDLE hIf = Open(Index(GEV));
        ASSERT_NE(hIf, nullptr);
        c.arm();
        QZFG_DEVICE_HANDLE h = nullptr;
        const uint32_t nRet = QZ_FG_OpenDevice(hIf, 0, &h);
        EXPECT_NE(nRet, QZ_FG_OK);
        if (c.nRet != 0) {
            EXPECT_EQ(nRet, c.nRet) << std::hex << nRet;
        }
        EXPECT_EQ(h, nullptr);
        // If the producer had already opened the device, the failed open must close it exactly
        // once. If it failed earlier, there is nothing to close and a DevClose call would be
        // wrong.
        EXPECT_EQ(s.Calls("DevClose"), c.opened ? 1u : 0u);
        EXPECT_EQ(RegisteredHandleCount(), 1u) << "only the interface";
        // These four calls lift whatever the case armed, with -1 and the null pointers cancelling
        // the overrides. The open that follows then shows that the failure left nothing behind in
        // the library.
        s.ClearFaults();
        s.NumPortUrls(Cam(0, 0), -1);
        s.PortUrl(Cam(0, 0), nullptr);
        s.SetXml(Cam(0, 0), nullptr, 0, 0);
        // The same index opens afterwards.
        h = OpenDev(hIf, 0);
        EXPECT_EQ(QZ_FG_CloseDevice(h), QZ_FG_OK);
        EXPECT_EQ(QZ_FG_CloseInterface(hIf), QZ_FG_OK);
        EXPECT_EQ(s.LiveHandles(), 1u);
    }
}

TEST_F(DeviceOpenTest, InterfaceCloseClosesItsDevicesAndDetachesTheRest) {
    QZFG_INTERFACE_HANDLE hIf = Open(Index(GEV));
    QZFG_DEVICE_HANDLE a = OpenDev(hIf, 0);
    QZFG_DEVICE_HANDLE b = OpenDev(hIf, 1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // b's close fails once: the interface close leaves it registered and detached.
    S(GEV).Fault("DevClose", 1, -1001);
    // The fault lets one DevClose pass and fails the next, so a is closed normally and b is not.
    // The interface close still reports success.
    EXPECT_EQ(QZ_FG_CloseInterface(hIf), QZ_FG_OK);
    // The handle error wins over the null output pointer here, the reverse of the order that
    // QZ_FG_OpenDevice uses.
    EXPECT_EQ(QZ_FG_GetIntValue(a, "Width", nullptr), QZ_FG_ERR_INVALID_HANDLE);
    // The card's close took the camera with it in the producer: the device
    // that stayed registered answers with the producer's refusal, and goes at
    // shut-down.
    uint32_t n = 0;
    EXPECT_EQ(QZ_FG_GetNumStreams(b, &n), QZ_FG_ERR_INVALID_HANDLE);
    EXPECT_EQ(QZ_FG_CloseDevice(b), QZ_FG_ERR_INVALID_HANDLE);
    // The one remaining entry is b: its refused close did not unregister it, and a and the
    // interface are already gone.
    EXPECT_EQ(RegisteredHandleCount(), 1u);
    QZ_FG_Finalize();
    EXPECT_EQ(RegisteredHandleCount(), 0u);
}

TEST_F(DeviceOpenTest, FailedDevCloseKeepsTheHandleAndASecondCloseRetries) {
    QZFG_INTERFACE_HANDLE hIf = Open(Index(CXP));
    QZFG_DEVICE_HANDLE h = OpenDev(hIf, 1);
    S(CXP).Fault("DevClose", 0, -1001);
    EXPECT_EQ(QZ_FG_CloseDevice(h), QZ_FG_ERR_ERROR);
    uint32_t n = 0;
    // A failed close must leave the device usable, not half torn down, so an ordinary query on the
    // same handle still succeeds.
    EXPECT_EQ(QZ_FG_GetNumStreams(h, &n), QZ_FG_OK);
    EXPECT_EQ(QZ_FG_CloseDevice(h), QZ_FG_OK);
    // One call was the refused close and one the retry; the retry has to reach the producer again
    // and not merely drop the handle.
    EXPECT_EQ(S(CXP).Calls("DevClose"), 2u);
    EXPECT_EQ(QZ_FG_CloseInterface(hIf), QZ_FG_OK);
}

}  // namespace
}  // namespace qzdev
