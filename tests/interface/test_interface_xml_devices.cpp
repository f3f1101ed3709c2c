// The interface's XML description as the card serves it (plain, NUL-padded,
// zipped) and as QZ_FG_GetXMLFile hands it out; the cameras behind a card and
// their QZFG_DEVICE_INFO records.
#include <cstring>
#include <string>
#include <vector>

#include "InterfaceTestSupport.h"
#include "QzHandleRegistry.h"

namespace qzif {
namespace {

using qztest::LinesWith;

// Checks what a card tells about itself and about the cameras behind it. The description tests
// restart the library around a producer reset, change how the card stores its XML, then open the
// card and compare the exported text and length with the producer's own copy. The camera tests
// give each producer distinct texts, update the device list through an interface handle, and read
// the records into memory filled with a marker, so that unwritten fields show. A list update comes
// before the count and the records are read.
class InterfaceXmlTest : public InterfaceTest {};

struct XmlCase {
    const char* name;
    uint32_t format;
    size_t padding;  // NUL bytes the card stores behind the text
};

TEST_F(InterfaceXmlTest, GetXMLFileHandsOutTheDescriptionInEveryStoredForm) {
    const XmlCase cases[] = {
        {"plain", SIM_XML_PLAIN, 0},
        {"NUL-padded", SIM_XML_NUL_PADDED, 256},
        {"zipped", SIM_XML_ZIPPED, 0},
    };
    for (const XmlCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The order matters: the library lets go of the producer first, then the reset and the new
        // storage form are applied, and then initializing and opening read the card in that form.
        QZ_FG_Finalize();
        ASSERT_EQ(S(GEV).Reset(), 0);
        ASSERT_EQ(S(GEV).XmlFormat(Card(0), c.format), 0);
        ASSERT_EQ(QZ_FG_Initialize(), QZ_FG_OK);
        // Listing just this producer gives its card the index 0 used by the open below.
        ASSERT_EQ(QZ_FG_UpdateInterfaceList(QZFG_TLAYER_GEV, nullptr), QZ_FG_OK);
        QZFG_INTERFACE_HANDLE h = Open(0);
        ASSERT_NE(h, nullptr);
        const std::string text = S(GEV).Xml(Card(0));
        ASSERT_FALSE(text.empty());

        // The node map was built from it.
        QZFG_STRING_VALUE model;
        ASSERT_EQ(QZ_FG_GetStringValue(h, "DeviceModelName", &model), QZ_FG_OK);

        uint32_t len = 0;
        // A null buffer with size 0 is the length query: it returns the too-small code together
        // with the needed size. A null buffer with any claimed size, as in the second call, is a
        // caller error instead.
        EXPECT_EQ(QZ_FG_GetXMLFile(h, nullptr, 0, &len), QZ_FG_ERR_BUFFER_TOO_SMALL);
        // The length is that of the stored text including its padding: with 256 NUL bytes it is
        // the text plus 256. For the zipped form it is the unpacked size, not that of the archive.
        EXPECT_EQ(len, text.size() + c.padding);
        EXPECT_EQ(QZ_FG_GetXMLFile(h, nullptr, 1, &len), QZ_FG_ERR_INVALID_PARAMETER);
        // Eight spare bytes with a known pattern lie behind the exact length, so a write past the
        // end, such as an extra terminator, is caught.
        std::vector<uint8_t> buf(len + 8, 0xEE);
        EXPECT_EQ(QZ_FG_GetXMLFile(h, buf.data(), 0, nullptr), QZ_FG_ERR_INVALID_PARAMETER);
        uint32_t got = 0;
        // One byte short is refused, and the needed length is reported again so that a caller can
        // retry with a larger buffer.
        EXPECT_EQ(QZ_FG_GetXMLFile(h, buf.data(), len - 1, &got), QZ_FG_ERR_BUFFER_TOO_SMALL);
        EXPECT_EQ(got, len);
        got = 0;
        // A buffer of exactly the reported length is enough; no room for a terminator is needed.
        ASSERT_EQ(QZ_FG_GetXMLFile(h, buf.data(), len, &got), QZ_FG_OK);
        ASSERT_GE(got, text.size());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf.data()), text.size()), text);
        for (size_t i = text.size(); i < text.size() + c.padding; ++i) ASSERT_EQ(buf[i], 0u) << i;
        EXPECT_EQ(buf[len], 0xEEu) << "nothing written beyond the stored length";
        EXPECT_EQ(QZ_FG_CloseInterface(h), QZ_FG_OK);
    }
}

