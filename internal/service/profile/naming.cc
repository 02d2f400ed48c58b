// Profile names, display names, masked keys and expiry times.
#include <chrono>
#include <unordered_set>

#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "base/text/mask.h"
#include "base/tz/tz.h"
#include "internal/service/profile/profile.h"

namespace zarn::profile {

namespace {

constexpr std::string_view kAccountWideDisplay = "账号全部资源";

// Beyond this many seconds from the epoch a time no longer fits the clock
// the RFC 3339 writer takes (nanoseconds in 64 bits, about 292 years).
constexpr int64_t kMaxFormattableSeconds = 9'000'000'000;

// The offset of Asia/Shanghai at `seconds`; eight hours when the zone
// database lacks the zone.
std::chrono::seconds ShanghaiOffset(int64_t seconds) {
  static const Result<tz::Zone> zone = tz::LoadZone("Asia/Shanghai");
  return zone ? zone->OffsetAt(seconds) : std::chrono::hours(8);
}

}  // namespace

std::string DefaultProfileName(std::string_view type, std::string_view region, std::string_view project) {
  std::string t(type), r(region);
  if (type == core::kTypeAgentPlan || type == core::kTypeCodingPlan) return t + "_" + r + "_personal";
  if (type == core::kTypeAgentPlanTeam || type == core::kTypeCodingPlanTeam) return t + "_" + r + "_team";
  std::string p = core::IsAccountWideProject(project) ? "accountwide" : std::string(project);
  return t + "_" + r + "_" + p;
}

bool isPlanFamilyType(std::string_view type) {
  return type == core::kTypeAgentPlan || type == core::kTypeCodingPlan || type == core::kTypeAgentPlanTeam ||
         type == core::kTypeCodingPlanTeam;
}

bool isValidProfileName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool IsSafeProfileName(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  if (name.find_first_of("/\\:") != std::string_view::npos) return false;
  if (name.find("..") != std::string_view::npos) return false;
  // Every byte of a multi-byte character is 0x80 or above, so a byte test
  // finds exactly the control characters.
  for (char c : name) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) return false;
  }
  return true;
}

std::string profileTypeLabel(std::string_view type, std::string_view tier) {
  std::string suffix;
  if (!tier.empty()) {
    std::string t(tier);
    if (t[0] >= 'a' && t[0] <= 'z') t[0] = static_cast<char>(t[0] - 'a' + 'A');
    suffix = " " + t;
  }
  if (type == core::kTypePlatform) return "控制台按量";
  if (type == core::kTypeAgentPlan) return "Vevud Iviv" + suffix;
  if (type == core::kTypeCodingPlan) return "Zidozi Ruro" + suffix;
  if (type == core::kTypeAgentPlanTeam) return "Vevud Iviv 企业版" + suffix;
  if (type == core::kTypeCodingPlanTeam) return "Zidozi Ruro 企业版" + suffix;
  return "";
}

std::string profileDisplayName(const core::ProfileConfig& profile, std::string_view name) {
  if (!profile.Label.empty()) return profile.Label;
  std::string label = profileTypeLabel(profile.Type, profile.PlanTier);
  if (!label.empty()) return label;
  return std::string(name);
}

std::string formatExpiresAt(int64_t seconds) {
  if (seconds == 0) return "";
  if (seconds > kMaxFormattableSeconds || seconds < -kMaxFormattableSeconds) return std::to_string(seconds);
  auto t = std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
  return gofmt::RFC3339(t, ShanghaiOffset(seconds));
}

std::string MaskAPIKey(std::string_view key) { return text::MaskSecret(key, text::MaskRule::kMiddle); }

std::string ProjectDisplay(std::string_view project) {
  if (core::IsAccountWideProject(project)) return std::string(kAccountWideDisplay);
  return std::string(project);
}

std::vector<std::string> dedupNonEmpty(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  std::unordered_set<std::string_view> seen;
  out.reserve(list.size());
  for (const auto& entry : list) {
    std::string_view v = TrimSpace(entry);
    if (v.empty() || seen.contains(v)) continue;
    seen.insert(v);  // views into `list`, which outlives the set
    out.emplace_back(v);
  }
  return out;
}

}  // namespace zarn::profile
