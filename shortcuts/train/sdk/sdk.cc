/*
 * Turns the active profile's STS credentials into the authorization file that the SDK reads.
 * writeSDKAuthFile drives it: it resolves the credentials, builds the JSON, compares the account
 * in an existing file with the active one, and only then creates the folder and writes. Each of
 * these steps can end the command before the old file is touched. Shortcuts describes the command
 * and its flags and ties them to that function through bindSDKLoginOptions.
 */
#include "shortcuts/train/sdk/sdk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "base/core/json_library.h"
#include "base/core/strings.h"
#include "base/files/files.h"
#include "base/gofmt/gofmt.h"
#include "base/hosts/hosts.h"
#include "base/jsonx/json.h"
#include "base/reflect/record_codec.h"
#include "internal/auth/active_identity.h"
#include "internal/auth/identity_store.h"
#include "internal/auth/sts.h"
#include "internal/cmdutil/factory.h"
#include "internal/core/config.h"

namespace zarn::trainsdkcmd {

ZARN_RECORD_CODEC(SDKLoginResult);

namespace {

namespace files = store::files;

constexpr std::string_view kHint =
    "STS lifetime is short (~30 min). If you hit auth errors mid-task, re-run `zarncli train finetune sdk login "
    "--refresh` (uses cached refresh_token, no SSO reprompt). For long polling, prefer `zarncli train finetune "
    "watch <id>` over python `mcj.get` loops.";

// A null config gives an empty identity key, and the call at the end then runs with that key.
Result<auth::HalvSTSCredentials> resolveSTSForSDK(const core::CliConfig* cfg, bool refresh, const Env& env) {
  const auth::IdentityKey key(cfg ? cfg->IdentityKey : std::string());
  if (refresh) {
    // Clearing must come before the call below, which could otherwise hand back the cached
    // credentials; that is why a failure here ends the refresh.
    if (Error err = auth::ClearHalvSTS(env)) return Fail(Wrap("clear cached STS for refresh", err));
    // The identity's copy only saves a refresh when it is fresh; a failure
    // to remove it leaves the refresh below to replace it.
    if (!key.empty()) (void)auth::ClearIdentitySTS(key, env);
  }
  return auth::EnsureFreshHalvSTSForIdentity(key, auth::DefaultSTSRefreshers(env), env);
}

// Writes the file where it stands, as the SDK expects to find it: never
// through a link, only into a regular file, which ends with mode 0600
// whatever it had.
Error WriteInPlace(const std::string& path, const std::string& data) {
  // O_TRUNC is left out on purpose of the order below: nothing is emptied until the file is known
  // to be regular. O_NONBLOCK keeps the open from hanging on a FIFO that has no reader.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return files::PathError("open", path, errno);
  // Closes the descriptor on every return below. The result of close is dropped, so write errors
  // have to surface through write and fsync.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  if (::fstat(fd, &st) != 0) return files::PathError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return Error::New("open " + path + ": not a regular file");
  // The mode given to open counts only for a file it creates. An existing file is narrowed here,
  // before any secret is written into it.
  if (::fchmod(fd, 0600) != 0) return files::PathError("chmod", path, errno);
  if (::ftruncate(fd, 0) != 0) return files::PathError("truncate", path, errno);
  size_t done = 0;
  // write may accept fewer bytes than offered. If 200 of 500 are taken, the next round starts at
  // offset 200 with 300 left; a call interrupted by a signal is simply repeated.
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return files::PathError("write", path, errno);
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return files::PathError("sync", path, errno);
  return {};
}

}  // namespace

// An empty result means that no account is recorded, which overwriteRefusalReason takes as leave
// to write. A root that is not an object counts as such a file.
std::string parsePrevAccountID(const nlohmann::json& file) {
  if (!file.is_object()) return "";
  auto it = file.find("account_id");
  if (it == file.end() || it->is_null()) return "";
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return std::to_string(it->get<int64_t>());
  if (it->is_number_unsigned()) return std::to_string(it->get<uint64_t>());
  // Drops the fraction, so 42.0 becomes "42" and can match an account id held as text.
  if (it->is_number_float()) return std::to_string(static_cast<int64_t>(it->get<double>()));
  return jsonx::Marshal(*it);
}

// Compares the ids as exact text. A previous "42" passes with an active "42", but is refused for
// "43" and also for an empty active id.
std::string overwriteRefusalReason(const std::string& prev, const std::string& active, const std::string& path) {
  if (prev.empty()) return "";
  if (active.empty()) {
    return "refusing to overwrite " + path + ": existing account_id=" + prev +
           ", zarncli active profile has no account_id so same-account cannot be confirmed";
  }
  if (prev != active) {
    return "refusing to overwrite " + path + ": existing account_id=" + prev + ", zarncli active=" + active;
  }
  return "";
}

SDKLoginOptions bindSDKLoginOptions(const common::RuntimeContext& rc) {
  return {.refresh = rc.Bool("refresh"), .force = rc.Bool("force"), .path = rc.Str("path")};
}

Error writeSDKAuthFile(const Ctx& ctx, const SDKLoginOptions& opts, const common::Deps& deps) {
  const Env& env = deps.Factory()->Environment();
  const auto& cfg = deps.Factory()->Config();
  // A config that failed to load is passed as null; its own error is returned only after the
  // credentials have been checked.
  auto sts = resolveSTSForSDK(cfg ? &*cfg : nullptr, opts.refresh, env);
  if (!sts) return Wrap("load STS for zarn_sdk login", sts.error());
  if (sts->AccessKey.empty() || sts->SecretKey.empty()) {
    return Error::New("STS missing ak/sk — `zarncli auth login` first");
  }
  if (!cfg) return Wrap("load zarncli config", cfg.error());

  const std::string account_id = auth::ActiveIdentity(&*cfg, env).AccountID;
  std::string region(TrimSpace(cfg->Region));
  if (region.empty()) region = std::string(core::kDefaultRegion);
  std::string project(TrimSpace(cfg->ProjectName));
  if (project.empty()) project = "default";

  // ordered_json keeps members in the order they are set, so the sequence of these assignments is
  // the file's layout.
  nlohmann::ordered_json file = nlohmann::ordered_json::object();
  // Written as a number, which parsePrevAccountID turns back into text on a later run. An id that
  // is empty or not an integer leaves the member out.
  if (auto id = ParseInt64(account_id); !account_id.empty() && id) file["account_id"] = *id;
  file["ak"] = sts->AccessKey;
  file["endpoint"] = hosts::Get(hosts::kOpenAPIHost, env);
  file["project"] = project;
  file["region"] = region;
  file["service"] = "zarn";
  file["sk"] = sts->SecretKey;
  if (!sts->SessionToken.empty()) file["sts_token"] = sts->SessionToken;

  std::string path = opts.path;
  if (path.empty()) {
    if (env.home.empty()) return Wrap("resolve home dir", Error::New("$HOME is not defined"));
    path = env.home + "/.zarn/authorization.json";
  }

  if (!opts.force) {
    // Only a file that can be read and parsed is compared; otherwise the write goes ahead as it
    // does for a new path.
    if (auto old = files::ReadFile(path)) {
      if (auto doc = jsonx::Parse(*old)) {
        std::string reason = overwriteRefusalReason(parsePrevAccountID(*doc), account_id, path);
        if (!reason.empty()) return Error::New(reason + ". Pass --force if this is intentional");
      }
    }
  }

  const std::string dir = files::ParentOf(path);
  // Comes after the account check, so a refused run creates no folders.
  if (Error err = files::MakeDirs(dir, 0700)) return Wrap("mkdir " + dir, err);
  // Encodes the whole text before the file is opened, so a failure here leaves the old content in
  // place.
  auto data = jsonx::Encode(file, {.indent = 0, .escape_html = true, .trailing_newline = false});
  if (!data) return Wrap("marshal Authorization JSON", data.error());
  if (Error err = WriteInPlace(path, *data)) return Wrap("write " + path, err);

  SDKLoginResult out;
  out.AccountID = account_id;
  // Whole seconds are enough for the printed time: 5,999 ms becomes 5 s. Without a positive expiry
  // the field stays empty and is omitted.
  if (sts->ExpiresAtMs > 0) {
    out.ExpiresAt = gofmt::RFC3339(std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(sts->ExpiresAtMs / 1000))));
  }
  out.Hint = std::string(kHint);
  out.Path = path;
  out.Project = project;
  out.Region = region;
  return deps.Out(out);
}

