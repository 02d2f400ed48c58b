// A certificate and its private key made by the openssl command, for tests
// that need names, curves or dates the in-process maker does not offer.
#pragma once

#include <string>
#include <vector>

namespace zarn::fake {

struct OpensslCert {
  std::string cert_pem;
  std::string key_path;  // the private key, PEM, in the given folder
};

// Runs `openssl req -x509` in `dir` with a new key made by `newkey_args`
// (e.g. {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"}), valid
// from now for `days`, with the DNS names given (none: no extension).
// Throws std::runtime_error when the command fails.
OpensslCert MakeOpensslCert(const std::string& dir, const std::string& name,
                            const std::vector<std::string>& newkey_args, const std::vector<std::string>& dns_names,
                            int days = 1);

}  // namespace zarn::fake
