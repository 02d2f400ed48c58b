#include "base/reflect/record_text.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/jsonx/json.h"
#include "base/jsonx/walk.h"
#include "base/reflect/record_codec.h"
#include "base/reflect/record_text_testing.h"

namespace zarn::reflect::textrec {

struct Item {
  std::string Id;
  int32_t Size = 0;
};
ZARN_RECORD(Item, ZARN_FIELD(Id, "id"), ZARN_FIELD(Size, "size", kOmitEmpty));
ZARN_RECORD_CODEC(Item);

// Read in one pass: plain keys, none equal to another regardless of case.
struct Row {
  std::string Name;
  std::string Hidden;
  std::optional<int64_t> Count;
  std::vector<Item> Items;
  std::shared_ptr<Item> Main;
  std::map<std::string, bool> Flags;
  nlohmann::json Extra;
  bool On = false;
  double Ratio = 0;
  uint8_t Small = 0;
  std::vector<std::string> Tags;
};
ZARN_RECORD(Row,
            ZARN_FIELD(Name, "name"),
            ZARN_FIELD(Hidden, "", kSkip),
            ZARN_FIELD(Count, "count", kOmitEmpty),
            ZARN_FIELD(Items, "items"),
            ZARN_FIELD(Main, "main", kOmitEmpty),
            ZARN_FIELD(Flags, "flags", kOmitEmpty),
            ZARN_FIELD(Extra, "extra", kOmitEmpty),
            ZARN_FIELD(On, "on"),
            ZARN_FIELD(Ratio, "ratio", kOmitEmpty),
            ZARN_FIELD(Small, "small", kOmitEmpty),
            ZARN_FIELD(Tags, "tags"));
ZARN_RECORD_CODEC(Row);

// Read by the key rules only: an embedded record, and two keys equal
// regardless of case.
struct Twins {
  Item Embedded;
  std::string Lower;
  std::string Upper;
};
ZARN_RECORD(Twins,
            ZARN_FIELD(Embedded, "", kEmbed),
            ZARN_FIELD(Lower, "key"),
            ZARN_FIELD(Upper, "KEY"));
ZARN_RECORD_CODEC(Twins);

namespace {

using testsupport::ExpectSameAsTreeDecoder;

TEST(RecordTextTest, OnePassRecordsReadAsTheTreeDecoderReadsThem) {
  const std::string cases[] = {
      // Members in field order, in reverse, and in a shuffle: the search for
      // each key starts past the last one found and wraps around.
      R"({"name":"n","count":3,"items":[{"id":"a","size":2}],"main":{"id":"m"},"flags":{"x":true},
          "extra":[1,{"y":null}],"on":true,"ratio":0.5,"small":255,"tags":["t","u"]})",
      R"({"tags":["t"],"small":7,"ratio":1e3,"on":false,"extra":"e","flags":{},"main":null,"items":[],
          "count":null,"name":"last"})",
      R"({"on":true,"name":"n","tags":null,"count":-4,"name":"again","items":[null,{"size":1}]})",
      // A key of a skipped field, unknown keys and keys of other cases.
      R"({"Hidden":"h","":"empty","other":{"name":"inner"},"name":"kept"})",
      R"({"NAME":"folded","Tags":["x"]})",
      R"({"name":"exact","NAME":"folded"})",
      R"({"N\u0061me":"escaped"})",
      // Equal keys: the last wins, even over a value of the wrong type.
      R"({"count":"wrong","count":5})",
      R"({"main":{"id":"a","id":"b","ID":"c"}})",
      // A map keeps the last value of a key, escaped or not.
      R"({"flags":{"a":true,"\u0061":false,"b":true}})",
      // Wrong types, and numbers out of a field's range.
      R"({"small":256})",
      R"({"small":-1})",
      R"({"count":1.5})",
      R"({"on":"true"})",
      R"({"items":{}})",
      R"({"items":[1]})",
      R"({"main":[]})",
      R"({"flags":{"a":1}})",
      R"({"tags":[null,"x"]})",
      R"(null)",
      R"([])",
  };
  for (const auto& c : cases) ExpectSameAsTreeDecoder<Row>(c);
}

TEST(RecordTextTest, RecordsOutsideOnePassFollowTheKeyRules) {
  const std::string cases[] = {
      R"({"id":"embedded","key":"lower","KEY":"upper","size":3})",
      R"({"Key":"folded"})",
      R"({"kEy":"b","KeY":"a"})",
      R"({"KEY":"u","key":"l","KEY":"u2"})",
      R"({"id":5})",
      R"({"key":null,"ID":"x"})",
  };
  for (const auto& c : cases) ExpectSameAsTreeDecoder<Twins>(c);
}

}  // namespace
}  // namespace zarn::reflect::textrec
