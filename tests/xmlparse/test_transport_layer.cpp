// The GenApi port over a GenTL port: handle check, producer results, what reaches the producer.
#include <gtest/gtest.h>

#include <cstring>

#include "QzTransportLayer.h"
#include "XmlTestSupport.h"

using xmltest::RegisterSpace;

namespace {

// The code a port call throws, or 0 when it returns. Only the library's one thrown type
// is caught: anything else escapes and fails the test.
template <class F>
uint32_t ThrownCode(F&& f) {
    try {
        f();
    } catch (const QZ_THROWN_CODE nRet) {
        return nRet;
    }
    return 0;
}

}  // namespace

TEST(XmlParseTransportLayer, WithoutPortHandleThrowsInvalidHandleAndCallsNoProducer) {
    RegisterSpace space;
    CTransportLayer port;
    port.SetCtiInfo(xmltest::MakeCtiInfo());
    uint8_t buf[4] = {};
    EXPECT_EQ(ThrownCode([&] { port.Read(buf, 0, 4); }), 0x80190006u);
    EXPECT_EQ(ThrownCode([&] { port.Write(buf, 0, 4); }), 0x80190006u);
    EXPECT_TRUE(space.Calls().empty());

    // A port never given its producer record behaves the same: the handle check comes first.
    CTransportLayer bare;
    EXPECT_EQ(ThrownCode([&] { bare.Read(buf, 0, 4); }), 0x80190006u);
}

TEST(XmlParseTransportLayer, ProducerResultsBecomeThrownCodes) {
    struct Case {
        int32_t nGenTL;
        uint32_t nExpected;
    };
    const Case cases[] = {
        {0, 0},
        {-1011, 0x80190011u},   // GC_ERR_TIMEOUT
        {-1015, 0x80190015u},   // GC_ERR_INVALID_ADDRESS
        {-1005, 0x80190005u},   // GC_ERR_ACCESS_DENIED
        {-1001, 0x80190001u},   // GC_ERR_ERROR
        {-1016, 0x80190016u},   // GC_ERR_BUFFER_TOO_SMALL
        {-90201, 0x80190025u},  // producer condition
        {-12345, 0x80190001u},
    };
    for (const Case& c : cases) {
        for (bool bWrite : {false, true}) {
            SCOPED_TRACE(testing::Message() << "result " << c.nGenTL << (bWrite ? " write" : " read"));
            RegisterSpace space;
            (bWrite ? space.nWriteResult : space.nReadResult) = c.nGenTL;
            CTransportLayer port;
            port.SetCtiInfo(xmltest::MakeCtiInfo());
            port.SetPortHandle(&space);
            uint8_t buf[4] = {1, 2, 3, 4};
            const uint32_t got =
                ThrownCode([&] { bWrite ? port.Write(buf, 0x10, 4) : port.Read(buf, 0x10, 4); });
            EXPECT_EQ(got, c.nExpected);
            EXPECT_EQ(space.Calls().size(), 1u);
        }
    }
}

TEST(XmlParseTransportLayer, AddressBufferAndSizeReachTheProducer) {
    RegisterSpace space;
    space.Put32(0x40, 0xA1B2C3D4u);
    CTransportLayer port;
    port.SetCtiInfo(xmltest::MakeCtiInfo());
    port.SetPortHandle(&space);
    EXPECT_EQ(port.GetPortHandle(), &space);

    uint8_t in[4] = {};
    port.Read(in, 0x40, 4);
    EXPECT_EQ(in[0], 0xD4);
    EXPECT_EQ(in[3], 0xA1);
    const uint8_t out[3] = {9, 8, 7};
    port.Write(out, 0x81, 3);
    EXPECT_EQ(space.Get32(0x80), 0x00070809u << 8);

    const auto calls = space.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_FALSE(calls[0].bWrite);
    EXPECT_EQ(calls[0].nAddress, 0x40u);
    EXPECT_EQ(calls[0].nSize, 4u);
    EXPECT_TRUE(calls[1].bWrite);
    EXPECT_EQ(calls[1].nAddress, 0x81u);
    EXPECT_EQ(calls[1].nSize, 3u);
}

// Producers in the field report success with a smaller size written back than the transfer they made:
// the result alone decides, and the data they delivered is the node map's.
TEST(XmlParseTransportLayer, SizeWrittenBackIsNotLookedAt) {
    for (size_t shortBy : {size_t{1}, size_t{4}}) {
        SCOPED_TRACE(shortBy);
        RegisterSpace space;
        space.Put32(0x20, 0x11223344u);
        space.nShortBy = shortBy;
        CTransportLayer port;
        port.SetCtiInfo(xmltest::MakeCtiInfo());
        port.SetPortHandle(&space);
        uint8_t buf[4] = {};
        EXPECT_EQ(ThrownCode([&] { port.Read(buf, 0x20, 4); }), 0u);
        EXPECT_EQ(buf[0], 0x44);
        EXPECT_EQ(buf[3], 0x11);
        const uint8_t out[4] = {5, 6, 7, 8};
        EXPECT_EQ(ThrownCode([&] { port.Write(out, 0x30, 4); }), 0u);
        EXPECT_EQ(space.Get32(0x30), 0x08070605u);
    }
}

TEST(XmlParseTransportLayer, MissingProducerFunctionIsRefusedNotCalled) {
    RegisterSpace space;
    CTI_INFO cti = xmltest::MakeCtiInfo();
    cti.stFunc.QZ_GCWritePort = nullptr;
    CTransportLayer port;
    port.SetCtiInfo(cti);
    port.SetPortHandle(&space);
    uint8_t buf[4] = {};
    EXPECT_EQ(ThrownCode([&] { port.Write(buf, 0, 4); }), 0x80190023u);
    EXPECT_EQ(ThrownCode([&] { port.Read(buf, 0, 4); }), 0u);
    EXPECT_EQ(ThrownCode([&] { port.Read(buf, 0, -1); }), 0x80190009u);
}

TEST(XmlParseTransportLayer, AccessModeIsAlwaysReadWrite) {
    CTransportLayer port;
    EXPECT_EQ(port.GetAccessMode(), GenApi::RW);
    EXPECT_EQ(static_cast<int>(port.GetAccessMode()), 4);
}
