/*
 * Builds the texts of parameter failures and gathers them into one list per input. A failure
 * starts from a factory function with just its bare field name. The list stamps its own context on
 * it when it is added, and nesting puts path levels in front, so the full path is joined only when
 * a text is asked for. The list finally becomes a single SDK error that carries the failures as
 * its causes.
 */
#include "sdk/halvex/request/validation.h"

#include "base/gofmt/gofmt.h"
#include "sdk/halvex/halvexerr/halvexerr.h"

namespace halvex::request {

std::string ErrInvalidParam::Field() const {
  std::string f;
  if (!context_.empty()) f += context_ + ".";
  if (!nested_context_.empty()) f += nested_context_ + ".";
  return f + field_;
}

std::string ErrInvalidParam::Message() const { return msg_ + ", " + Field() + "."; }
std::string ErrInvalidParam::Error() const { return code_ + ": " + Message(); }

void ErrInvalidParam::AddNestedContext(const std::string& ctx) {
  // Levels must be added from the inside out: "Inner" followed by "Middle" gives "Middle.Inner".
  nested_context_ = nested_context_.empty() ? ctx : ctx + "." + nested_context_;
}

zarn::Error ErrInvalidParam::ToError() const { return halvexerr::New(code_, Message()); }

ErrInvalidParam NewErrParamRequired(std::string field) {
  ErrInvalidParam e;
  e.kind_ = ErrInvalidParam::Kind::kRequired;
  e.field_ = std::move(field);
  e.code_ = "ParamRequiredError";
  e.msg_ = "missing required field";
  return e;
}

ErrInvalidParam NewErrParamMinValue(std::string field, double min) {
  ErrInvalidParam e;
  e.kind_ = ErrInvalidParam::Kind::kMinValue;
  e.field_ = std::move(field);
  e.code_ = "ParamMinValueError";
  e.msg_ = "minimum field value of " + zarn::gofmt::FormatFloatV(min);
  e.bound_ = min;
  return e;
}

ErrInvalidParam NewErrParamMaxValue(std::string field, double max) {
  ErrInvalidParam e;
  e.kind_ = ErrInvalidParam::Kind::kMaxValue;
  e.field_ = std::move(field);
  e.code_ = "ParamMaxValueError";
  e.msg_ = "maximum field value of " + zarn::gofmt::FormatFloatV(max);
  e.bound_ = max;
  return e;
}

void ErrInvalidParams::Add(ErrInvalidParam err) {
  // The context is copied here, so changing Context later does not reach failures already added.
  err.SetContext(Context);
  errs_.push_back(std::move(err));
}

void ErrInvalidParams::AddNested(const std::string& nested_context, const ErrInvalidParams& nested) {
  // Works on copies, so the nested list stays as it was. SetContext replaces the nested list's own
  // context, whose name survives only if the caller passes it as nested_context.
  for (ErrInvalidParam e : nested.errs_) {
    e.SetContext(Context);
    e.AddNestedContext(nested_context);
    errs_.push_back(std::move(e));
  }
}

std::string ErrInvalidParams::Message() const {
  return std::to_string(errs_.size()) + " validation error(s) found.";
}

std::string ErrInvalidParams::Error() const {
  std::string out = Code() + ": " + Message() + "\n";
  for (const auto& e : errs_) out += "- " + e.Message() + "\n";
  return out;
}

std::vector<zarn::Error> ErrInvalidParams::OrigErrs() const {
  std::vector<zarn::Error> out;
  for (const auto& e : errs_) out.push_back(e.ToError());
  return out;
}

zarn::Error ErrInvalidParams::OrigErr() const { return halvexerr::NewBatchError(Code(), Message(), OrigErrs()); }

// Passing Error() first makes the error's text the full listing, while its message stays the
// summary line.
zarn::Error ErrInvalidParams::ToError() const { return halvexerr::NewInvalidParams(Error(), Message(), OrigErrs()); }

}  // namespace halvex::request
