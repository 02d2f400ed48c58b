/*
 * Checks the query language from the outside: a table of data, expression and expected JSON is run
 * through Search, which compiles and evaluates in one call. Other tests look at the error side,
 * where the kind is read from the error's ErrorInfo payload and the exact text is compared for
 * some syntax errors. The rest push the limits: deep nesting in expressions and in data, long flat
 * chains, integers at the edge of their range, huge slice steps and saved fuzzer inputs. The
 * deepest data runs on a thread with a larger stack.
 */
#include "sdk/internal/jmespath/jmespath.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace halvex::jmespath {
namespace {

using json = nlohmann::json;

// One row of a table. Data and want are parsed as JSON, so both must be valid JSON text, with
// strings in quotes.
struct Case {
  const char* data;
  const char* expr;
  const char* want;  // JSON of the result
};

// Compares parsed values, so key order and spacing in want do not matter, and 2 equals 2.0. A test
// that cares about the number type has to check it separately.
void RunTable(const char* group, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    auto got = Search(c.expr, json::parse(c.data));
    // A fatal assertion leaves just this function: the remaining rows of the table are skipped,
    // but the calling test goes on with its next table.
    ASSERT_TRUE(got.has_value()) << group << ": " << c.expr << ": " << got.error().Text();
    EXPECT_EQ(*got, json::parse(c.want)) << group << ": " << c.expr << " gave " << got->dump();
  }
}

// The fourth person has neither first nor last, so projections over these fields must leave it
// out.
const char* kPeople =
    R"({"people":[{"first":"James","last":"d"},{"first":"Jacob","last":"e"},{"first":"Jayden","last":"f"},{"missing":"different"}],"foo":{"bar":"baz"}})";
// Age order (b, c, a) differs from both the input order and the name order, so a sort by the wrong
// key shows up.
const char* kAges = R"({"people":[{"name":"b","age":30},{"name":"a","age":50},{"name":"c","age":40}]})";
// Two levels of lists, to tell nested results from flattened ones.
const char* kReservations =
    R"({"reservations":[{"instances":[{"state":"running"},{"state":"stopped"}]},{"instances":[{"state":"terminated"},{"state":"running"}]}]})";
// Each element equals its index, so a slice result reads as the list of positions taken.
const char* kDigits = "[0,1,2,3,4,5,6,7,8,9]";

