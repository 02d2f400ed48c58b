// Parameter validation errors: one failure per violated rule of an input
// (required, minimum, maximum), collected into one error value per input.
#pragma once

#include <string>
#include <vector>

#include "base/core/error.h"

namespace halvex::request {

class ErrInvalidParam {
 public:
  enum class Kind { kRequired, kMinValue, kMaxValue };

  const std::string& Code() const { return code_; }
  // "Context.Nested.Field", empty parts left out.
  std::string Field() const;
  // "msg, Field."
  std::string Message() const;
  // "code: Message"
  std::string Error() const;
  zarn::Error OrigErr() const { return {}; }
  void SetContext(std::string ctx) { context_ = std::move(ctx); }
  // Puts an outer level in front of the nested path.
  void AddNestedContext(const std::string& ctx);

  Kind kind() const { return kind_; }
  double MinValue() const { return bound_; }
  double MaxValue() const { return bound_; }

  // The failure as an SDK error value.
  zarn::Error ToError() const;

 private:
  friend ErrInvalidParam NewErrParamRequired(std::string field);
  friend ErrInvalidParam NewErrParamMinValue(std::string field, double min);
  friend ErrInvalidParam NewErrParamMaxValue(std::string field, double max);

  Kind kind_ = Kind::kRequired;
  std::string context_;
  std::string nested_context_;
  std::string field_;
  std::string code_;
  std::string msg_;
  double bound_ = 0;
};

ErrInvalidParam NewErrParamRequired(std::string field);
ErrInvalidParam NewErrParamMinValue(std::string field, double min);
ErrInvalidParam NewErrParamMaxValue(std::string field, double max);

class ErrInvalidParams {
 public:
  explicit ErrInvalidParams(std::string context = "") : Context(std::move(context)) {}

  std::string Context;

  void Add(ErrInvalidParam err);
  void AddNested(const std::string& nested_context, const ErrInvalidParams& nested);
  size_t Len() const { return errs_.size(); }
  std::string Code() const { return "InvalidParameter"; }
  std::string Message() const;
  // The summary line and one "- " line per failure, each ending in a line feed.
  std::string Error() const;
  zarn::Error OrigErr() const;
  std::vector<zarn::Error> OrigErrs() const;
  const std::vector<ErrInvalidParam>& Errs() const { return errs_; }

  // The whole list as an SDK error value (code "InvalidParameter").
  zarn::Error ToError() const;

 private:
  std::vector<ErrInvalidParam> errs_;
};

}  // namespace halvex::request
