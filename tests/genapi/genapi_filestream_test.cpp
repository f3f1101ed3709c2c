// FileProtocolAdapter against a device that does nothing by itself: the test plays the device by
// presetting the status and result registers, so the adapter's distrust of what it reports shows.
#include <gtest/gtest.h>

#include "GenApiTestSupport.h"

namespace {

using namespace GenApi;

const char* const kFileFeatures = R"(
<Enumeration Name="FileSelector"><EnumEntry Name="UserData"><Value>0</Value></EnumEntry>
  <EnumEntry Name="Hidden"><Value>1</Value><pIsAvailable>Zero</pIsAvailable></EnumEntry><pValue>SelReg</pValue></Enumeration>
<Integer Name="Zero"><Value>0</Value></Integer>
<IntReg Name="SelReg"><Address>0x0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>LittleEndian</Endianess></IntReg>
<Enumeration Name="FileOperationSelector"><EnumEntry Name="Open"><Value>0</Value></EnumEntry><EnumEntry Name="Close"><Value>1</Value></EnumEntry>
  <EnumEntry Name="Read"><Value>2</Value></EnumEntry><EnumEntry Name="Write"><Value>3</Value></EnumEntry><pValue>OpReg</pValue></Enumeration>
<IntReg Name="OpReg"><Address>0x4</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>LittleEndian</Endianess></IntReg>
<Enumeration Name="FileOpenMode"><EnumEntry Name="Read"><Value>0</Value></EnumEntry><pValue>ModeReg</pValue></Enumeration>
<IntReg Name="ModeReg"><Address>0x8</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>LittleEndian</Endianess></IntReg>
<Command Name="FileOperationExecute"><pValue>ExecReg</pValue><CommandValue>1</CommandValue></Command>
<IntReg Name="ExecReg"><Address>0xC</Address><Length>4</Length><AccessMode>WO</AccessMode><pPort>Device</pPort><Endianess>LittleEndian</Endianess></IntReg>
<Integer Name="FileAccessOffset"><pValue>OffReg</pValue><Min>0</Min><Max>1000000</Max></Integer>
<IntReg Name="OffReg"><Address>0x10</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>LittleEndian</Endianess></IntReg>
<Integer Name="FileAccessLength"><pValue>LenReg</pValue><Min>0</Min><Max>16</Max></Integer>
<IntReg Name="LenReg"><Address>0x14</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>LittleEndian</Endianess></IntReg>
<Register Name="FileAccessBuffer"><Address>0x100</Address><Length>32</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></Register>
<Enumeration Name="FileOperationStatus"><EnumEntry Name="Success"><Value>0</Value></EnumEntry><EnumEntry Name="Failure"><Value>1</Value></EnumEntry><pValue>StReg</pValue></Enumeration>
<IntReg Name="StReg"><Address>0x18</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort><Endianess>LittleEndian</Endianess></IntReg>
<Integer Name="FileOperationResult"><pValue>ResReg</pValue></Integer>
<IntReg Name="ResReg"><Address>0x1C</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort><Endianess>LittleEndian</Endianess></IntReg>
)";

struct Device {
    Device() {
        map._LoadXMLFromString(qztest::Xml(kFileFeatures));
        map._Connect(&port, "Device");
        EXPECT_TRUE(fa.attach(map._Ptr));
        for (int i = 0; i < 32; ++i) port.Put(0x100 + i, {static_cast<uint8_t>(0xA0 + i)});
    }
    qztest::MemoryPort port;
    CNodeMapRef map;
    FileProtocolAdapter fa;
};

TEST(FileProtocolAdapter, ReportsOfTheDeviceAreNotTakenBlindly) {
    Device d;
    EXPECT_EQ(d.fa.getBufSize("UserData", std::ios::in), 32);
    EXPECT_EQ(d.fa.getBufSize("Nope", std::ios::in), 0);
    EXPECT_TRUE(d.fa.openFile("UserData", std::ios::in));
    EXPECT_FALSE(d.fa.openFile("Hidden", std::ios::in));           // not available
    EXPECT_FALSE(d.fa.openFile("UserData", std::ios::out));        // no Write open mode
    EXPECT_FALSE(d.fa.openFile("UserData", std::ios::openmode()));  // no mode at all

    // The chunk is the smaller of the buffer (32) and FileAccessLength's maximum (16).
    char buf[40];
    std::memset(buf, 'x', sizeof buf);
    d.port.PutLE(0x1C, 16, 4);
    EXPECT_EQ(d.fa.read(buf, 100, 16, "UserData"), 16);
    EXPECT_EQ(static_cast<uint8_t>(buf[15]), 0xAF);
    EXPECT_EQ(buf[16], 'x');
    // A device claiming more bytes than were asked is not believed: the second operation (4 bytes
    // at 116) reports 16, so the transfer ends after the first and nothing lands past the request.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(d.fa.read(buf, 100, 20, "UserData"), 16);
    EXPECT_EQ(d.port.GetLE(0x10, 4), 116u);
    EXPECT_EQ(d.port.GetLE(0x14, 4), 4u);
    EXPECT_EQ(buf[16], 'x');
    std::memset(buf, 'x', sizeof buf);
    d.port.PutLE(0x1C, 30, 4);
    EXPECT_EQ(d.fa.read(buf, 0, 8, "UserData"), 0);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(d.fa.write(buf, 0, 8, "UserData"), 0);

    // A failed status ends the transfer with what was moved so far.
    d.port.PutLE(0x1C, 16, 4);
    d.port.PutLE(0x18, 1, 4);
    EXPECT_EQ(d.fa.read(buf, 0, 8, "UserData"), 0);
    EXPECT_FALSE(d.fa.closeFile("UserData"));
    EXPECT_FALSE(d.fa.deleteFile("UserData"));  // no Delete operation either
}

}  // namespace
