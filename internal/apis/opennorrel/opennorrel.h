// The context database's control plane: listing the account's OpenNorrel
// libraries and fetching the access key of one. Both actions go over
// "zarn_action" and the platform client sends them to the vector-database
// service instead of the platform's own. The answers come in two shapes,
// with or without a nested Result; the accessors read both.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/reflect/record.h"
#include "internal/apis/registry.h"

namespace zarn::apis::opennorrel {

struct ListOpenNorrelCollectionsRequest {
  std::string Project;
  std::string ProjectName;
};
ZARN_RECORD(ListOpenNorrelCollectionsRequest,
            ZARN_FIELD(Project, "Project"),
            ZARN_FIELD(ProjectName, "ProjectName"));

struct OpenNorrelCollection {
  std::string Name;
  std::string ResourceID;
  std::string Project;
};
ZARN_RECORD(OpenNorrelCollection,
            ZARN_FIELD(Name, "Name"),
            ZARN_FIELD(ResourceID, "ResourceID"),
            ZARN_FIELD(Project, "Project"));

struct onrCollectionsInner {
  std::vector<OpenNorrelCollection> Collections;
};
ZARN_RECORD(onrCollectionsInner, ZARN_FIELD(Collections, "Collections", kOmitEmpty));

struct onrCollectionsOuter {
  std::optional<onrCollectionsInner> Result;
  std::vector<OpenNorrelCollection> Collections;
};
ZARN_RECORD(onrCollectionsOuter,
            ZARN_FIELD(Result, "Result", kOmitEmpty),
            ZARN_FIELD(Collections, "Collections", kOmitEmpty));

struct ListOpenNorrelCollectionsEnvelope {
  std::optional<onrCollectionsOuter> Result;

  // The nested list when it has entries, else the outer one; nothing
  // without a Result.
  std::vector<OpenNorrelCollection> CollectionsFlat() const;
};
ZARN_RECORD(ListOpenNorrelCollectionsEnvelope, ZARN_FIELD(Result, "Result"));

struct AccessOpenNorrelApiKeyRequest {
  std::string ResourceID;
  std::string UserID;
  std::string ProjectName;
  std::string Project;
};
ZARN_RECORD(AccessOpenNorrelApiKeyRequest,
            ZARN_FIELD(ResourceID, "ResourceID"),
            ZARN_FIELD(UserID, "UserID"),
            ZARN_FIELD(ProjectName, "ProjectName"),
            ZARN_FIELD(Project, "Project"));

struct onrAPIKeyInner {
  std::string ApiKey;
};
ZARN_RECORD(onrAPIKeyInner, ZARN_FIELD(ApiKey, "ApiKey", kOmitEmpty));

struct onrAPIKeyOuter {
  std::optional<onrAPIKeyInner> Result;
  std::string ApiKey;
  std::string UserID;
  std::string Role;
};
ZARN_RECORD(onrAPIKeyOuter,
            ZARN_FIELD(Result, "Result"),
            ZARN_FIELD(ApiKey, "ApiKey", kOmitEmpty),
            ZARN_FIELD(UserID, "UserID", kOmitEmpty),
            ZARN_FIELD(Role, "Role", kOmitEmpty));

struct AccessOpenNorrelApiKeyEnvelope {
  std::optional<onrAPIKeyOuter> Result;

  // The nested key when not empty, else the outer one; empty without a
  // Result.
  std::string Key() const;
};
ZARN_RECORD(AccessOpenNorrelApiKeyEnvelope, ZARN_FIELD(Result, "Result"));

const Operation<ListOpenNorrelCollectionsRequest, ListOpenNorrelCollectionsEnvelope>& ListCollections();
const Operation<AccessOpenNorrelApiKeyRequest, AccessOpenNorrelApiKeyEnvelope>& AccessAPIKey();

void RegisterOperations();

}  // namespace zarn::apis::opennorrel
