/*
 * Gives a run its streams, prompter, options and environment, taking them from the factory and
 * falling back to defaults where a part is null. The constructor settles the fallbacks, so IO and
 * Prompter can dereference without a check.
 */
#include "shortcuts/common/deps.h"

#include <iostream>

namespace zarn::common {

Deps::Deps(std::shared_ptr<const cmdutil::GlobalOptions> globals, std::shared_ptr<cmdutil::Factory> factory,
           std::ostream* out, std::ostream* err)
    : globals_(std::move(globals)),
      factory_(std::move(factory)),
      out_(out != nullptr ? out : &std::cout),
      err_(err != nullptr ? err : &std::cerr) {
  if (factory_) {
    io_ = factory_->IO();
    prompter_ = factory_->Prompter();
  }
  // Must come before the prompter's fallback, which is built over io_.
  if (!io_) io_ = tui::IOStreams::System();
  if (!prompter_) prompter_ = tui::NewPrompter(io_);
}

const cmdutil::GlobalOptions& Deps::Globals() const {
  // Static, because a reference to it is returned.
  static const cmdutil::GlobalOptions kNone{};
  return globals_ ? *globals_ : kNone;
}

tui::IOStreams& Deps::IO() const { return *io_; }
tui::Prompter& Deps::Prompter() const { return *prompter_; }
const Env& Deps::Environment() const {
  static const Env kNone;
  return factory_ ? factory_->Environment() : kNone;
}

Result<cmdutil::PlatformClient> Deps::ZarnInvoker() const {
  if (!factory_) return Fail("no factory for this command");
  return factory_->ZarnInvoker();
}

std::shared_ptr<cmdutil::Factory> Deps::RebuildFactoryForProfile(std::string_view name) const {
  return factory_ ? factory_->RebuildForProfile(name) : nullptr;
}

Error PrintWouldWrite(const Deps& deps, const std::string& path, nlohmann::json about) {
  // Set after the caller's members, so these two win over equal names in `about`.
  about["dry_run"] = true;
  about["would_write"] = path;
  return deps.Out(about);
}

}  // namespace zarn::common
