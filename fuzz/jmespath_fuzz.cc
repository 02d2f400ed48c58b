// JMESPath: compile any expression and search a fixed document with it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "sdk/internal/jmespath/jmespath.h"

namespace {

const nlohmann::json& Document() {
  static const nlohmann::json doc = nlohmann::json::parse(R"({
    "people": [{"name": "a", "age": 20, "tags": ["x"]}, {"name": "b", "age": 30, "tags": []},
               {"name": "c", "age": null}],
    "nested": {"a": {"b": {"c": [1, 2, 3]}}}, "n": -9223372036854775807, "f": 1.5,
    "s": "text", "t": true, "empty": [], "obj": {}, "matrix": [[1, [2]], [3, [4, [5]]]],
    "NextToken": "tok"
  })");
  return doc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view expr(reinterpret_cast<const char*>(data), size);
  auto e = halvex::jmespath::Compile(expr);
  if (e) (void)e->Search(Document());
  return 0;
}
