// What the object-storage tests share: draining a reader in pieces, the
// instant and credential of the known signatures, a client for a fake
// server, the message of a client-side error and the CRC-64 of a text.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/core/error.h"
#include "base/httpx/httpx.h"
#include "obx/client.h"
#include "obx/crc64.h"
#include "obx/errors.h"
#include "obx/signer.h"
#include "tests/fake/fake_server.h"

namespace zarn::obx::testing {

// Everything `r` yields, read `piece` bytes at a time.
inline Result<std::string> Drain(httpx::Reader& r, size_t piece) {
  std::string out;
  std::string buf(piece, '\0');
  while (true) {
    auto n = r.Read(std::span<char>(buf.data(), buf.size()));
    if (!n) return Fail(n.error());
    if (*n == 0) return out;
    out.append(buf.data(), *n);
  }
}

// 2025-01-02T03:04:05Z.
inline std::chrono::system_clock::time_point VectorTime() {
  using namespace std::chrono_literals;
  return std::chrono::sys_days{std::chrono::year{2025} / 1 / 2} + 3h + 4min + 5s;
}

inline Credential VectorCredential(std::string token = "") {
  return {"AKTESTEXAMPLE", "secretEXAMPLEkey", std::move(token)};
}

// Bucket names and what the name check says of each ("" passes).
struct BucketNameCase {
  std::string name;
  std::string error;
};
inline std::vector<BucketNameCase> BucketNameCases() {
  const std::string dash = "invalid bucket name, the bucket name can be neither starting with '-' nor ending with '-'";
  const std::string length = "invalid bucket name, the length must be [3, 63]";
  const std::string charset = "invalid bucket name, the character set is illegal";
  return {
      {"ab", length},
      {std::string(64, 'a'), length},
      {"my_bucket", charset},
      {"MyBucket", charset},
      {"b\xC3\xA9t", charset},
      {"-bucket", dash},
      {"bucket-", dash},
      {"my-bucket-1", ""},
      {std::string(63, 'a'), ""},
  };
}

// An anonymous client in region "r1" for the fake server's address (an IP,
// so the bucket goes in the path).
inline std::unique_ptr<ClientV2> ClientFor(const fake::FakeServer& server) {
  auto c = NewClientV2(server.BaseURL(), {WithRegion("r1")});
  if (!c) return nullptr;
  return std::move(*c);
}

// The message of a client-side error (one without a server answer).
inline std::string ClientMessage(const Error& err) {
  const auto* ce = AsError<ObxClientError>(err);
  return ce ? ce->Base.Message : "not a client error: " + err.Text();
}

inline uint64_t Crc(std::string_view s) {
  Crc64Digest d;
  d.Write(s.data(), s.size());
  return d.Sum64();
}

}  // namespace zarn::obx::testing
