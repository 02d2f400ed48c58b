/*
 * Defines the operations that list collections and fetch an access key, plus the accessors that
 * pull the wanted value out of either answer shape. Each handle is a function-local static, so its
 * first call registers the operation and later calls return the same object.
 */
#include "internal/apis/opennorrel/opennorrel.h"

#include "base/reflect/record_codec.h"

namespace zarn::apis::opennorrel {

std::vector<OpenNorrelCollection> ListOpenNorrelCollectionsEnvelope::CollectionsFlat() const {
  if (!Result) return {};
  // An empty nested list counts as a missing one: nested [] with outer [a] gives [a]. Callers get
  // a copy, so changing it leaves the envelope as it was.
  if (Result->Result && !Result->Result->Collections.empty()) return Result->Result->Collections;
  return Result->Collections;
}

std::string AccessOpenNorrelApiKeyEnvelope::Key() const {
  if (!Result) return {};
  if (Result->Result && !Result->Result->ApiKey.empty()) return Result->Result->ApiKey;
  return Result->ApiKey;
}

const Operation<ListOpenNorrelCollectionsRequest, ListOpenNorrelCollectionsEnvelope>& ListCollections() {
  static const auto op = NewOperation<ListOpenNorrelCollectionsRequest, ListOpenNorrelCollectionsEnvelope>(
      "opennorrel.list_collections", Road::kZarnAction, "ListOpenNorrelCollections");
  return op;
}

const Operation<AccessOpenNorrelApiKeyRequest, AccessOpenNorrelApiKeyEnvelope>& AccessAPIKey() {
  static const auto op = NewOperation<AccessOpenNorrelApiKeyRequest, AccessOpenNorrelApiKeyEnvelope>(
      "opennorrel.access_apikey", Road::kZarnAction, "AccessOpenNorrelApiKey");
  return op;
}

// Touching both handles puts their names in the registry; without this, Lookup would miss an
// operation until something first used it.
void RegisterOperations() {
  (void)ListCollections();
  (void)AccessAPIKey();
}

ZARN_RECORD_CODEC(ListOpenNorrelCollectionsRequest);
ZARN_RECORD_CODEC(OpenNorrelCollection);
ZARN_RECORD_CODEC(onrCollectionsInner);
ZARN_RECORD_CODEC(onrCollectionsOuter);
ZARN_RECORD_CODEC(ListOpenNorrelCollectionsEnvelope);
ZARN_RECORD_CODEC(AccessOpenNorrelApiKeyRequest);
ZARN_RECORD_CODEC(onrAPIKeyInner);
ZARN_RECORD_CODEC(onrAPIKeyOuter);
ZARN_RECORD_CODEC(AccessOpenNorrelApiKeyEnvelope);

}  // namespace zarn::apis::opennorrel
