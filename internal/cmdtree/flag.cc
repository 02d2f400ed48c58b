/*
 * Parses command-line flag text, stores it in typed values and lays out the help lines. The
 * FlagSet Add functions create a Flag, point it at a bound variable or its own storage, write the
 * default there and record the default as text. Flag::Set later parses into that same storage, so
 * a bound variable and the accessors see one value. FlagUsages works from the recorded default
 * text, not the current value, so help stays the same after flags are set.
 */
#include "internal/cmdtree/flag.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "base/gofmt/gofmt.h"

namespace zarn::cmdtree {
namespace {

Error Invalid(std::string_view text) { return Error::New("parsing " + gofmt::Quote(text) + ": invalid syntax"); }

Result<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") return false;
  return Fail(Invalid(s));
}

// The whole text must be a decimal number: "-3" and "+3" pass, while "", "-" and "1.5" are invalid
// syntax. Errors quote the original text, sign included.
Result<int64_t> ParseInt(std::string_view s) {
  std::string_view digits = s;
  // std::from_chars accepts a leading minus but no plus, so the plus is dropped here.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || (digits.front() == '-' && digits.size() == 1)) return Fail(Invalid(s));
  int64_t v = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, 10);
  // Tested before the general failure so that well-formed digits too large for 64 bits get their
  // own message.
  if (ec == std::errc::result_out_of_range) {
    return Fail(Error::New("parsing " + gofmt::Quote(s) + ": value out of range"));
  }
  // from_chars stops at the first character it can't use and still reports success, so "1.5"
  // yields 1 with p at the dot. Comparing p with the end rejects such leftovers.
  if (ec != std::errc() || p != digits.data() + digits.size()) return Fail(Invalid(s));
  return v;
}

// Without a precision, std::to_chars gives the shortest text that reads back as the same number:
// 0.5 becomes "0.5" and 0 becomes "0", the form DefaultIsZero compares with.
std::string FormatFloat(double v) {
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, p) : std::string("0");
}

// Gives "[a,b]" for two items and "[]" for an empty list; DefaultIsZero relies on the latter.
std::string JoinList(const std::vector<std::string>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ',';
    out += v[i];
  }
  out += ']';
  return out;
}

