#include "internal/store/yaml_decode.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

#include <yaml-cpp/depthguard.h>
#include <yaml.h>

#include <unordered_map>
#include <vector>

#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "base/text/yaml_nesting.h"

namespace zarn::store::yaml_internal {

namespace {

bool Plain(const YAML::Node& n) { return n.IsScalar() && n.Tag() == "?"; }

bool IsFloatText(const std::string& s, double* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size() || errno == ERANGE) return false;
  // strtod also takes hex floats, "inf" and "nan"; only decimal forms count.
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) return false;
  }
  *out = v;
  return true;
}

}  // namespace

bool IsYAMLNull(const YAML::Node& n) {
  if (n.IsNull()) return true;
  if (!Plain(n)) return false;
  const std::string& s = n.Scalar();
  return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

Error Mismatch(const YAML::Node& n, std::string_view key, std::string_view go_type) {
  // The value itself stays out of the text: a secret written in the wrong
  // place must not reach standard error or telemetry.
  std::string what = key.empty() ? "the document" : "the value of key " + gofmt::Quote(key);
  return Error::New("yaml: line " + std::to_string(n.Mark().line + 1) + ": cannot unmarshal " + what + " into " +
                    std::string(go_type));
}

Error MapKeyMismatch(const YAML::Node& n, std::string_view key) {
  std::string where = key.empty() ? "at the top" : "under " + gofmt::Quote(key);
  return Error::New("yaml: line " + std::to_string(n.Mark().line + 1) + ": cannot unmarshal a mapping key " + where +
                    " into string");
}

bool ScalarToInt64(const YAML::Node& n, int64_t* out) {
  if (!Plain(n)) return false;
  const std::string& s = n.Scalar();
  if (auto v = ParseInt64(s)) {
    *out = *v;
    return true;
  }
  double d;
  if (IsFloatText(s, &d) && std::isfinite(d) && d == std::trunc(d) &&
      d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
    *out = static_cast<int64_t>(d);
    return true;
  }
  return false;
}

Error ParseError(const YAML::Exception& e) {
  const bool deep = dynamic_cast<const YAML::DeepRecursion*>(&e) != nullptr;
  return Error::New("yaml: line " + std::to_string(e.mark.line + 1) + ": " + (deep ? "nesting too deep" : e.msg));
}

}  // namespace zarn::store::yaml_internal

namespace zarn::store {

namespace {

// One open collection of the event stream.
struct Collection {
  bool mapping = false;
  bool want_key = true;  // a mapping's next node is a key
  std::unordered_map<std::string, size_t> keys;  // scalar key -> its line
};

// A node of the collection on top ended: in a mapping, keys and values take turns.
void NodeDone(std::vector<Collection>& open) {
  if (!open.empty() && open.back().mapping) open.back().want_key = !open.back().want_key;
}

Error ParserError(const yaml_parser_t& p) {
  // The line where the broken construct began (an unterminated quote's
  // opening mark) when libyaml knows it, else where it noticed.
  const yaml_mark_t& mark = p.context != nullptr ? p.context_mark : p.problem_mark;
  std::string text = "yaml: line " + std::to_string(mark.line + 1) + ": ";
  if (p.context != nullptr) text += std::string(p.context) + ": ";
  text += p.problem != nullptr ? p.problem : "unknown problem parsing YAML content";
  return Error::New(std::move(text));
}

}  // namespace

Error CheckYAMLSyntax(std::string_view text) {
  // Both parsers slow down with every open level and yaml-cpp recurses once
  // per level: a deep file is refused before either sees it.
  if (Error err = text::CheckYAMLNesting(text)) return err;
  yaml_parser_t parser;
  if (!yaml_parser_initialize(&parser)) return Error::New("yaml: out of memory");
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  std::vector<Collection> open;
  Error err;
  for (bool done = false; !done && !err;) {
    yaml_event_t event;
    if (!yaml_parser_parse(&parser, &event)) {
      err = ParserError(parser);
      break;
    }
    switch (event.type) {
      case YAML_STREAM_END_EVENT: done = true; break;
      case YAML_DOCUMENT_START_EVENT: open.clear(); break;
      case YAML_MAPPING_START_EVENT:
      case YAML_SEQUENCE_START_EVENT:
        open.push_back(Collection{.mapping = event.type == YAML_MAPPING_START_EVENT});
        break;
      case YAML_MAPPING_END_EVENT:
      case YAML_SEQUENCE_END_EVENT:
        if (!open.empty()) open.pop_back();
        NodeDone(open);
        break;
      case YAML_SCALAR_EVENT:
        if (!open.empty() && open.back().mapping && open.back().want_key) {
          std::string key(reinterpret_cast<const char*>(event.data.scalar.value), event.data.scalar.length);
          const size_t line = event.start_mark.line + 1;
          auto [it, fresh] = open.back().keys.emplace(std::move(key), line);
          if (!fresh) {
            err = Error::New("yaml: line " + std::to_string(line) + ": mapping key " + gofmt::Quote(it->first) +
                             " already defined at line " + std::to_string(it->second));
          }
        }
        NodeDone(open);
        break;
      case YAML_ALIAS_EVENT: NodeDone(open); break;
      default: break;
    }
    yaml_event_delete(&event);
  }
  yaml_parser_delete(&parser);
  return err;
}

}  // namespace zarn::store
