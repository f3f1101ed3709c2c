// The description most node-map tests load: one node of each kind over the register space.
#pragma once

#include <string>

#include "XmlTestSupport.h"

namespace xmltest {

enum : uint64_t {
    kWidthAddr = 0x00,
    kOffsetAddr = 0x08,
    kGainAddr = 0x10,
    kPixelFormatAddr = 0x20,
    kReverseXAddr = 0x28,
    kStartAddr = 0x2C,
    kAvailAddr = 0x30,
    kUserIdAddr = 0x100,
    kLongTextAddr = 0x200,
};

inline std::string Reg(const char* kind, const char* name, uint64_t addr, int len, const char* access,
                       const std::string& extra = "") {
    return std::string("<") + kind + " Name=\"" + name + "\"><Address>" + std::to_string(addr) +
           "</Address><Length>" + std::to_string(len) + "</Length><AccessMode>" + access +
           "</AccessMode><pPort>Device</pPort>" + extra + "<Endianess>LittleEndian</Endianess></" + kind +
           ">\n";
}

inline std::string DeviceXml() {
    return XmlDoc(
        Reg("IntReg", "WidthReg", kWidthAddr, 4, "RW") +
        "<Integer "
        "Name=\"Width\"><pValue>WidthReg</pValue><Min>16</Min><Max>4096</Max><Inc>16</Inc></Integer>\n" +
        Reg("IntReg", "OffsetReg", kOffsetAddr, 4, "RW", "<Sign>Signed</Sign>") +
        "<Integer "
        "Name=\"Offset\"><pValue>OffsetReg</pValue><Min>-10</Min><Max>100</Max><Inc>1</Inc></Integer>\n" +
        Reg("FloatReg", "GainReg", kGainAddr, 8, "RW") +
        "<Float Name=\"Gain\"><pValue>GainReg</pValue><Min>0.0</Min><Max>1.0</Max></Float>\n" +
        Reg("IntReg", "PixelFormatReg", kPixelFormatAddr, 8, "RW") +
        "<Enumeration Name=\"PixelFormat\">"
        "<EnumEntry Name=\"Mono8\"><Value>17301505</Value></EnumEntry>"
        "<EnumEntry Name=\"Mono16\"><Value>17825799</Value></EnumEntry>"
        "<EnumEntry Name=\"HighBit\"><Value>2147483648</Value></EnumEntry>"
        "<pValue>PixelFormatReg</pValue></Enumeration>\n" +
        Reg("IntReg", "ReverseXReg", kReverseXAddr, 4, "RW") +
        "<Boolean "
        "Name=\"ReverseX\"><pValue>ReverseXReg</pValue><OnValue>1</OnValue><OffValue>0</OffValue></"
        "Boolean>\n" +
        Reg("IntReg", "StartReg", kStartAddr, 4, "RW") +
        "<Command "
        "Name=\"AcquisitionStart\"><pValue>StartReg</pValue><CommandValue>1</CommandValue></Command>\n" +
        Reg("StringReg", "DeviceUserID", kUserIdAddr, 64, "RW") +
        Reg("StringReg", "LongText", kLongTextAddr, 300, "RO") +
        Reg("IntReg", "AvailReg", kAvailAddr, 4, "RO", "<Cachable>NoCache</Cachable>") +
        "<Integer Name=\"Guarded\"><pIsAvailable>AvailReg</pIsAvailable><Value>5</Value></Integer>\n"
        "<Integer Name=\"Zero\"><Value>0</Value></Integer>\n"
        "<Integer Name=\"Unimplemented\"><pIsImplemented>Zero</pIsImplemented><Value>1</Value></Integer>\n"
        "<Integer Name=\"Constant\"><Value>7</Value><ImposedAccessMode>RO</ImposedAccessMode></Integer>\n"
        "<Category Name=\"Root\"><pFeature>Width</pFeature><pFeature>Gain</pFeature></Category>\n");
}

// An enumeration "Many" of n entries E0, E1, ... with the values base + i.
inline std::string ManyEntriesXml(const char* enumName, int n, int64_t base = 1, int nameLength = 0) {
    std::string body = std::string("<Enumeration Name=\"") + enumName + "\">";
    for (int i = 0; i < n; ++i) {
        std::string name = "E" + std::to_string(i);
        if (nameLength > 0 && static_cast<int>(name.size()) < nameLength)
            name += std::string(nameLength - name.size(), 'x');
        body +=
            "<EnumEntry Name=\"" + name + "\"><Value>" + std::to_string(base + i) + "</Value></EnumEntry>";
    }
    body += "<Value>" + std::to_string(base) + "</Value></Enumeration>\n";
    return XmlDoc(body);
}

}  // namespace xmltest
