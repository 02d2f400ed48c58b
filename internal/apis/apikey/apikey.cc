#include "internal/apis/apikey/apikey.h"

namespace zarn::apis::apikey {

const ListApiKeysOperation& ListApiKeys() {
  static const ListApiKeysOperation op =
      NewOperation<ListApiKeysRequest, ListApiKeysEnvelope>("apikey.list", std::string(kZarnAction), "ListApiKeys");
  return op;
}

void RegisterOperations() { (void)ListApiKeys(); }

}  // namespace zarn::apis::apikey
