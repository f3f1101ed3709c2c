// A GoogleTest fixture: a map over a MemoryPort, loaded from node elements wrapped by Xml().
#pragma once
#include <gtest/gtest.h>

#include "GenApiTestSupport.h"

namespace qztest {

// Node<T>(name) fails the test when the node is missing or lacks the interface.
class MapTest : public ::testing::Test {
protected:
    void Load(const std::string& body) {
        ref._LoadXMLFromString(Xml(body));
        ASSERT_TRUE(ref._Connect(&port, "Device"));
    }
    template <class T = GenApi::INode>
    T* Node(const char* name) {
        GenApi::INode* n = ref._GetNode(name);
        EXPECT_NE(n, nullptr) << name;
        T* t = dynamic_cast<T*>(n);
        EXPECT_NE(t, nullptr) << name;
        return t;
    }
    GenApi::CNodeMapRef ref;
    MemoryPort port;
};

}  // namespace qztest
