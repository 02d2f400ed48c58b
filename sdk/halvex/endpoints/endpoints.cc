/*
 * Finds the host for a service and region in a table read from a YAML file. Load reads the text,
 * checks its nesting, parses it and decodes it into a new table, which replaces EndpointConfig at
 * the very end. EndpointFor looks names up in that table and falls back to the default host, so
 * until Load has succeeded or the table is set directly, lookups give the default. AddScheme is
 * independent of the resolver.
 */
#include "sdk/halvex/endpoints/endpoints.h"

#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/text/yaml_nesting.h"

namespace halvex::endpoints {

Resolver::~Resolver() = default;

void Options::Set(const std::vector<Option>& opts) {
  for (const auto& o : opts) {
    // An empty std::function is skipped, since calling it would throw std::bad_function_call.
    if (o) o(*this);
  }
}

Option WithSite(std::string site) {
  return [site = std::move(site)](Options& o) { o.Site = site; };
}
Option WithIPVersion(std::string version) {
  return [version = std::move(version)](Options& o) { o.IPVersion = version; };
}
Option WithRunningEnvironment(std::string env) {
  return [env = std::move(env)](Options& o) { o.RunningEnvironment = env; };
}

namespace {

// A YAML scalar of the wanted kind; anything else does not fit its field.
zarn::Error Expect(const YAML::Node& n, const std::string& where, const char* kind) {
  // Whatever is neither a map nor a sequence is reported as !!str. For example "IsGlobal: maybe"
  // under zarn gives "cannot unmarshal !!str into a boolean at zarn.IsGlobal".
  return zarn::Error::New("yaml: cannot unmarshal " + std::string(n.IsMap() ? "!!map" : n.IsSequence() ? "!!seq" : "!!str") +
                          " into " + kind + " at " + where);
}

zarn::Result<std::map<std::string, ServiceEndpointInfo>> DecodeTable(const YAML::Node& root) {
  std::map<std::string, ServiceEndpointInfo> table;
  // An empty document is a valid table with no services, not an error; loading one therefore
  // clears an earlier table.
  if (!root || root.IsNull()) return table;
  if (!root.IsMap()) return zarn::Fail(Expect(root, "the top level", "a mapping of services"));
  for (const auto& entry : root) {
    // A key that is itself a map or sequence makes as() throw; Load catches that around the
    // DecodeTable call.
    std::string name = entry.first.as<std::string>();
    const YAML::Node& v = entry.second;
    ServiceEndpointInfo info;
    // A service named without a value still gets an entry, with its fields at their defaults.
    if (v.IsNull()) {
      table[name] = info;
      continue;
    }
    if (!v.IsMap()) return zarn::Fail(Expect(v, name, "a service entry"));
    // Keys that match no branch below are skipped without an error, whatever their value.
    for (const auto& kv : v) {
      std::string key = kv.first.as<std::string>();
      const YAML::Node& f = kv.second;
      std::string where = name + "." + key;
      if (key == "Service" || key == "GlobalEndpoint") {
        if (!f.IsScalar() && !f.IsNull()) return zarn::Fail(Expect(f, where, "a string"));
        std::string s = f.IsNull() ? "" : f.as<std::string>();
        (key == "Service" ? info.Service : info.GlobalEndpoint) = s;
      } else if (key == "IsGlobal") {
        bool b = false;
        // A null value counts as false; decode returns false for text that is not a YAML boolean.
        if (!f.IsNull() && (!f.IsScalar() || !YAML::convert<bool>::decode(f, b))) {
          return zarn::Fail(Expect(f, where, "a boolean"));
        }
        info.IsGlobal = b;
      } else if (key == "RegionEndpointMap") {
        // Leaves the map unset, and EndpointFor then keeps the default host for the service.
        if (f.IsNull()) continue;
        if (!f.IsMap()) return zarn::Fail(Expect(f, where, "a mapping of regions"));
        halvexutil::RegionEndpointMap m;
        for (const auto& r : f) {
          if (!r.second.IsScalar() && !r.second.IsNull()) return zarn::Fail(Expect(r.second, where, "a string"));
          // A region without a value is stored as an empty host, which EndpointFor returns as it
          // is instead of the default.
          m[r.first.as<std::string>()] = r.second.IsNull() ? "" : r.second.as<std::string>();
        }
        info.RegionEndpointMap = std::move(m);
      }
    }
    table[name] = std::move(info);
  }
  return table;
}

}  // namespace

zarn::Error FileEndpointConfigResolver::Load() {
  std::ifstream in(Path, std::ios::binary);
  if (!in) return zarn::Error::New("open " + Path + ": " + std::strerror(errno));
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return zarn::Error::New("read " + Path + ": read error");
  const std::string text = ss.str();
  // Runs before YAML::Load because the parser recurses with the nesting, and running out of stack
  // is not an exception the catch below could handle.
  if (zarn::Error err = zarn::text::CheckYAMLNesting(text)) {
    return zarn::Wrap("endpoint configuration file " + Path, err);
  }
  YAML::Node root;
  try {
    root = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    return zarn::Error::New("endpoint configuration file " + Path + ": yaml: " + e.what());
  }
  zarn::Result<std::map<std::string, ServiceEndpointInfo>> table;
  // Decoding needs its own try: the as() conversions throw, while misfit values come back as a
  // failed Result.
  try {
    table = DecodeTable(root);
  } catch (const YAML::Exception& e) {
    return zarn::Error::New("endpoint configuration file " + Path + ": yaml: " + e.what());
  }
  if (!table) return zarn::Wrap("endpoint configuration file " + Path, table.error());
  // Reached when all steps have succeeded, so no earlier return can leave a half-filled table
  // behind.
  EndpointConfig = std::move(*table);
  return {};
}

// Fills in the URL alone and ignores the options. A global service takes GlobalEndpoint even if it
// also has a region map, and even if that host is empty. A missing table, service or region is not
// an error but yields the default host.
zarn::Result<ResolvedEndpoint> FileEndpointConfigResolver::EndpointFor(const std::string& service,
                                                                       const std::string& region,
                                                                       const std::vector<Option>&) {
  ResolvedEndpoint out;
  out.URL = halvexutil::DefaultOpenAPIHost();
  if (!EndpointConfig) return out;
  auto it = EndpointConfig->find(service);
  if (it == EndpointConfig->end()) return out;
  const ServiceEndpointInfo& info = it->second;
  if (info.IsGlobal) {
    out.URL = info.GlobalEndpoint;
  } else if (info.RegionEndpointMap) {
    if (auto r = info.RegionEndpointMap->find(region); r != info.RegionEndpointMap->end()) out.URL = r->second;
  }
  return out;
}

std::string AddScheme(const std::string& endpoint, bool plain_http) {
  // "^([^:]+)://": one or more characters other than ":" and then "://".
  size_t sep = endpoint.find("://");
  if (sep != std::string::npos && sep > 0 && endpoint.find(':') == sep) return endpoint;
  return std::string(plain_http ? "http" : "https") + "://" + endpoint;
}

}  // namespace halvex::endpoints
