/*
 * Turns a configuration and the environment into the addresses that requests are sent to.
 * CustomEndpointHost builds on CustomBaseURL, so both give "" for a null configuration and for one
 * that names the built-in URL. ResolveRuntimeBaseURL does not stop there but falls back to a
 * derived URL and then the built-in one. OpenKelSendBase needs no configuration: one environment
 * variable decides between the standard host and a redirect.
 */
#include "internal/apiclient/roads.h"

#include "base/core/strings.h"
#include "base/hosts/hosts.h"
#include "base/url/url.h"

namespace zarn::apiclient {
namespace {

std::string StripTrailingSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

std::string CustomBaseURL(const core::CliConfig* cfg, const Env& env) {
  if (cfg == nullptr) return {};
  std::string url = StripTrailingSlashes(std::string(TrimSpace(cfg->BaseURL)));
  // Both sides lose their trailing slashes, so the built-in URL written with an extra "/" still
  // counts as not custom.
  if (url.empty() || url == StripTrailingSlashes(core::DefaultBaseURL(env))) return {};
  return url;
}

std::string CustomEndpointHost(const core::CliConfig* cfg, const Env& env) {
  std::string url = CustomBaseURL(cfg, env);
  if (url.empty()) return {};
  auto parsed = zarn::url::ParseURL(url);
  if (parsed && !parsed->Host.empty()) return parsed->Host;
  // Without a parsed host the text is cut by hand, and a path behind the host stays in the result.
  std::string_view s = url;
  if (s.starts_with("https://")) {
    s.remove_prefix(8);
  } else if (s.starts_with("http://")) {
    s.remove_prefix(7);
  }
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

std::string ResolveRuntimeBaseURL(const core::CliConfig* cfg, const Env& env) {
  const std::string builtin = core::DefaultBaseURL(env);
  if (cfg == nullptr) return builtin;
  std::string base(TrimSpace(cfg->BaseURL));
  if (!base.empty() && base != builtin) return base;
  std::string derived = core::DeriveBaseURL(cfg->Type, cfg->Region, env);
  return derived.empty() ? builtin : derived;
}

Result<SendBase> OpenKelSendBase(std::string_view standard_host, std::string_view override_env, const Env& env) {
  std::string value = StripTrailingSlashes(std::string(TrimSpace(env.Get(override_env))));
  if (value.empty()) return SendBase{"https://" + std::string(standard_host), ""};
  // The requests carry the session's signature and token: plain http only
  // to this machine.
  if (Error err = hosts::CheckURL(override_env, value)) return Fail(err);
  return SendBase{std::move(value), std::string(standard_host)};
}

}  // namespace zarn::apiclient
