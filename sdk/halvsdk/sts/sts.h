// Package sts of the older signing SDK: the ready-made STS service instance.
// Nothing in the tool reads it and no request is sent through it; it exists
// for the SDK's own completeness.
#pragma once

#include "sdk/halvsdk/base/client.h"

namespace halvsdk::sts {

struct STS {
  base::Client Client;
};

// The service record: time-out 5 s, empty scheme, the open-API host, header
// Accept: application/json, empty credentials.
base::ServiceInfo ServiceInfo();
// One API, "AssumeRole": GET / with Action=AssumeRole&Version=2018-01-01.
std::map<std::string, base::ApiInfo> ApiInfoList();

// A client over the STS record, signing as service "sts" in "cn-north-1".
STS NewInstance();
// The instance made once, on first use.
const STS& DefaultInstance();

}  // namespace halvsdk::sts
