// The compile-time checks live in the header; this proves they are compiled
// into a test of every preset (including the 32-bit one) and shows the
// driver-visible bytes of a filled record.
#include "epd/mxcfb.h"

#include <string.h>

#include <gtest/gtest.h>

namespace {

TEST(EpdLayout, UpdateRecord_IsLittleEndianAtTheDriversOffsets) {
  epd::epd_update_data u;
  memset(&u, 0, sizeof(u));
  u.top = 0x01020304;
  u.width = 1404;
  u.update_marker = 7;
  u.temp = epd::EPD_TEMP_USE_AMBIENT;
  u.flags = epd::EPD_FLAG_USE_GAMMA;
  const unsigned char* b = reinterpret_cast<const unsigned char*>(&u);
  EXPECT_EQ(0x04, b[0]);
  EXPECT_EQ(0x01, b[3]);
  EXPECT_EQ(1404 & 0xff, b[8]);
  EXPECT_EQ(7, b[24]);
  EXPECT_EQ(0x00, b[28]);
  EXPECT_EQ(0x10, b[29]);
  EXPECT_EQ(0x04, b[32]);
  // The marker wait's record is the marker and the temp that follows it.
  const auto* m = reinterpret_cast<const epd::epd_marker_data*>(&u.update_marker);
  EXPECT_EQ(7u, m->update_marker);
  EXPECT_EQ(0x1000u, m->collision_result);
}

TEST(EpdLayout, PointerSizedFieldsMatchTheTarget) {
  EXPECT_EQ(160u, sizeof(fb_var_screeninfo));
  EXPECT_EQ(sizeof(long) == 4 ? 68u : 80u, sizeof(fb_fix_screeninfo));
}

}  // namespace
