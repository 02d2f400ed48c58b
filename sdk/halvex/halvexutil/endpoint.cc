/*
 * Chooses the host for a service and region. GetDefaultEndpointByServiceInfo starts from the
 * default open-API host and leaves it in place unless inBootstrapRegionList accepts the region and
 * the service table has the code. Then it takes a predefined host from the table row, or builds
 * one from the standardized code, the region for regional services, and the regular or dual-stack
 * suffix. The tables are built once and then only read, while environment variables and the region
 * file are consulted again on each call.
 */
#include "sdk/halvex/halvexutil/endpoint.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/core/strings.h"
#include "base/hosts/hosts.h"

namespace halvex::halvexutil {

namespace {

// The built-in service table: 44 global and 73 regional service codes.
constexpr const char* kGlobalServices[] = {
    "identity", "token", "billing", "account", "organization", "resource_group", "tagging",
    "content_delivery", "dns", "domain_names", "certificates", "edge_delivery", "web_firewall",
    "traffic_scrubbing", "text_messages", "mail_push", "console_api", "audit_log", "settings_center", "quota",
    "support", "tickets", "marketplace", "partners", "finance", "invoices", "coupons", "orders", "metering",
    "usage_reports", "budgets", "cost_center", "access_review", "key_vault_global", "single_sign_on",
    "identity_center", "directory", "notifications", "status_board", "api_explorer", "global_accelerator",
    "trace_global", "savings", "Cloud_Identity",
};

// Capitals as in "Zarn_Runtime" are part of the key, because the lookup compares codes exactly;
// lower case is applied only when the host is built.
constexpr const char* kRegionalServices[] = {
    "zarn", "Zarn_Runtime", "zarn_agent", "compute", "private_network", "load_balancer", "app_balancer",
    "nat_gateway", "public_ip", "vpn_gateway", "direct_link", "transit_hub", "block_storage", "file_storage",
    "obx", "obx_control", "message_queue", "event_bus", "task_queue", "cache", "document_db", "sql_mysql",
    "sql_postgres", "sql_server", "analytics_warehouse", "data_studio", "big_data", "stream_compute",
    "search_engine", "search_service", "column_store", "container_cluster", "container_instance",
    "image_registry", "code_pipeline", "api_gateway", "model_lab", "ml_workbench", "Data_Assistant",
    "video_on_demand", "live_video", "realtime_media", "image_service", "image_studio", "translation",
    "speech_service", "text_recognition", "language_service", "key_vault", "secret_store", "monitoring",
    "log_service", "trace_log", "Activity_Trail", "functions", "auto_scaling", "machine_images",
    "network_firewall", "jump_host", "cloud_db", "parallel_files", "db_workbench", "data_transfer",
    "cloud_network", "private_endpoint", "private_dns", "storage_gateway", "backup", "snapshot_backup",
    "simple_queue", "iot", "iot_edge", "graph_db",
};

// An unset variable and an empty one both give empty text, so callers treat them alike.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Accepts a null logger, so the endpoint code can report each step without checking first.
void Note(const LoggerPtr& logger, const std::string& msg) {
  if (logger) logger->DebugByLevel(LogLevelDebugEndpoint, {"[Endpoint]", msg});
}

}  // namespace

// Builds the table on the first call, which C++ makes thread-safe for a local static. The map is
// deliberately not freed, so references to it stay valid even while other statics are being
// destroyed at exit.
const std::map<std::string, ServiceEndpointInfo>& DefaultEndpointMap() {
  static const auto* table = [] {
    auto* m = new std::map<std::string, ServiceEndpointInfo>();
    for (const char* s : kGlobalServices) (*m)[s] = ServiceEndpointInfo{s, true, "", std::nullopt};
    // Runs after the global rows, so a code present in both lists would end up regional. No row
    // gets a predefined host, which means that the hosts of all built-in services are constructed.
    for (const char* s : kRegionalServices) (*m)[s] = ServiceEndpointInfo{s, false, "", std::nullopt};
    return m;
  }();
  return *table;
}

const std::set<std::string>& BootstrapRegions() {
  static const std::set<std::string> regions = {"cn-beijing-autodriving", "ap-southeast-2", "ap-southeast-3",
                                                "cn-shanghai-autodriving", "cn-beijing-selfdrive"};
  return regions;
}

// This and the two suffixes read the process environment on each call and keep no copy here.
std::string DefaultOpenAPIHost() { return zarn::hosts::Get(zarn::hosts::kOpenAPIHost, zarn::Env::FromProcess()); }
std::string RegularSuffix() { return zarn::hosts::Get(zarn::hosts::kOpenAPISuffix, zarn::Env::FromProcess()); }
std::string DualStackSuffix() { return zarn::hosts::Get(zarn::hosts::kDualStackSuffix, zarn::Env::FromProcess()); }

// Changes only ASCII capitals and underscores, whatever the locale: "Zarn_Runtime" becomes
// "zarn-runtime".
std::string standardizeDomainServiceCode(const std::string& code) {
  std::string out = code;
  for (char& c : out) {
    if (c == '_') {
      c = '-';
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

// Any one source is enough, and the file can only add regions, not remove built-in ones. The
// region is trimmed before it is compared, but the entries of `bootstrap` are taken as they are.
bool inBootstrapRegionList(const std::string& region, const std::optional<std::set<std::string>>& bootstrap) {
  std::string r(zarn::TrimSpace(region));
  if (std::string conf = Env("HALV_BOOTSTRAP_REGION_LIST_CONF"); !conf.empty()) {
    // Read afresh on every call, so a changed list counts at once.
    std::ifstream in(std::filesystem::path(conf).lexically_normal(), std::ios::binary);
    // A file that cannot be opened is passed over silently, and the other two sources decide.
    if (in) {
      std::ostringstream ss;
      ss << in.rdbuf();
      std::istringstream lines(ss.str());
      std::string line;
      while (std::getline(lines, line)) {
        // std::getline splits at the line feed only, so trimming also removes the carriage return
        // of a Windows line end: "cn-a\r" becomes "cn-a".
        line = std::string(zarn::TrimSpace(line));
        // Skipping blank lines matters for a blank region, which is trimmed to empty text and
        // would otherwise match them.
        if (!line.empty() && line == r) return true;
      }
    }
  }
  if (BootstrapRegions().count(r)) return true;
  // A missing set and an empty one both answer false.
  return bootstrap && !bootstrap->empty() && bootstrap->count(r);
}

// The order of the checks decides the result: region first, then service, then suffix. For
// "Zarn_Runtime" in "ap-southeast-2" it builds "zarn-runtime.ap-southeast-2" plus the suffix.
std::shared_ptr<std::string> GetDefaultEndpointByServiceInfo(const std::string& service, const std::string& region,
                                                            const std::optional<std::set<std::string>>& bootstrap,
                                                            const std::optional<bool>& use_dual_stack,
                                                            const LoggerPtr& logger) {
  Note(logger, "GetDefaultEndpointByServiceInfo start, service: " + service + ", region: " + region);
  // Set first, so that both early returns below already hold a usable host.
  auto result = std::make_shared<std::string>(DefaultOpenAPIHost());
  if (!inBootstrapRegionList(region, bootstrap)) {
    Note(logger, "region " + region + " not in bootstrap region list, use default endpoint: " + *result);
    return result;
  }
  const auto& table = DefaultEndpointMap();
  auto it = table.find(service);
  if (it == table.end()) {
    Note(logger, "service " + service + " not found in default endpoint map, use default endpoint: " + *result);
    return result;
  }
  // An explicit argument wins, even when it is false; the variable counts only when the argument
  // is absent, and only as exactly "true".
  bool dual = use_dual_stack ? *use_dual_stack : Env("HALV_ENABLE_DUALSTACK") == "true";
  std::string suffix = RegularSuffix();
  if (dual) {
    suffix = DualStackSuffix();
    Note(logger, "dual stack enabled, use suffix: " + suffix);
  }
  const ServiceEndpointInfo& row = it->second;
  // A global host carries no region: "identity_center" gives "identity-center" plus the suffix.
  if (row.IsGlobal) {
    Note(logger, "service " + service + " is global");
    if (!row.GlobalEndpoint.empty()) {
      *result = row.GlobalEndpoint;
      Note(logger, "use predefined global endpoint: " + *result);
    } else {
      *result = standardizeDomainServiceCode(service) + suffix;
      Note(logger, "use constructed global endpoint: " + *result);
    }
    return result;
  }
  Note(logger, "service " + service + " is regional");
  // The lookup uses the region as given, not the trimmed form that passed the bootstrap test. A
  // region without a predefined host falls through to the constructed one, where no dot is added
  // before the suffix, so the suffix must bring its own.
  if (row.RegionEndpointMap) {
    if (auto r = row.RegionEndpointMap->find(region); r != row.RegionEndpointMap->end()) {
      *result = r->second;
      Note(logger, "found predefined regional endpoint for region " + region + ": " + *result);
      return result;
    }
  }
  *result = standardizeDomainServiceCode(service) + "." + region + suffix;
  Note(logger, "use constructed regional endpoint: " + *result);
  return result;
}

}  // namespace halvex::halvexutil
