/*
 * Chooses, by service name, a function that reshapes an answer before decoding. A lookup in a
 * fixed table yields the function or null, and the one entry, "iot", rebuilds the envelope only
 * for outputs that can hold it.
 */
#include "sdk/halvex/special/special.h"

namespace halvex::special {

nlohmann::json iotResponse(const std::optional<response::ResponseMetadata>& meta, const nlohmann::json& result,
                           const request::Value& output) {
  bool has_meta = false, has_result = false;
  // An output that is not a record, such as plain JSON, leaves both flags false and gets the
  // Result alone.
  if (shape::Any rec = output.Shaped(); rec && rec.shape->kind == shape::Kind::kRecord) {
    for (const shape::Field& f : rec.shape->fields) {
      has_meta = has_meta || f.name == "ResponseMetadata";
      has_result = has_result || f.name == "Result";
    }
  }
  if (!(has_meta && has_result)) return result;
  nlohmann::json whole = nlohmann::json::object();
  // Missing metadata becomes an explicit null, so the envelope has both keys either way.
  whole["ResponseMetadata"] = meta ? nlohmann::json(zarn::reflect::ToJSON(*meta)) : nlohmann::json(nullptr);
  whole["Result"] = result;
  return whole;
}

const ResponseSpecial* ResponseSpecialMapping(const std::string& service) {
  static const std::map<std::string, ResponseSpecial> table = {{"iot", iotResponse}};
  auto it = table.find(service);
  return it == table.end() ? nullptr : &it->second;
}

}  // namespace halvex::special
