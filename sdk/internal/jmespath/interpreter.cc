// Evaluation of a JMESPath syntax tree over a JSON value.
#include "sdk/internal/jmespath/jmespath_internal.h"

#include <utility>
#include <vector>

namespace halvex::jmespath {

namespace internal {

namespace {

using json = nlohmann::json;

// Maps a slice endpoint to a position the loop in VisitSlice can start or stop at. A negative
// endpoint counts from the end, then both ends are clamped: for length 10, -3 becomes 7, and 20
// becomes 10 going forward but 9 going backward. Going backward, -1 stands for "before the first
// element", so it must not be wrapped a second time.
int64_t AdjustEndpoint(int64_t length, int64_t endpoint, int64_t step) {
  if (endpoint < 0) {
    endpoint += length;
    if (endpoint < 0) endpoint = step < 0 ? -1 : 0;
  } else if (endpoint >= length) {
    endpoint = step < 0 ? length - 1 : length;
  }
  return endpoint;
}

bool BothNumbers(const json& a, const json& b) { return a.is_number() && b.is_number(); }

// -1, 0 or 1; exact for two integers.
int CompareNumbers(const json& a, const json& b) {
  if (a.is_number_integer() && b.is_number_integer() && !a.is_number_unsigned() && !b.is_number_unsigned()) {
    int64_t x = a.get<int64_t>(), y = b.get<int64_t>();
    return x < y ? -1 : x > y ? 1 : 0;
  }
  double x = a.get<double>(), y = b.get<double>();
  return x < y ? -1 : x > y ? 1 : 0;
}

}  // namespace

// Walks with a list of pointers into v, so nothing is copied and v must stay unchanged meanwhile.
// The depth in each pair counts the containers around that value: [[0]] has two levels, so it is
// deeper than 1 but not deeper than 2. A scalar has no levels.
bool DeeperThan(const json& v, int max) {
  std::vector<std::pair<const json*, int>> todo{{&v, 0}};
  while (!todo.empty()) {
    auto [cur, depth] = todo.back();
    todo.pop_back();
    if (!cur->is_structured()) continue;
    if (depth + 1 > max) return true;
    for (const json& child : *cur) {
      if (child.is_structured()) todo.emplace_back(&child, depth + 1);
    }
  }
  return false;
}

bool Truthy(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return false;
    case json::value_t::boolean:
      return v.get<bool>();
    case json::value_t::string:
      return !v.get_ref<const std::string&>().empty();
    case json::value_t::array:
    case json::value_t::object:
      return !v.empty();
    default:
      // Numbers end up here, so 0 is true.
      return true;
  }
}

namespace {

// Each node kind that recurses has a function of its own, so one level of
// evaluation costs a small frame rather than the locals of every kind.
[[gnu::noinline]] zarn::Result<json> VisitSubexpression(const Interpreter& in, const Node& n, const json& value) {
  json result = value;
  for (const Node& c : n.children) {
    auto r = in.Visit(c, result);
    if (!r) return r;
    result = std::move(*r);
    // A null ends the chain, so a later child does not run even if it would make a value out of
    // null, as a literal does.
    if (result.is_null()) return result;
  }
  return result;
}

// Feeds each child the result of the one before, like VisitSubexpression, but a null is passed on
// to the next child instead of ending the chain.
[[gnu::noinline]] zarn::Result<json> VisitIndexExpression(const Interpreter& in, const Node& n, const json& value) {
  json result = value;
  for (const Node& c : n.children) {
    auto r = in.Visit(c, result);
    if (!r) return r;
    result = std::move(*r);
  }
  return result;
}

[[gnu::noinline]] zarn::Result<json> VisitSlice(const Interpreter&, const Node& n, const json& value) {
  // This comes before the step check, so a zero step is an error on an array and plain null on
  // anything else.
  if (!value.is_array()) return json(nullptr);
  // Start, stop and step in that order, null where the expression left one out.
  const json& p = n.literal;
  int64_t step = p[2].is_null() ? 1 : p[2].get<int64_t>();
  if (step == 0) return zarn::Fail(MakeError(ErrorKind::kInvalidValue, "jmespath: invalid slice, step cannot be 0"));
  int64_t len = static_cast<int64_t>(value.size());
  int64_t start = p[0].is_null() ? (step < 0 ? len - 1 : 0) : AdjustEndpoint(len, p[0].get<int64_t>(), step);
  int64_t stop = p[1].is_null() ? (step < 0 ? -1 : len) : AdjustEndpoint(len, p[1].get<int64_t>(), step);
  // Steps are counted up front: start + step may not fit an int64.
  json out = json::array();
  if (step > 0) {
    if (start < stop) {
      // Rounds the division up without adding to the distance: [1:9:3] gives (8 - 1) / 3 + 1 = 3
      // elements, at 1, 4 and 7. The subtraction of 1 needs start < stop.
      uint64_t count = (static_cast<uint64_t>(stop - start) - 1) / static_cast<uint64_t>(step) + 1;
      for (uint64_t k = 0; k < count; ++k) out.push_back(value[static_cast<size_t>(start) + k * static_cast<uint64_t>(step)]);
    }
  } else if (start > stop) {
    // Negating the smallest int64 would overflow, so 1 is added before the negation and again
    // after it, in unsigned arithmetic. A step of -3 gives 2 + 1 = 3.
    uint64_t stride = static_cast<uint64_t>(-(step + 1)) + 1;
    uint64_t count = (static_cast<uint64_t>(start - stop) - 1) / stride + 1;
    for (uint64_t k = 0; k < count; ++k) out.push_back(value[static_cast<size_t>(start) - k * stride]);
  }
  return out;
}

// Child 0 yields the collection and child 1 is run on each element, with null results left out. A
// base of the wrong type gives null rather than an empty list, and the first error ends the whole
// projection.
[[gnu::noinline]] zarn::Result<json> VisitProjection(const Interpreter& in, const Node& n, const json& value) {
  auto base = in.Visit(n.children[0], value);
  if (!base) return base;
  json items;
  if (n.kind == NodeKind::kProjection) {
    if (!base->is_array()) return json(nullptr);
    items = std::move(*base);
  } else {
    if (!base->is_object()) return json(nullptr);
    items = json::array();
    for (auto& [_, v] : base->items()) items.push_back(v);
  }
  json collected = json::array();
  for (const json& e : items) {
    auto cur = in.Visit(n.children[1], e);
    if (!cur) return cur;
    if (!cur->is_null()) collected.push_back(std::move(*cur));
  }
  return collected;
}

// Child 2 is the condition and child 1 the expression for the elements that pass. Both see the
// original element. A condition of null counts as false, which is how an ordering test on
// non-numbers drops its element.
[[gnu::noinline]] zarn::Result<json> VisitFilterProjection(const Interpreter& in, const Node& n, const json& value) {
  auto base = in.Visit(n.children[0], value);
  if (!base) return base;
  if (!base->is_array()) return json(nullptr);
  json collected = json::array();
  for (const json& e : *base) {
    auto cond = in.Visit(n.children[2], e);
    if (!cond) return cond;
    if (!Truthy(*cond)) continue;
    auto cur = in.Visit(n.children[1], e);
    if (!cur) return cur;
    if (!cur->is_null()) collected.push_back(std::move(*cur));
  }
  return collected;
}

[[gnu::noinline]] zarn::Result<json> VisitFlatten(const Interpreter& in, const Node& n, const json& value) {
  auto base = in.Visit(n.children[0], value);
  if (!base) return base;
  if (!base->is_array()) return json(nullptr);
  json merged = json::array();
  for (const json& e : *base) {
    if (e.is_array()) {
      // Opens one level only: [5,[6,7]] adds 5 and [6,7]. Nulls are kept here, unlike in a
      // projection.
      for (const json& x : e) merged.push_back(x);
    } else {
      merged.push_back(e);
    }
  }
  return merged;
}

[[gnu::noinline]] zarn::Result<json> VisitComparator(const Interpreter& in, const Node& n, const json& value) {
  auto l = in.Visit(n.children[0], value);
  if (!l) return l;
  auto r = in.Visit(n.children[1], value);
  if (!r) return r;
  if (n.name == "==") return json(*l == *r);
  if (n.name == "!=") return json(*l != *r);
  // Equality works on values of every type, but ordering is defined for numbers alone and gives
  // null otherwise.
  if (!BothNumbers(*l, *r)) return json(nullptr);
  int c = CompareNumbers(*l, *r);
  if (n.name == "<") return json(c < 0);
  if (n.name == "<=") return json(c <= 0);
  if (n.name == ">") return json(c > 0);
  return json(c >= 0);
}

[[gnu::noinline]] zarn::Result<json> VisitOrAnd(const Interpreter& in, const Node& n, const json& value) {
  // The first operand that decides (true for ||, false for &&), else the last.
  bool stop_when = n.kind == NodeKind::kOr;
  // The loop has no bound of its own: it ends at the last child, so the node needs at least one.
  // The operand itself is returned, not a boolean. Looping over a flat list keeps a long chain
  // from using stack for each operand.
  for (size_t i = 0;; ++i) {
    auto v = in.Visit(n.children[i], value);
    if (!v || i + 1 == n.children.size() || Truthy(*v) == stop_when) return v;
  }
}

[[gnu::noinline]] zarn::Result<json> VisitNot(const Interpreter& in, const Node& n, const json& value) {
  auto v = in.Visit(n.children[0], value);
  if (!v) return v;
  return json(!Truthy(*v));
}

[[gnu::noinline]] zarn::Result<json> VisitPipe(const Interpreter& in, const Node& n, const json& value) {
  // Each step reads the result of the one before.
  auto result = in.Visit(n.children[0], value);
  // An error ends the loop, while a null goes on to the next step. The new result replaces the old
  // one after Visit has returned, so the reference passed in stays valid during the call.
  for (size_t i = 1; result && i < n.children.size(); ++i) result = in.Visit(n.children[i], *result);
  return result;
}

[[gnu::noinline]] zarn::Result<json> VisitMultiSelectList(const Interpreter& in, const Node& n, const json& value) {
  if (value.is_null()) return json(nullptr);
  json out = json::array();
  for (const Node& c : n.children) {
    auto v = in.Visit(c, value);
    if (!v) return v;
    // Nulls keep their place, so the list has one entry for each child.
    out.push_back(std::move(*v));
  }
  return out;
}

[[gnu::noinline]] zarn::Result<json> VisitMultiSelectHash(const Interpreter& in, const Node& n, const json& value) {
  if (value.is_null()) return json(nullptr);
  json out = json::object();
  for (const Node& pair : n.children) {
    auto v = in.Visit(pair.children[0], value);
    if (!v) return v;
    // Each child is a pair holding the key in its name and the value expression as its child 0.
    // When a key is repeated, the later value wins.
    out[pair.name] = std::move(*v);
  }
  return out;
}

[[gnu::noinline]] zarn::Result<json> VisitFunction(const Interpreter& in, const Node& n, const json& value) {
  std::vector<Arg> args;
  args.reserve(n.children.size());
  for (const Node& c : n.children) {
    if (c.kind == NodeKind::kExpref) {
      // An expression reference is handed over unevaluated, as a pointer into the syntax tree, so
      // the tree must outlive the call. In sort_by(people, &age) the first argument is a value and
      // the second points at the node for age.
      args.push_back(Arg{nullptr, &c.children[0]});
      continue;
    }
    auto v = in.Visit(c, value);
    if (!v) return v;
    args.push_back(Arg{std::move(*v), nullptr});
  }
  // Arguments are evaluated first, so an error in one of them is reported before any error about
  // the function itself.
  return CallFunction(in, n.name, args);
}

}  // namespace

// Dispatches on the node kind; the helpers call back into it for their children, so evaluation
// recurses as deep as the tree. Results are returned as values of their own, not as references
// into the input.
zarn::Result<json> Interpreter::Visit(const Node& n, const json& value) const {
  switch (n.kind) {
    case NodeKind::kField:
      if (value.is_object()) {
        auto it = value.find(n.name);
        if (it != value.end()) return *it;
      }
      return json(nullptr);
    case NodeKind::kCurrent:
    case NodeKind::kIdentity:
      return value;
    case NodeKind::kLiteral:
      return n.literal;
    case NodeKind::kSubexpression:
      return VisitSubexpression(*this, n, value);
    case NodeKind::kIndexExpression:
      return VisitIndexExpression(*this, n, value);
    case NodeKind::kIndex: {
      if (!value.is_array()) return json(nullptr);
      int64_t i = n.literal.get<int64_t>();
      int64_t len = static_cast<int64_t>(value.size());
      // With six elements, -1 becomes 5, while -7 becomes -1 and gives null below.
      if (i < 0) i += len;
      if (i < 0 || i >= len) return json(nullptr);
      return value[static_cast<size_t>(i)];
    }
    case NodeKind::kSlice:
      return VisitSlice(*this, n, value);
    case NodeKind::kProjection:
    case NodeKind::kValueProjection:
      return VisitProjection(*this, n, value);
    case NodeKind::kFilterProjection:
      return VisitFilterProjection(*this, n, value);
    case NodeKind::kFlatten:
      return VisitFlatten(*this, n, value);
    case NodeKind::kComparator:
      return VisitComparator(*this, n, value);
    case NodeKind::kOr:
    case NodeKind::kAnd:
      return VisitOrAnd(*this, n, value);
    case NodeKind::kNot:
      return VisitNot(*this, n, value);
    case NodeKind::kPipe:
      return VisitPipe(*this, n, value);
    case NodeKind::kMultiSelectList:
      return VisitMultiSelectList(*this, n, value);
    case NodeKind::kMultiSelectHash:
      return VisitMultiSelectHash(*this, n, value);
    case NodeKind::kFunction:
      return VisitFunction(*this, n, value);
    case NodeKind::kExpref:
      // Only meaningful as a function argument.
      return json(nullptr);
  }
  return json(nullptr);
}

}  // namespace internal

zarn::Result<nlohmann::json> Expression::Search(const nlohmann::json& data) const {
  // Must come before evaluation, because even "@" copies the data recursively.
  if (internal::DeeperThan(data, internal::kMaxValueDepth)) {
    return zarn::Fail(internal::MakeError(ErrorKind::kInvalidValue, "jmespath: exceeded max depth"));
  }
  internal::Interpreter in;
  return in.Visit(root_, data);
}

}  // namespace halvex::jmespath
