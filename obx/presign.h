// Signatures for someone who holds no credentials: presigned URLs, the
// signed policy of a browser upload form (POST policy), and the signed query
// of a policy URL from which reading and listing URLs are made. Nothing is
// sent; everything is signed locally. The results are bearer secrets: they
// are never written to logs, errors or telemetry.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/core/error.h"
#include "obx/request.h"
#include "obx/signer.h"

namespace zarn::obx {

// The scheme and host of an endpoint: a leading "https://" or "http://" sets
// the scheme and is removed, otherwise the scheme is "https".
struct EndpointParts {
  std::string scheme;
  std::string host;
};
EndpointParts SplitEndpoint(std::string_view endpoint);

struct PreSignedURLInput {
  std::string HTTPMethod;
  std::string Bucket;
  std::string Key;
  int64_t Expires = 0;  // seconds; 0 means 3600
  // Headers the URL's user will send.
  std::map<std::string, std::string> Header;
  std::map<std::string, std::string> Query;
  // Used instead of the client's endpoint, with or without a scheme in front.
  std::string AlternativeEndpoint;
  // Replaces the client's custom-domain setting when given.
  std::optional<bool> IsCustomDomain;
  // The Header entries are signed too.
  bool IsSignedAllHeaders = false;
};

struct PreSignedURLOutput {
  std::string SignedUrl;
  // The headers the URL's user must send as they are.
  std::map<std::string, std::string> SignedHeader;
};

struct PostSignatureCondition {
  std::string Key;
  std::string Value;
  std::optional<std::string> Operator;
};

struct PostSignatureMultiValuesCondition {
  std::string Key;
  std::vector<std::string> Values;
  std::string Operator;
};

struct ContentLengthRange {
  int64_t RangeStart = 0;
  int64_t RangeEnd = 0;
};

struct PreSingedPostSignatureInput {
  std::string Bucket;
  std::string Key;
  int64_t Expires = 0;  // seconds; 0 means 3600
  std::vector<PostSignatureCondition> Conditions;
  std::optional<obx::ContentLengthRange> ContentLengthRange;
  std::vector<PostSignatureMultiValuesCondition> MultiValuesConditions;
};

struct PreSingedPostSignatureOutput {
  std::string OriginPolicy;
  std::string Policy;
  std::string Algorithm;
  std::string Credential;
  std::string Date;
  std::string Signature;
};

// The POST policy for `input`, signed at `now`.
Result<PreSingedPostSignatureOutput> PreSignedPostSignature(const Credential& cred, const std::string& region,
                                                            std::chrono::system_clock::time_point now,
                                                            const PreSingedPostSignatureInput& input);

struct PolicySignatureCondition {
  std::string Key;
  std::string Value;
  std::optional<std::string> Operator;
};

struct PreSingedPolicyURLInput {
  std::string Bucket;
  int64_t Expires = 0;  // seconds; 0 means 3600
  std::vector<PolicySignatureCondition> Conditions;
  std::string AlternativeEndpoint;
  bool IsCustomDomain = false;
};

struct PreSingedPolicyURLOutput {
  std::string SignatureQuery;
  std::string bucket;
  std::string host;
  std::string scheme;
  bool isCustomDomain = false;

  // scheme://host/?query plus the additional query.
  std::string GetSignedURLForList(const std::map<std::string, std::string>& additional_query) const;
  // scheme://host/key?query plus the additional query; the plain object URL
  // when there is no signature. The key is inserted as given.
  std::string GetSignedURLForGetOrHead(const std::string& key,
                                       const std::map<std::string, std::string>& additional_query) const;
};

// The signed query of a policy URL. `cred` null: the client has no
// credentials, and the output is unsigned. The scheme and host are the
// client's unless the input names an alternative endpoint. The bucket name is
// checked by the caller.
Result<PreSingedPolicyURLOutput> PreSignedPolicyURL(const Credential* cred, const std::string& region,
                                                    std::chrono::system_clock::time_point now,
                                                    const EndpointParts& client_endpoint,
                                                    const PreSingedPolicyURLInput& input);

}  // namespace zarn::obx
