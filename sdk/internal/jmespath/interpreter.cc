// Evaluation of a JMESPath syntax tree over a JSON value.
#include "sdk/internal/jmespath/jmespath_internal.h"

namespace halvex::jmespath {

namespace internal {

namespace {

using json = nlohmann::json;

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
      return true;
  }
}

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
    case NodeKind::kSubexpression: {
      json result = value;
      for (const Node& c : n.children) {
        auto r = Visit(c, result);
        if (!r) return r;
        result = std::move(*r);
        if (result.is_null()) return result;
      }
      return result;
    }
    case NodeKind::kIndexExpression: {
      json result = value;
      for (const Node& c : n.children) {
        auto r = Visit(c, result);
        if (!r) return r;
        result = std::move(*r);
      }
      return result;
    }
    case NodeKind::kIndex: {
      if (!value.is_array()) return json(nullptr);
      int64_t i = n.literal.get<int64_t>();
      int64_t len = static_cast<int64_t>(value.size());
      if (i < 0) i += len;
      if (i < 0 || i >= len) return json(nullptr);
      return value[static_cast<size_t>(i)];
    }
    case NodeKind::kSlice: {
      if (!value.is_array()) return json(nullptr);
      const json& p = n.literal;
      int64_t step = p[2].is_null() ? 1 : p[2].get<int64_t>();
      if (step == 0) return zarn::Fail(MakeError(ErrorKind::kInvalidValue, "jmespath: invalid slice, step cannot be 0"));
      int64_t len = static_cast<int64_t>(value.size());
      int64_t start = p[0].is_null() ? (step < 0 ? len - 1 : 0) : AdjustEndpoint(len, p[0].get<int64_t>(), step);
      int64_t stop = p[1].is_null() ? (step < 0 ? -1 : len) : AdjustEndpoint(len, p[1].get<int64_t>(), step);
      json out = json::array();
      if (step > 0) {
        for (int64_t i = start; i < stop; i += step) out.push_back(value[static_cast<size_t>(i)]);
      } else {
        for (int64_t i = start; i > stop; i += step) out.push_back(value[static_cast<size_t>(i)]);
      }
      return out;
    }
    case NodeKind::kProjection:
    case NodeKind::kValueProjection: {
      auto base = Visit(n.children[0], value);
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
        auto cur = Visit(n.children[1], e);
        if (!cur) return cur;
        if (!cur->is_null()) collected.push_back(std::move(*cur));
      }
      return collected;
    }
    case NodeKind::kFilterProjection: {
      auto base = Visit(n.children[0], value);
      if (!base) return base;
      if (!base->is_array()) return json(nullptr);
      json collected = json::array();
      for (const json& e : *base) {
        auto cond = Visit(n.children[2], e);
        if (!cond) return cond;
        if (!Truthy(*cond)) continue;
        auto cur = Visit(n.children[1], e);
        if (!cur) return cur;
        if (!cur->is_null()) collected.push_back(std::move(*cur));
      }
      return collected;
    }
    case NodeKind::kFlatten: {
      auto base = Visit(n.children[0], value);
      if (!base) return base;
      if (!base->is_array()) return json(nullptr);
      json merged = json::array();
      for (const json& e : *base) {
        if (e.is_array()) {
          for (const json& x : e) merged.push_back(x);
        } else {
          merged.push_back(e);
        }
      }
      return merged;
    }
    case NodeKind::kComparator: {
      auto l = Visit(n.children[0], value);
      if (!l) return l;
      auto r = Visit(n.children[1], value);
      if (!r) return r;
      if (n.name == "==") return json(*l == *r);
      if (n.name == "!=") return json(*l != *r);
      if (!BothNumbers(*l, *r)) return json(nullptr);
      int c = CompareNumbers(*l, *r);
      if (n.name == "<") return json(c < 0);
      if (n.name == "<=") return json(c <= 0);
      if (n.name == ">") return json(c > 0);
      return json(c >= 0);
    }
    case NodeKind::kOr: {
      auto l = Visit(n.children[0], value);
      if (!l) return l;
      if (Truthy(*l)) return l;
      return Visit(n.children[1], value);
    }
    case NodeKind::kAnd: {
      auto l = Visit(n.children[0], value);
      if (!l) return l;
      if (!Truthy(*l)) return l;
      return Visit(n.children[1], value);
    }
    case NodeKind::kNot: {
      auto v = Visit(n.children[0], value);
      if (!v) return v;
      return json(!Truthy(*v));
    }
    case NodeKind::kPipe: {
      auto l = Visit(n.children[0], value);
      if (!l) return l;
      return Visit(n.children[1], *l);
    }
    case NodeKind::kMultiSelectList: {
      if (value.is_null()) return json(nullptr);
      json out = json::array();
      for (const Node& c : n.children) {
        auto v = Visit(c, value);
        if (!v) return v;
        out.push_back(std::move(*v));
      }
      return out;
    }
    case NodeKind::kMultiSelectHash: {
      if (value.is_null()) return json(nullptr);
      json out = json::object();
      for (const Node& pair : n.children) {
        auto v = Visit(pair.children[0], value);
        if (!v) return v;
        out[pair.name] = std::move(*v);
      }
      return out;
    }
    case NodeKind::kFunction: {
      std::vector<Arg> args;
      args.reserve(n.children.size());
      for (const Node& c : n.children) {
        if (c.kind == NodeKind::kExpref) {
          args.push_back(Arg{nullptr, &c.children[0]});
          continue;
        }
        auto v = Visit(c, value);
        if (!v) return v;
        args.push_back(Arg{std::move(*v), nullptr});
      }
      return CallFunction(*this, n.name, args);
    }
    case NodeKind::kExpref:
      // Only meaningful as a function argument.
      return json(nullptr);
  }
  return json(nullptr);
}

}  // namespace internal

zarn::Result<nlohmann::json> Expression::Search(const nlohmann::json& data) const {
  internal::Interpreter in;
  return in.Visit(root_, data);
}

}  // namespace halvex::jmespath
