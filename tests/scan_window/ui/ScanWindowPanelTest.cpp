// The settings panel driven through its real widgets.
#include <gtest/gtest.h>

#include "ScanWindowTestSupport.h"

namespace rq::test {
namespace {

TEST(ScanWindowPanel, FreshStoreOpensOnTheFlatbed) {
    WindowFixture fixture;
    EXPECT_EQ(selectedTag(fixture.popup("paperSourcePopUp")), 1);
    EXPECT_EQ(selectedTag(fixture.popup("ColorPopUp")), 2);
    EXPECT_EQ(selectedTag(fixture.popup("dpiPopUp")), 100);
    EXPECT_EQ(fixture.list()->count(), 6);
}

} // namespace
} // namespace rq::test
