// Every fixed address of the cloud that the tool talks to, in one place.
//
// The built-in values are placeholders under the reserved domain
// halvex.example; a deployment (or a test) points the tool elsewhere through
// the environment variable named by each setting. README.md lists them under
// "Environment overrides".
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/core/env.h"
#include "base/core/error.h"

namespace zarn::hosts {

enum class Kind {
  kURL,           // scheme and host[:port]: "https://console.halvex.example"; a page also has path and query
  kURLTemplate,   // a kURL with "{region}" where the region goes
  kHost,          // a bare host or domain name, no scheme
  kHostTemplate,  // a kHost with "{region}" where the region goes
};

struct Setting {
  std::string_view name;      // short name used in messages and the README
  std::string_view env;       // the variable that overrides it
  std::string_view fallback;  // the built-in value
  Kind kind;
  std::string_view about;     // what the address is for
};

// Sign-in service (OAuth authorize and token endpoints); also handed to the
// hosted-database helper as the sign-in endpoint.
inline constexpr Setting kSignIn{"sign-in", "ZARNCLI_SIGNIN_URL", "https://signin.halvex.example", Kind::kURL,
                                 "OAuth sign-in service"};
// Default open-API host (the gateway of every signed control-plane action
// that has no regional host, and the older STS client's endpoint).
inline constexpr Setting kOpenAPIHost{"open-api host", "ZARNCLI_OPENAPI_HOST", "open.halvex.example", Kind::kHost,
                                      "default open-API host"};
// The suffixes the SDK appends to a service code (and region) to build a
// service's host; the dual-stack one serves the same APIs over IPv4 and IPv6.
inline constexpr Setting kOpenAPISuffix{"open-api suffix", "ZARNCLI_OPENAPI_SUFFIX", ".halvex.example", Kind::kHost,
                                        "suffix of constructed service hosts"};
inline constexpr Setting kDualStackSuffix{"dual-stack suffix", "ZARNCLI_DUALSTACK_SUFFIX", ".ds.halvex.example",
                                          Kind::kHost, "suffix of constructed dual-stack service hosts"};
// Regional gateway hosts are "<service>.<region>.<gateway domain>".
inline constexpr Setting kGatewayDomain{"gateway domain", "ZARNCLI_GATEWAY_DOMAIN", "gw.halvex.example", Kind::kHost,
                                        "domain of the regional open-API gateway hosts"};
inline constexpr Setting kIAMHost{"identity host", "ZARNCLI_IAM_HOST", "iam.halvex.example", Kind::kHost,
                                  "identity service"};
// Web console: hint links, API-key page, job and order pages.
inline constexpr Setting kConsole{"console", "ZARNCLI_CONSOLE_URL", "https://console.halvex.example", Kind::kURL,
                                  "web console links"};
// Domain under which the console's back-end hosts live (the pre-release
// lane header is only sent to hosts under it).
inline constexpr Setting kConsoleDomain{"console domain", "ZARNCLI_CONSOLE_DOMAIN", "console.halvex.example",
                                        Kind::kHost, "domain of the console back-end hosts"};
// Console back-end that presigns object-storage requests.
inline constexpr Setting kPreSign{"pre-sign", "ZARNCLI_PRESIGN_URL", "https://zarnbff.console.halvex.example",
                                  Kind::kURL, "console pre-sign service"};
// Data plane of one region (chat, generation, files, certificates).
inline constexpr Setting kDataPlane{"data plane", "ZARNCLI_DATAPLANE_URL", "https://zarn.{region}.halvex.example",
                                    Kind::kURLTemplate, "regional data-plane host"};
// Usage telemetry collector. The variable replaces the whole collector URL,
// path and query included.
inline constexpr Setting kCollector{"collector", "ZARNCLI_EVTRA_URL", "https://evtra.halvex.example", Kind::kURL,
                                    "usage telemetry collector (the variable is the whole URL)"};
// Package registry asked for the latest release.
inline constexpr Setting kRegistry{"package registry", "ZARNCLI_REGISTRY_URL", "https://registry.halvex.example",
                                   Kind::kURL, "package registry of the update check"};
// Object storage: public, control and S3-compatible endpoints per region.
inline constexpr Setting kObjectStorage{"object storage", "ZARNCLI_OBX_HOST", "obx.{region}.halvex.example",
                                        Kind::kHostTemplate, "public object-storage endpoint"};
inline constexpr Setting kObjectStorageControl{"object storage control", "ZARNCLI_OBX_CONTROL_HOST",
                                               "obx-control.{region}.halvex.example", Kind::kHostTemplate,
                                               "object-storage control endpoint"};
inline constexpr Setting kObjectStorageS3{"object storage s3", "ZARNCLI_OBX_S3_HOST", "s3.obx.{region}.halvex.example",
                                          Kind::kHostTemplate, "S3-compatible object-storage endpoint (refused)"};
inline constexpr Setting kObjectStorageS3Internal{"object storage s3 internal", "ZARNCLI_OBX_S3_INTERNAL_HOST",
                                                  "s3.obx.{region}.internal.halvex.example", Kind::kHostTemplate,
                                                  "internal S3-compatible object-storage endpoint (refused)"};
// Log search of the fine-tuning logs and trajectories.
inline constexpr Setting kLogService{"log service", "ZARNCLI_LOG_URL", "https://log.{region}.halvex.example",
                                     Kind::kURLTemplate, "log search service"};
// Metrics workspace write endpoint used when a workspace names none.
inline constexpr Setting kMetricsWrite{"metrics write", "ZARNCLI_MTW_WRITE_URL", "https://mtw-write.{region}.halvex.example",
                                       Kind::kURLTemplate, "metrics workspace write endpoint"};
// MCP endpoints the coding-tool helper configures (region cn-beijing).
inline constexpr Setting kDatasetSearchMCP{"data-set search mcp", "ZARNCLI_DATASET_SEARCH_MCP_URL",
                                           "https://quandra.cn-beijing.halvex.example", Kind::kURL,
                                           "data-set search MCP service"};
inline constexpr Setting kContextDBMCP{"context database mcp", "ZARNCLI_CONTEXTDB_MCP_URL",
                                       "https://opennorrel.cn-beijing.halvex.example", Kind::kURL,
                                       "context database data-plane MCP service"};
// The maker's public source hosts: the MCP-server repository (for uvx) and
// the skills collection (for npx skills add).
inline constexpr Setting kMCPServerRepo{"mcp server repository", "ZARNCLI_MCP_REPO_URL", "https://code.halvex.example",
                                        Kind::kURL, "public MCP-server repository host"};
inline constexpr Setting kSkillsCollection{"skills collection", "ZARNCLI_SKILLS_COLLECTION_URL",
                                           "https://skills.halvex.example", Kind::kURL, "skills collection host"};

// Installer script of the Hermes coding tool, at a fixed release (the
// variable is the whole URL), and the Node.js download site named when npm
// is missing.
inline constexpr Setting kHermesInstallScript{"hermes install script", "ZARNCLI_HERMES_INSTALL_URL",
                                              "https://hermes-agent.halvex.example/v0.1.0/scripts/install.sh",
                                              Kind::kURL, "Hermes installer script (the variable is the whole URL)"};
inline constexpr Setting kNodeJSSite{"node.js site", "ZARNCLI_NODEJS_URL", "https://nodejs.halvex.example", Kind::kURL,
                                     "Node.js download site shown when npm is missing"};
// The console's order page, where an order left unpaid is paid by hand.
inline constexpr Setting kOrderPage{"order page", "ZARNCLI_ORDER_URL", "https://console.halvex.example/finance/order",
                                    Kind::kURL, "console page of unpaid orders"};
// The documents a person accepts before a plan is bought or renewed; the two
// enterprise editions share one set of terms.
inline constexpr Setting kTermsDataAuth{"data authorization terms", "ZARNCLI_TERMS_DATA_URL",
                                        "https://docs.halvex.example/terms/data-authorization", Kind::kURL,
                                        "data authorization agreement"};
inline constexpr Setting kTermsPlatform{"platform terms", "ZARNCLI_TERMS_PLATFORM_URL",
                                        "https://docs.halvex.example/terms/platform", Kind::kURL,
                                        "platform service terms"};
inline constexpr Setting kTermsDisclaimer{"disclaimer", "ZARNCLI_TERMS_DISCLAIMER_URL",
                                          "https://docs.halvex.example/terms/disclaimer", Kind::kURL, "disclaimer"};
inline constexpr Setting kTermsModelService{"model service terms", "ZARNCLI_TERMS_MODEL_URL",
                                            "https://docs.halvex.example/terms/model-service", Kind::kURL,
                                            "model service agreement"};
inline constexpr Setting kTermsOpenSource{"open model licences", "ZARNCLI_TERMS_OPEN_SOURCE_URL",
                                          "https://docs.halvex.example/terms/open-source-models", Kind::kURL,
                                          "licences of open-source models"};
inline constexpr Setting kTermsVoice{"voice model terms", "ZARNCLI_TERMS_VOICE_URL",
                                     "https://docs.halvex.example/terms/voice-model-service?lang=zh", Kind::kURL,
                                     "voice model service agreement"};
inline constexpr Setting kTermsBenefits{"plan benefit terms", "ZARNCLI_TERMS_BENEFITS_URL",
                                        "https://docs.halvex.example/terms/plan-benefits?lang=zh", Kind::kURL,
                                        "plan benefits and product terms"};
inline constexpr Setting kTermsEnterprise{"enterprise plan terms", "ZARNCLI_TERMS_ENTERPRISE_URL",
                                          "https://docs.halvex.example/terms/enterprise-plans", Kind::kURL,
                                          "product terms of the enterprise plan editions"};

// Every setting above, in the order they are declared.
std::span<const Setting> All();

// The setting's value: the override when the variable holds non-blank text
// in `env` (trimmed; a trailing "/" removed from URLs), else the built-in
// value. An override that is not an acceptable value of its kind is refused
// with an error that names the variable: URLs must be https, or http on a
// loopback host; hosts must be bare host names.
Result<std::string> Resolve(const Setting& s, const Env& env);

// Like Resolve, but a refused override gives the built-in value after one
// warning line on standard error (once per setting and process).
std::string Get(const Setting& s, const Env& env);

// A template setting's value with "{region}" replaced by the region.
std::string ForRegion(const Setting& s, std::string_view region, const Env& env);

// True for "localhost", 127.0.0.0/8 and ::1 (with or without brackets).
bool IsLoopbackHost(std::string_view host);

// True when the URL's host is "example" or ends in ".example" (letter case
// and a final dot aside): a name reserved so that it never resolves, as the
// built-in placeholders are. Work nobody waits for (telemetry, the update
// check) does not ask such a host at all; nothing can answer there.
bool IsReservedExampleURL(std::string_view url);

// No error when `url` is https, or http on a loopback host; `what` names the
// source in the message ("ZARNCLI_EVTRA_URL").
Error CheckURL(std::string_view what, std::string_view url);

}  // namespace zarn::hosts
