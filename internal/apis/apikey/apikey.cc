#include "internal/apis/apikey/apikey.h"
#include "base/reflect/record_codec.h"

namespace zarn::apis::apikey {

const ListApiKeysOperation& ListApiKeys() {
  static const ListApiKeysOperation op =
      NewOperation<ListApiKeysRequest, ListApiKeysEnvelope>("apikey.list", std::string(kZarnAction), "ListApiKeys");
  return op;
}

void RegisterOperations() { (void)ListApiKeys(); }

}  // namespace zarn::apis::apikey

namespace zarn::apis::apikey {

ZARN_RECORD_CODEC(ListApiKeyFilter);
ZARN_RECORD_CODEC(ListApiKeysRequest);
ZARN_RECORD_CODEC(ApiKeyTag);
ZARN_RECORD_CODEC(ApiKeyItem);
ZARN_RECORD_CODEC(ListApiKeysResult);
ZARN_RECORD_CODEC(ListApiKeysEnvelope);

}  // namespace zarn::apis::apikey
