// A check shared by the tests of the text decoder and of its users: a
// record read straight from JSON text must come out as the tree decoder
// reads it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/jsonx/json.h"
#include "base/jsonx/walk.h"
#include "base/reflect/record_codec.h"
#include "base/reflect/record_text.h"

namespace zarn::reflect::testsupport {

// Reads `text` straight into the record and through the tree and the record
// decoder: both must agree on failure and on every field.
template <class T>
void ExpectSameAsTreeDecoder(const std::string& text) {
  SCOPED_TRACE(text);
  ASSERT_FALSE(jsonx::Validate(text));
  const size_t at = jsonx::SkipSpaceAt(text, 0);
  T direct;
  size_t end = 0;
  Error direct_err = recordtext::Reader(text).Decode(at, direct, &end);
  if (!direct_err) {
    EXPECT_EQ(end, jsonx::ValueEnd(text, at));
  }
  T tree;
  auto parsed = jsonx::Parse(text);
  ASSERT_TRUE(parsed);
  auto tree_result = FromJSON(*parsed, tree);
  ASSERT_EQ(static_cast<bool>(direct_err), !tree_result);
  if (!direct_err) {
    EXPECT_EQ(ToJSON(direct), ToJSON(tree));
  }
}

}  // namespace zarn::reflect::testsupport
