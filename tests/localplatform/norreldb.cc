// The vector-database service's two control-plane actions the tool uses:
// the account's OpenNorrel libraries ("lib1" and "lib2") and each one's
// access key.

#include "base/core/json_library.h"
#include "tests/localplatform/peers.h"

namespace zarn::localplatform {

namespace {

struct Library {
  const char* name;
  const char* resource_id;
  const char* key;
};
constexpr Library kLibraries[] = {{"lib1", "onr-res-lib1", "onr-key-lib1"}, {"lib2", "onr-res-lib2", "onr-key-lib2"}};

}  // namespace

std::optional<nlohmann::json> NorrelDBAnswer(std::string_view action, const nlohmann::json& body) {
  using nlohmann::json;
  if (action == "ListOpenNorrelCollections") {
    json list = json::array();
    for (const auto& lib : kLibraries) {
      list.push_back({{"Name", lib.name}, {"ResourceID", lib.resource_id}, {"Project", "default"}});
    }
    // The nested form: the service answers both ways.
    return json{{"Result", {{"Collections", list}}}};
  }
  if (action == "AccessOpenNorrelApiKey") {
    const json id = body.value("ResourceID", json());
    for (const auto& lib : kLibraries) {
      if (id == lib.resource_id) return json{{"ApiKey", lib.key}, {"UserID", "default"}, {"Role", "admin"}};
    }
    return json::object();  // no such library: no key
  }
  return std::nullopt;
}

}  // namespace zarn::localplatform
