// A GigE Vision producer that cannot open interfaces with an access flag: a
// read-access open is refused unless another handle already holds the card.
// This binary runs with that variant first on the library search path.
#include "InterfaceTestSupport.h"
#include "QzHandleRegistry.h"

namespace qzif {
namespace {

class NoAccessFlagTest : public InterfaceTest {};

TEST_F(NoAccessFlagTest, ReadAccessNeedsACardThatIsAlreadyOpen) {
    ASSERT_EQ(S(GEV).Ref().Sym("TLOpenInterfaceWithAccessFlag"), nullptr) << "the variant is not the one loaded";
    QZFG_INTERFACE_HANDLE h = nullptr;
    EXPECT_EQ(QZ_FG_OpenInterfaceEx(Index(GEV), QZ_FG_ACCESS_READ, &h), QZ_FG_ERR_ACCESS_DENIED);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(S(GEV).Calls("TLOpenInterface"), 0u);
    EXPECT_EQ(RegisteredHandleCount(), 0u);

    QZFG_INTERFACE_HANDLE control = Open(Index(GEV), QZ_FG_ACCESS_CONTROL);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(S(GEV).Calls("TLOpenInterface"), 1u);
    QZFG_INTERFACE_HANDLE read = Open(Index(GEV), QZ_FG_ACCESS_READ);
    ASSERT_NE(read, nullptr) << "shared with the open card";
    EXPECT_EQ(QZ_FG_SetIntValue(read, "CardUserValue", 3), QZ_FG_ERR_ACCESS_DENIED);
    EXPECT_EQ(QZ_FG_SetIntValue(control, "CardUserValue", 3), QZ_FG_OK);
    EXPECT_EQ(QZ_FG_CloseInterface(control), QZ_FG_OK);
    QZFG_INT_VALUE v;
    EXPECT_EQ(QZ_FG_GetIntValue(read, "CardUserValue", &v), QZ_FG_OK);
    EXPECT_EQ(v.nValue, 3);
    EXPECT_EQ(QZ_FG_CloseInterface(read), QZ_FG_OK);
    EXPECT_EQ(S(GEV).Calls("IFClose"), 1u);
    const auto log = LogAfterFinalize();
    EXPECT_EQ(qztest::LinesWith(log, "Interface Access control error, Interface[GEV_Card0], nAccess[1]").size(), 1u);
}

}  // namespace
}  // namespace qzif
