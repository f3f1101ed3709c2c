// Fixture: one producer file, reset and initialised, with helpers that open
// the first card, camera and stream.
#pragma once

#include <gtest/gtest.h>

#include "Consumer.h"

// Runs a test against the producer file named by its parameter. SetUp takes the shared Cti, checks
// that it is complete, resets the simulator and initialises the library; TearDown resets again,
// because the next test on that file uses the same loaded copy. openAll goes from system to card,
// camera, remote port and stream, and each handle it gets is the input of the next step. Its
// checks are EXPECTs, so a failed step is reported but the walk goes on. The other helpers wrap
// info queries and register access.
class ProducerTest : public ::testing::TestWithParam<std::string> {
 protected:
  Cti *c = nullptr;

  void SetUp() override {
    c = &producer(GetParam());
    ASSERT_NE(c->module, nullptr) << dlerror();
    // A fatal failure in SetUp keeps the test body from running, so tests can call any table
    // function without a null check.
    ASSERT_EQ(c->missing, 0);
    ASSERT_EQ(c->SimReset(), GC_ERR_SUCCESS);
    ASSERT_EQ(c->GCInitLib(), GC_ERR_SUCCESS);
  }
  void TearDown() override {
    if (c) c->SimReset();
  }

  std::string interfaceId(TL_HANDLE tl, uint32_t i) {
    char id[64];
    size_t n = sizeof id;
    EXPECT_EQ(c->TLGetInterfaceID(tl, i, id, &n), GC_ERR_SUCCESS);
    return id;
  }
  std::string deviceId(IF_HANDLE itf, uint32_t i) {
    char id[64];
    size_t n = sizeof id;
    EXPECT_EQ(c->IFGetDeviceID(itf, i, id, &n), GC_ERR_SUCCESS);
    return id;
  }

  // Opens system, first card, its first camera, the remote port and (when asked) Stream0.
  Opened openAll(bool withStream = true, uint32_t device = 0) {
    Opened o;
    EXPECT_EQ(c->TLOpen(&o.tl), GC_ERR_SUCCESS);
    bool8_t changed = 0;
    // The list has to be updated before an ID is asked for by index. The changed flag is required
    // by the call but not used.
    EXPECT_EQ(c->TLUpdateInterfaceList(o.tl, &changed, 1000), GC_ERR_SUCCESS);
    o.ifId = interfaceId(o.tl, 0);
    EXPECT_EQ(c->TLOpenInterface(o.tl, o.ifId.c_str(), &o.itf), GC_ERR_SUCCESS);
    EXPECT_EQ(c->IFUpdateDeviceList(o.itf, &changed, 1000), GC_ERR_SUCCESS);
    o.devId = deviceId(o.itf, device);
    EXPECT_EQ(c->IFOpenDevice(o.itf, o.devId.c_str(), DEVICE_ACCESS_CONTROL, &o.dev), GC_ERR_SUCCESS);
    EXPECT_EQ(c->DevGetPort(o.dev, &o.remote), GC_ERR_SUCCESS);
    if (withStream) {
      EXPECT_EQ(c->DevOpenDataStream(o.dev, "Stream0", &o.ds), GC_ERR_SUCCESS);
    }
    return o;
  }

  uint64_t remoteReg(const char *feature, uint32_t width = 4) {
    const uint32_t t = SIM_TARGET(SIM_KIND_REMOTE, 0, 0, 0);
    // Goes through the simulator by feature name and takes no port handle. The target indices are
    // fixed at 0, whichever device openAll was given.
    return c->SimGetRegister64(t, c->SimGetFeatureAddress(t, feature), width);
  }
  void setRemoteReg(const char *feature, uint64_t v, uint32_t width = 4) {
    const uint32_t t = SIM_TARGET(SIM_KIND_REMOTE, 0, 0, 0);
    ASSERT_EQ(c->SimSetRegister64(t, c->SimGetFeatureAddress(t, feature), v, width), GC_ERR_SUCCESS);
  }
  // Writes a feature register through the remote port, as a consumer would.
  GC_ERROR writeRemote(PORT_HANDLE port, const char *feature, uint64_t v, size_t width = 4) {
    const uint64_t addr = c->SimGetFeatureAddress(SIM_TARGET(SIM_KIND_REMOTE, 0, 0, 0), feature);
    size_t n = width;
    // Sends the first width bytes of v. With width 4 on a little-endian host that is the low half,
    // so v = 1 goes out as 01 00 00 00.
    return c->GCWritePort(port, addr, &v, &n);
  }

  template <class T>
  T bufferInfo(DS_HANDLE ds, BUFFER_HANDLE b, BUFFER_INFO_CMD cmd, GC_ERROR *rc = nullptr) {
    T v{};
    size_t n = sizeof v;
    INFO_DATATYPE t = 0;
    GC_ERROR r = c->DSGetBufferInfo(ds, b, cmd, &t, &v, &n);
    // A caller that passes rc judges the result itself; without it, a failure counts against the
    // test.
    if (rc) {
      *rc = r;
    } else {
      EXPECT_EQ(r, GC_ERR_SUCCESS) << "command " << cmd;
    }
    return v;
  }
  template <class T>
  T streamInfo(DS_HANDLE ds, STREAM_INFO_CMD cmd) {
    T v{};
    size_t n = sizeof v;
    INFO_DATATYPE t = 0;
    EXPECT_EQ(c->DSGetInfo(ds, cmd, &t, &v, &n), GC_ERR_SUCCESS) << "command " << cmd;
    return v;
  }
};

inline std::string producerName(const ::testing::TestParamInfo<std::string> &info) {
  return info.param.substr(12, 3);  // "QzFGProducerGEV.cti" -> "GEV"
}

#define QZ_ALL_PRODUCERS(suite) \
  INSTANTIATE_TEST_SUITE_P(All, suite, ::testing::ValuesIn(producerFiles()), producerName)
