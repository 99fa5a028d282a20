/*
 * Checks property_get over the host store. An unset key yields its default and that default's
 * length, and a cleared key behaves like an unset one. Long values and defaults are cut to the
 * size limit. A build.prop-style file loads its key=value lines.
 */
#include <cutils/properties.h>

#include <stdio.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "plovo/properties.h"

namespace {

TEST(PropertyGet, Unset_GivesDefaultAndItsLength) {
  char v[PROPERTY_VALUE_MAX];
  EXPECT_EQ(1, property_get("test.unset.key", v, "0"));
  EXPECT_STREQ("0", v);
  // A null default gives an empty string and a length of 0.
  EXPECT_EQ(0, property_get("test.unset.key", v, nullptr));
  EXPECT_STREQ("", v);
}

TEST(PropertyGet, Set_GivesTheValue_EmptyFallsBackToDefault) {
  char v[PROPERTY_VALUE_MAX];
  plovo::SetProperty("ro.sf.hwrotation", "270");
  EXPECT_EQ(3, property_get("ro.sf.hwrotation", v, "0"));
  EXPECT_STREQ("270", v);
  // Clearing stores an empty value, which property_get treats as unset and answers with the
  // default.
  plovo::ClearProperty("ro.sf.hwrotation");
  EXPECT_EQ(1, property_get("ro.sf.hwrotation", v, "0"));
  EXPECT_STREQ("0", v);
}

TEST(PropertyGet, LongValues_AreCutToTheLimit) {
  char v[PROPERTY_VALUE_MAX + 8];
  memset(v, 'x', sizeof(v));
  std::string long_value(200, 'a');
  plovo::SetProperty("test.long", long_value);
  // The 200-character value is cut to PROPERTY_VALUE_MAX - 1 characters, with the terminator at
  // index PROPERTY_VALUE_MAX - 1.
  EXPECT_EQ(PROPERTY_VALUE_MAX - 1, property_get("test.long", v, nullptr));
  EXPECT_EQ('\0', v[PROPERTY_VALUE_MAX - 1]);
  EXPECT_EQ('x', v[PROPERTY_VALUE_MAX]);  // nothing written past the limit
  // The same limit applies when the answer comes from a long default.
  EXPECT_EQ(PROPERTY_VALUE_MAX - 1, property_get("test.unset.long", v, long_value.c_str()));
}

TEST(PropertyFile, BuildPropLines_AreLoaded) {
  char path[] = "/tmp/plovo-props-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // Whitespace around keys and values is trimmed. "bad line" has no '=' and "=novalue" has an
  // empty key, so both are skipped along with the comment.
  const char text[] = "# comment\n persist.sys.orientation = 1 \nbad line\n=novalue\nsys.gamma_correction=1\n";
  ASSERT_EQ((ssize_t)strlen(text), write(fd, text, strlen(text)));
  close(fd);
  ASSERT_TRUE(plovo::LoadPropertyFile(path));
  unlink(path);
  char v[PROPERTY_VALUE_MAX];
  property_get("persist.sys.orientation", v, "");
  EXPECT_STREQ("1", v);
  property_get("sys.gamma_correction", v, "");
  EXPECT_STREQ("1", v);
  // A file that cannot be opened returns false.
  EXPECT_FALSE(plovo::LoadPropertyFile("/nonexistent/build.prop"));
}

}  // namespace
