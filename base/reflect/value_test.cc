#include "base/core/json_library.h"
#include "base/reflect/value.h"

#include <gtest/gtest.h>

#include "base/jsonx/json.h"
#include "base/reflect/record_codec.h"

namespace zarn::reflect {
namespace {

struct Sample {
  float F32 = 0;
  double F64 = 0;
};
ZARN_RECORD(Sample, ZARN_FIELD(F32, "f32"), ZARN_FIELD(F64, "f64"));
ZARN_RECORD_CODEC(Sample);

// A float32 prints from its own shortest digits, not from the double it
// widens to.
TEST(ValueFloatTest, Float32KeepsItsOwnDigits) {
  struct Case {
    float f32;
    double f64;
    const char* want;
  } cases[] = {
      {1e20f, 9.87654321e19, R"({"f32":100000000000000000000,"f64":98765432100000000000})"},
      {1e-7f, 1e-7, R"({"f32":1e-7,"f64":1e-7})"},
      {29.97f, 29.97, R"({"f32":29.97,"f64":29.97})"},
      {0.1f, 0.1, R"({"f32":0.1,"f64":0.1})"},
  };
  for (const auto& c : cases) {
    Sample s{c.f32, c.f64};
    EXPECT_EQ(jsonx::Marshal(ToJSON(s)), c.want);
  }
}

}  // namespace
}  // namespace zarn::reflect
