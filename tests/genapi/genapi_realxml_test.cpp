// Every public real-world description loads, and every feature can be read over a register
// space of zeros and of random bytes without a crash; writes of the value read back are tried.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdio>

#include "GenApiTestSupport.h"

using namespace GenApi;

namespace {

// A node whose access mode can't be read adds to readFailed without adding to readable, so readOk
// plus readFailed may exceed readable. Writes are tried after a successful read, which makes
// writable the sum of writeOk and writeFailed and never more than readOk.
struct Counts {
    size_t nodes = 0, readable = 0, readOk = 0, readFailed = 0, writable = 0, writeOk = 0, writeFailed = 0;
};

std::vector<std::string> ListDescriptions(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            // The length test keeps the subtraction from wrapping and drops a file named just
            // ".xml". The suffix match is case-sensitive.
            if (n.size() > 4 && (n.substr(n.size() - 4) == ".xml" || n.substr(n.size() - 4) == ".zip")) out.push_back(n);
        }
        closedir(d);
    }
    // readdir promises no order; sorting keeps the printed rows comparable between runs.
    std::sort(out.begin(), out.end());
    return out;
}

void Load(CNodeMapRef& ref, const std::string& path) {
    std::string data = qztest::ReadFile(path);
    // The path needs at least four characters, or the subtraction wraps and substr throws.
    if (path.substr(path.size() - 4) == ".zip")
        ref._LoadXMLFromZIPData(data.data(), data.size());
    else
        ref._LoadXMLFromString(data);
}

// Reads every node through its value interface; GenICam exceptions count as failed reads.
Counts Exercise(CNodeMapRef& ref, IPort& port, bool tryWrites) {
    Counts c;
    EXPECT_TRUE(ref._Connect(&port, "Device"));
    NodeList_t nodes;
    ref._GetNodes(nodes);
    c.nodes = nodes.size();
    for (INode* n : nodes) {
        EAccessMode m;
        // Finding the access mode may itself evaluate other nodes and read registers, so it can
        // throw like a value read.
        try {
            m = n->GetAccessMode();
        } catch (const GenICam::GenericException&) {
            ++c.readFailed;
            continue;
        }
        (void)n->GetPrincipalInterfaceType();
        IValue* v = dynamic_cast<IValue*>(n);
        if (!v) continue;
        if (IsReadable(m)) {
            ++c.readable;
            try {
                // Verification is off and the cache is ignored, so the text comes from the port
                // and not from a value cached earlier.
                std::string text = v->ToString(false, true);
                // The limits share the try block with the value: if one of them throws, the node
                // counts as a failed read and no write is tried.
                if (IInteger* i = dynamic_cast<IInteger*>(n)) {
                    (void)i->GetMin();
                    (void)i->GetMax();
                    (void)i->GetInc();
                } else if (IFloat* f = dynamic_cast<IFloat*>(n)) {
                    (void)f->GetMin();
                    (void)f->GetMax();
                } else if (IEnumeration* e = dynamic_cast<IEnumeration*>(n)) {
                    StringList_t s;
                    e->GetSymbolics(s);
                    (void)e->GetCurrentEntry();
                }
                ++c.readOk;
                // Commands are left out because they stand for an action, not for a value that can
                // be put back.
                if (tryWrites && IsWritable(m) && !dynamic_cast<ICommand*>(n)) {
                    ++c.writable;
                    try {
                        v->FromString(text, true);
                        ++c.writeOk;
                    } catch (const GenICam::GenericException&) {
                        ++c.writeFailed;
                    }
                }
            } catch (const GenICam::GenericException&) {
                ++c.readFailed;
            }
        }
    }
    ref._InvalidateNodes();
    return c;
}

TEST(GenApiRealXml, EveryDescriptionLoadsAndEveryFeatureReads) {
    const std::string dir = qztest::RealXmlDir();
    if (dir.empty()) GTEST_SKIP() << "no genicam-xml folder";
    const auto files = ListDescriptions(dir);
    ASSERT_FALSE(files.empty());
    for (const auto& f : files) {
        SCOPED_TRACE(f);
        // Two maps keep the values cached and written in the zeros pass out of the random pass.
        CNodeMapRef zeroRef, randRef;
        ASSERT_NO_THROW(Load(zeroRef, dir + "/" + f));
        ASSERT_NO_THROW(Load(randRef, dir + "/" + f));
        qztest::MemoryPort zeros;
        qztest::RandomPort random(0x5eed);
        Counts z = Exercise(zeroRef, zeros, true);
        // No writes are tried here, so the write counts of r stay zero and are not printed.
        Counts r = Exercise(randRef, random, false);
        // Failed reads are printed, not asserted. An exception that is not a GenICam one escapes
        // Exercise and fails the test.
        EXPECT_GT(z.nodes, 10u);
        EXPECT_GT(z.readOk, 0u);
        std::printf("%-28s nodes %5zu | zeros: readable %5zu read %5zu failed %4zu, writable %4zu written %4zu "
                    "refused %4zu | random: readable %5zu read %5zu failed %4zu\n",
                    f.c_str(), z.nodes, z.readable, z.readOk, z.readFailed, z.writable, z.writeOk, z.writeFailed,
                    r.readable, r.readOk, r.readFailed);
    }
}

// The zipped and the plain Basler description build the same map.
TEST(GenApiRealXml, ZippedAndPlainDescriptionsMatch) {
    const std::string dir = qztest::RealXmlDir();
    if (dir.empty()) GTEST_SKIP() << "no genicam-xml folder";
    CNodeMapRef plain, zipped;
    Load(plain, dir + "/basler_aca1300_60gm.xml");
    Load(zipped, dir + "/basler_aca1300_60gm.zip");
    NodeList_t a, b;
    plain._GetNodes(a);
    zipped._GetNodes(b);
    // The sizes must agree first, since the loop indexes b by the size of a. Names are compared by
    // position, so a different node order fails too.
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i]->GetName(), b[i]->GetName());
}

}  // namespace