// The producer reports fewer bytes read than it delivered. The library must not cut the
// description to that number, so the open has to succeed and the exported length must match the
// full text.
TEST_F(InterfaceXmlTest, AShortSizeWrittenBackByTheDownloadStillTakesTheWholeDescription) {
    QZ_FG_Finalize();
    ASSERT_EQ(S(CML).Reset(), 0);
    ASSERT_EQ(S(CML).ShortXmlRead(Card(0), 1), 0);
    ASSERT_EQ(QZ_FG_Initialize(), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_UpdateInterfaceList(QZFG_TLAYER_CML, nullptr), QZ_FG_OK);
    QZFG_INTERFACE_HANDLE h = Open(0);
    ASSERT_NE(h, nullptr);
    QZFG_INT_VALUE v;
    EXPECT_EQ(QZ_FG_GetIntValue(h, "DeviceUptime", &v), QZ_FG_OK);
    uint32_t len = 0;
    EXPECT_EQ(QZ_FG_GetXMLFile(h, nullptr, 0, &len), QZ_FG_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, S(CML).Xml(Card(0)).size());
    EXPECT_EQ(QZ_FG_CloseInterface(h), QZ_FG_OK);
}

TEST_F(InterfaceXmlTest, AnUnreadableArchiveFailsTheOpenWithTheNodeMapsCode) {
    QZ_FG_Finalize();
    ASSERT_EQ(S(CXP).Reset(), 0);
    // Starts with the signature of a ZIP entry, so it looks like an archive, but what follows
    // cannot be unpacked.
    const char junk[] = "PK\x03\x04 this is not a real archive";
    ASSERT_EQ(S(CXP).SetXml(Card(0), junk, sizeof(junk), 1), 0);
    ASSERT_EQ(QZ_FG_Initialize(), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_UpdateInterfaceList(QZFG_TLAYER_CXP, nullptr), QZ_FG_OK);
    QZFG_INTERFACE_HANDLE h = nullptr;
    // Any failure code is accepted. What counts is that no object stays registered and that the
    // card opened for the download is closed again.
    EXPECT_NE(QZ_FG_OpenInterface(0, &h), QZ_FG_OK);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(RegisteredHandleCount(), 0u);
    EXPECT_EQ(S(CXP).LiveHandles(), 1u);
}

// ---- cameras ----

class DeviceInfoTest : public InterfaceTest {
protected:
    // Describes camera 1 on card 0 of each producer. The producer's name is part of the vendor,
    // model and serial texts, so a record filled from the wrong producer would not match.
    void Configure() override {
        for (int p = 0; p < static_cast<int>(kProducerCount); ++p) {
            const std::string tag = ProducerName(p);
            ASSERT_EQ(S(p).DeviceText(0, 1, DEVICE_INFO_VENDOR, ("Vendor-" + tag).c_str()), 0);
            ASSERT_EQ(S(p).DeviceText(0, 1, DEVICE_INFO_MODEL, ("Model-" + tag).c_str()), 0);
            ASSERT_EQ(S(p).DeviceText(0, 1, DEVICE_INFO_VERSION, "7.1"), 0);
            ASSERT_EQ(S(p).DeviceText(0, 1, DEVICE_INFO_SERIAL_NUMBER, ("SN-" + tag).c_str()), 0);
            ASSERT_EQ(S(p).DeviceText(0, 1, DEVICE_INFO_USER_DEFINED_NAME, "left camera"), 0);
        }
    }
    // Fills the record with 0xAB bytes, so a 32-bit field that was not written reads 0xABABABAB.
    static QZFG_DEVICE_INFO Sentinel() {
        QZFG_DEVICE_INFO info;
        std::memset(&info, 0xAB, sizeof(info));
        return info;
    }
};

