// Credentials from an external command: the configured line runs as
// "sh -c <line>", and its standard output is a JSON document with the key
// pair, an optional session token and an optional expiration.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sdk/halvex/credentials/credentials.h"

namespace halvex::credentials::processcreds {

class ProcessProvider : public Provider, public Expirer {
 public:
  explicit ProcessProvider(std::string command) : command({std::move(command)}) {}

  bool IsExpired() override;
  zarn::Result<Value> Retrieve() override;
  TimePoint ExpiresAt() const override { return expiry.ExpiresAt(); }

  Expiry expiry;
  std::chrono::nanoseconds Duration = std::chrono::minutes(15);  // kept for callers; nothing reads it
  std::chrono::nanoseconds ExpiryWindow{0};
  size_t MaxBufSize = 1024;
  std::chrono::nanoseconds Timeout = std::chrono::seconds(60);
  // The command's argument list; the first use fixes it.
  std::vector<std::string> command;

  // Runs the command and returns at most MaxBufSize bytes of its output. A
  // command that outlives Timeout is killed with its whole process group.
  zarn::Result<std::string> ExecuteCredentialProcess();

 private:
  zarn::Result<std::vector<std::string>> PrepareCommand();

  bool static_creds_ = false;
  std::optional<std::vector<std::string>> original_command_;
};

using Option = std::function<void(ProcessProvider&)>;

// A cache over a process provider for `command`, options applied in order.
CredentialsPtr NewCredentials(std::string command, const std::vector<Option>& options = {});

}  // namespace halvex::credentials::processcreds
