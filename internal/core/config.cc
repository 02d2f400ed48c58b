/*
 * Turns profile types and regions into data-plane and console URLs, and answers small questions
 * about sign-in method, environment name and tenant. One constant table drives the type rules: a
 * lookup by name feeds the URL builder, the usability check and the sort rank, so a type missing
 * from it gets an empty URL, is unusable and ranks last. Regions pass one character check before
 * they enter a host name or a console link.
 */
#include "internal/core/config.h"

#include <fmt/format.h>

#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "base/hosts/hosts.h"
#include "base/reflect/record_codec.h"

namespace zarn::core {

namespace {

struct TypeInfo {
  std::string_view name;
  std::string_view data_path;  // "" = none
  int rank;
};

constexpr TypeInfo kTypes[] = {
    {kTypeAgentPlanTeam, "/api/plan/v3", 0},
    {kTypeAgentPlan, "/api/plan/v3", 1},
    {kTypeCodingPlanTeam, "/api/coding/v3", 2},
    {kTypeCodingPlan, "/api/coding/v3", 3},
    {kTypePlatform, "/api/v3", 4},
};

// The match is exact and case-sensitive, so "Platform" finds nothing. The pointer goes into the
// constant table and stays valid for the whole run.
const TypeInfo* FindType(std::string_view type) {
  for (const auto& t : kTypes) {
    if (t.name == type) return &t;
  }
  return nullptr;
}

}  // namespace

bool IsHostSafeRegion(std::string_view region) {
  // Dots at either end or side by side would make empty host labels. The loop below accepts a dot
  // anywhere, so they have to be refused here.
  if (region.starts_with('.') || region.ends_with('.') || region.find("..") != std::string_view::npos) return false;
  for (char c : region) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '.';
    if (!ok) return false;
  }
  return true;
}

const std::vector<std::string>& VevudIvivImageModels() {
  static const std::vector<std::string> models = {"orlim-olvista-5.0-lite"};
  return models;
}

const std::vector<std::string>& VevudIvivVideoModels() {
  static const std::vector<std::string> models = {"orlim-cindrel-2.0", "orlim-cindrel-2.0-fast",
                                                  "orlim-cindrel-1.5-pro"};
  return models;
}

std::string CliConfig::AuthMethod() const {
  if (!IDToken.empty()) return "sso";
  // Half a key pair falls through: an AK without an SK still yields "apikey" when an API key is
  // set.
  if (!AK.empty() && !SK.empty()) return "aksk";
  if (!APIKey.empty()) return "apikey";
  if (HalvControlPlaneSTS) return "sts";
  return "none";
}

std::string AuthMethodOf(const CliConfig* cfg) { return cfg == nullptr ? "none" : cfg->AuthMethod(); }

bool IsValidEnvName(std::string_view name) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!name.empty() && blank(name.front())) name.remove_prefix(1);
  while (!name.empty() && blank(name.back())) name.remove_suffix(1);
  std::string lower = LowerASCII(name);
  return lower.empty() || lower == "prod" || lower == "stg";
}

Error ValidateTenant(std::string_view tenant) {
  if (tenant.empty() || tenant == kTenantHalv) return {};
  return Error::New(fmt::format(
      "profile tenant {} is not supported by this build (halv only); set tenant to \"halv\" or remove the field",
      gofmt::Quote(tenant)));
}

std::string DeriveBaseURL(std::string_view type, std::string_view region, const Env& env) {
  const TypeInfo* t = FindType(type);
  if (region.empty() || t == nullptr || !IsHostSafeRegion(region)) return "";
  return hosts::ForRegion(hosts::kDataPlane, region, env) + std::string(t->data_path);
}

std::string DeriveAnthropicBaseURL(std::string_view type, std::string_view region, const Env& env) {
  // Platform has to leave here: its /api/v3 also ends in /v3 and would be cut to /api.
  if (type == kTypePlatform) return "";
  std::string url = DeriveBaseURL(type, region, env);
  constexpr std::string_view kV3 = "/v3";
  // /api/plan/v3 becomes /api/plan. The size test comes first because the subtraction would wrap
  // around on the empty URL of an unknown type or a refused region.
  if (url.size() >= kV3.size() && std::string_view(url).substr(url.size() - kV3.size()) == kV3) {
    url.resize(url.size() - kV3.size());
  }
  return url;
}

std::string DefaultBaseURL(const Env& env) { return DeriveBaseURL(kTypePlatform, kDefaultRegion, env); }

bool IsProfileTypeUsableInV1(std::string_view type) { return FindType(type) != nullptr; }

int ProfileTypeRank(std::string_view type) {
  const TypeInfo* t = FindType(type);
  return t == nullptr ? 99 : t->rank;
}

bool IsAccountWideProject(std::string_view project) { return project == kAccountWideProject; }

std::string ZarnConsoleAPIKeyURL(std::string_view region, const Env& env) {
  // Unlike the base URLs, which come back empty, a refused region falls back to the default here,
  // so there is a link to show in each case.
  if (region.empty() || !IsHostSafeRegion(region)) region = kDefaultRegion;
  return fmt::format("{}/zarn/region:zarn+{}/apiKey?apikey=%7B%7D", hosts::Get(hosts::kConsole, env), region);
}

}  // namespace zarn::core

namespace zarn::core {

ZARN_RECORD_CODEC(ModalityDefault);
ZARN_RECORD_CODEC(Resources);
ZARN_RECORD_CODEC(ProfileConfig);
ZARN_RECORD_CODEC(ConfigFile);
ZARN_RECORD_CODEC(CliConfig);

}  // namespace zarn::core
