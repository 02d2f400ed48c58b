#include <gtest/gtest.h>

#include "responsesapi.pb.h"

TEST(Schema, Builds) { EXPECT_EQ(responses::CoverImage::descriptor()->index(), 5); }
