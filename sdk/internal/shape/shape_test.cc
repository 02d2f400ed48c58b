/*
 * Exercises the run-time shapes of two small records and of several plain, list, map and optional
 * types. The first tests compare field descriptions with the real members and write values through
 * the shape's function pointers, then read them back as ordinary C++ members. The later ones check
 * the whole-value operations: reset, assign and make_new, including copies over a destination that
 * is already filled. Tests reach fields by index, so they depend on the order of the ZARN_FIELD
 * entries.
 */
#include "base/core/json_library.h"
#include "sdk/internal/shape/shape.h"

#include <gtest/gtest.h>

namespace halvex::shape::testrec {

struct Leaf {
  std::string Name;
};
ZARN_RECORD(Leaf, ZARN_FIELD(Name, "name"));

struct Mixed {
  bool On = false;
  std::string Text;
  int32_t Small = 0;
  std::optional<int64_t> Count;
  std::vector<Leaf> Leaves;
  // An optional list is described as a nullable list, not as a reference, unlike Count above.
  std::optional<std::vector<std::string>> Names;
  std::map<std::string, double> Weights;
  std::shared_ptr<Leaf> Child;
  Leaf Inline;
  nlohmann::json Raw;
};
// Entry order fixes the indexes used below: fields[0] is On, fields[4] Leaves, fields[8] Inline. A
// new entry in the middle shifts them, and the case table must gain a row at the same place.
ZARN_RECORD(Mixed,
            ZARN_FIELD(On, "on"),
            ZARN_FIELD(Text, "text", kOmitEmpty),
            ZARN_FIELD(Small),
            ZARN_FIELD(Count, "count"),
            ZARN_FIELD(Leaves, "leaves"),
            ZARN_FIELD(Names, "names"),
            ZARN_FIELD(Weights, "weights"),
            ZARN_FIELD(Child, "child"),
            ZARN_FIELD(Inline, "", kEmbed),
            ZARN_FIELD(Raw, "raw", kSkip));
// Tags are matched by field name, so their order need not follow the record's.
HALVEX_TAGS(Mixed, {"Leaves", R"(type:"list" locationName:"Leaf")"}, {"Text", R"(sensitive:"true")"});

namespace {

TEST(ShapeTest, RecordFieldsDescribeAndReachEachMember) {
  const Shape& s = ShapeOf<Mixed>();
  ASSERT_EQ(s.kind, Kind::kRecord);
  EXPECT_EQ(s.type_name, "Mixed");

  Mixed m;
  struct Case {
    std::string_view name, key;
    unsigned flags;
    Kind kind;
    std::string_view type_name;
    void* member;
    std::string_view tag_name, tag;
  } cases[] = {
      {"On", "on", 0, Kind::kBool, "bool", &m.On, "", ""},
      {"Text", "text", zarn::reflect::kOmitEmpty, Kind::kString, "string", &m.Text, "sensitive", "true"},
      {"Small", "", 0, Kind::kInt, "int32", &m.Small, "", ""},
      {"Count", "count", 0, Kind::kRef, "*int64", &m.Count, "", ""},
      {"Leaves", "leaves", 0, Kind::kList, "[]Leaf", &m.Leaves, "locationName", "Leaf"},
      {"Names", "names", 0, Kind::kList, "[]string", &m.Names, "", ""},
      {"Weights", "weights", 0, Kind::kMap, "map[string]float64", &m.Weights, "", ""},
      {"Child", "child", 0, Kind::kRef, "*Leaf", &m.Child, "", ""},
      {"Inline", "", zarn::reflect::kEmbed, Kind::kRecord, "Leaf", &m.Inline, "", ""},
      {"Raw", "raw", zarn::reflect::kSkip, Kind::kAny, "interface {}", &m.Raw, "", ""},
  };
  // Must stop the test on a mismatch, since the loop uses one index for both the fields and the
  // cases.
  ASSERT_EQ(s.fields.size(), std::size(cases));
  for (size_t i = 0; i < s.fields.size(); ++i) {
    const Field& f = s.fields[i];
    const Case& c = cases[i];
    EXPECT_EQ(f.name, c.name);
    EXPECT_EQ(f.key, c.key) << c.name;
    EXPECT_EQ(f.flags, c.flags) << c.name;
    EXPECT_EQ(f.shape().kind, c.kind) << c.name;
    EXPECT_EQ(f.shape().type_name, c.type_name) << c.name;
    // Offsets were measured on a different Mixed object, so equal addresses here show that they
    // carry over to any instance.
    EXPECT_EQ(f.get(&m), c.member) << c.name;
    if (!c.tag_name.empty()) {
      EXPECT_EQ(f.Tag(c.tag_name), c.tag) << c.name;
    }
  }
  // Small has no JSON key, so the field name stands in for it.
  EXPECT_EQ(s.fields[2].JSONName(), "Small");
  EXPECT_TRUE(s.fields[5].shape().nullable);
}

TEST(ShapeTest, WritesThroughFieldsLandInTheRecord) {
  const Shape& s = ShapeOf<Mixed>();
  Mixed m;
  s.fields[0].shape().set_bool(s.fields[0].get(&m), true);
  s.fields[1].shape().set_string(s.fields[1].get(&m), "hello");
  s.fields[2].shape().set_int(s.fields[2].get(&m), -7);

  const Field& count = s.fields[3];
  // make has to come before target, which returns null while the optional is empty.
  count.shape().make(count.get(&m));
  count.shape().elem().set_int(count.shape().target(count.get(&m)), 42);

  const Field& leaves = s.fields[4];
  // at indexes the vector without a bounds check, so the two elements must exist before element 1
  // is written.
  leaves.shape().resize(leaves.get(&m), 2, 2);
  const Shape& leaf = leaves.shape().elem();
  // Two steps of addressing: at gives the address of the second Leaf, and the leaf field's offset
  // is then applied to that address, not to the Mixed record.
  leaf.fields[0].shape().set_string(leaf.fields[0].get(leaves.shape().at(leaves.get(&m), 1)), "second");

  const Field& child = s.fields[7];
  child.shape().make(child.get(&m));
  // Deref gives an empty Any for an absent child, so this succeeds only because make has just
  // created a Leaf.
  Any c = Deref(Any{child.get(&m), &child.shape()});
  ASSERT_TRUE(c);
  c.shape->fields[0].shape().set_string(c.shape->fields[0].get(c.ptr), "kid");

  const Field& in = s.fields[8];
  // An embedded record is stored in place and needs no make: the offset of Inline in Mixed and
  // that of Name in Leaf simply add up.
  in.shape().fields[0].shape().set_string(in.shape().fields[0].get(in.get(&m)), "inner");

  EXPECT_TRUE(m.On);
  EXPECT_EQ(m.Text, "hello");
  EXPECT_EQ(m.Small, -7);
  EXPECT_EQ(m.Count, 42);
  ASSERT_EQ(m.Leaves.size(), 2u);
  EXPECT_EQ(m.Leaves[1].Name, "second");
  ASSERT_TRUE(m.Child);
  EXPECT_EQ(m.Child->Name, "kid");
  EXPECT_EQ(m.Inline.Name, "inner");
}

// Its defaults differ from zero and empty text, so a reset that merely cleared the members would
// fail the comparison.
struct Defaults {
  int32_t Retries = 3;
  std::string Mode = "auto";
  std::optional<std::vector<std::string>> Names;
};
ZARN_RECORD(Defaults, ZARN_FIELD(Retries), ZARN_FIELD(Mode), ZARN_FIELD(Names));

// Whole-value operations of each kind of type: reset gives the type's own
// empty value (default member values included), assign copies, make_new
// starts from that empty value.
template <class T>
void CheckWholeValue(const T& filled, const T& empty, std::string_view name) {
  const Shape& s = ShapeOf<T>();
  // Starts from the filled value so that reset has something to undo, and assign then has to
  // restore it from the empty state.
  T v = filled;
  s.reset(&v);
  EXPECT_TRUE(v == empty) << name << ": reset";
  s.assign(&v, &filled);
  EXPECT_TRUE(v == filled) << name << ": assign";
  std::shared_ptr<void> fresh = s.make_new();
  EXPECT_TRUE(*static_cast<const T*>(fresh.get()) == empty) << name << ": make_new";
}

// Found by argument-dependent lookup when CheckWholeValue is instantiated, which is why it may
// follow the template. It must cover each member, or a lost one would go unnoticed.
bool operator==(const Defaults& a, const Defaults& b) {
  return a.Retries == b.Retries && a.Mode == b.Mode && a.Names == b.Names;
}

TEST(ShapeTest, ResetAssignAndMakeNewKeepEachTypesEmptyValue) {
  Defaults set{.Retries = 9, .Mode = "manual", .Names = std::vector<std::string>{"a"}};
  CheckWholeValue(set, Defaults{}, "record with default member values");
  CheckWholeValue(std::vector<Defaults>{set, {}}, std::vector<Defaults>{}, "list of records");
  CheckWholeValue(std::optional<std::vector<std::string>>{{"x", "y"}}, std::optional<std::vector<std::string>>{},
                  "list that may be absent");
  CheckWholeValue(std::optional<std::map<std::string, double>>{{{"k", 1.5}}},
                  std::optional<std::map<std::string, double>>{}, "map that may be absent");
  // Both sides are null on purpose: shared pointers compare by address, and make_new yields an
  // empty pointer rather than a new Leaf.
  CheckWholeValue(std::shared_ptr<Leaf>(), std::shared_ptr<Leaf>(), "empty reference");
  CheckWholeValue(std::string("text"), std::string(), "text");
  CheckWholeValue(int64_t{-5}, int64_t{0}, "number");
  // A present zero differs from an absent number, so reset must remove the value, not set it to 0.
  CheckWholeValue(std::optional<int64_t>{0}, std::optional<int64_t>{}, "reference to a number");
}

// Whole-value copies over a destination that already holds something:
// what the source lacks is cleared, longer lists shrink, shorter ones grow,
// and a shared child stays shared as a copy of the pointer would leave it.
TEST(ShapeTest, AssignReplacesWhatTheDestinationHeld) {
  auto kid = std::make_shared<Leaf>(Leaf{"kid"});
  Mixed full;
  full.On = true;
  full.Text = "text";
  full.Small = 3;
  full.Count = 7;
  full.Leaves = {{"a"}, {"b"}, {"c"}};
  full.Names = std::vector<std::string>{"x"};
  full.Weights = {{"w", 0.5}};
  full.Child = kid;
  full.Inline.Name = "inner";
  // Raw is marked kSkip, yet assign must still copy it: AssignRecord goes through the whole field
  // list without looking at flags.
  full.Raw = {{"k", 1}};
  Mixed other;
  other.Leaves = {{"z"}};
  other.Count = 1;

  const Shape& s = ShapeOf<Mixed>();
  // Each row holds its own copies of the records, so writes to one destination do not reach the
  // next row; only the Child pointer is shared between copies.
  struct Case {
    std::string_view name;
    Mixed dst, src;
  } cases[] = {
      {"filled over empty", Mixed{}, full},
      {"empty over filled", full, Mixed{}},
      {"one list item over three", full, other},
      {"three list items over one", other, full},
      {"over itself", full, full},
  };
  for (Case& c : cases) {
    // Makes both arguments of assign the same object, the case AssignList leaves early for; the
    // other rows use two separate records.
    Mixed& dst = c.name == "over itself" ? c.src : c.dst;
    s.assign(&dst, &c.src);
    EXPECT_EQ(dst.On, c.src.On) << c.name;
    EXPECT_EQ(dst.Text, c.src.Text) << c.name;
    EXPECT_EQ(dst.Small, c.src.Small) << c.name;
    EXPECT_EQ(dst.Count, c.src.Count) << c.name;
    // Sizes must agree before the loop indexes both lists. For "one list item over three" the
    // destination shrinks from 3 to 1.
    ASSERT_EQ(dst.Leaves.size(), c.src.Leaves.size()) << c.name;
    for (size_t i = 0; i < dst.Leaves.size(); ++i) EXPECT_EQ(dst.Leaves[i].Name, c.src.Leaves[i].Name) << c.name;
    EXPECT_EQ(dst.Names, c.src.Names) << c.name;
    EXPECT_EQ(dst.Weights, c.src.Weights) << c.name;
    // Compares addresses, not names: a deep copy of the Leaf would fail here.
    EXPECT_EQ(dst.Child, c.src.Child) << c.name;
    EXPECT_EQ(dst.Inline.Name, c.src.Inline.Name) << c.name;
    EXPECT_EQ(dst.Raw, c.src.Raw) << c.name;
  }

  // A reference to a record: a present one is copied into, an absent one
  // clears the destination.
  using OptLeaf = std::optional<Leaf>;
  // An optional record is a plain reference, so this goes through AssignOptional, which copies
  // into the Leaf already present instead of replacing it.
  const Shape& ref = ShapeOf<OptLeaf>();
  OptLeaf dst = Leaf{"old"};
  const OptLeaf src = Leaf{"new"};
  ref.assign(&dst, &src);
  ASSERT_TRUE(dst);
  EXPECT_EQ(dst->Name, "new");
  const OptLeaf none;
  ref.assign(&dst, &none);
  EXPECT_FALSE(dst);
}

}  // namespace
}  // namespace halvex::shape::testrec