std::vector<common::Shortcut> Shortcuts() {
  common::Shortcut login;
  login.Kind = common::CommandKind::kStandard;
  login.Path = {"train", "finetune", "sdk"};
  login.Command = "login";
  login.Description =
      "Write zarn_sdk's `~/.zarn/authorization.json` from zarncli's STS — replaces `zarn login`. Needed only when "
      "you run a submission script of your own with zarn_sdk: its submit path reads this file alone, not "
      "environment variables. Expired STS credentials are refreshed first, and a file written for a different "
      "account is not overwritten without --force.";
  login.Flags = {
      {.Name = "refresh",
       .Desc = "Force STS refresh from SSO refresh_token before writing.",
       .Type = common::FlagType::kBool},
      {.Name = "force",
       .Desc = "Overwrite an existing authorization.json even if its account_id differs from zarncli's active profile.",
       .Type = common::FlagType::kBool},
      {.Name = "path",
       .Desc = "Override the output path. Default: ~/.zarn/authorization.json (matches ZARN_SDK_AUTHORIZATION_FILE "
               "env).",
       .Type = common::FlagType::kString},
  };
  // The flag names above must match those bindSDKLoginOptions asks for, since it looks them up by
  // text.
  login.Execute = common::BindRun(bindSDKLoginOptions, writeSDKAuthFile);
  return {login};
}

}  // namespace zarn::trainsdkcmd
