/*
 * Checks the URL-query encoder, partly through MarshalWithSettings and partly by calling the
 * internal Encoder directly where flags, map keys or single pairs matter. Pairs are gathered in
 * field order and sorted by key only when the values are encoded, so the expected strings are in
 * key order. One test also holds the encoder to the same query as the one built from the Responses
 * protobuf request.
 */
#include "sdk/service/zarnruntime/pkg/apiquery/apiquery.h"

#include <gtest/gtest.h>

#include "responsesapi.pb.h"
#include "sdk/service/zarnruntime/model/chat.h"
#include "sdk/service/zarnruntime/model/responses/utils.h"

namespace halvex::apiquery {
namespace {

// An enumeration whose JSON form is its bare wire name, "null" for zero.
struct IncludeType {
  std::string name;
  // The name is returned without JSON quotes, and the encoder copies this text unchanged, so none
  // appear in the query.
  zarn::Result<std::string> MarshalJSON() const { return name.empty() ? std::string("null") : name; }
};

// The optionals carry no kOmitZero, yet unset ones still vanish, because the encoder gives no pair
// for an empty optional.
struct ListItems {
  std::string ResponseID;
  std::optional<std::string> After;
  std::optional<std::string> Before;
  std::optional<int32_t> Limit;
  std::optional<std::string> Order;
  std::vector<IncludeType> Include;
};
ZARN_RECORD(ListItems, ZARN_FIELD(ResponseID, "", zarn::reflect::kSkip), ZARN_FIELD(After, "after"),
            ZARN_FIELD(Before, "before"), ZARN_FIELD(Limit, "limit"), ZARN_FIELD(Order, "order"),
            ZARN_FIELD(Include, "include"));

constexpr QuerySettings kBrackets{0, 3};

TEST(Query, ListInputItemsInKeyOrder) {
  ListItems req{"resp_1", "item_9", std::nullopt, 20, "desc", {{"encrypted_content"}, {"message.input_image.image_url"}}};
  auto v = MarshalWithSettings(req, kBrackets);
  ASSERT_TRUE(v) << v.error().Text();
  // %5B%5D is the escaped [] that format 3 adds to a list's key. Both include values share that
  // key and keep their list order.
  const std::string want =
      "after=item_9&include%5B%5D=encrypted_content&include%5B%5D=message.input_image.image_url&limit=20&order=desc";
  EXPECT_EQ(v->Encode(), want);

  // The Responses model's own request gives the same query.
  ::responses::ListInputItemsRequest proto;
  proto.set_response_id("resp_1");
  proto.set_after("item_9");
  proto.set_limit(20);
  proto.set_order("desc");
  proto.add_include(::responses::IncludeType::encrypted_content);
  proto.add_include(::responses::IncludeType::image_url);
  auto q = responses::URLQuery(proto);
  ASSERT_TRUE(q);
  zarn::url::Values pv;
  // Copied into the same Values type so that both queries go through the same sorting and
  // escaping.
  for (const auto& [k, list] : *q) pv.map()[k] = list;
  EXPECT_EQ(pv.Encode(), want);

  // One element with an empty name is not an empty list: it is written as null, while the default
  // ListItems below gives nothing at all.
  ListItems zero_include{"r", std::nullopt, std::nullopt, std::nullopt, std::nullopt, {{""}}};
  EXPECT_EQ(MarshalWithSettings(zero_include, kBrackets)->Encode(), "include%5B%5D=null");
  EXPECT_TRUE(MarshalWithSettings(ListItems{}, kBrackets)->Empty());
}

struct Filter {
  std::string Status;
};
ZARN_RECORD(Filter, ZARN_FIELD(Status, "status"));

// Mixes fields that give a pair even when zero (Empty, Flag, F32) with ones that give none: the
// null pointer, the 8-bit Small despite its value of 5, and F64 and Gone through kOmitZero.
struct Shapes {
  std::shared_ptr<std::string> Null;
  std::string Empty;
  std::vector<std::string> Tags;
  Filter Nested;
  float F32 = 0;
  double F64 = 0;
  int8_t Small = 5;
  bool Flag = false;
  std::optional<std::string> Gone;
  std::map<std::string, int> Meta;
};
ZARN_RECORD(Shapes, ZARN_FIELD(Null, "null"), ZARN_FIELD(Empty, "empty"), ZARN_FIELD(Tags, "tags"),
            ZARN_FIELD(Nested, "filter"), ZARN_FIELD(F32, "f32"), ZARN_FIELD(F64, "f64", zarn::reflect::kOmitZero),
            ZARN_FIELD(Small, "small"), ZARN_FIELD(Flag, "flag"), ZARN_FIELD(Gone, "gone", zarn::reflect::kOmitZero),
            ZARN_FIELD(Meta, "meta"));

TEST(Query, ShapesAndSettings) {
  Shapes s;
  s.Tags = {"a", "b c"};
  s.Nested.Status = "done";
  // The encoder widens a float to double before formatting, so 0.1f appears as
  // 0.10000000149011612. The 0.5f used further down is exact in both widths and stays 0.5.
  s.F32 = 0.1f;
  s.Meta = {{"y", 2}, {"x", 1}};
  struct Case {
    QuerySettings settings;
    std::string want;
  };
  // Only the keys of filter and meta and the form of tags change between cases. Format 0 joins the
  // two tags into the single value "a,b c", whose comma and space are then escaped to a%2Cb+c.
  const Case cases[] = {
      {{0, 0}, "empty=&f32=0.10000000149011612&filter%5Bstatus%5D=done&flag=false&meta%5Bx%5D=1&meta%5By%5D=2&tags=a%2Cb+c"},
      {{1, 1}, "empty=&f32=0.10000000149011612&filter.status=done&flag=false&meta.x=1&meta.y=2&tags=a&tags=b+c"},
      {{0, 3}, "empty=&f32=0.10000000149011612&filter%5Bstatus%5D=done&flag=false&meta%5Bx%5D=1&meta%5By%5D=2&tags%5B%5D=a&tags%5B%5D=b+c"},
  };
  for (const auto& c : cases) {
    auto v = MarshalWithSettings(s, c.settings);
    ASSERT_TRUE(v) << v.error().Text();
    EXPECT_EQ(v->Encode(), c.want) << c.settings.NestedFormat << "/" << c.settings.ArrayFormat;
  }
  s.F32 = 0.5f;
  s.Tags.clear();
  EXPECT_EQ(MarshalWithSettings(s, {0, 0})->Get("f32"), "0.5");
  EXPECT_FALSE(MarshalWithSettings(s, {0, 0})->Has("tags"));  // an empty list gives no pair
}

TEST(Query, RefusedSettingsAndKeys) {
  // Tags is empty here, but the check looks at the type and not the contents, so a bad list format
  // is refused before anything is encoded.
  EXPECT_EQ(MarshalWithSettings(Shapes{}, {0, 2}).error().Text(), "The array indices format is not supported yet");
  EXPECT_EQ(MarshalWithSettings(Shapes{}, {0, 7}).error().Text(), "Unknown ArrayFormat value: 7");
  EXPECT_TRUE(MarshalWithSettings(Filter{"x"}, {0, 2}));  // no list anywhere: nothing to refuse

  // A map key must give exactly one pair: a one-field record does, a list
  // of two does not.
  internal::Encoder enc({0, 1});
  std::vector<Pair> out;
  std::map<std::string, Filter> fine{{"k", Filter{"x"}}};
  EXPECT_TRUE(enc.Encode("m", fine, out, 0, false).ok());
  std::map<std::vector<std::string>, int> list_keys{{{"a", "b"}, 1}};
  EXPECT_EQ(enc.Encode("m", list_keys, out, 0, false).Text(),
            "apiquery: unexpected number of parts for encoded map key, map may contain non-primitive");
}

// Many is a plain vector, so a union member need not be an optional: an empty list counts as not
// set.
struct Choice {
  param::APIUnion marker;
  std::optional<std::string> Text;
  std::vector<std::string> Many;
};
ZARN_RECORD(Choice, ZARN_FIELD(marker, "", zarn::reflect::kSkip), ZARN_FIELD(Text, "text"), ZARN_FIELD(Many, "many"));
struct Holder {
  Choice Value;
};
ZARN_RECORD(Holder, ZARN_FIELD(Value, "value"));

TEST(Query, AUnionWritesItsSetMemberUnderItsOwnKey) {
  Holder h;
  h.Value.Many = {"a", "b"};
  // The member's own key, many, does not appear; the list brackets go straight onto the holder's
  // key.
  EXPECT_EQ(MarshalWithSettings(h, kBrackets)->Encode(), "value%5B%5D=a&value%5B%5D=b");
  EXPECT_EQ(MarshalWithSettings(Holder{}, kBrackets).error().Text(), "apiquery: union Choice has no field set");
}

TEST(Query, OwnJSONFormIsWrittenAsItStands) {
  internal::Encoder enc({0, 3});
  std::vector<Pair> out;
  // The quotes stay in the value because the text is the JSON form itself. root is false since
  // Encode writes nothing for a codec value that is the outermost one.
  ASSERT_TRUE(enc.Encode("r", halvex::zarnruntime::model::FinishReason{"stop"}, out, 0, false).ok());
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].value, "\"stop\"");
}

TEST(Query, DatesAndTimes) {
  auto t = std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + std::chrono::hours(8);
  internal::Encoder enc({0, 3});
  std::vector<Pair> out;
  ASSERT_TRUE(enc.Encode("created", std::chrono::system_clock::time_point(t), out, 0, false).ok());
  // The flag is passed by hand, as EncodeRecord would pass it from the field table. Both calls
  // append to the same out.
  ASSERT_TRUE(enc.Encode("a[day]", std::chrono::system_clock::time_point(t), out, zarn::reflect::kDateOnly, false).ok());
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].value, "2024-05-01T08:00:00Z");
  EXPECT_EQ(out[1].value, "2024-05-01");
}

}  // namespace
}  // namespace halvex::apiquery
