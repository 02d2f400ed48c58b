// Small records of the platform client that other packages use without
// pulling in the client itself: connectivity probe results and the
// object-storage pre-sign request and answer.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "base/reflect/record.h"

namespace zarn::apiclient::types {

// The outcome of one connectivity probe.
struct ProbeResult {
  std::string Name;
  bool OK = false;
  std::string Detail;  // a short success text, or the error's text
};
ZARN_RECORD(ProbeResult, ZARN_FIELD(Name, "name"), ZARN_FIELD(OK, "ok"), ZARN_FIELD(Detail, "detail"));

// An object-storage request to be presigned by the console's pre-sign
// service with the signed-in user's ID token.
struct OBXPreSignInput {
  std::string Region;  // blank: the configuration's region
  std::string Method;
  std::string TargetURL;
  std::map<std::string, std::vector<std::string>> Query;
  std::map<std::string, std::vector<std::string>> Header;
  int64_t ExpireMinutes = 0;
};

struct OBXPreSignOutput {
  std::string URL;
  std::string RequestID;
  std::string Region;
};

// What the object-storage service needs of the platform client.
class OBXPreSigner {
 public:
  virtual ~OBXPreSigner() = default;
  virtual Result<OBXPreSignOutput> PreSignOBX(const Ctx& ctx, const OBXPreSignInput& in) = 0;
};

}  // namespace zarn::apiclient::types
