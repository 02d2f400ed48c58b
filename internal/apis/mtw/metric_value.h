// The one reading of a sample's value text, shared by the pairs' decoder
// and the range answer's text reader so that both give the same doubles.
#pragma once

#include <string_view>

namespace zarn::apis::mtw::internal {

// A metric value as the metrics service writes it: a decimal float, or one
// of the NaN and infinity spellings. False (and `out` unspecified) when the
// text is none of these.
bool ParseMetricValue(std::string_view text, double& out);

}  // namespace zarn::apis::mtw::internal
