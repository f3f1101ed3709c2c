// The datagram sink end to end: a real receiver on 127.0.0.1:12355 makes the
// log count the service as running. Runs alone (the port is machine-wide).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "LogTestSupport.h"

using namespace logtest;

namespace {

constexpr uint16_t kServicePort = 12355;
// Lines of this test carry this process name; datagrams of other processes are ignored.
constexpr const char* kProcessTag = "ProcessName:udpsink(777)";

class ServiceReceiver {
public:
    bool Open() {
        for (int attempt = 0; attempt < 100; ++attempt) {
            m_fd = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(kServicePort);
            sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0) return true;
            close(m_fd);
            m_fd = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));  // another run holds it
        }
        return false;
    }
    void Close() {
        if (m_fd >= 0) close(m_fd);
        m_fd = -1;
    }
    ~ServiceReceiver() { Close(); }

    // This test's datagrams that arrive within waitMs of each other.
    std::vector<std::string> Drain(int waitMs, std::vector<uint16_t>* fromPorts = nullptr) {
        std::vector<std::string> out;
        for (;;) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, waitMs) != 1) return out;
            char buf[4096];
            sockaddr_in from{};
            socklen_t len = sizeof(from);
            ssize_t n = recvfrom(m_fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0) return out;
            std::string d(buf, static_cast<size_t>(n));
            if (d.find(kProcessTag) == std::string::npos) continue;
            EXPECT_EQ(ntohl(from.sin_addr.s_addr), INADDR_LOOPBACK);
            if (fromPorts != nullptr) fromPorts->push_back(ntohs(from.sin_port));
            out.push_back(d);
        }
    }

private:
    int m_fd = -1;
};

class LogUdpSink : public LogFixture {
protected:
    void SetUp() override {
        LogFixture::SetUp();
        QzLogTestSetServiceProbe(nullptr);  // the real probe: the system's socket table
        QzLogTestSetProcess("udpsink", 777);
    }
};

TEST_F(LogUdpSink, EachLineIsOneDatagramToTheService) {
    ServiceReceiver rx;
    ASSERT_TRUE(rx.Open()) << "port 12355 stays taken";
    ASSERT_EQ(QzLogCreate(), 0u);
    WriteLog(2, "C:\\src\\Device\\FGDevice.cpp", 123, "CFGDevice::OpenDevice", "IF0", "DEV1",
             "Open device error, nRet[0x%x]", 0x80190001u);
    WriteLog(4, "a/b.cpp", 9, "m", "", "", "%s", std::string(3000, 'z').c_str());
    WriteLog(5, "a/b.cpp", 9, "m", "", "", "dropped by its level");
    QzLogDestroy();  // every queued line is sent before the stop ends

    std::vector<uint16_t> ports;
    std::vector<std::string> got = rx.Drain(1000, &ports);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0],
              "Error   2024-02-28 10:03:04:0056  InterfaceID:IF0  DevID:DEV1  "
              "Source-Line:QzFGControl.dll(FGDevice.cpp-L0123)  ProcessName:udpsink(777)     "
              "Description:[QZFGControl][OpenDevice]Open device error, nRet[0x80190001]\r\n");
    EXPECT_EQ(got[1].size(), 1023u);  // the whole bounded line, no terminating zero
    EXPECT_EQ(got[1].substr(got[1].size() - 3), "z\r\n");
    for (uint16_t p : ports) {
        EXPECT_NE(p, 0);
        EXPECT_NE(p, kServicePort);
    }
    EXPECT_FALSE(fs::exists(Primary())) << "the datagram sink writes no file";
}

TEST_F(LogUdpSink, TheSinkIsChosenOncePerStart) {
    ServiceReceiver rx;
    // Started while the service runs: the lines go to it even after it stopped.
    ASSERT_TRUE(rx.Open());
    ASSERT_EQ(QzLogCreate(), 0u);
    rx.Close();
    WriteLog(2, "f.cpp", 1, "m", "", "", "to a stopped service");
    QzLogDestroy();
    EXPECT_FALSE(fs::exists(Primary()));

    // Started while it does not run: the file, even after it started.
    ASSERT_EQ(QzLogCreate(), 0u);
    ASSERT_TRUE(rx.Open());
    WriteLog(2, "f.cpp", 1, "m", "", "", "to the file");
    QzLogDestroy();
    EXPECT_TRUE(rx.Drain(200).empty());
    std::vector<std::string> lines = Lines(PrimaryText());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("]to the file\r\n"), std::string::npos);
    rx.Close();
}

}  // namespace
