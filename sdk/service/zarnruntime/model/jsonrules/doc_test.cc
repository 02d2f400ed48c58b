#include "sdk/service/zarnruntime/model/jsonrules/doc.h"

#include <gtest/gtest.h>

TEST(Doc, Parses) { EXPECT_TRUE(halvex::jsonrules::Doc::Parse("{}")); }
