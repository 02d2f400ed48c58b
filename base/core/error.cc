/*
 * Builds error values around a Rep that holds a text and, where there is one, a cause or a list of
 * joined errors. An Error without a Rep stands for no error, and its accessors give empty values
 * instead of failing.
 */
#include "base/core/error.h"

namespace zarn {

namespace {
// Text returns a reference, so the case without a Rep needs a string that outlives its callers;
// this one is never freed.
const std::string& EmptyText() {
  static const std::string* empty = new std::string();
  return *empty;
}
const std::vector<Error>& EmptyList() {
  static const std::vector<Error>* empty = new std::vector<Error>();
  return *empty;
}
}  // namespace

Error Error::New(std::string text) {
  auto rep = std::make_shared<Rep>();
  rep->text = std::move(text);
  Error e;
  e.rep_ = std::move(rep);
  return e;
}

Error Error::WithCause(std::string text, Error cause) {
  auto rep = std::make_shared<Rep>();
  rep->text = std::move(text);
  rep->cause = std::move(cause);
  Error e;
  e.rep_ = std::move(rep);
  return e;
}

// Nil errors are dropped, and if none is left the result is nil too. Texts "a" and "b" become two
// lines in that order.
Error Error::Join(std::vector<Error> errs) {
  std::vector<Error> kept;
  for (auto& e : errs) {
    if (e) kept.push_back(std::move(e));
  }
  if (kept.empty()) return {};
  auto rep = std::make_shared<Rep>();
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i) rep->text += '\n';
    rep->text += kept[i].Text();
  }
  rep->joined = std::move(kept);
  Error e;
  e.rep_ = std::move(rep);
  return e;
}

const std::string& Error::Text() const { return rep_ ? rep_->text : EmptyText(); }

Error Error::Cause() const { return rep_ ? rep_->cause : Error(); }

const std::vector<Error>& Error::Joined() const { return rep_ ? rep_->joined : EmptyList(); }

// The cause's text is copied into the new one, so "boom" under "read" prints as "read: boom", and
// the cause itself stays reachable through Cause.
Error Wrap(std::string_view context, const Error& cause) {
  std::string text(context);
  text += ": ";
  text += cause.Text();
  return Error::WithCause(std::move(text), cause);
}

// A nil target gives nothing to look for in a chain, so it matches only a nil err.
bool IsError(const Error& err, const Error& target) {
  if (!target) return !err;
  return WalkChain(err, [&](const Error& e) { return e.SameAs(target); });
}

}  // namespace zarn