TEST_F(DeviceInfoTest, CamerasAreListedAndDescribedPerTransportType) {
    struct Expect {
        int producer;
        uint32_t devType;
    };
    const Expect cases[] = {{GEV, QZ_FG_DEV_GEV}, {CML, QZ_FG_DEV_CML}, {CXP, QZ_FG_DEV_CXP}, {XOF, QZ_FG_DEV_XOF}};
    for (const Expect& c : cases) {
        const std::string tag = ProducerName(c.producer);
        SCOPED_TRACE(tag);
        QZFG_INTERFACE_HANDLE h = Open(Index(c.producer), QZ_FG_ACCESS_READ);
        ASSERT_NE(h, nullptr);
        // Neither 0 nor 1, so the check below proves that the call wrote its result.
        uint8_t changed = 0xFF;
        ASSERT_EQ(QZ_FG_UpdateDeviceList(h, &changed), QZ_FG_OK);
        EXPECT_EQ(changed, 0u) << "the cameras were there from the start";
        ASSERT_EQ(QZ_FG_UpdateDeviceList(h, nullptr), QZ_FG_OK);
        uint32_t n = 0;
        ASSERT_EQ(QZ_FG_GetNumDevices(h, &n), QZ_FG_OK);
        EXPECT_EQ(n, 2u);

        // Drops the calls made by the open and the list updates, so the command check further down
        // sees just this one query.
        ASSERT_EQ(S(c.producer).ClearCallLog(), 0);
        QZFG_DEVICE_INFO info = Sentinel();
        ASSERT_EQ(QZ_FG_GetDeviceInfo(h, 1, &info), QZ_FG_OK);
        EXPECT_EQ(info.nDevType, c.devType);
        const std::string id = tag + "_Card0_Cam1";
        if (c.devType == QZ_FG_DEV_GEV) {
            // The device type decides which member of DevInfo holds the record, so it has to be
            // checked before the member is read.
            const QZFG_GEV_DEVICE_INFO& g = info.DevInfo.stGEVInfo;
            EXPECT_STREQ(g.chDeviceID, id.c_str());
            EXPECT_STREQ(g.chVendorName, ("Vendor-" + tag).c_str());
            EXPECT_STREQ(g.chManufacturerInfo, g.chVendorName);
            EXPECT_STREQ(g.chModelName, ("Model-" + tag).c_str());
            EXPECT_STREQ(g.chDeviceVersion, "7.1");
            EXPECT_STREQ(g.chSerialNumber, ("SN-" + tag).c_str());
            EXPECT_STREQ(g.chUserDefinedName, "left camera");
            EXPECT_EQ(g.nSupportIpConfig, 0x7u);
            EXPECT_EQ(g.nCurrentIpConfig, 0x5u);
            // Addresses are plain numbers with the first octet in the highest byte, so the leading
            // 0xC0 is 192. The last byte tells camera, gateway and network port apart.
            EXPECT_EQ(g.nCurrentIp, 0xC0A8010Bu);
            EXPECT_EQ(g.nSubnetMask, 0xFFFFFF00u);
            EXPECT_EQ(g.nDefaultGateway, 0xC0A80101u);
            EXPECT_EQ(g.nNetPortAddress, 0xC0A80102u);
            EXPECT_EQ(g.nMacAddress, 0x0030535A0001ull);
            EXPECT_EQ(g.nDevicePort, 3956u);
            // Reserved space is not written.
            EXPECT_EQ(g.nReserved[0], 0xABABABABu);
        } else {
            // CXP and XoF records are read through the CML member as well. This works as long as
            // these records share one field layout; a change to one of them would break the checks
            // here.
            const QZFG_CML_DEVICE_INFO& o = info.DevInfo.stCMLInfo;
            EXPECT_STREQ(o.chDeviceID, id.c_str());
            EXPECT_STREQ(o.chVendorName, ("Vendor-" + tag).c_str());
            EXPECT_STREQ(o.chManufacturerInfo, o.chVendorName);
            EXPECT_STREQ(o.chModelName, ("Model-" + tag).c_str());
            EXPECT_STREQ(o.chDeviceVersion, "7.1");
            EXPECT_STREQ(o.chSerialNumber, ("SN-" + tag).c_str());
            EXPECT_STREQ(o.chUserDefinedName, "left camera");
            EXPECT_EQ(o.nReserved[0], 0xABABABABu);
            EXPECT_EQ(S(c.producer).CallLog().find("cmd=100"), std::string::npos)
                << "no GigE Vision command asked";
        }
        EXPECT_EQ(info.nReserved[0], 0xABABABABu);
        EXPECT_EQ(QZ_FG_CloseInterface(h), QZ_FG_OK);
    }
}

