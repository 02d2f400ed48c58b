/*
 * Binds three identity actions to typed handles and supplies the encoding of their records. A
 * handle is a function-local static, built and registered on its first call and shared from then
 * on; RegisterOperations calls each one just for that effect. Most records use the generated
 * codec, while Project has a hand-written pair that tolerates members of the wrong type.
 */
#include "internal/apis/iam/iam.h"

#include "internal/apis/lenient.h"
#include "base/reflect/record_codec.h"

namespace zarn::apis::iam {

const Operation<CheckServiceLinkedRoleRequest, CheckServiceLinkedRoleEnvelope>& CheckServiceLinkedRole() {
  static const auto op = NewOperation<CheckServiceLinkedRoleRequest, CheckServiceLinkedRoleEnvelope>(
      "iam.check_service_linked_role", Road::kHalvIAMAction, "CheckServiceLinkedRole");
  return op;
}

const Operation<ListProjectsRequest, ListProjectsEnvelope>& ListProjects() {
  static const auto op = NewOperation<ListProjectsRequest, ListProjectsEnvelope>(
      "iam.list_projects", Road::kHalvIAMAction, "ListProjects");
  return op;
}

const Operation<ListUsersRequest, ListUsersEnvelope>& ListUsers() {
  static const auto op =
      NewOperation<ListUsersRequest, ListUsersEnvelope>("iam.list_users", Road::kHalvIAMAction, "ListUsers");
  return op;
}

void RegisterOperations() {
  (void)CheckServiceLinkedRole();
  (void)ListProjects();
  (void)ListUsers();
}

reflect::Value ZarnEncode(const Project& p) { return reflect::internal::RecordToValue(p); }

// For {"ProjectName": "p", "Status": 7}, ProjectName becomes "p", Status stays empty and Extra
// holds the 7 under "Status".
Error ZarnDecode(const nlohmann::json& j, Project& out) {
  auto members = DecodeLenient(j, "iam: decode project", {
                                                              LenientField(out.ProjectName, "ProjectName"),
                                                              LenientField(out.DisplayName, "DisplayName"),
                                                              LenientField(out.Status, "Status"),
                                                              LenientField(out.HasPermission, "HasPermission"),
                                                          });
  // Leaving here keeps Extra as it was; on success the leftover members replace its whole content,
  // so nothing from an earlier decode remains.
  if (!members) return members.error();
  out.Extra = std::move(*members);
  return {};
}

// Project has no line in this list because its encoder and decoder are written out above.
ZARN_RECORD_CODEC(CheckServiceLinkedRoleRequest);
ZARN_RECORD_CODEC(CheckServiceLinkedRoleResult);
ZARN_RECORD_CODEC(CheckServiceLinkedRoleEnvelope);
ZARN_RECORD_CODEC(ListProjectsRequest);
ZARN_RECORD_CODEC(ListProjectsResult);
ZARN_RECORD_CODEC(ListProjectsEnvelope);
ZARN_RECORD_CODEC(ListUsersRequest);
ZARN_RECORD_CODEC(IamUser);
ZARN_RECORD_CODEC(ListUsersResult);
ZARN_RECORD_CODEC(ListUsersEnvelope);

}  // namespace zarn::apis::iam
