/*
 * Fetches a model's sample code, fills in its placeholders, writes the examples to a local folder
 * and prints them. CodeExampleShortcuts registers the command; BindRun joins
 * bindCodeExampleOptions, which reads the flags, to runCodeExample, which drives the rest. Entries
 * pass through the language filter and replaceCodeTemplateVars before writeCodeExampleFiles and
 * printCodeExampleBlocks see them, so files and printout carry the same filled-in code. The
 * kLanguages table ties a language value to both its display name and its file. Trouble with the
 * folder or a file becomes a warning and the examples are still printed, while a failed fetch ends
 * the run.
 */
#include "shortcuts/workflows/code_example.h"

#include <sys/stat.h>

#include <cerrno>
#include <set>

#include "base/core/strings.h"
#include "base/files/files.h"
#include "base/gofmt/gofmt.h"
#include "internal/core/config.h"
#include "internal/service/inferendpoint/inferendpoint.h"
#include "shortcuts/workflows/flags.h"

namespace zarn::workflows {

namespace {

using common::Deps;
using common::Flag;
using common::RuntimeContext;
using common::Shortcut;
using inferendpoint::SampleCodeEntry;
using store::files::MakeDirs;
using store::files::ParentOf;
using store::files::PathError;
using store::files::ReplaceFile;

// One row per supported language. `value` is matched exactly against an entry's Language, so it
// has to be spelled as the entries spell it: "golang", not "go".
struct Language {
  std::string_view value;
  std::string_view display;
  // May hold a folder of its own: "go/main.go" makes writeCodeExampleFiles create go/ even for an
  // entry without a variant.
  std::string_view file;
};
constexpr Language kLanguages[] = {
    {"python", "Python", "python.py"}, {"golang", "Go", "go/main.go"}, {"java", "Java", "java/Main.java"},
    {"node", "Node.js", "node.ts"},    {"curl", "curl", "curl.sh"},
};

// The pointer refers into the static table, so callers may keep it; null means the language has no
// row, and each caller picks its own fallback.
const Language* findLanguage(std::string_view value) {
  for (const auto& l : kLanguages) {
    if (l.value == value) return &l;
  }
  return nullptr;
}

// Searching resumes behind each match in the source, never in the inserted text, so `to` may
// contain `from`: printCodeExampleBlocks turns "\n" into a longer string that starts with "\n" and
// the loop still ends.
std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  // An empty `from` would match at `pos` without moving it, and the loop would never finish.
  if (from.empty()) return text;
  std::string out;
  size_t pos = 0;
  while (true) {
    const size_t hit = text.find(from, pos);
    out.append(text, pos, hit == std::string::npos ? std::string::npos : hit - pos);
    if (hit == std::string::npos) break;
    out.append(to);
    pos = hit + from.size();
  }
  return out;
}

std::string trimTrailingNewlines(std::string_view s) {
  while (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  return std::string(s);
}

// The last element of a slash-separated path, as filepath.Base gives it.
std::string lastElement(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  if (p.empty()) return ".";
  // The loop above leaves at least one character, so "//" arrives here as "/", while "a/b/" goes
  // on as "a/b" and yields "b".
  if (p == "/") return "/";
  const size_t slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

// The language a --lang value selects; empty for none.
std::string_view selectedLanguage(std::string_view lang) {
  // Compares exactly, so the caller lowercases first: "PY" selects python only because
  // runCodeExample applies LowerASCII. The returned views point at literals and outlive the
  // argument.
  if (lang == "python" || lang == "py") return "python";
  if (lang == "go" || lang == "golang") return "golang";
  if (lang == "java") return "java";
  if (lang == "node" || lang == "js" || lang == "ts" || lang == "javascript" || lang == "typescript") return "node";
  if (lang == "curl" || lang == "bash" || lang == "shell") return "curl";
  return {};
}

// Creates the folders of a file below `root`; a link in place of one of
// them is refused, so the write cannot be led outside the folder.
Error makeSubFolders(const std::string& root, const std::string& relative_dir) {
  // Grows one component at a time: for "text/go" it checks and creates root/text, then
  // root/text/go. `root` itself is not checked.
  std::string dir = root;
  for (const auto& part : SplitTrimmed(relative_dir, '/')) {
    dir += "/" + part;
    struct stat st {};
    // lstat looks at the link itself; stat would follow it and report a linked directory as a
    // plain one. When lstat fails, as for a folder that does not exist yet, MakeDirs decides.
    if (::lstat(dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return PathError("mkdir", dir, ENOTDIR);
    if (Error err = MakeDirs(dir, 0755)) return err;
  }
  return {};
}

}  // namespace

CodeExampleOptions bindCodeExampleOptions(const RuntimeContext& rc) {
  // The names have to match those registered in CodeExampleShortcuts, and the initializers have to
  // stay in the order of the struct's fields.
  return {.model = rc.Str("model"), .version = rc.Str("version"), .lang = rc.Str("lang"), .output_dir = rc.Str("output-dir")};
}

Error runCodeExample(const Ctx& ctx, const CodeExampleOptions& opts, const Deps& deps) {
  if (deps.Factory() == nullptr) return Error::New("no factory");
  auto service = deps.Factory()->Service<inferendpoint::Service>();
  if (!service) return service.error();
  const std::string& model = opts.model;
  const std::string& version = opts.version;
  const std::string lang = LowerASCII(opts.lang);
  const std::string& output_dir = opts.output_dir;

  inferendpoint::SampleCodeInput input{model, version, {}};
  // An explicit version is passed on beside the model as given. Without one the model may be a
  // bundled id, which is split here; if parsing fails, the whole string is sent as the model and
  // no error is raised.
  if (version.empty()) {
    if (auto parsed = (*service)->ParseModelID(ctx, model)) {
      input.Model = parsed->ModelName;
      input.ModelVersion = parsed->ModelVersion;
    }
  }
  auto invoker = deps.ZarnInvoker();
  if (!invoker) return invoker.error();
  auto entries = inferendpoint::GetSampleCode(ctx, **invoker, input);
  if (!entries) return Wrap("failed to get sample code", entries.error());
  std::ostream& out = deps.Stdout();
  if (entries->empty()) {
    out << "No sample code returned.\n";
    return {};
  }

  std::string id = model;
  // The id is built from the flags as typed. Model "m-1" with version "26" gives "m-1-26"; model
  // "m-1-26" with the same version stays as it is, so the suffix is not doubled.
  if (!version.empty() && !model.ends_with("-" + version)) id = model + "-" + version;
  const std::string base_url = codeExampleBaseURL(deps.Config(), deps.Environment());

  std::vector<SampleCodeEntry> kept;
  // An unknown --lang also maps to an empty view, which is why the loop tests `lang` and not
  // `wanted`: otherwise a misspelt language would count as no filter.
  const std::string_view wanted = lang.empty() ? std::string_view() : selectedLanguage(lang);
  for (auto& e : *entries) {
    if (!lang.empty() && e.Language != wanted) continue;
    e.Code = replaceCodeTemplateVars(e.Code, id, base_url);
    if (!e.Install.empty()) e.Install = replaceCodeTemplateVars(e.Install, id, base_url);
    kept.push_back(std::move(e));
  }
  if (kept.empty()) {
    out << "No matching code items after filtering.\n";
    return {};
  }

  Result<std::string> folder = output_dir;
  // Only the default folder is derived from the id and checked; a folder given by --output-dir is
  // used as it stands.
  if (output_dir.empty()) folder = examplesFolderFor(id);
  Error made = folder ? MakeDirs(*folder, 0755) : folder.error();
  // Covers both an id that gives no folder name and a failed MakeDirs. `*folder` may be read only
  // if it holds a value, so the message rebuilds the path from the id otherwise.
  if (made) {
    out << "Warning: failed to create output directory " << (folder ? *folder : "zarn-examples/" + id) << ": "
        << made.Text() << "\n";
  } else {
    writeCodeExampleFiles(deps.Stderr(), *folder, kept);
    out << "✓ 示例代码已生成 → " << *folder << "/\n";
  }
  out.flush();
  if (Error err = deps.Out(kept)) return err;
  out << "\n";
  printCodeExampleBlocks(out, kept);
  out.flush();
  return {};
}

// Runs one pass per placeholder, each over the result of the one before. Unknown placeholders stay
// in the text, and `id` serves both the model and the endpoint forms.
std::string replaceCodeTemplateVars(std::string_view text, std::string_view id, std::string_view base_url) {
  std::string s(text);
  s = replaceAll(std::move(s), "{TEMPLATE_MODEL_ID}", id);
  s = replaceAll(std::move(s), "{TEMPLATE_BASE_URL}", base_url);
  s = replaceAll(std::move(s), "{TEMPLATE_REGION}", "cn-beijing");
  s = replaceAll(std::move(s), "{TEMPLATE_ENCRYPTED_HEADER}", "");
  s = replaceAll(std::move(s), "{EP_COMMENT}", "指定您创建的Zarn推理接入点 ID，此处已帮您修改为您的推理接入点 ID");
  s = replaceAll(std::move(s), "{SYSTEM_PROMPT}", "你是人工智能助手");
  s = replaceAll(std::move(s), "{MODEL_SETTINGS}", "");
  s = replaceAll(std::move(s), "{SETTINGS_VAR}", "");
  s = replaceAll(std::move(s), "{TEMPLATE_ENDPOINT_ID}", id);
  s = replaceAll(std::move(s), "$YOUR_ENDPOINT_ID", id);
  return s;
}

std::string codeExampleFilePath(std::string_view variant, std::string_view language) {
  // The language is checked first, so an unknown one gives an empty path whatever the variant;
  // writeCodeExampleFiles skips such entries.
  const Language* l = findLanguage(language);
  if (l == nullptr) return "";
  if (!variant.empty() && variant != "none") {
    const std::string element = lastElement(variant);
    // These values name no sub-folder, and ".." would lead out of the target folder, so the file
    // then goes directly into it.
    if (element != "." && element != ".." && element != "/") return element + "/" + std::string(l->file);
  }
  return std::string(l->file);
}

std::string installBanner(std::string_view language, std::string_view install) {
  // The marker must be a comment in the target language, since the banner becomes part of the
  // source file; languages not named here get "#".
  const std::string mark = language == "golang" || language == "java" || language == "node" ? "//" : "#";
  std::string out = mark + " Install:\n";
  const std::string text = trimTrailingNewlines(install);
  size_t pos = 0;
  while (true) {
    const size_t nl = text.find('\n', pos);
    out += mark + " " + text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos) + "\n";
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return out + "\n";
}

std::string languageDisplayName(std::string_view language) {
  const Language* l = findLanguage(language);
  return std::string(l ? l->display : language);
}

// `folder` must already exist, as only sub-folders are created here. A failed entry is reported
// and the loop goes on with the next.
void writeCodeExampleFiles(std::ostream& warnings, const std::string& folder,
                           const std::vector<SampleCodeEntry>& entries) {
  std::set<std::string> written;
  for (const auto& e : entries) {
    const std::string relative = codeExampleFilePath(e.Variant, e.Language);
    // The path is claimed before anything is written, so a later entry for it is skipped even if
    // the first one fails.
    if (relative.empty() || !written.insert(relative).second) continue;
    const std::string path = folder + "/" + relative;
    const size_t slash = relative.rfind('/');
    if (slash != std::string::npos) {
      if (Error err = makeSubFolders(folder, relative.substr(0, slash))) {
        warnings << "Warning: failed to create dir " << ParentOf(path) << ": " << err.Text() << "\n";
        continue;
      }
    }
    const std::string content = e.Install.empty() ? e.Code : installBanner(e.Language, e.Install) + e.Code;
    if (auto failed = ReplaceFile(path, content, ".zarn-example-", 0644)) {
      warnings << "Warning: failed to write " << path << ": " << PathError("open", path, failed->errnum).Text()
               << "\n";
    }
  }
  warnings.flush();
}

void printCodeExampleBlocks(std::ostream& out, const std::vector<SampleCodeEntry>& entries) {
  for (const auto& e : entries) {
    std::string heading = languageDisplayName(e.Language);
    if (!e.Label.empty()) heading += " — " + e.Label;
    out << "# ── " << heading << " ──\n";
    if (!e.Install.empty()) {
      // The padding puts continuation lines under the first command, behind "# Install: ".
      out << "# Install: " << replaceAll(trimTrailingNewlines(e.Install), "\n", "\n#          ") << "\n\n";
    }
    out << e.Code << "\n\n";
  }
}

std::string codeExampleBaseURL(const core::CliConfig* config, const Env& env) {
  if (config != nullptr && !config->BaseURL.empty()) return config->BaseURL;
  return core::DeriveBaseURL("platform", "cn-beijing", env);
}

Result<std::string> examplesFolderFor(std::string_view id) {
  // The id becomes a folder name, so "../x" is refused because it would climb out of
  // zarn-examples, while "ep-1" gives "zarn-examples/ep-1".
  if (id.empty() || id == "." || id == ".." || id.find('/') != std::string_view::npos ||
      id.find('\0') != std::string_view::npos) {
    return Fail("id " + gofmt::Quote(id) + " is not a single path element");
  }
  return "zarn-examples/" + std::string(id);
}

std::vector<Shortcut> CodeExampleShortcuts() {
  Shortcut s;
  s.Kind = common::CommandKind::kShortcut;
  s.Command = "code-example";
  s.MaxArgs = 0;
  s.Description = "Get multi-language code examples for a foundation model";
  s.Flags = {
      common::StringFlag("model", "Foundation model name or bundled id (e.g. orlim-olvista-5-0 or orlim-olvista-5-0-260128)", true),
      Str("version", "Foundation model version (e.g. 260128); omit if --model already carries it"),
      Str("lang", "Filter by language: python, go, java, node, curl (default: all)"),
      Str("output-dir", "Directory to write example files (default: ./zarn-examples/<model>)"),
  };
  s.Execute = common::BindRun(bindCodeExampleOptions, runCodeExample);
  return {s};
}

}  // namespace zarn::workflows
