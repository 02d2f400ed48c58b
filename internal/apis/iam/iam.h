// The identity domain's operation table: three actions of the identity
// service over "halv_iam_action" (ListProjects as a POST with a JSON body,
// the other two as signed GETs whose query is the request's fields). The
// invoker stamps no project into them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/core/json_library.h"
#include "base/reflect/record.h"
#include "internal/apis/registry.h"

namespace zarn::apis::iam {

struct CheckServiceLinkedRoleRequest {
  std::string ServiceName;  // always sent
  int64_t Time = 0;         // always sent
};
ZARN_RECORD(CheckServiceLinkedRoleRequest, ZARN_FIELD(ServiceName, "ServiceName"), ZARN_FIELD(Time, "Time"));

struct CheckServiceLinkedRoleResult {
  std::optional<std::string> RoleName;
};
ZARN_RECORD(CheckServiceLinkedRoleResult, ZARN_FIELD(RoleName, "RoleName", kOmitEmpty));

struct CheckServiceLinkedRoleEnvelope {
  std::optional<CheckServiceLinkedRoleResult> Result;
};
ZARN_RECORD(CheckServiceLinkedRoleEnvelope, ZARN_FIELD(Result, "Result", kOmitEmpty));

struct ListProjectsRequest {
  std::optional<int64_t> Limit;  // -1 asks for the whole list in one answer
  std::optional<int64_t> Offset;
};
ZARN_RECORD(ListProjectsRequest, ZARN_FIELD(Limit, "Limit", kOmitEmpty), ZARN_FIELD(Offset, "Offset", kOmitEmpty));

// One project. Its decoder is lenient: a known member of the wrong type
// leaves its field empty and stays, with every unknown member, in Extra;
// Extra is never written back out.
struct Project {
  std::string ProjectName;
  std::string DisplayName;
  std::string Status;  // "active" for a usable project
  bool HasPermission = false;
  std::map<std::string, nlohmann::json> Extra;
};
ZARN_RECORD(Project,
            ZARN_FIELD(ProjectName, "ProjectName"),
            ZARN_FIELD(DisplayName, "DisplayName", kOmitEmpty),
            ZARN_FIELD(Status, "Status", kOmitEmpty),
            ZARN_FIELD(HasPermission, "HasPermission"),
            ZARN_FIELD(Extra, "Extra", kSkip));
reflect::Value ZarnEncode(const Project& p);
// Fails with "iam: decode project: ..." when the value is not an object.
Error ZarnDecode(const nlohmann::json& j, Project& out);

struct ListProjectsResult {
  std::vector<Project> Projects;
  int64_t Total = 0;
};
ZARN_RECORD(ListProjectsResult, ZARN_FIELD(Projects, "Projects"), ZARN_FIELD(Total, "Total"));

struct ListProjectsEnvelope {
  std::optional<ListProjectsResult> Result;
};
ZARN_RECORD(ListProjectsEnvelope, ZARN_FIELD(Result, "Result", kOmitEmpty));

struct ListUsersRequest {
  std::optional<std::string> Query;
  std::optional<int64_t> Limit;
  std::optional<int64_t> Offset;
};
ZARN_RECORD(ListUsersRequest,
            ZARN_FIELD(Query, "Query", kOmitEmpty),
            ZARN_FIELD(Limit, "Limit", kOmitEmpty),
            ZARN_FIELD(Offset, "Offset", kOmitEmpty));

struct IamUser {
  int64_t Id = 0;
  std::string UserName;
  std::optional<std::string> DisplayName;
};
ZARN_RECORD(IamUser,
            ZARN_FIELD(Id, "Id"),
            ZARN_FIELD(UserName, "UserName"),
            ZARN_FIELD(DisplayName, "DisplayName", kOmitEmpty));

struct ListUsersResult {
  std::vector<IamUser> UserMetadata;
  int64_t Total = 0;
};
ZARN_RECORD(ListUsersResult, ZARN_FIELD(UserMetadata, "UserMetadata"), ZARN_FIELD(Total, "Total"));

struct ListUsersEnvelope {
  std::optional<ListUsersResult> Result;
};
ZARN_RECORD(ListUsersEnvelope, ZARN_FIELD(Result, "Result", kOmitEmpty));

// The typed handles, each registered on first use.
const Operation<CheckServiceLinkedRoleRequest, CheckServiceLinkedRoleEnvelope>& CheckServiceLinkedRole();
const Operation<ListProjectsRequest, ListProjectsEnvelope>& ListProjects();
const Operation<ListUsersRequest, ListUsersEnvelope>& ListUsers();

// Registers every operation of the table.
void RegisterOperations();

}  // namespace zarn::apis::iam
