/*
 * Answers which IAM user ids stand behind a list of user-name prefixes. runIAMUserID splits the
 * flag and asks the iam service; when the flag is absent or blank it turns to runSelfPath, which
 * reports the configured identity instead. Both paths print a UserIDOutput, so the JSON has one
 * shape whichever was taken.
 */
#include "shortcuts/iam/iam.h"

#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "base/reflect/record_codec.h"
#include "internal/output/exit.h"
#include "internal/service/iam/iam.h"

namespace zarn::iamcmd {

struct UserIDOutput {
  std::vector<iam::QueryResult> Queries;
};
ZARN_RECORD(UserIDOutput, ZARN_FIELD(Queries, "queries"));
ZARN_RECORD_CODEC(UserIDOutput);

namespace {

// The signed-in identity's own user id, read from the configuration without
// any platform call.
Error runSelfPath(const common::Deps& deps) {
  const core::CliConfig* cfg = deps.Config();
  // A null configuration and a UserID of blanks are refused alike, with exit code 2.
  if (cfg == nullptr || IsBlank(cfg->UserID)) {
    return output::ErrWithHint(2, "validation", "current identity has no UserID resolved",
                               "run `zarncli auth login halv-sso` first; quenloft paas JWT does not expose IAM "
                               "UserID, that path is not supported.");
  }
  UserIDOutput out;
  // The query is empty because no prefix was asked for. IsBlank only tests the id, so a stored "
  // 42 " is printed with its blanks.
  out.Queries.push_back({"", {{cfg->UserID, cfg->UserName}}, false});
  return deps.Out(out);
}

}  // namespace

UserIDOptions bindUserIDOptions(const common::RuntimeContext& rc) { return {.username = rc.Str("username")}; }

Error runIAMUserID(const Ctx& ctx, const UserIDOptions& opts, const common::Deps& deps) {
  const std::string value(TrimSpace(opts.username));
  if (value.empty()) return runSelfPath(deps);
  // A value can pass the check above and still hold no prefix: " , ," is trimmed to ", ,", which
  // is not empty, yet splits into nothing. It is refused here rather than taken as a request for
  // the own id.
  auto prefixes = SplitTrimmed(value, ',');
  if (prefixes.empty()) {
    return output::ErrValidation("--username must contain at least one non-empty prefix, got " +
                                 gofmt::Quote(value));
  }
  // Checked after the flag, so a bad --username is reported even where there is no factory.
  if (deps.Factory() == nullptr) return Error::New("no factory for this command");
  auto svc = deps.Factory()->Service<iam::Service>();
  if (!svc) return svc.error();
  auto results = (*svc)->LookupByPrefixes(ctx, prefixes);
  if (!results) return Wrap("iam userid", results.error());
  return deps.Out(UserIDOutput{std::move(*results)});
}

std::vector<common::Shortcut> Shortcuts() {
  common::Shortcut userid;
  userid.Kind = common::CommandKind::kStandard;
  userid.Path = {"iam"};
  userid.Command = "userid";
  userid.Description =
      "Resolve IAM UserID by username prefix (or return current identity's UserID when --username is omitted)";
  userid.Flags = {{.Name = "username",
                   .Desc = "Comma-separated username prefixes, e.g. alice,bob (omit to return the current "
                           "identity's UserID)",
                   .Type = common::FlagType::kString}};
  userid.Execute = common::BindRun(bindUserIDOptions, runIAMUserID);
  return {userid};
}

}  // namespace zarn::iamcmd
