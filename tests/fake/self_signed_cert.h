// A throwaway self-signed certificate made at run time for test servers on
// 127.0.0.1: an EC P-256 key and a certificate (its own CA) for the names
// 127.0.0.1 and localhost, valid from an hour ago for a day.
#pragma once

#include <string>

namespace zarn::fake {

// Writes the certificate (PEM) to `cert_path` and the private key (PEM, mode
// 0600) to `key_path`. Returns "" on success, else what failed.
std::string WriteSelfSignedCert(const std::string& cert_path, const std::string& key_path);

}  // namespace zarn::fake
