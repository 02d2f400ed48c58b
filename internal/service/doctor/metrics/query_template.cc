/*
 * Turns a catalog entry, parameter values and label filters into the text of a PromQL query.
 * Render settles and checks the values, scans the template for stray openings, renders the
 * filters, and then copies the template once, replacing each placeholder and directive on the way.
 * Values are inserted without escaping, so the patterns below decide what can reach a query, and
 * loosening one changes what a value can do to the text around it. Nothing is shared between calls
 * except the compiled patterns, which do not change.
 */
#include "internal/service/doctor/metrics/query_template.h"

#include <re2/re2.h>

#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"

namespace zarn::doctor::metrics {

namespace {

constexpr std::string_view kOpening = "${";
constexpr std::string_view kDirective = "${@filters}";

// The patterns, compiled on first use and kept. \d is an ASCII digit in RE2.
const RE2& PlaceholderPattern() {
  // The outer group captures the whole placeholder, the inner two its name and type, in the order
  // the callers pass their strings. Any lower-case word passes as a type, and "@filters" cannot
  // match because a name does not start with @.
  static const RE2 re(R"((\$\{([A-Za-z_][A-Za-z0-9_]*):([a-z_]+)\}))");
  return re;
}
const RE2& LabelValuePattern() {
  // Leaves out quotes, backslashes, spaces and braces. A value therefore cannot end the quoted
  // string it stands in, and although $ is allowed, "${" cannot occur in a value.
  static const RE2 re(R"(^[A-Za-z0-9_:./*?+|()\[\]^$\-]+$)");
  return re;
}
const RE2& LabelNamePattern() {
  static const RE2 re(R"(^[A-Za-z_][A-Za-z0-9_]*$)");
  return re;
}
const RE2& DurationPattern() {
  // One number and one unit: 90s matches, 1h30m and 1.5m do not.
  static const RE2 re(R"(^\d+[smhd]$)");
  return re;
}
const RE2& QuantilePattern() {
  // The range [0,1] is enforced by spelling, with no conversion to a number: 0, 0.95, .99 and 1.0
  // match, while 1.01, 1.5 and "0." do not.
  static const RE2 re(R"(^(?:0(?:\.\d+)?|\.\d+|1(?:\.0+)?)$)");
  return re;
}
const RE2& IntegerPattern() {
  static const RE2 re(R"(^-?\d+$)");
  return re;
}

// The whole text must match, so a trailing newline as in "5m\n" is refused.
bool Matches(std::string_view text, const RE2& re) {
  return RE2::FullMatch(re2::StringPiece(text.data(), text.size()), re);
}

// `what` must not be empty: the search resumes at + what.size(), which would then never move.
size_t CountOf(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The placeholder that starts `text`, if one does; `*length` is its length.
bool PlaceholderAt(std::string_view text, placeholder* out, size_t* length) {
  re2::StringPiece rest(text.data(), text.size());
  std::string raw;
  std::string name;
  std::string type;
  // Consume matches only at the start of `rest`, where FindAndConsume would skip ahead to a later
  // placeholder. On false the outputs are left untouched. The length is taken before `raw` is
  // moved away.
  if (!RE2::Consume(&rest, PlaceholderPattern(), &raw, &name, &type)) return false;
  *length = raw.size();
  *out = placeholder{std::move(raw), std::move(name), std::move(type)};
  return true;
}

}  // namespace

Result<std::vector<placeholder>> scanTemplatePlaceholders(std::string_view tmpl) {
  std::vector<placeholder> found;
  re2::StringPiece rest(tmpl.data(), tmpl.size());
  std::string raw;
  std::string name;
  std::string type;
  // Each hit moves `rest` past itself, so a placeholder used twice is listed twice.
  while (RE2::FindAndConsume(&rest, PlaceholderPattern(), &raw, &name, &type)) {
    found.push_back(placeholder{raw, name, type});
  }
  // Every opening must belong to a placeholder or a directive; each of
  // those holds exactly one, so the difference counts the stray ones.
  size_t openings = CountOf(tmpl, kOpening);
  // For "${n:int} ${x}" there are two openings and one match, so one is reported as unmatched.
  size_t matched = found.size() + CountOf(tmpl, kDirective);
  if (openings != matched) {
    return Fail(
        "malformed placeholder in template (expected ${name:type} or ${@filters}, got " +
        std::to_string(static_cast<long long>(openings) - static_cast<long long>(matched)) + " unmatched)");
  }
  return found;
}

// The messages name the value but not the parameter or filter it belongs to; callers wrap them
// with that. Each known type refuses an empty value.
Error validateParamValue(std::string_view type, std::string_view value) {
  if (type == "int") {
    if (!Matches(value, IntegerPattern())) return Error::New("int " + gofmt::Quote(value) + " must match ^-?\\d+$");
    return {};
  }
  if (type == "duration") {
    if (!Matches(value, DurationPattern())) {
      return Error::New("duration " + gofmt::Quote(value) + " must match ^\\d+[smhd]$ (e.g. 1m, 30s, 2h)");
    }
    return {};
  }
  if (type == "quantile") {
    if (!Matches(value, QuantilePattern())) {
      return Error::New("quantile " + gofmt::Quote(value) + " must be in [0,1] (e.g. 0.5, 0.99)");
    }
    return {};
  }
  if (type == "label_list") {
    if (value.empty()) return Error::New("label_list must not be empty");
    size_t start = 0;
    while (true) {
      size_t comma = value.find(',', start);
      std::string_view token =
          TrimSpace(value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
      // Spaces around a name are trimmed for the check only, so "api, code" passes and is inserted
      // with its space. A trailing comma leaves an empty last token, which fails here.
      if (!Matches(token, LabelNamePattern())) {
        return Error::New("label_list token " + gofmt::Quote(token) + " is not a valid label name");
      }
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    return {};
  }
  if (type == "label_value") {
    // Checked apart from the pattern, which would refuse it too, so that the message can suggest
    // ".*".
    if (value.empty()) return Error::New("label_value must not be empty (use \".*\" to match all)");
    if (!Matches(value, LabelValuePattern())) {
      return Error::New("label_value " + gofmt::Quote(value) + " contains characters outside whitelist");
    }
    return {};
  }
  return Error::New("unknown param type " + gofmt::Quote(type));
}

Result<std::string> renderFilters(const std::map<std::string, std::string>& filters) {
  std::string text;
  for (const auto& [name, value] : filters) {  // std::map: ascending byte order
    if (!Matches(name, LabelNamePattern())) {
      return Fail("--filter key " + gofmt::Quote(name) + " is not a valid label name");
    }
    if (Error err = validateParamValue("label_value", value)) return Fail(Wrap("--filter " + name, err));
    // The leading comma expects the directive to follow another matcher in its selector. The
    // operator is =~, so the value acts as a regular expression.
    text += ", " + name + "=~\"" + value + "\"";
  }
  return text;
}

Result<std::string> Render(const Entry* entry, const std::map<std::string, std::string>& params,
                           const std::map<std::string, std::string>& filters) {
  if (entry == nullptr) return Fail("render: nil entry");
  const std::string& id = entry->ID;

  // Comes first so that a misspelt name is reported instead of its parameter quietly taking the
  // default.
  for (const auto& [name, value] : params) {
    bool declared = false;
    for (const auto& param : entry->Params) declared = declared || param.Name == name;
    if (!declared) return Fail("unknown param " + gofmt::Quote(name) + " (entry " + id + ")");
  }

  std::map<std::string, std::string, std::less<>> values;
  for (const auto& param : entry->Params) {
    auto given = params.find(param.Name);
    // A value that was passed counts even when empty: the default does not
    // stand in for it.
    std::string value = given != params.end() ? given->second : param.Default;
    if (given == params.end() && value.empty()) {
      return Fail("param " + gofmt::Quote(param.Name) + " is required (entry " + id + ")");
    }
    // Defaults go through the same check as given values. The type is the declared one, not the
    // one written in the placeholder.
    if (Error err = validateParamValue(param.Type, value)) {
      return Fail(Wrap("param " + gofmt::Quote(param.Name) + " (entry " + id + ")", err));
    }
    values[param.Name] = std::move(value);
  }

  // Only the error matters here; the copying loop below finds the placeholders again by itself.
  auto scanned = scanTemplatePlaceholders(entry->Template);
  if (!scanned) return Fail(scanned.error());

  const bool has_directive = entry->Template.find(kDirective) != std::string::npos;
  std::string filter_text;
  // Dropping the filters would return a query over more series than the caller asked for.
  if (!filters.empty() && !has_directive) {
    return Fail("entry " + id +
                " does not support --filter (template has no ${@filters} directive); use `metrics raw` for ad-hoc filtering");
  }
  if (has_directive) {
    auto rendered = renderFilters(filters);
    if (!rendered) return Fail(rendered.error());
    filter_text = std::move(*rendered);
  }

  // One pass over the template: the scan has shown that every opening
  // starts a placeholder or the directive, and the inserted values cannot
  // hold an opening themselves, so this is the literal replacement of each.
  std::string_view tmpl = entry->Template;
  std::string out;
  // Only a starting size; the string grows if the values need more room.
  out.reserve(tmpl.size() + filter_text.size() * 2);
  size_t i = 0;
  while (i < tmpl.size()) {
    size_t at = tmpl.find(kOpening, i);
    if (at == std::string_view::npos) {
      out.append(tmpl.substr(i));
      break;
    }
    out.append(tmpl.substr(i, at - i));
    // Only the template is searched, and the search resumes after the replaced part, so inserted
    // text is not expanded again.
    std::string_view rest = tmpl.substr(at);
    placeholder ph;
    size_t length = 0;
    if (rest.starts_with(kDirective)) {
      out += filter_text;
      i = at + kDirective.size();
    } else if (PlaceholderAt(rest, &ph, &length)) {
      auto value = values.find(ph.Name);
      if (value == values.end()) return Fail("template references undeclared param " + gofmt::Quote(ph.Name));
      out += value->second;
      i = at + length;
    } else {
      // Like the other branches, this one moves i forward, which is what ends the loop.
      out.append(kOpening);
      i = at + kOpening.size();
    }
  }
  // Removes surrounding white space, such as the newline at the end of a built-in template.
  return Trimmed(out);
}

}  // namespace zarn::doctor::metrics
