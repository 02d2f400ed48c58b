/*
 * Builds the API-key operations and generates the JSON codecs of the records they carry. Each
 * handle function keeps its operation in a function-local static, so the first call creates it and
 * later calls return the same object. RegisterOperations asks for every handle once, which fills
 * the table before any operation is run.
 */
#include "internal/apis/apikey/apikey.h"
#include "base/reflect/record_codec.h"

namespace zarn::apis::apikey {

// C++ runs a local static's initializer once even when threads race to it, so callers may keep the
// reference and need no lock to get it.
const ListApiKeysOperation& ListApiKeys() {
  static const ListApiKeysOperation op =
      NewOperation<ListApiKeysRequest, ListApiKeysEnvelope>("apikey.list", Road::kZarnAction, "ListApiKeys");
  return op;
}

const Operation<GetApiKeySIDRequest, GetApiKeySIDEnvelope>& GetApiKeySID() {
  static const auto op = NewOperation<GetApiKeySIDRequest, GetApiKeySIDEnvelope>(
      "apikey.get_sid", Road::kZarnAction, "OpenGetApiKeySID");
  return op;
}

const Operation<GetRawApiKeyRequest, GetRawApiKeyEnvelope>& GetRawApiKey() {
  static const auto op = NewOperation<GetRawApiKeyRequest, GetRawApiKeyEnvelope>(
      "apikey.get_raw", Road::kZarnAction, "GetRawApiKey");
  return op;
}

const Operation<ListMCPAPIKeysRequest, ListMCPAPIKeysEnvelope>& ListMCPAPIKeys() {
  static const auto op = NewOperation<ListMCPAPIKeysRequest, ListMCPAPIKeysEnvelope>(
      "apikey.list_mcp", Road::kZarnAction, "ListMCPAPIKeys");
  return op;
}

const Operation<UpdateApiKeyRequest, UpdateApiKeyEnvelope>& UpdateApiKey() {
  static const auto op = NewOperation<UpdateApiKeyRequest, UpdateApiKeyEnvelope>(
      "apikey.update", Road::kZarnAction, "UpdateApiKey");
  return op;
}

// A new handle must be added to this list, or it stays unregistered until its first use.
void RegisterOperations() {
  (void)GetApiKeySID();
  (void)GetRawApiKey();
  (void)ListApiKeys();
  (void)ListMCPAPIKeys();
  (void)UpdateApiKey();
}

}  // namespace zarn::apis::apikey

namespace zarn::apis::apikey {

// One line for each ZARN_RECORD in the header, nested records included; a record added there needs
// its line here too.
ZARN_RECORD_CODEC(ListApiKeyFilter);
ZARN_RECORD_CODEC(ListApiKeysRequest);
ZARN_RECORD_CODEC(ApiKeyTag);
ZARN_RECORD_CODEC(ApiKeyItem);
ZARN_RECORD_CODEC(ListApiKeysResult);
ZARN_RECORD_CODEC(ListApiKeysEnvelope);
ZARN_RECORD_CODEC(GetApiKeySIDRequest);
ZARN_RECORD_CODEC(GetApiKeySIDResult);
ZARN_RECORD_CODEC(GetApiKeySIDEnvelope);
ZARN_RECORD_CODEC(GetRawApiKeyRequest);
ZARN_RECORD_CODEC(GetRawApiKeyResult);
ZARN_RECORD_CODEC(GetRawApiKeyEnvelope);
ZARN_RECORD_CODEC(ListMCPAPIKeysRequest);
ZARN_RECORD_CODEC(ListMCPAPIKeysEnvelope);
ZARN_RECORD_CODEC(AccessRule);
ZARN_RECORD_CODEC(AccessControlInfo);
ZARN_RECORD_CODEC(IPWhiteContent);
ZARN_RECORD_CODEC(IPWhiteListInfo);
ZARN_RECORD_CODEC(UpdateApiKeyRequest);
ZARN_RECORD_CODEC(UpdateApiKeyEnvelope);

}  // namespace zarn::apis::apikey