// Empty text gives no items, but empty pieces between or after commas are kept: "a,,b" gives "a",
// "" and "b", and "a," gives "a" and "".
std::vector<std::string> SplitCommas(std::string_view s) {
  std::vector<std::string> out;
  if (s.empty()) return out;
  size_t start = 0;
  while (true) {
    size_t comma = s.find(',', start);
    out.emplace_back(s.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

}  // namespace

Result<double> ParseFloat(std::string_view s) {
  std::string_view t = s;
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  double v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // Text such as "1e999" is well formed but too large for a double, so it is reported apart from
  // bad syntax.
  if (ec == std::errc::result_out_of_range) {
    return Fail(Error::New("parsing " + gofmt::Quote(s) + ": value out of range"));
  }
  if (t.empty() || ec != std::errc() || p != t.data() + t.size()) return Fail(Invalid(s));
  return v;
}

Flag::Flag(std::string name, std::string shorthand, std::string usage, FlagType type)
    : name_(std::move(name)), shorthand_(std::move(shorthand)), usage_(std::move(usage)), type_(type) {}

// Returns a reference, so the mismatch case needs a static empty string that outlives the call.
const std::string& Flag::Str() const {
  static const std::string kEmpty;
  return type_ == FlagType::kString ? *str_ : kEmpty;
}

const std::vector<std::string>& Flag::Strs() const {
  static const std::vector<std::string> kEmpty;
  return type_ == FlagType::kStringArray || type_ == FlagType::kStringSlice ? *strs_ : kEmpty;
}

// Scalar cases parse into a local result first and return on failure, which leaves both the stored
// value and changed_ as they were.
Error Flag::Set(std::string_view text) {
  switch (type_) {
    case FlagType::kBool: {
      auto v = ParseBool(text);
      if (!v) return v.error();
      *bool_ = *v;
      break;
    }
    case FlagType::kInt: {
      auto v = ParseInt(text);
      if (!v) return v.error();
      *int_ = *v;
      break;
    }
    case FlagType::kFloat: {
      auto v = ParseFloat(text);
      if (!v) return v.error();
      *float_ = *v;
      break;
    }
    case FlagType::kString:
      *str_ = std::string(text);
      break;
    case FlagType::kStringArray:
    case FlagType::kStringSlice: {
      std::vector<std::string> parts;
      if (type_ == FlagType::kStringArray) {
        parts.emplace_back(text);
      } else {
        parts = SplitCommas(text);
      }
      // changed_ still being false means the list holds the default. With default {"d"}, setting
      // "a" and then "b" gives {"a"} and then {"a", "b"}.
      if (!changed_) strs_->clear();
      strs_->insert(strs_->end(), parts.begin(), parts.end());
      break;
    }
  }
  // Must come after the switch, because the list case reads the old changed_ to decide whether to
  // drop the default.
  changed_ = true;
  return {};
}

std::string Flag::TypeName() const {
  switch (type_) {
    // The empty name makes FlagUsages print no value word after a bool flag, unless its help text
    // supplies a placeholder.
    case FlagType::kBool: return "";
    case FlagType::kInt: return "int";
    case FlagType::kFloat: return "float";
    case FlagType::kString: return "string";
    case FlagType::kStringArray: return "stringArray";
    case FlagType::kStringSlice: return "strings";
  }
  return "";
}

// Both duplicate checks run before the push, so a throw leaves the set unchanged. Flags are held
// by unique_ptr, so the returned reference stays valid when the vector grows.
Flag& FlagSet::Add(std::unique_ptr<Flag> f) {
  if (Lookup(f->Name()) != nullptr) throw std::logic_error("flag redefined: " + f->Name());
  if (!f->Shorthand().empty() && LookupShorthand(f->Shorthand()) != nullptr) {
    throw std::logic_error("flag shorthand redefined: " + f->Shorthand());
  }
  flags_.push_back(std::move(f));
  return *flags_.back();
}

Flag& FlagSet::AddBool(std::string name, std::string shorthand, bool def, std::string usage, bool* bind) {
  auto f = std::make_unique<Flag>(std::move(name), std::move(shorthand), std::move(usage), FlagType::kBool);
  // Without a bound variable the pointer keeps aiming at the flag's own field. A bound variable
  // must outlive the flag, since Set and the accessors go through this pointer.
  if (bind) f->bool_ = bind;
  *f->bool_ = def;
  f->def_value_ = def ? "true" : "false";
  return Add(std::move(f));
}

Flag& FlagSet::AddInt(std::string name, std::string shorthand, int64_t def, std::string usage, int64_t* bind) {
  auto f = std::make_unique<Flag>(std::move(name), std::move(shorthand), std::move(usage), FlagType::kInt);
  if (bind) f->int_ = bind;
  *f->int_ = def;
  f->def_value_ = std::to_string(def);
  return Add(std::move(f));
}

Flag& FlagSet::AddFloat(std::string name, std::string shorthand, double def, std::string usage, double* bind) {
  auto f = std::make_unique<Flag>(std::move(name), std::move(shorthand), std::move(usage), FlagType::kFloat);
  if (bind) f->float_ = bind;
  *f->float_ = def;
  f->def_value_ = FormatFloat(def);
  return Add(std::move(f));
}

Flag& FlagSet::AddString(std::string name, std::string shorthand, std::string def, std::string usage,
                         std::string* bind) {
  auto f = std::make_unique<Flag>(std::move(name), std::move(shorthand), std::move(usage), FlagType::kString);
  if (bind) f->str_ = bind;
  // Copied before the next line moves def away; the other order would record a moved-from string
  // as the help default.
  f->def_value_ = def;
  *f->str_ = std::move(def);
  return Add(std::move(f));
}

Flag& FlagSet::AddStrings(FlagType type, std::string name, std::string shorthand, std::vector<std::string> def,
                         std::string usage, std::vector<std::string>* bind) {
  auto f = std::make_unique<Flag>(std::move(name), std::move(shorthand), std::move(usage), type);
  if (bind) f->strs_ = bind;
  // The text is built while def still holds its items, before the move below.
  f->def_value_ = JoinList(def);
  *f->strs_ = std::move(def);
  return Add(std::move(f));
}

Flag& FlagSet::AddStringArray(std::string name, std::string shorthand, std::vector<std::string> def,
                              std::string usage, std::vector<std::string>* bind) {
  return AddStrings(FlagType::kStringArray, std::move(name), std::move(shorthand), std::move(def), std::move(usage),
                    bind);
}

Flag& FlagSet::AddStringSlice(std::string name, std::string shorthand, std::vector<std::string> def,
                              std::string usage, std::vector<std::string>* bind) {
  return AddStrings(FlagType::kStringSlice, std::move(name), std::move(shorthand), std::move(def), std::move(usage),
                    bind);
}

Flag* FlagSet::Lookup(std::string_view name) const {
  for (const auto& f : flags_) {
    if (f->Name() == name) return f.get();
  }
  return nullptr;
}

Flag* FlagSet::LookupShorthand(std::string_view shorthand) const {
  // Flags without a shorthand store an empty one, so an empty query would otherwise match the
  // first of them.
  if (shorthand.empty()) return nullptr;
  for (const auto& f : flags_) {
    if (f->Shorthand() == shorthand) return f.get();
  }
  return nullptr;
}

namespace {

// Compares the text recorded by the Add functions, so these literals must stay in step with how
// they format false, 0 and an empty list.
bool DefaultIsZero(const Flag& f) {
  switch (f.Type()) {
    case FlagType::kBool: return f.DefValue() == "false";
    case FlagType::kInt:
    case FlagType::kFloat: return f.DefValue() == "0";
    case FlagType::kString: return f.DefValue().empty();
    case FlagType::kStringArray:
    case FlagType::kStringSlice: return f.DefValue() == "[]";
  }
  return true;
}

// One word that names a value: a letter, then letters, digits, '_' or '-'.
bool IsPlaceholder(std::string_view word) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (word.empty() || !letter(word[0])) return false;
  return std::all_of(word.begin(), word.end(),
                     [&](char c) { return letter(c) || (c >= '0' && c <= '9') || c == '_' || c == '-'; });
}

}  // namespace

// Works in two passes: the first builds each left column and finds the widest, the second pads to
// it. Deprecated flags are left out as well as hidden ones.
std::string FlagUsages(const std::vector<const Flag*>& flags) {
  std::vector<const Flag*> sorted;
  for (const Flag* f : flags) {
    if (!f->hidden && f->deprecated.empty()) sorted.push_back(f);
  }
  std::sort(sorted.begin(), sorted.end(), [](const Flag* a, const Flag* b) { return a->Name() < b->Name(); });

  struct Line {
    std::string left;
    std::string usage;
  };
  std::vector<Line> lines;
  size_t max_left = 0;
  for (const Flag* f : sorted) {
    Line l;
    // Six spaces take the width of "  -h, ", so long names line up with or without a shorthand.
    l.left = f->Shorthand().empty() ? "      --" + f->Name() : "  -" + f->Shorthand() + ", --" + f->Name();
    // The first back-quoted word of the help names the value ("--model
    // `id`") when it is a placeholder; quoted commands or flag names
    // ("use `models search`") stay part of the text.
    std::string usage = f->Usage();
    std::string var = f->TypeName();
    if (auto open = usage.find('`'); open != std::string::npos) {
      if (auto close = usage.find('`', open + 1); close != std::string::npos) {
        std::string quoted = usage.substr(open + 1, close - open - 1);
        if (IsPlaceholder(quoted)) {
          var = quoted;
          // Drops the two quotes and keeps the word: "Input `ref` (repeatable)" becomes "Input ref
          // (repeatable)", with "ref" shown after the flag.
          usage = usage.substr(0, open) + var + usage.substr(close + 1);
        }
      }
    }
    if (!var.empty()) l.left += " " + var;
    if (!DefaultIsZero(*f)) {
      // String defaults are quoted, as in (default "json"); other types print bare, as in (default
      // 10).
      l.usage = usage + (f->Type() == FlagType::kString ? " (default " + gofmt::Quote(f->DefValue()) + ")"
                                                        : " (default " + f->DefValue() + ")");
    } else {
      l.usage = usage;
    }
    // Measured before the line is moved into the vector on the next step.
    max_left = std::max(max_left, l.left.size());
    lines.push_back(std::move(l));
  }
  std::string out;
  for (const auto& l : lines) {
    out += l.left;
    // The help text starts three columns past the widest left part. If that is 22 wide, a 13-wide
    // "      --debug" gets 22 - 13 + 3 = 12 spaces.
    out.append(max_left - l.left.size() + 3, ' ');
    // Later lines of a multi-line help start under the first.
    for (char c : l.usage) {
      out += c;
      if (c == '\n') out.append(max_left + 3, ' ');
    }
    out += '\n';
  }
  return out;
}

}  // namespace zarn::cmdtree
