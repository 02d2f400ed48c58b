// Identifiers of the device, the run and each send.
#include <openssl/rand.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>

#include "base/core/strings.h"
#include "base/digest/digest.h"
#include "internal/evtra/evtra.h"

namespace zarn::evtra {

namespace internal {

namespace {
// A file that can't be opened leaves the line empty, so absent, empty and blank first lines all
// return "" and the caller tries its next source.
std::string FirstLine(const char* path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  auto b = line.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  auto e = line.find_last_not_of(" \t\r\n");
  return line.substr(b, e - b + 1);
}
}  // namespace

// Keeps only the decimal digits of the 32 hex characters, in order. A digest may hold fewer than
// 19 of them, so 19 zeros are appended before the cut: 12 digits would be followed by 7 zeros.
std::string DeviceIDFrom(std::string_view machine_id) {
  std::string digits;
  for (char c : HexEncode(digest::Md5(machine_id))) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  digits += std::string(19, '0');
  return digits.substr(0, 19);
}

std::string MachineID() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    if (auto id = FirstLine(path); !id.empty()) return id;
  }
  // The zeroed buffer and the length one short of its size keep the name terminated even if it is
  // truncated.
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') return host;
  return "unknown";
}

// Made once per process: 16 hex characters, or "t" and the clock's nanoseconds when the random
// source fails. The string is never freed, so the reference stays valid while static objects are
// destroyed.
const std::string& RunID() {
  static std::once_flag once;
  static std::string* id = nullptr;
  std::call_once(once, [] {
    unsigned char b[8];
    if (RAND_bytes(b, sizeof b) == 1) {
      id = new std::string(HexEncode({reinterpret_cast<const char*>(b), sizeof b}));
    } else {
      auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // GCC 12 false positive in std::string at -O3
      id = new std::string("t" + std::to_string(ns));
#pragma GCC diagnostic pop
    }
  });
  return *id;
}

// Differs from RunID in being drawn anew on each call.
std::string SessionID(int64_t unix_ms) {
  unsigned char b[4];
  if (RAND_bytes(b, sizeof b) != 1) return std::to_string(unix_ms) + "-fallback";
  return std::to_string(unix_ms) + "-" + HexEncode({reinterpret_cast<const char*>(b), sizeof b});
}

}  // namespace internal

const std::string& DID() {
  static std::once_flag once;
  static std::string* id = nullptr;
  std::call_once(once, [] { id = new std::string(internal::DeviceIDFrom(internal::MachineID())); });
  return *id;
}

}  // namespace zarn::evtra
