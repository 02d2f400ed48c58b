// The --transform path applied to a fixed document.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/json_library.h"
#include "base/reflect/record_codec.h"
#include "base/reflect/value.h"
#include "internal/output/print.h"

namespace fuzzdoc {

struct Item {
  std::string Name;
  int64_t Id = 0;
  std::vector<std::string> Tags;
};
ZARN_RECORD(Item, ZARN_FIELD(Name, "name"), ZARN_FIELD(Id, "id"), ZARN_FIELD(Tags, "tags", kOmitEmpty));
ZARN_RECORD_CODEC(Item);

struct Listing {
  std::vector<Item> Items;
  int64_t Total = 0;
  std::optional<std::string> NextToken;
};
ZARN_RECORD(Listing, ZARN_FIELD(Items, "items"), ZARN_FIELD(Total, "total"), ZARN_FIELD(NextToken, "next_token", kOmitEmpty));
ZARN_RECORD_CODEC(Listing);

}  // namespace fuzzdoc

namespace {

// A record (fields matched by name and JSON key) beside a plain JSON tree.
const zarn::reflect::Value& Document() {
  static const zarn::reflect::Value doc = [] {
    // The braces fill members by position: Name, Id, Tags for an item, then Items, Total,
    // NextToken for the listing, so reordering either struct means reordering this line. Item b
    // has no tags and the token is unset, so both kOmitEmpty fields occur without a value.
    fuzzdoc::Listing listing{{{"a", 1, {"x", "y"}}, {"b", 2, {}}}, 2, std::nullopt};
    // The parse throws on malformed text, so this literal must stay valid JSON. It puts null, a
    // boolean, a fraction, nested arrays and an empty key within reach of a path.
    zarn::reflect::Value tree = zarn::reflect::Value::FromJSON(nlohmann::ordered_json::parse(R"({
      "Result": {"Items": [{"Name": "a", "Id": 1, "Tags": ["x", "y"]}, {"Name": "b", "Id": 2, "Tags": []}],
                 "Total": 2, "Next": null, "Ok": true, "Ratio": 0.5},
      "name": "top", "list": [[1, 2], [3, [4, 5]]], "": {"": "empty"}
    })"));
    return zarn::reflect::Value::Object({{"listing", zarn::reflect::ToValue(listing)}, {"tree", std::move(tree)}});
  }();
  return doc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view path(reinterpret_cast<const char*>(data), size);
  (void)zarn::output::ApplyTransform(path, Document());
  return 0;
}
