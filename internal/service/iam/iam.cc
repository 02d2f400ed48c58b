/*
 * Asks the platform for projects and users, then narrows each answer locally before handing it on.
 * The service class keeps nothing but a shared invoker and forwards to the free functions, which
 * do the work and can be called directly with any invoker. A failed call ends a lookup with an
 * error, while a reply without a Result counts as an empty answer.
 */
#include "internal/service/iam/iam.h"

#include "internal/apis/call.h"
#include "internal/apis/iam/iam.h"
#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "base/reflect/record_codec.h"

namespace zarn::iam {
namespace {

namespace wire = apis::iam;

constexpr int64_t kUserPageSize = 100;

struct Page {
  std::vector<UserMatch> matches;
  bool truncated = false;
};

Result<Page> listAndFilter(const Ctx& ctx, apis::RawInvoker& invoker, const std::string& prefix) {
  wire::ListUsersRequest req;
  req.Query = prefix;
  req.Limit = kUserPageSize;
  req.Offset = 0;
  auto resp = apis::Call(ctx, invoker, wire::ListUsers(), req);
  if (!resp) return Fail(resp.error());
  Page page;
  if (!resp->Result) return page;
  for (const auto& user : resp->Result->UserMetadata) {
    // The server's own matching of Query is not relied on. The comparison is case-sensitive: for
    // "al", "alice" stays while "Alfred" and "xal" are dropped.
    if (user.UserName.starts_with(prefix)) page.matches.push_back({std::to_string(user.Id), user.UserName});
  }
  // Compares Total with the page size, not with the matches kept. A Total of 150 sets the flag and
  // 100 does not, so it can be true even when no match was found.
  page.truncated = kUserPageSize < resp->Result->Total;
  return page;
}

class service final : public Service {
 public:
  explicit service(std::shared_ptr<apis::RawInvoker> invoker) : invoker_(std::move(invoker)) {}
  Result<std::vector<SelectableProject>> ListSelectableProjects(const Ctx& ctx, std::ostream* warn) override {
    // The iam:: qualifier is needed, since the bare name would find this member instead of the
    // free function.
    return iam::ListSelectableProjects(ctx, *invoker_, warn);
  }
  Result<std::vector<QueryResult>> LookupByPrefixes(const Ctx& ctx,
                                                    const std::vector<std::string>& prefixes) override {
    return iam::LookupByPrefixes(ctx, *invoker_, prefixes);
  }

 private:
  std::shared_ptr<apis::RawInvoker> invoker_;
};

}  // namespace

Result<std::vector<SelectableProject>> ListSelectableProjects(const Ctx& ctx, apis::RawInvoker& invoker,
                                                              std::ostream* warn) {
  wire::ListProjectsRequest req;
  req.Limit = -1;
  req.Offset = 0;
  auto resp = apis::Call(ctx, invoker, wire::ListProjects(), req);
  if (!resp) return Fail(resp.error());
  std::vector<SelectableProject> out;
  if (!resp->Result) return out;
  const auto& projects = resp->Result->Projects;
  for (const auto& p : projects) {
    // The status must be exactly "active"; "Active" is skipped.
    if (p.ProjectName.empty() || p.Status != "active" || !p.HasPermission) continue;
    out.push_back({p.ProjectName, p.DisplayName});
  }
  // Counts the rows received, before filtering, so skipped projects alone do not cause the
  // warning.
  const auto received = static_cast<int64_t>(projects.size());
  if (received < resp->Result->Total && warn != nullptr) {
    *warn << "[zarncli] 警告: ListProjects 返回 " << received << " 项, 少于 Total " << resp->Result->Total
          << ", project 列表可能未拉全\n";
  }
  return out;
}

Result<std::vector<QueryResult>> LookupByPrefixes(const Ctx& ctx, apis::RawInvoker& invoker,
                                                  const std::vector<std::string>& prefixes) {
  std::vector<QueryResult> out;
  for (const auto& raw : prefixes) {
    std::string prefix(TrimSpace(raw));
    // Every name starts with an empty prefix, so a blank entry would match all users. Skipping it
    // means the output can be shorter than the input.
    if (prefix.empty()) continue;
    auto page = listAndFilter(ctx, invoker, prefix);
    // Results already gathered for earlier prefixes are dropped here.
    if (!page) return Fail(Wrap("IAM ListUsers(Query=" + gofmt::Quote(prefix) + ")", page.error()));
    out.push_back({prefix, std::move(page->matches), page->truncated});
  }
  return out;
}

std::shared_ptr<Service> NewService(std::shared_ptr<apis::RawInvoker> invoker) {
  return std::make_shared<service>(std::move(invoker));
}

ZARN_RECORD_CODEC(SelectableProject);
ZARN_RECORD_CODEC(UserMatch);
ZARN_RECORD_CODEC(QueryResult);

}  // namespace zarn::iam
