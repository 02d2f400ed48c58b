#include "internal/apis/mtw/mtw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/jsonx/json.h"

namespace zarn::apis::mtw {
namespace {

using nlohmann::json;

// The pairs are written back in the service's own spelling and read back to
// the same samples, the odd values included.
TEST(MatrixValues, WritesPairsThatReadBackTheSame) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  MatrixValues v{.Points = {{1751364000, 0.1}, {1751364060, -2.5e-9}, {1751364120, 1e21}, {-5, -0.0},
                            {7, nan}, {8, INFINITY}, {9, -INFINITY}}};
  const std::string written = jsonx::Marshal(reflect::ToJSON(v));
  EXPECT_EQ(written,
            R"([[1751364000,"0.1"],[1751364060,"-2.5e-09"],[1751364120,"1e+21"],[-5,"-0"],)"
            R"([7,"NaN"],[8,"+Inf"],[9,"-Inf"]])");
  MatrixValues back;
  ASSERT_FALSE(ZarnDecode(json::parse(written), back));
  ASSERT_FALSE(back.Fault);
  ASSERT_EQ(back.Points.size(), v.Points.size());
  for (size_t i = 0; i < v.Points.size(); ++i) {
    EXPECT_EQ(back.Points[i].Timestamp, v.Points[i].Timestamp) << i;
    if (std::isnan(v.Points[i].Value)) {
      EXPECT_TRUE(std::isnan(back.Points[i].Value)) << i;
    } else {
      EXPECT_EQ(back.Points[i].Value, v.Points[i].Value) << i;
      EXPECT_EQ(std::signbit(back.Points[i].Value), std::signbit(v.Points[i].Value)) << i;
    }
  }
}

// A faulty pair keeps no half-read samples, and a decoder reused on a good
// list forgets the old fault.
TEST(MatrixValues, AFaultKeepsNoSamplesAndIsNotCarriedOver) {
  MatrixValues v;
  ASSERT_FALSE(ZarnDecode(json::parse(R"([[1,"1"],[2,"two"],[3,"3"]])"), v));
  ASSERT_TRUE(v.Fault);
  EXPECT_EQ(v.Fault.Text(),
            "value[1]: parse value \"two\": strconv.ParseFloat: parsing \"two\": invalid syntax");
  EXPECT_TRUE(v.Points.empty());

  ASSERT_FALSE(ZarnDecode(json::parse(R"([[1,"1"]])"), v));
  EXPECT_FALSE(v.Fault);
  ASSERT_EQ(v.Points.size(), 1u);
  EXPECT_EQ(v.Points[0].Value, 1);

  ASSERT_FALSE(ZarnDecode(json(), v));
  EXPECT_FALSE(v.Fault);
  EXPECT_TRUE(v.Points.empty());
}

}  // namespace
}  // namespace zarn::apis::mtw
