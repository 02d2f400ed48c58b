// Masking of secrets in what the SDK logs: header values, query values,
// JSON fields and form fields whose names carry keys, tokens, secrets or
// signatures.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace halvex::redact {

inline constexpr std::string_view kMask = "****";

// ApiKey, Key, SecretAccessKey, SecretKey, SessionToken, Token,
// Authorization, X-Security-Token, Signature, X-Signature, Password,
// AccessKeySecret, client_secret, RefreshToken (any case).
bool IsSecretName(std::string_view name);

// A raw query with the values of secret names masked.
std::string MaskQuery(std::string_view raw_query);

// A request or response body with secret fields masked: JSON documents by
// their object keys (re-written compactly when something was masked),
// form bodies by their field names; anything else unchanged.
std::string MaskBody(std::string_view body);

// Masks secret fields of a JSON value in place, at every depth.
void MaskJSON(nlohmann::ordered_json& v);
void MaskJSON(nlohmann::json& v);

}  // namespace halvex::redact
