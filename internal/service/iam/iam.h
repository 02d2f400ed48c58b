// Identity lookups over the platform invoker: the projects a user may pick
// for a profile, and the IAM user ids behind user-name prefixes.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "internal/apis/registry.h"
#include "base/core/ctx.h"
#include "base/core/error.h"
#include "base/reflect/record.h"

namespace zarn::cmdutil {
class Factory;
}  // namespace zarn::cmdutil

namespace zarn::iam {

struct SelectableProject {
  std::string ProjectName;
  std::string DisplayName;
};
ZARN_RECORD(SelectableProject,
            ZARN_FIELD(ProjectName, "project_name"),
            ZARN_FIELD(DisplayName, "display_name", kOmitEmpty));

struct UserMatch {
  std::string UserID;  // the decimal IAM user id
  std::string UserName;
};
ZARN_RECORD(UserMatch, ZARN_FIELD(UserID, "user_id"), ZARN_FIELD(UserName, "user_name"));

struct QueryResult {
  std::string Query;
  std::vector<UserMatch> Matches;
  bool Truncated = false;
};
ZARN_RECORD(QueryResult,
            ZARN_FIELD(Query, "query"),
            ZARN_FIELD(Matches, "matches"),
            ZARN_FIELD(Truncated, "truncated", kOmitEmpty));

// The active projects the caller has permission on, in the order received.
// When the answer holds fewer projects than its Total, a warning goes to
// `warn` (null: nowhere) and the kept projects are still returned.
Result<std::vector<SelectableProject>> ListSelectableProjects(const Ctx& ctx, apis::RawInvoker& invoker,
                                                              std::ostream* warn);

// One query per non-blank prefix (trimmed), one after another; the users of
// the first page whose names begin with the prefix.
Result<std::vector<QueryResult>> LookupByPrefixes(const Ctx& ctx, apis::RawInvoker& invoker,
                                                  const std::vector<std::string>& prefixes);

// The lookups as the Factory hands them out.
class Service {
 public:
  virtual ~Service() = default;
  virtual Result<std::vector<SelectableProject>> ListSelectableProjects(const Ctx& ctx, std::ostream* warn) = 0;
  virtual Result<std::vector<QueryResult>> LookupByPrefixes(const Ctx& ctx,
                                                            const std::vector<std::string>& prefixes) = 0;
};
std::shared_ptr<Service> NewService(std::shared_ptr<apis::RawInvoker> invoker);

// How a factory builds this service (found by the type; see
// cmdutil::Factory::Service).
Result<std::shared_ptr<Service>> MakeService(std::type_identity<Service>, const cmdutil::Factory& f);

}  // namespace zarn::iam
