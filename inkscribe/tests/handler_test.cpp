#include <gtest/gtest.h>

#include "inkscribe/HandWriteHandler.h"

TEST(HandWriteHandlerLayout, PointIsTwentyBytes) { EXPECT_EQ(20u, sizeof(input_point_t)); }
