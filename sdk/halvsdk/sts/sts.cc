/*
 * Builds the STS client from a fixed service record and a one-entry API table, passing both
 * through base::NewClient. The host is looked up from the process environment.
 */
#include "sdk/halvsdk/sts/sts.h"

#include "base/hosts/hosts.h"

namespace halvsdk::sts {

base::ServiceInfo ServiceInfo() {
  base::ServiceInfo info;
  info.Timeout = std::chrono::seconds(5);
  info.Host = zarn::hosts::Get(zarn::hosts::kOpenAPIHost, zarn::Env::FromProcess());
  info.Header = base::nethttp::Header();
  info.Header->Set("Accept", "application/json");
  return info;
}

std::map<std::string, base::ApiInfo> ApiInfoList() {
  base::ApiInfo assume;
  assume.Method = "GET";
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // GCC 12 false positive in std::string at -O3
  assume.Path = "/";
#pragma GCC diagnostic pop
  assume.Query.Set("Action", "AssumeRole");
  assume.Query.Set("Version", "2018-01-01");
  return {{"AssumeRole", assume}};
}

STS NewInstance() {
  STS s{base::NewClient(ServiceInfo(), ApiInfoList())};
  // Set on the client's own record, once NewClient has put the keys there.
  s.Client.ServiceInfo.Credentials.Service = "sts";
  s.Client.ServiceInfo.Credentials.Region = "cn-north-1";
  return s;
}

const STS& DefaultInstance() {
  // Keys and host are read at the first call; later environment changes do not reach this
  // instance.
  static const STS* instance = new STS(NewInstance());
  return *instance;
}

}  // namespace halvsdk::sts