// Covers field access, indexes, quoting and literals. A missing key, a field of a string and an
// index past the end give null, not an error. Double quotes name a field, single quotes make a raw
// string and backquotes enclose JSON.
TEST(JMESPath, Basic) {
  RunTable("basic", {
                        {R"({"a":"foo","b":"bar","c":"baz"})", "a", R"("foo")"},
                        {R"({"a":{"b":{"c":{"d":"value"}}}})", "a.b.c.d", R"("value")"},
                        {R"({"a":"x"})", "a.b", "null"},
                        {R"({"a":"x"})", "b", "null"},
                        {R"(["a","b","c","d","e","f"])", "[1]", R"("b")"},
                        {R"(["a","b","c","d","e","f"])", "[-1]", R"("f")"},
                        {R"(["a","b"])", "[5]", "null"},
                        {R"({"a":{"b":{"c":[{"d":[0,[1,2]]},{"d":[3,4]}]}}})", "a.b.c[0].d[1][0]", "1"},
                        {R"({"foo bar":1})", R"("foo bar")", "1"},
                        {"{}", "`\"foo\"`", R"("foo")"},
                        {"{}", "'foo'", R"("foo")"},
                        {"{}", R"('it\'s')", R"("it's")"},
                        {"{}", "`[1, 2]`", "[1,2]"},
                        {"{}", "`{\"a\": true}`", R"({"a":true})"},
                        {R"({"a":1})", "@", R"({"a":1})"},
                    });
}

// Endpoints past the end are clamped, so [20:] is empty rather than null, while slicing a
// non-array is null. For [5:0:-2] the distance is 5 and the stride 2, so (5 - 1) / 2 + 1 = 3
// elements are taken: 5, 3 and 1. The last row shows that what follows a slice is applied to each
// element.
TEST(JMESPath, Slices) {
  RunTable("slice", {
                        {kDigits, "[0:5]", "[0,1,2,3,4]"},
                        {kDigits, "[5:10]", "[5,6,7,8,9]"},
                        {kDigits, "[:5]", "[0,1,2,3,4]"},
                        {kDigits, "[::2]", "[0,2,4,6,8]"},
                        {kDigits, "[::-1]", "[9,8,7,6,5,4,3,2,1,0]"},
                        {kDigits, "[5:0:-2]", "[5,3,1]"},
                        {kDigits, "[-3:]", "[7,8,9]"},
                        {kDigits, "[20:]", "[]"},
                        {R"({"a":"x"})", "a[0:1]", "null"},
                        {kPeople, "people[:2].first", R"(["James","Jacob"])"},
                    });
}

// With [*] the inner lists stay separate, while [] merges them by one level, so [6,7] survives
// inside its parent. In foo[*].bar[0] the index belongs to the projection and picks from each bar,
// giving [1,3]. Projecting over the wrong type gives null.
TEST(JMESPath, Projections) {
  RunTable("projection",
           {
               {kPeople, "people[*].first", R"(["James","Jacob","Jayden"])"},
               {R"({"ops":{"functionA":{"numArgs":2},"functionB":{"numArgs":3},"functionC":{"variadic":true}}})",
                "ops.*.numArgs", "[2,3]"},
               {kReservations, "reservations[*].instances[*].state",
                R"([["running","stopped"],["terminated","running"]])"},
               {kReservations, "reservations[].instances[].state", R"(["running","stopped","terminated","running"])"},
               {"[[0,1],2,[3],4,[5,[6,7]]]", "[]", "[0,1,2,3,4,5,[6,7]]"},
               {R"({"foo":[{"bar":[1,2]},{"bar":[3]}]})", "foo[*].bar[0]", "[1,3]"},
               {"[1]", "*", "null"},
               {R"({"a":1})", "[*]", "null"},
               {R"({"a":{"x":1},"b":{"x":2}})", "*.x", "[1,2]"},
           });
}

// The row with a[?b].b pins down truth: null, false and [] are dropped, but 0 is kept. Ordering
// two strings gives null and so drops the element, and true is not equal to 1.
TEST(JMESPath, Filters) {
  RunTable("filter",
           {
               {R"({"machines":[{"name":"a","state":"running"},{"name":"b","state":"stopped"},{"name":"b","state":"running"}]})",
                "machines[?state=='running'].name", R"(["a","b"])"},
               {R"({"foo":[{"bar":1},{"bar":2},{"bar":3}]})", "foo[?bar > `1`].bar", "[2,3]"},
               {R"({"foo":[{"bar":1},{"bar":2},{"bar":3}]})", "foo[?bar >= `2` && bar != `3`].bar", "[2]"},
               {"[1,2,3,4]", "[?@ > `2`]", "[3,4]"},
               {R"(["b"])", "[?@ > 'a']", "[]"},
               {kPeople, "people[?first == 'James'].last", R"(["d"])"},
               {R"({"a":[{"b":null},{"b":false},{"b":[]},{"b":0},{"b":"x"}]})", "a[?b].b", R"([0,"x"])"},
               {R"({"a":[{"b":1},{"b":true}]})", "a[?b == `1`]", R"([{"b":1}])"},
           });
}

// Multi-selects, pipes and logic each have a table of their own. A multi-select on null is null,
// not a list of nulls.
TEST(JMESPath, MultiSelectPipesAndLogic) {
  const char* states =
      R"({"people":[{"name":"a","state":{"name":"up"}},{"name":"b","state":{"name":"down"}},{"name":"c","state":{"name":"up"}}]})";
  RunTable("multiselect", {
                              {states, "people[].[name, state.name]", R"([["a","up"],["b","down"],["c","up"]])"},
                              {states, "people[].{Name: name, State: state.name}",
                               R"([{"Name":"a","State":"up"},{"Name":"b","State":"down"},{"Name":"c","State":"up"}])"},
                              {R"({"x":1})", "foo.[a, b]", "null"},
                              {R"({"a":1,"b":2})", "{\"quoted key\": a, b: b}", R"({"quoted key":1,"b":2})"},
                          });
  // A pipe ends the projection before it: foo[*].bar | [0] takes the first of the collected lists,
  // [1,2], where foo[*].bar[0] would take the first of each and give [1,3].
  RunTable("pipe", {
                       {kPeople, "people[*].first | [0]", R"("James")"},
                       {R"({"foo":[{"bar":[1,2]},{"bar":[3]}]})", "foo[*].bar | [0]", "[1,2]"},
                       {R"({"a":{"b":"c"}})", "a | b", R"("c")"},
                   });
  // Logic operators return an operand, not a boolean: [] && "x" gives [], as the empty list
  // already decides. Negation does give a boolean, and !0 is false because numbers are true.
  RunTable("logic", {
                        {R"({"foo":null,"bar":"x"})", "foo || bar", R"("x")"},
                        {R"({"foo":"f","bar":"x"})", "foo || bar", R"("f")"},
                        {R"({"foo":"f","bar":"x"})", "foo && bar", R"("x")"},
                        {R"({"foo":[],"bar":"x"})", "foo && bar", "[]"},
                        {R"({"foo":false})", "!foo", "true"},
                        {R"({"foo":0})", "!foo", "false"},
                        {R"({"a":1,"b":2})", "(a || b) == `1`", "true"},
                    });
}

// Rows worth noting: on an empty list sum gives 0 while avg and max give null; length counts
// characters, not bytes, so h and é make 2; keys and values come in key order, not input order;
// merge lets the later object win; and to_number gives null for text it cannot read, not an error.
TEST(JMESPath, Functions) {
  RunTable("functions",
           {
               {R"({"foo":-1})", "abs(foo)", "1"},
               {"[10,15,20]", "avg(@)", "15"},
               {"[]", "avg(@)", "null"},
               {"{}", "ceil(`1.001`)", "2"},
               {"{}", "floor(`1.9`)", "1"},
               {"{}", "contains('foobar', 'foo')", "true"},
               {R"({"myarray":["foo","foobar","barfoo","bar","baz","barbaz","barfoobaz"]})",
                "myarray[?contains(@, 'foo') == `true`]", R"(["foo","foobar","barfoo","barfoobaz"])"},
               {"[1,2]", "contains(@, `2`)", "true"},
               {"{}", "ends_with('foobarfoobar', 'bar')", "true"},
               {"{}", "starts_with('foobarfoobar', 'foo')", "true"},
               {R"(["a","b"])", "join(', ', @)", R"("a, b")"},
               {R"({"foo":"baz","bar":"bam"})", "keys(@)", R"(["bar","foo"])"},
               {R"({"foo":"baz","bar":"bam"})", "values(@)", R"(["bam","baz"])"},
               {kAges, "length(people)", "3"},
               {"{}", "length('abc')", "3"},
               {"{}", "length('h\u00e9')", "2"},
               {"[[1,2,3,[4]],[5,6,7,[8,9]]]", "map(&[], @)", "[[1,2,3,4],[5,6,7,8,9]]"},
               {kAges, "map(&name, people)", R"(["b","a","c"])"},
               {"[10,15]", "max(@)", "15"},
               {R"(["a","c","b"])", "min(@)", R"("a")"},
               {"[]", "max(@)", "null"},
               {kAges, "max_by(people, &age).name", R"("a")"},
               {kAges, "min_by(people, &age).name", R"("b")"},
               {"{}", "merge(`{\"a\": \"b\"}`, `{\"c\": \"d\"}`)", R"({"a":"b","c":"d"})"},
               {"{}", "merge(`{\"a\": \"b\"}`, `{\"a\": \"override\"}`)", R"({"a":"override"})"},
               {R"({"str":"Foo"})", "not_null(unknown_key, str)", R"("Foo")"},
               {"[0,1,2,3,4]", "reverse(@)", "[4,3,2,1,0]"},
               {"{}", "reverse('abc')", R"("cba")"},
               {R"(["b","a","c"])", "sort(@)", R"(["a","b","c"])"},
               {kAges, "sort_by(people, &age)[].name", R"(["b","c","a"])"},
               {"[1,2,3]", "sum(@)", "6"},
               {"[]", "sum(@)", "0"},
               {"{}", "to_array('foo')", R"(["foo"])"},
               {"[1]", "to_array(@)", "[1]"},
               {"{}", "to_string(`2`)", R"("2")"},
               {"{}", "to_string(`[1, \"a\"]`)", R"("[1,\"a\"]")"},
               {"{}", "to_number('1.5')", "1.5"},
               {"{}", "to_number('abc')", "null"},
               {"{}", "type('foo')", R"("string")"},
               {"{}", "type(`null`)", R"("null")"},
               {"{}", "type(`[]`)", R"("array")"},
           });
}

// Each expression runs against the same mixed list, [1, "a"]. Sorting fails on it because the
// types differ, and [::0] needs an array to reach the step check, since on other data it would
// give null.
TEST(JMESPath, Errors) {
  const std::pair<const char*, ErrorKind> cases[] = {
      {"foo[", ErrorKind::kSyntax},
      {"foo.", ErrorKind::kSyntax},
      {"a = b", ErrorKind::kSyntax},
      {"'unclosed", ErrorKind::kSyntax},
      {"\"f\"(@)", ErrorKind::kSyntax},
      {"length(`1`)", ErrorKind::kInvalidType},
      {"abs(`1`, `2`)", ErrorKind::kInvalidArity},
      {"not_null()", ErrorKind::kInvalidArity},
      {"unknown_fn(@)", ErrorKind::kUnknownFunction},
      {"[::0]", ErrorKind::kInvalidValue},
      {"sort(@)", ErrorKind::kInvalidType},
      {"sort_by(@, &@)", ErrorKind::kInvalidType},
  };
  for (const auto& [expr, kind] : cases) {
    auto got = Search(expr, json::parse(R"([1, "a"])"));
    ASSERT_FALSE(got.has_value()) << expr << " gave " << got->dump();
    // The payload is a pointer, so it is checked for null before the kind is read.
    const ErrorInfo* info = got.error().Payload<ErrorInfo>();
    ASSERT_NE(info, nullptr) << expr;
    EXPECT_EQ(info->kind, kind) << expr << ": " << got.error().Text();
  }
}


// Pins the full text, including the position, which counts from 0. When the text ends too early
// the position is its length, spaces included: "a || " reports 5. For an unexpected token it is
// where the token starts, so "a | ]" reports 4.
TEST(JMESPath, SyntaxErrorTexts) {
  const std::pair<const char*, const char*> cases[] = {
      {"", R"(jmespath: syntax error: unexpected end of expression at position 0 in "")"},
      {"   ", R"(jmespath: syntax error: unexpected end of expression at position 3 in "   ")"},
      {"a |", R"(jmespath: syntax error: unexpected end of expression at position 3 in "a |")"},
      {"a || ", R"(jmespath: syntax error: unexpected end of expression at position 5 in "a || ")"},
      {"a && !", R"(jmespath: syntax error: unexpected end of expression at position 6 in "a && !")"},
      {"foo.", R"(jmespath: syntax error: unexpected end of expression at position 4 in "foo.")"},
      {"a | ]", R"(jmespath: syntax error: unexpected token ']' at position 4 in "a | ]")"},
      {"a !b", R"(jmespath: syntax error: unexpected token '!' at position 2 in "a !b")"},
  };
  // Compile is enough here, as these errors arise before any data is needed.
  for (const auto& [expr, want] : cases) {
    auto got = Compile(expr);
    ASSERT_FALSE(got.has_value()) << '"' << expr << '"';
    EXPECT_EQ(got.error().Text(), want);
    const ErrorInfo* info = got.error().Payload<ErrorInfo>();
    ASSERT_NE(info, nullptr) << expr;
    EXPECT_EQ(info->kind, ErrorKind::kSyntax) << expr;
  }
}

// The final size is reserved first, since some callers ask for 100,000 copies. A negative n is not
// allowed: the cast would turn it into a huge size.
std::string Repeat(std::string_view s, int n) {
  std::string out;
  out.reserve(s.size() * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Nested n levels deep: [[...[0]...]].
json DeepArray(int n) {
  // DeepArray(1) is [0], so n is the number of levels as DeeperThan counts them. The library's
  // parser does not recurse, which lets this build data far deeper than a search accepts.
  return json::parse(Repeat("[", n) + "0" + Repeat("]", n));
}

// Each string nests through a different construct: lists, parentheses, negation, flattening,
// comparison and hashes. The flatten and comparison rows look like flat chains, yet they count as
// nesting too.
TEST(JMESPath, NestingIsBoundedWithAnError) {
  // Nesting the parser would have to recurse through.
  const std::string too_deep[] = {
      Repeat("[", 10000) + "@" + Repeat("]", 10000),
      Repeat("(", 10000) + "@" + Repeat(")", 10000),
      Repeat("!", 100000) + "@",
      "a" + Repeat("[]", 10000),
      "a" + Repeat(" == a", 10000),
      Repeat("{a: ", 5000) + "@" + Repeat("}", 5000),
  };
  for (const std::string& expr : too_deep) {
    auto got = Compile(expr);
    ASSERT_FALSE(got.has_value()) << expr.substr(0, 20);
    // The position varies with the construct, so the text is matched up to that point. Failure
    // output is cut short because the message quotes the expression.
    EXPECT_NE(got.error().Text().find("jmespath: syntax error: exceeded max depth at position "), std::string::npos)
        << got.error().Text().substr(0, 200);
    EXPECT_EQ(got.error().Payload<ErrorInfo>()->kind, ErrorKind::kSyntax);
  }

  // Nesting within the limit still evaluates.
  auto nested = Search(Repeat("[", 999) + "@" + Repeat("]", 999), json(1));
  ASSERT_TRUE(nested.has_value()) << nested.error().Text();
  json want = 1;
  // Builds the expected value from the inside out, one list for each bracket pair around the 1.
  for (int i = 0; i < 999; ++i) want = json::array({want});
  EXPECT_EQ(*nested, want);
}

// Runs `body` on a thread with a 32 MiB stack and waits for it. The test
// sources compile unoptimised, and the linker may take their copy of the
// JSON library's recursive copy and compare for the search's own, whose
// frames (with the address checker's padding) then need several times the
// stack they take in the tool: data at the depth limit needs more than a
// main thread's 8 MiB there (12 were enough).
void OnLargeStack(void (*body)()) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // The size must be set before the thread is created, as it is read at creation.
  pthread_attr_setstacksize(&attr, size_t{32} << 20);
  pthread_t id;
  ASSERT_EQ(pthread_create(
                &id, &attr,
                [](void* arg) -> void* {
                  // The thread entry takes a void*, so the function pointer travels as the
                  // argument and is cast back here. The lambda captures nothing, which lets it
                  // convert to a plain function pointer.
                  reinterpret_cast<void (*)()>(arg)();
                  return nullptr;
                },
                reinterpret_cast<void*>(body)),
            0);
  // The attributes are no longer needed once the thread exists; destroying them does not affect
  // it.
  pthread_attr_destroy(&attr);
  // Waiting here makes sure that failures recorded on the thread are in before the calling test
  // ends.
  pthread_join(id, nullptr);
}

// Takes no arguments and returns nothing so that OnLargeStack can run it. A fatal assertion
// returns from it and so ends the thread in the normal way.
void SearchDeepData() {
  json deep = DeepArray(100000);
  // These expressions would copy, compare, measure or print the value. They all get the same error
  // because the depth is checked before evaluation starts, even for [0], whose work does not
  // depend on the whole value being shallow.
  for (const char* expr : {"@", "[0]", "length(@)", "@ == @", "to_string(@)"}) {
    auto got = Search(expr, deep);
    ASSERT_FALSE(got.has_value()) << expr;
    EXPECT_EQ(got.error().Text(), "jmespath: exceeded max depth") << expr;
    EXPECT_EQ(got.error().Payload<ErrorInfo>()->kind, ErrorKind::kInvalidValue);
  }
  // One level over the limit is refused; exactly 5000, below, is accepted.
  json too_deep = DeepArray(5001);
  EXPECT_FALSE(Search("@", too_deep).has_value());

  // Data at the limit is searched, also by an expression nested as deep as
  // the parser allows, which wraps it in as many more levels.
  json limit = DeepArray(5000);
  // The limit is on the data going in, not on the result, which here has 5000 + 999 levels.
  auto wrapped = Search(Repeat("[", 999) + "@" + Repeat("]", 999), limit);
  ASSERT_TRUE(wrapped.has_value()) << wrapped.error().Text();
  // Steps inward by pointer, as copying the value at each of the 999 levels would repeat a deep
  // recursive copy.
  const json* inner = &*wrapped;
  for (int i = 0; i < 999; ++i) inner = &inner->at(0);
  EXPECT_EQ(*inner, limit);
  auto same = Search("@ == @", limit);
  ASSERT_TRUE(same.has_value()) << same.error().Text();
  EXPECT_EQ(*same, json(true));
  auto first = Search("[0]", limit);
  ASSERT_TRUE(first.has_value()) << first.error().Text();
  EXPECT_EQ(*first, limit[0]);

  // A literal as deep as that is refused by the parser.
  auto literal = Compile("`" + Repeat("[", 5001) + Repeat("]", 5001) + "`");
  ASSERT_FALSE(literal.has_value());
  // 61 is the length of the expected prefix; what follows is the quoted expression. Position 0 is
  // where the literal starts, not the bracket that went too deep.
  EXPECT_EQ(literal.error().Text().substr(0, 61), "jmespath: syntax error: exceeded max depth at position 0 in \"");
}

TEST(JMESPath, DeepDataIsAnErrorNotACrash) { OnLargeStack(SearchDeepData); }

// Chains of 8000 steps are far longer than the nesting the parser allows, so they must not count
// as nesting. The evaluator loops over the operands of one node instead of recursing into each
// step.
TEST(JMESPath, LongChainsOfPipesOrsAndAnds) {
  // Eight thousand steps parse (in linear time) and evaluate in turn.
  auto pipes = Search("a" + Repeat(" | @", 8000), json::parse(R"({"a": 7})"));
  ASSERT_TRUE(pipes.has_value()) << pipes.error().Text();
  EXPECT_EQ(*pipes, json(7));
  // The field x is missing, so each of the 8001 operands before a gives null and the search must
  // reach the last one.
  auto ors = Search("x" + Repeat(" || x", 8000) + " || a", json::parse(R"({"a": 7})"));
  ASSERT_TRUE(ors.has_value()) << ors.error().Text();
  EXPECT_EQ(*ors, json(7));
  // Each operand is 7, which is true, so none of them decides early and the last is returned.
  auto ands = Search("a" + Repeat(" && a", 8000), json::parse(R"({"a": 7})"));
  ASSERT_TRUE(ands.has_value()) << ands.error().Text();
  EXPECT_EQ(*ands, json(7));

  // Short chains with checkable results. "a && b && c" stops at the empty string and returns it.
  // In the last row the pipe binds loosest: the || picks 1 first and [@] then wraps it, giving
  // [1]; grouped the other way, the result would be a bare 1.
  RunTable("chains", {
                         {R"({"a":{"b":{"c":1}}})", "a | b | c", "1"},
                         {R"({"a":{"b":[1,2]}})", "(a | b) | [1]", "2"},
                         {R"({"a":[{"b":1},{"b":2}]})", "a[*].b | [0] | to_string(@)", R"("1")"},
                         {R"({"a":null,"b":false,"c":"x"})", "a || b || c", R"("x")"},
                         {R"({"a":null,"b":false})", "a || b || `[]`", "[]"},
                         {R"({"a":1,"b":"",  "c":"x"})", "a && b && c", R"("")"},
                         {R"({"a":1,"b":2,"c":3})", "a && b && c", "3"},
                         {R"({"a":null,"b":2,"c":3})", "(a || b) && c", "3"},
                         {R"({"a":null,"b":2,"c":0})", "a || b && c", "0"},
                         {R"({"a":1,"b":null,"c":3})", "a && b || c", "3"},
                         {R"({"a":[1,2]})", "a[0] || a[1] | [@]", "[1]"},
                     });
}

// The smallest int64 has no positive counterpart in int64, so its abs becomes a double, while one
// above it still fits. Sums follow the same rule: the largest int64 plus 1 becomes a double, but
// plus -1 stays exact.
TEST(JMESPath, NumbersBeyondInt64BecomeDoubles) {
  RunTable("overflow", {
                           {R"({"n":-9223372036854775808})", "abs(n)", "9223372036854775808.0"},
                           {R"({"n":-9223372036854775807})", "abs(n)", "9223372036854775807"},
                           {"[9223372036854775807, 1]", "sum(@)", "9223372036854775808.0"},
                           {"[-9223372036854775808, -1]", "sum(@)", "-9223372036854775809.0"},
                           {"[18446744073709551615, -1]", "sum(@)", "18446744073709551614.0"},
                           {"[9223372036854775807, -1]", "sum(@)", "9223372036854775806"},
                           {"[1, 2.5]", "sum(@)", "3.5"},
                       });
  auto big = Search("abs(n)", json::parse(R"({"n":-9223372036854775808})"));
  ASSERT_TRUE(big.has_value());
  // The table above would also accept an unsigned integer of the same value, since numbers compare
  // equal across types. This checks that the result really is a double.
  EXPECT_TRUE(big->is_number_float());
}

// Adding such a step to the start would overflow, so the element count is worked out beforehand.
// For [1::9223372036854775807] it is (9 - 1) / step + 1 = 1, which gives [1]. In the fourth row
// -11 is clamped to -1, before the first element, so the distance from 9 is 10 and one element is
// taken.
TEST(JMESPath, SlicesWithHugeSteps) {
  RunTable("slice steps", {
                              {kDigits, "[1::9223372036854775807]", "[1]"},
                              {kDigits, "[::9223372036854775807]", "[0]"},
                              {kDigits, "[8::-9223372036854775808]", "[8]"},
                              {kDigits, "[-1:-11:-9223372036854775808]", "[9]"},
                              {kDigits, "[1:9:3]", "[1,4,7]"},
                              {kDigits, "[9:1:-3]", "[9,6,3]"},
                          });
}


// Every input saved from the fuzzer compiles to a value or an error, and a
// compiled one searches the fuzzer's document without a crash.
TEST(JMESPath, FuzzRegressions) {
  // The directory is a string macro that the compiler joins with the literal after it. If the
  // document cannot be read, the text is empty and the parse throws, so the test does not go on
  // without data.
  std::ifstream doc_in(ZARN_FUZZ_DIR "/jmespath_document.json");
  std::stringstream doc_text;
  doc_text << doc_in.rdbuf();
  json doc = json::parse(doc_text.str());
  int inputs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(ZARN_FUZZ_DIR "/regressions/jmespath_fuzz")) {
    // Opened as binary so the saved bytes reach the parser unchanged.
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto e = Compile(text.str());
    // The result is dropped on purpose: a value and an error are both fine, and the test is that
    // the call returns.
    if (e) (void)e->Search(doc);
    ++inputs;
  }
  // Keeps the test from passing on an empty directory.
  EXPECT_GT(inputs, 0);
}

}  // namespace
}  // namespace halvex::jmespath
