/*
 * Hides the middle or the start of a secret according to the rule the caller names. Two rules
 * share one template that works on bytes or on whole characters; the others trim the value first
 * and then choose by its length in bytes how much may show.
 */
#include "base/text/mask.h"

#include <vector>

#include "base/core/strings.h"
#include "base/text/utf8.h"

namespace zarn::text {
namespace {

// The first `head` and last `tail` units kept, every unit between "*"; a
// value of `len` units keeps 3 and 4 above 8 units, 1 and 1 from 5 to 8, and
// nothing below that.
template <typename Unit>
std::string MaskMiddle(const std::vector<Unit>& units) {
  const size_t len = units.size();
  size_t head = 0;
  size_t tail = 0;
  if (len > 8) {
    head = 3;
    tail = 4;
  } else if (len >= 5) {
    head = 1;
    tail = 1;
  }
  std::string out;
  for (size_t i = 0; i < len; ++i) {
    // Below 5 units both counts are 0, so neither test holds and each unit becomes "*".
    if (i < head || i >= len - tail) {
      out += units[i];
    } else {
      out += '*';
    }
  }
  return out;
}

// Needs at least 4 bytes, or the second substr throws. The callers pass more than 8, so the two
// ends never overlap.
std::string HeadStarsTail(std::string_view v) {
  return std::string(v.substr(0, 4)) + "****" + std::string(v.substr(v.size() - 4));
}

}  // namespace

std::string MaskSecret(std::string_view value, MaskRule rule) {
  switch (rule) {
    case MaskRule::kMiddle:
      return MaskMiddle(std::vector<char>(value.begin(), value.end()));
    case MaskRule::kMiddleChars:
      return MaskMiddle(SplitRunes(value));
    case MaskRule::kConfigSecret: {
      std::string_view v = TrimSpace(value);
      if (v.size() > 8) return HeadStarsTail(v);
      return std::string(v.size(), '*');
    }
    case MaskRule::kListedKey: {
      std::string_view v = TrimSpace(value);
      if (v.empty()) return "";
      if (v.size() > 8) return HeadStarsTail(v);
      if (v.size() <= 4) return "****";
      return std::string(v.substr(0, 4)) + "****";
    }
    case MaskRule::kLastFour: {
      std::string_view v = TrimSpace(value);
      if (v.empty()) return "";
      if (v.size() > 8) return "****" + std::string(v.substr(v.size() - 4));
      return "****";
    }
  }
  // Each named rule returns above; a value outside the enum still comes out fully starred.
  return std::string(value.size(), '*');
}

}  // namespace zarn::text
