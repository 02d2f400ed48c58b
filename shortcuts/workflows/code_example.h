// `+code-example`: the platform's sample code for a foundation model, with
// its template variables filled in, written one file per language and
// variant into a local folder and printed for reading. The template
// filling and the file writing also serve `+deploy` for a new endpoint.
// Files are only written, never run; the API key stays the $ZARN_API_KEY
// placeholder that the examples read from the environment.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"
#include "internal/core/config.h"
#include "internal/service/inferendpoint/sample_code.h"
#include "shortcuts/common/shortcut.h"
#include "internal/service/inferendpoint/inferendpoint.h"

namespace zarn::workflows {

std::vector<common::Shortcut> CodeExampleShortcuts();

// What `+code-example` works from; the flag layer fills it.
struct CodeExampleOptions {
  std::string model;       // --model
  std::string version;     // --version
  std::string lang;        // --lang as given
  std::string output_dir;  // --output-dir
};
CodeExampleOptions bindCodeExampleOptions(const common::RuntimeContext& rc);
Error runCodeExample(const Ctx& ctx, const CodeExampleOptions& opts, const common::Deps& deps);

// Every template variable of the snippets replaced: the id (a model id or an
// endpoint id), the base URL, the fixed region and texts.
std::string replaceCodeTemplateVars(std::string_view text, std::string_view id, std::string_view base_url);

// The file of an example relative to its folder ("python.py", "go/main.go",
// under a sub-folder named after the variant's last path element); empty
// for a language without a file.
std::string codeExampleFilePath(std::string_view variant, std::string_view language);

// The comment block with the install commands that heads a written file.
std::string installBanner(std::string_view language, std::string_view install);

// "Python", "Go", "Java", "Node.js", "curl", or the value itself.
std::string languageDisplayName(std::string_view language);

// Writes one file per example into `folder` (the first entry for a path
// wins), replacing what is there through a temporary file and a rename, so
// a link planted at a file's place is replaced, never followed. Problems are
// warnings on `warnings`.
void writeCodeExampleFiles(std::ostream& warnings, const std::string& folder,
                           const std::vector<inferendpoint::SampleCodeEntry>& entries);

// The examples for reading: a heading, the install commands and the code.
void printCodeExampleBlocks(std::ostream& out, const std::vector<inferendpoint::SampleCodeEntry>& entries);

// The run's data-plane base URL, else the built-in one of "cn-beijing".
std::string codeExampleBaseURL(const core::CliConfig* config, const Env& env);

// "zarn-examples/<id>" when the id is one path element (not empty, no "/",
// not "." or "..", no NUL); otherwise an error naming the id.
Result<std::string> examplesFolderFor(std::string_view id);

}  // namespace zarn::workflows
