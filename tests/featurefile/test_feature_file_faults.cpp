// Feature files that do not fit or cannot be read, saves that fail part way,
// access rules, a device whose interface has gone, and saves racing feature
// writes.
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "FeatureFileSupport.h"

namespace qzff {
namespace {

class Mismatch : public FeatureFileTest {
  protected:
    // A device file of the GEV card and camera 0 with CardUserValue 11 and Width 1100 saved,
    // then 22 / 2200 set.
    void MakeFile(QZFG_INTERFACE_HANDLE* phIf, QZFG_DEVICE_HANDLE* phDev) {
        *phIf = Open(Index(GEV));
        *phDev = OpenDev(*phIf, 0);
        ASSERT_EQ(QZ_FG_SetIntValue(*phIf, "CardUserValue", 11), QZ_FG_OK);
        ASSERT_EQ(QZ_FG_SetIntValue(*phDev, "Width", 1100), QZ_FG_OK);
        ASSERT_EQ(QZ_FG_FeatureSave(*phDev, "cam.qpk"), QZ_FG_OK);
        ASSERT_EQ(QZ_FG_SetIntValue(*phIf, "CardUserValue", 22), QZ_FG_OK);
        ASSERT_EQ(QZ_FG_SetIntValue(*phDev, "Width", 2200), QZ_FG_OK);
        m_file = ReadAll("cam.qpk");
    }
    std::string m_file;
};

// Edits of the file and what a load through the interface and through the device answers,
// and whether the card's and the camera's values changed.
TEST_F(Mismatch, Table) {
    QZFG_INTERFACE_HANDLE hIf = nullptr;
    QZFG_DEVICE_HANDLE hDev = nullptr;
    MakeFile(&hIf, &hDev);
    struct Case {
        const char* pWhat;
        std::string file;
        uint32_t nIfResult;
        bool bIfCardChanged, bIfCamChanged;
        uint32_t nDevResult;
        bool bDevCardChanged, bDevCamChanged;
    };
    const std::string f = m_file;
    const Case cases[] = {
        {"as saved", f, QZ_FG_OK, true, true, QZ_FG_OK, true, true},
        {"other card version", Replace(f, "<Value>1.2.0</Value>", "<Value>1.3.0</Value>"),
         QZ_FG_ERR_INVALID_VALUE, false, false, QZ_FG_ERR_INVALID_VALUE, false, false},
        {"other card firmware", Replace(f, "<Value>2.3.1</Value>", "<Value>2.3.0</Value>"),
         QZ_FG_ERR_INVALID_VALUE, false, false, QZ_FG_ERR_INVALID_VALUE, false, false},
        {"other camera firmware", Replace(f, "<Value>4.5.6</Value>", "<Value>4.5.7</Value>"), QZ_FG_ERR_ERROR,
         true, false, QZ_FG_ERR_INVALID_VALUE, true, false},
        {"no interface module", Replace(f, "Name=\"InterfaceModule\"", "Name=\"interfaceModule\""),
         QZ_FG_ERR_INVALID_VALUE, false, false, QZ_FG_ERR_INVALID_VALUE, false, false},
        {"no card version element", Replace(f, "Name=\"DeviceVersion\"", "Name=\"Version2\""),
         QZ_FG_ERR_INVALID_VALUE, false, false, QZ_FG_ERR_INVALID_VALUE, false, false},
        {"no interface parameters", Replace(f, "Name=\"InterfaceParameters\"", "Name=\"X\""), QZ_FG_ERR_ERROR,
         false, false, QZ_FG_ERR_ERROR, false, false},
        {"no device module", Replace(f, "Name=\"DeviceModule\"", "Name=\"Other\""), QZ_FG_OK, true, false,
         QZ_FG_ERR_INVALID_VALUE, true, false},
        {"no camera firmware element",
         Replace(f,
                 "Name=\"DeviceFirmwareVersion\" NameSpace=\"Standard\">\n            <Description>Device "
                 "Firmware "
                 "Version</Description>\n            <Value>4.5.6",
                 "Name=\"Fw\" NameSpace=\"Standard\">\n            <Description>Device Firmware "
                 "Version</Description>\n            <Value>4.5.6"),
         QZ_FG_ERR_INVALID_VALUE, true, false, QZ_FG_ERR_INVALID_VALUE, true, false},
        {"root and tags renamed",
         ReplaceAll(ReplaceAll(ReplaceAll(f, "DeviceFeatureParam>", "Root>"), "<String ", "<Item "),
                    "</String>", "</Item>"),
         QZ_FG_OK, true, true, QZ_FG_OK, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pWhat);
        WriteAll("edit.qpk", c.file);
        for (int through = 0; through < 2; ++through) {
            SCOPED_TRACE(through == 0 ? "interface" : "device");
            ASSERT_EQ(QZ_FG_SetIntValue(hIf, "CardUserValue", 22), QZ_FG_OK);
            ASSERT_EQ(QZ_FG_SetIntValue(hDev, "Width", 2200), QZ_FG_OK);
            EXPECT_EQ(QZ_FG_FeatureLoad(through == 0 ? hIf : hDev, "edit.qpk"),
                      through == 0 ? c.nIfResult : c.nDevResult);
            EXPECT_EQ(GetI(hIf, "CardUserValue"),
                      (through == 0 ? c.bIfCardChanged : c.bDevCardChanged) ? 11 : 22);
            EXPECT_EQ(GetI(hDev, "Width"), (through == 0 ? c.bIfCamChanged : c.bDevCamChanged) ? 1100 : 2200);
        }
    }
}

TEST_F(Mismatch, ACardWhoseVersionDiffers) {
    QZFG_INTERFACE_HANDLE hIf = nullptr;
    QZFG_DEVICE_HANDLE hDev = nullptr;
    MakeFile(&hIf, &hDev);
    ASSERT_EQ(QZ_FG_CloseInterface(hIf), QZ_FG_OK);
    ASSERT_EQ(InterfaceText(GEV, 0, INTERFACE_INFO_VERSION, "7.0"), 0);
    hIf = Open(Index(GEV));
    EXPECT_EQ(QZ_FG_FeatureLoad(hIf, "cam.qpk"), QZ_FG_ERR_INVALID_VALUE);
    EXPECT_EQ(GetI(hIf, "CardUserValue"), 22);
    const auto lines = LogAfterFinalize();
    EXPECT_FALSE(
        qztest::LinesWith(lines, "Check InterfaceModule::DeviceVersion faild, nRet[0x80190019]").empty());
}

// A camera whose firmware register says something else than the file: refused through the
// interface with 0x80190001, its features untouched, and the file's device part not kept.
TEST_F(Mismatch, OtherCameraFirmwareThroughTheInterface) {
    QZFG_INTERFACE_HANDLE hIf = nullptr;
    QZFG_DEVICE_HANDLE hDev = nullptr;
    MakeFile(&hIf, &hDev);
    ASSERT_EQ(QZ_FG_CloseDevice(hDev), QZ_FG_OK);
    SetRegisterText(GEV, Cam(0, 0), "DeviceFirmwareVersion", "9.9.9");
    hDev = OpenDev(hIf, 0);
    EXPECT_EQ(GetS(hDev, "DeviceFirmwareVersion"), "9.9.9");
    EXPECT_EQ(QZ_FG_FeatureLoad(hIf, "cam.qpk"), QZ_FG_ERR_ERROR);
    EXPECT_EQ(GetI(hDev, "Width"), 2200);
    QZFG_DEVICE_HANDLE hDev1 = OpenDev(hIf, 1);
    EXPECT_EQ(GetI(hDev1, "Width"), 640);  // nothing was kept for later devices
    EXPECT_EQ(QZ_FG_FeatureLoad(hDev, "cam.qpk"), QZ_FG_ERR_INVALID_VALUE);
    EXPECT_EQ(GetI(hDev, "Width"), 2200);
}

class Corrupt : public FeatureFileTest {};

TEST_F(Corrupt, FilesThatAreNoFeatureFile) {
    QZFG_INTERFACE_HANDLE hIf = Open(Index(XOF));
    QZFG_DEVICE_HANDLE hDev = OpenDev(hIf, 0);
    ASSERT_EQ(QZ_FG_FeatureSave(hDev, "good.qpk"), QZ_FG_OK);
    const std::string good = ReadAll("good.qpk");
    std::string binary;
    for (int i = 0; i < 4096; ++i) binary.push_back(static_cast<char>((i * 73 + 11) & 0xFF));
    std::string binaryNoMarkup = binary;
    for (char& ch : binaryNoMarkup)
        if (ch == '<') ch = 'x';
    struct Case {
        const char* pName;
        std::string bytes;
        uint32_t nResult;
    };
    const Case cases[] = {
        {"empty", "", QZ_FG_ERR_INVALID_PARAMETER},
        {"blanks", "  \n\t\n", QZ_FG_ERR_INVALID_PARAMETER},
        {"truncated", good.substr(0, good.size() / 2), QZ_FG_ERR_INVALID_PARAMETER},
        {"truncated in the declaration", good.substr(0, 10), QZ_FG_ERR_INVALID_PARAMETER},
        {"mismatched tags", Replace(good, "</DeviceFeatureParam>", "</Other>"), QZ_FG_ERR_INVALID_PARAMETER},
        {"declaration only", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", QZ_FG_ERR_INVALID_VALUE},
        {"binary starting with markup", "<" + binary, QZ_FG_ERR_INVALID_PARAMETER},
        {"binary", binary, QZ_FG_ERR_GC_RUNTIME},
        {"binary without markup", binaryNoMarkup, QZ_FG_ERR_GC_RUNTIME},
        {"text without the GUID", "Width\t800\n", QZ_FG_ERR_GC_RUNTIME},
        {"persistence text cut inside a line",
         "# {05D8C294-F295-4dfb-9D01-096BD04049F4}\nWidth\t800\nHeight\t4", QZ_FG_ERR_GC_RUNTIME},
        {"parameters value emptied",
         Replace(good,
                 good.substr(good.rfind("<Value># {"), good.rfind("</Value>") - good.rfind("<Value># {")),
                 "<Value>"),
         QZ_FG_ERR_GC_RUNTIME},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pName);
        WriteAll("bad.qpk", c.bytes);
        ASSERT_EQ(QZ_FG_SetIntValue(hDev, "Height", 300), QZ_FG_OK);
        EXPECT_EQ(QZ_FG_FeatureLoad(hIf, "bad.qpk"), c.nResult);
        EXPECT_NE(QZ_FG_FeatureLoad(hDev, "bad.qpk"), QZ_FG_OK);
        EXPECT_EQ(GetI(hDev, "Height"), 300);
    }
    EXPECT_EQ(QZ_FG_FeatureLoad(hIf, "missing.qpk"), QZ_FG_ERR_INVALID_PARAMETER);
    EXPECT_EQ(QZ_FG_FeatureLoad(hDev, "missing.qpk"), QZ_FG_ERR_INVALID_PARAMETER);
    EXPECT_EQ(QZ_FG_FeatureLoad(hIf, nullptr), QZ_FG_ERR_INVALID_PARAMETER);
    EXPECT_EQ(QZ_FG_FeatureLoad(hDev, nullptr), QZ_FG_ERR_INVALID_PARAMETER);
    EXPECT_EQ(QZ_FG_FeatureSave(hIf, nullptr), QZ_FG_ERR_INVALID_PARAMETER);
    EXPECT_EQ(QZ_FG_FeatureSave(hDev, ""), QZ_FG_ERR_INVALID_PARAMETER);
    EXPECT_EQ(QZ_FG_FeatureSave(hDev, "dir/"), QZ_FG_ERR_INVALID_PARAMETER);
}

class SaveFailure : public FeatureFileTest {};

std::atomic<int> g_writes{0};
ssize_t HalfThenFull(int fd, const void* p, size_t n) {
    if (g_writes++ == 0) return ::write(fd, p, n / 2);
    errno = ENOSPC;
    return -1;
}

// A save that fails part way (disk full, or the device part failing after the interface part
// was built) leaves the previous file as it was and no temporary file beside it.
TEST_F(SaveFailure, ThePreviousFileStays) {
    QZFG_INTERFACE_HANDLE hIf = Open(Index(GEV));
    QZFG_DEVICE_HANDLE hDev = OpenDev(hIf, 0);
    ASSERT_EQ(QZ_FG_FeatureSave(hDev, "cam.qpk"), QZ_FG_OK);
    const std::string before = ReadAll("cam.qpk");
    ASSERT_EQ(QZ_FG_SetIntValue(hDev, "Width", 1200), QZ_FG_OK);

    g_writes = 0;
    QzFeatureFileTesting::SetWriteFunction(&HalfThenFull);
    EXPECT_EQ(QZ_FG_FeatureSave(hDev, "cam.qpk"), QZ_FG_ERR_INVALID_PARAMETER);
    EXPECT_EQ(QZ_FG_FeatureSave(hIf, "cam.qpk"), QZ_FG_ERR_INVALID_PARAMETER);
    QzFeatureFileTesting::SetWriteFunction(nullptr);
    EXPECT_EQ(ReadAll("cam.qpk"), before);

    // The device's identity cannot be had after the interface part is built.
    ASSERT_EQ(S(GEV).Fault("IFGetDeviceInfo", 0, GC_ERR_IO, -1), 0);
    EXPECT_EQ(QZ_FG_FeatureSave(hDev, "cam.qpk"), QZ_FG_ERR_IO);
    ASSERT_EQ(S(GEV).ClearFaults(), 0);
    EXPECT_EQ(ReadAll("cam.qpk"), before);
    EXPECT_EQ(system("ls -a | grep -q '\\.tmp\\.'"), 256);

    // Saved over a read-only file's folder entry: a new file replaces it, keeping its mode.
    ASSERT_EQ(chmod("cam.qpk", 0640), 0);
    ASSERT_EQ(QZ_FG_FeatureSave(hDev, "cam.qpk"), QZ_FG_OK);
    struct stat st;
    ASSERT_EQ(stat("cam.qpk", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_NE(ReadAll("cam.qpk"), before);
}

// What stands at the path is replaced only when it is a file: a pipe stays a pipe, and a
// save through a link replaces the file the link names.
TEST_F(SaveFailure, OnlyFilesAreReplaced) {
    QZFG_INTERFACE_HANDLE hIf = Open(Index(GEV));
    ASSERT_EQ(mkfifo("pipe", 0600), 0);
    EXPECT_EQ(QZ_FG_FeatureSave(hIf, "pipe"), QZ_FG_ERR_INVALID_PARAMETER);
    struct stat st;
    ASSERT_EQ(lstat("pipe", &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(mkdir("sub", 0700), 0);
    WriteAll("sub/real.qpk", "old");
    ASSERT_EQ(symlink("sub/real.qpk", "link.qpk"), 0);
    ASSERT_EQ(QZ_FG_FeatureSave(hIf, "link.qpk"), QZ_FG_OK);
    ASSERT_EQ(lstat("link.qpk", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadAll("sub/real.qpk").rfind("<?xml", 0), 0u);
    EXPECT_EQ(QZ_FG_FeatureSave(hIf, "sub"), QZ_FG_ERR_INVALID_PARAMETER);
}

class Access : public FeatureFileTest {};

TEST_F(Access, ReadAccessInterfaceSavesButLoadsNothing) {
    QZFG_INTERFACE_HANDLE hCtl = Open(Index(GEV));
    QZFG_DEVICE_HANDLE hDev = OpenDev(hCtl, 0);
    ASSERT_EQ(QZ_FG_SetIntValue(hCtl, "CardUserValue", 55), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_FeatureSave(hDev, "cam.qpk"), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_SetIntValue(hCtl, "CardUserValue", 66), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_CloseInterface(hCtl), QZ_FG_OK);

    QZFG_INTERFACE_HANDLE hRead = Open(Index(GEV), QZ_FG_ACCESS_READ);
    ASSERT_NE(hRead, nullptr);
    EXPECT_EQ(QZ_FG_FeatureSave(hRead, "read.qpk"), QZ_FG_OK);
    EXPECT_EQ(QZ_FG_FeatureLoad(hRead, "cam.qpk"), QZ_FG_ERR_ACCESS_DENIED);
    // A device opened through it cannot change the card through a device file.
    QZFG_DEVICE_HANDLE hRDev = OpenDev(hRead, 0);
    ASSERT_NE(hRDev, nullptr);
    EXPECT_EQ(QZ_FG_FeatureLoad(hRDev, "cam.qpk"), QZ_FG_ERR_ACCESS_DENIED);
    EXPECT_EQ(GetI(hRead, "CardUserValue"), 66);
    EXPECT_EQ(GetI(hRDev, "Width"), 640);
}

// A device that outlives its interface (its close failed while the interface closed) answers
// 0x80190002 for the file operations that need the interface.
TEST_F(Access, DeviceWithoutItsInterface) {
    QZFG_INTERFACE_HANDLE hIf = Open(Index(GEV));
    QZFG_DEVICE_HANDLE hDev = OpenDev(hIf, 0);
    ASSERT_EQ(QZ_FG_FeatureSave(hDev, "cam.qpk"), QZ_FG_OK);
    ASSERT_EQ(S(GEV).Fault("DevClose", 0, GC_ERR_IO, 1), 0);
    ASSERT_EQ(QZ_FG_CloseInterface(hIf), QZ_FG_OK);
    ASSERT_EQ(S(GEV).ClearFaults(), 0);
    const uint32_t nSave = QZ_FG_FeatureSave(hDev, "orphan.qpk");
    if (nSave == QZ_FG_ERR_INVALID_HANDLE) GTEST_SKIP() << "the device went with its interface";
    EXPECT_EQ(nSave, QZ_FG_ERR_NOT_INITIALIZED);
    EXPECT_FALSE(qztest::FileExists("orphan.qpk"));
    EXPECT_EQ(QZ_FG_FeatureLoad(hDev, "cam.qpk"), QZ_FG_ERR_NOT_INITIALIZED);
    (void)QZ_FG_CloseDevice(hDev);
}

class Race : public FeatureFileTest {};

// Saves and loads on one thread while others write features, open and close devices (each
// open applies the kept text another thread replaces).
TEST_F(Race, SavesAndLoadsRacingFeatureWritesAndOpens) {
    Watchdog dog(120);
    QZFG_INTERFACE_HANDLE hIf = Open(Index(GEV));
    QZFG_DEVICE_HANDLE hDev = OpenDev(hIf, 0);
    ASSERT_EQ(QZ_FG_FeatureSave(hDev, "cam.qpk"), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_CloseDevice(hDev), QZ_FG_OK);
    ASSERT_EQ(QZ_FG_FeatureLoad(hIf, "cam.qpk"), QZ_FG_OK);  // kept for the opens
    hDev = OpenDev(hIf, 0);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop.load(); ++i) {
            (void)QZ_FG_SetIntValue(hDev, "Width", 640 + 4 * (i % 100));
            (void)QZ_FG_SetIntValue(hIf, "CardUserValue", i % 1000);
        }
    });
    std::thread opener([&] {
        while (!stop.load()) {
            QZFG_DEVICE_HANDLE h = nullptr;
            if (QZ_FG_OpenDevice(hIf, 1, &h) == QZ_FG_OK) (void)QZ_FG_CloseDevice(h);
        }
    });
    std::thread loader([&] {
        while (!stop.load()) {
            (void)QZ_FG_FeatureLoad(hIf, "cam.qpk");
            (void)QZ_FG_FeatureLoad(hDev, "cam.qpk");
        }
    });
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(QZ_FG_FeatureSave(hDev, "race.qpk"), QZ_FG_OK);
        tinyxml2::XMLDocument doc;
        EXPECT_EQ(doc.LoadFile("race.qpk"), tinyxml2::XML_SUCCESS);  // always a whole file
    }
    stop = true;
    writer.join();
    opener.join();
    loader.join();
}

}  // namespace
}  // namespace qzff
