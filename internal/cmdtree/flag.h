// Command-line flags: one Flag per option, grouped in a FlagSet. A flag keeps
// its value, the text of its default (for help) and whether the user set it
// in this run. A flag may be bound to an outside variable, which every Set
// writes too (the global options record binds its fields this way).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"

namespace zarn::cmdtree {

enum class FlagType {
  kBool,
  kInt,          // 64-bit signed integer
  kFloat,        // 64-bit floating point
  kString,
  kStringArray,  // repeatable; each occurrence is one value, taken whole
  kStringSlice,  // repeatable; each occurrence is split at commas
};

class Flag {
 public:
  Flag(std::string name, std::string shorthand, std::string usage, FlagType type);

  const std::string& Name() const { return name_; }
  const std::string& Shorthand() const { return shorthand_; }
  const std::string& Usage() const { return usage_; }
  FlagType Type() const { return type_; }

  // Whether the user set the flag on the command line in this run.
  bool Changed() const { return changed_; }

  // Parses `text` as the flag's type and stores it; marks the flag changed.
  // Repeatable flags append, except that the first occurrence replaces the
  // default. The error is the bare parse failure (the caller adds context).
  Error Set(std::string_view text);

  // The value in each form; each is the zero value for another type.
  bool Bool() const { return type_ == FlagType::kBool && *bool_; }
  int64_t Int() const { return type_ == FlagType::kInt ? *int_ : 0; }
  double Float() const { return type_ == FlagType::kFloat ? *float_ : 0; }
  const std::string& Str() const;
  const std::vector<std::string>& Strs() const;

  // The default as help shows it, and the type name help prints after the
  // flag ("string", "int", "stringArray", ...; empty for bool).
  const std::string& DefValue() const { return def_value_; }
  std::string TypeName() const;
  // A bool flag may stand alone: "--debug" means "--debug=true".
  bool TakesValue() const { return type_ != FlagType::kBool; }

  bool hidden = false;
  std::string deprecated;  // non-empty: a note printed when the flag is used
  bool required = false;

 private:
  friend class FlagSet;
  std::string name_;
  std::string shorthand_;
  std::string usage_;
  FlagType type_;
  bool changed_ = false;
  std::string def_value_;

  // Storage: the bound outside variable or the flag's own.
  bool own_bool_ = false;
  int64_t own_int_ = 0;
  double own_float_ = 0;
  std::string own_str_;
  std::vector<std::string> own_strs_;
  bool* bool_ = &own_bool_;
  int64_t* int_ = &own_int_;
  double* float_ = &own_float_;
  std::string* str_ = &own_str_;
  std::vector<std::string>* strs_ = &own_strs_;
};

// An ordered set of flags; lookups by long name or one-letter form.
class FlagSet {
 public:
  FlagSet() = default;
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Each Add writes the default into the bound variable (when given) and
  // returns the new flag. Defining a name twice is a programming error.
  Flag& AddBool(std::string name, std::string shorthand, bool def, std::string usage, bool* bind = nullptr);
  Flag& AddInt(std::string name, std::string shorthand, int64_t def, std::string usage, int64_t* bind = nullptr);
  Flag& AddFloat(std::string name, std::string shorthand, double def, std::string usage, double* bind = nullptr);
  Flag& AddString(std::string name, std::string shorthand, std::string def, std::string usage,
                  std::string* bind = nullptr);
  Flag& AddStringArray(std::string name, std::string shorthand, std::vector<std::string> def, std::string usage,
                       std::vector<std::string>* bind = nullptr);
  Flag& AddStringSlice(std::string name, std::string shorthand, std::vector<std::string> def, std::string usage,
                       std::vector<std::string>* bind = nullptr);

  Flag* Lookup(std::string_view name) const;
  Flag* LookupShorthand(std::string_view shorthand) const;

  // In the order of definition.
  const std::vector<std::unique_ptr<Flag>>& All() const { return flags_; }
  bool Empty() const { return flags_.empty(); }

 private:
  Flag& Add(std::unique_ptr<Flag> f);
  Flag& AddStrings(FlagType type, std::string name, std::string shorthand, std::vector<std::string> def,
                   std::string usage, std::vector<std::string>* bind);
  std::vector<std::unique_ptr<Flag>> flags_;
};

// A 64-bit floating-point number in the usual text forms ("0.7", "+1e3",
// "inf"); the error is "parsing "<text>": invalid syntax" or "... value out
// of range".
Result<double> ParseFloat(std::string_view text);

// The help lines of `flags` (sorted by name, hidden ones left out), in the
// usual two-column layout: "  -h, --help            help for x".
std::string FlagUsages(const std::vector<const Flag*>& flags);

}  // namespace zarn::cmdtree