TEST_F(DeviceInfoTest, FailuresLeaveTheRecordAsTheCallerHadIt) {
    QZFG_INTERFACE_HANDLE h = Open(Index(GEV));
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(QZ_FG_UpdateDeviceList(h, nullptr), QZ_FG_OK);

    QZFG_DEVICE_INFO info = Sentinel();
    const QZFG_DEVICE_INFO untouched = Sentinel();
    // The cameras are 0 and 1, so index 2 fails at the first query, the device ID, before anything
    // is written.
    EXPECT_EQ(QZ_FG_GetDeviceInfo(h, 2, &info), QZ_FG_ERR_INVALID_INDEX);
    EXPECT_EQ(std::memcmp(&info, &untouched, sizeof(info)), 0);

    // The last GigE Vision command refused: everything before it is filled,
    // the type is not.
    ASSERT_EQ(S(GEV).Fault("IFGetDeviceInfo", 13, -1003), 0);
    EXPECT_EQ(QZ_FG_GetDeviceInfo(h, 0, &info), QZ_FG_ERR_NOT_IMPLEMENTED);
    // The type is written last, after every query succeeded, so a caller can't take a partly
    // filled record for a complete one by its type.
    EXPECT_EQ(info.nDevType, 0xABABABABu);
    EXPECT_EQ(info.DevInfo.stGEVInfo.nMacAddress, 0x0030535A0000ull);
    EXPECT_EQ(info.DevInfo.stGEVInfo.nDevicePort, 0xABABABABu);
    EXPECT_STREQ(info.DevInfo.stGEVInfo.chDeviceID, "GEV_Card0_Cam0");

    EXPECT_EQ(QZ_FG_GetDeviceInfo(h, 0, nullptr), QZ_FG_ERR_INVALID_PARAMETER);
    EXPECT_EQ(QZ_FG_GetNumDevices(h, nullptr), QZ_FG_ERR_INVALID_PARAMETER);
    ASSERT_EQ(S(GEV).Fault("IFUpdateDeviceList", 0, -1010), 0);
    EXPECT_EQ(QZ_FG_UpdateDeviceList(h, nullptr), QZ_FG_ERR_IO);
    ASSERT_EQ(S(GEV).Fault("IFGetNumDevices", 0, -1001), 0);
    uint32_t n = 77;
    EXPECT_EQ(QZ_FG_GetNumDevices(h, &n), QZ_FG_ERR_ERROR);
    EXPECT_EQ(QZ_FG_CloseInterface(h), QZ_FG_OK);

    // Not an interface handle.
    EXPECT_EQ(QZ_FG_GetNumDevices(h, &n), QZ_FG_ERR_INVALID_HANDLE);
    EXPECT_EQ(QZ_FG_UpdateDeviceList(nullptr, nullptr), QZ_FG_ERR_INVALID_HANDLE);
    // The address of a local variable is a valid pointer but not a registered handle, and it must
    // be refused like the closed handle and null.
    EXPECT_EQ(QZ_FG_GetDeviceInfo(&n, 0, &info), QZ_FG_ERR_INVALID_HANDLE);

    const auto log = LogAfterFinalize();
    EXPECT_EQ(LinesWith(log, "Get device id failed[0x80190017]").size(), 1u);
    const auto port = LinesWith(log, "Get device port failed[0x80190003]");
    ASSERT_EQ(port.size(), 1u);
    EXPECT_NE(port[0].find("DevID:GEV_Card0_Cam0"), std::string::npos) << port[0];
    // The producer's -1010 shows up as 0x80190010: its last two decimal digits become the last two
    // hex digits of the library's code.
    EXPECT_EQ(LinesWith(log, "Update device list failed, nRet[0x80190010]").size(), 1u);
    EXPECT_EQ(LinesWith(log, "Get device num failed, nRet[0x80190001]").size(), 1u);
}

// The device list belongs to the card, not to the handle. An update through a is visible through
// b, and the reverse, and the read-access handle may update the list too.
TEST_F(DeviceInfoTest, HandlesOnOneCardShareItsDeviceList) {
    QZFG_INTERFACE_HANDLE a = Open(Index(CXP));
    QZFG_INTERFACE_HANDLE b = Open(Index(CXP), QZ_FG_ACCESS_READ);
    ASSERT_EQ(QZ_FG_UpdateDeviceList(a, nullptr), QZ_FG_OK);
    uint32_t n = 0;
    ASSERT_EQ(QZ_FG_GetNumDevices(b, &n), QZ_FG_OK);
    EXPECT_EQ(n, 2u);
    ASSERT_EQ(S(CXP).AddDeviceOnNextUpdate(0), 0);
    uint8_t changed = 0;
    ASSERT_EQ(QZ_FG_UpdateDeviceList(b, &changed), QZ_FG_OK);
    EXPECT_EQ(changed, 1u);
    ASSERT_EQ(QZ_FG_GetNumDevices(a, &n), QZ_FG_OK);
    // Handle a sees the third camera without an update of its own, since b's update already
    // brought it in.
    EXPECT_EQ(n, 3u);
    QZFG_DEVICE_INFO info;
    std::memset(&info, 0, sizeof(info));
    ASSERT_EQ(QZ_FG_GetDeviceInfo(a, 2, &info), QZ_FG_OK);
    EXPECT_EQ(info.nDevType, static_cast<uint32_t>(QZ_FG_DEV_CXP));
    EXPECT_STREQ(info.DevInfo.stCXPInfo.chDeviceID, "CXP_Card0_Cam2");
    EXPECT_EQ(QZ_FG_CloseInterface(a), QZ_FG_OK);
    EXPECT_EQ(QZ_FG_CloseInterface(b), QZ_FG_OK);
}

}  // namespace
}  // namespace qzif
