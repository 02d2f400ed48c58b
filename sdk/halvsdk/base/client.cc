/*
 * Builds a service client from a description and a table of API entries. NewClient works on a
 * clone of the description, attaches one HTTP client shared by the whole process, and then
 * overlays credentials and a version found in the environment or in files. Missing or unreadable
 * sources are skipped silently, so construction never reports an error.
 */
#include "sdk/halvsdk/base/client.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/core/json_library.h"
#include "base/core/strings.h"
#include "base/jsonx/json.h"
#include "sdk/internal/httpxclient/httpxclient.h"

namespace halvsdk::base {

namespace {

// An unset variable and an empty one look the same to callers.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

bool ReadFile(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  // Tests the input stream and not ss: copying an empty file sets only ss's failbit, so an empty
  // file still counts as read.
  if (in.bad()) return false;
  *out = ss.str();
  return true;
}

}  // namespace

ServiceInfo ServiceInfo::Clone() const {
  ServiceInfo out;
  out.Timeout = Timeout;
  out.Scheme = Scheme;
  out.Host = Host;
  out.Credentials = Credentials;
  // Copies the header set itself, so later changes to the clone do not reach the original.
  if (Header) out.Header = *Header;  // the header map holds its values by value
  return out;
}

const nethttp::ClientPtr& SharedHTTPClient() {
  // Created on first use and never freed, so clients can still use it during static destruction.
  static const nethttp::ClientPtr* client = [] {
    zarn::httpx::TransportOptions opts;
    opts.max_idle = 1000;  // no proxy: the option stays unset
    return new nethttp::ClientPtr(halvex::httpxclient::NewClient(opts));
  }();
  return *client;
}

Client NewClient(const ServiceInfo& info, std::map<std::string, ApiInfo> apis) {
  Client c;
  c.ServiceInfo = info.Clone();
  c.ApiInfoList = std::move(apis);
  c.Client = SharedHTTPClient();
  if (c.ServiceInfo.Scheme.empty()) c.ServiceInfo.Scheme = "http";

  std::string ak = Env("HALV_ACCESSKEY");
  std::string sk = Env("HALV_SECRETKEY");
  // The environment counts only as a complete pair; with one variable set, both are ignored and
  // the file is tried. Either source overrides the credentials in info.
  if (!ak.empty() && !sk.empty()) {
    c.ServiceInfo.Credentials.AccessKeyID = ak;
    c.ServiceInfo.Credentials.SecretAccessKey = sk;
  } else {
    std::string text;
    if (ReadFile(Env("HOME") + "/.halv/config", &text)) {
      auto parsed = zarn::jsonx::Parse(text);
      if (parsed && parsed->is_object()) {
        auto ak_it = parsed->find("ak");
        // Each key is taken on its own, so a file with only "ak" leaves the secret from info in
        // place.
        if (ak_it != parsed->end() && ak_it->is_string()) c.ServiceInfo.Credentials.AccessKeyID = *ak_it;
        auto sk_it = parsed->find("sk");
        if (sk_it != parsed->end() && sk_it->is_string()) c.ServiceInfo.Credentials.SecretAccessKey = *sk_it;
      }
    }
  }

  std::string version;
  // A relative path, looked up in the process's working directory.
  if (ReadFile("VERSION", &version)) {
    // Trimming drops the file's trailing newline, which must not end up in a header value.
    c.SdkVersion = std::string(zarn::TrimSpace(version));
    // A record without a header set has nowhere to keep the header.
    if (c.ServiceInfo.Header) c.ServiceInfo.Header->Set("User-Agent", std::string(kProductToken) + "/" + c.SdkVersion);
  }
  return c;
}

}  // namespace halvsdk::base
