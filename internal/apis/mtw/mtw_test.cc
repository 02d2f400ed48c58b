#include "internal/apis/mtw/mtw.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "base/core/json_library.h"
#include "base/jsonx/json.h"
#include "internal/apis/mtw/metric_value.h"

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

// A value reads as the standard conversion reads it, to the last bit and
// sign, whether it takes the short decimal road or not; texts that are no
// number are refused either way.
TEST(MetricValue, ReadsAsTheStandardConversion) {
  const auto standard = [](std::string_view t, double& out) {
    if (t.starts_with('+')) t.remove_prefix(1);
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    return !t.empty() && ec == std::errc() && end == t.data() + t.size();
  };
  std::vector<std::string> texts = {
      "0", "-0", "+0", "0.0", "-0.000", "1", "12.345", "-12.345", "0.1", "0.3", "007.50", "+3.25",
      "999999999999999", "9999999999999999", "0.000000000000001", "123456789.012345", "1234567890.123456",
      "1.", ".5", "-.5", "1e3", "1.5E-7", "+-1", "--1", "-", "+", "", ".", "1..2", "1.2.3", " 1", "1 ",
      "0x10", "NaN", "+Inf", "-Inf", "inf", "1,5", "١"};
  // Short decimals over every digit count and point position.
  uint64_t seed = 88172645463325252u;
  for (int i = 0; i < 2000; ++i) {
    seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
    const int digits = 1 + static_cast<int>(seed % 16);
    std::string t = std::to_string(seed >> 8).substr(0, static_cast<size_t>(digits));
    const size_t point = (seed >> 4) % (t.size() + 1);
    if (point > 0 && point < t.size()) t.insert(point, ".");
    if (seed & 1) t.insert(0, "-");
    texts.push_back(t);
  }
  for (const std::string& t : texts) {
    SCOPED_TRACE(t);
    double want = 7, got = 7;
    const bool ok = standard(t, want);
    ASSERT_EQ(internal::ParseMetricValue(t, got), ok);
    if (!ok || std::isnan(want)) continue;
    EXPECT_EQ(got, want);
    EXPECT_EQ(std::signbit(got), std::signbit(want));
  }
}

}  // namespace
}  // namespace zarn::apis::mtw
