#include "internal/cmdutil/dry_run.h"

#include <algorithm>
#include <array>

#include "base/core/strings.h"
#include "base/files/files.h"
#include "base/hosts/hosts.h"
#include "base/url/url.h"
#include "internal/output/exit.h"

namespace zarn::cmdutil {
namespace {

// The preview of each of these asks the platform itself to check the
// change, or prepares it the way the real run does; the reason is what
// the command's own description gives.
const PreviewSend kPreviewSends[] = {
    {"infer endpoint create", {"CreateEndpoint"}, false,
     "the platform validates the creation with DryRun and answers \"DryRunOperation\"; nothing is created"},
    {"infer endpoint start", {"StartEndpoint"}, false,
     "the platform validates the start with DryRun (\"validated by dryrun\"); nothing is started"},
    {"infer endpoint stop", {"StopEndpoint"}, false,
     "the platform validates the stop with DryRun (\"validated by dryrun\"); nothing is stopped"},
    {"+deploy", {"CreateEndpoint"}, false,
     "the platform validates the endpoint creation with DryRun; nothing is created"},
    {"models activate", {"OpenModelChargeItem"}, false,
     "the platform validates the opening with DryRun in exactly one call; nothing is opened"},
    {"models custommodel upload", {"UploadModel"}, false,
     "the platform checks the upload request with DryRun and answers \"DryRunOperation\""},
    {"train finetune lqs config enable", {"UpdateModelCustomizationJobLQSConfig"}, false,
     "the switch is sent with DryRun, so the platform checks it without flipping it"},
    {"train finetune lqs config disable", {"UpdateModelCustomizationJobLQSConfig"}, false,
     "the switch is sent with DryRun, so the platform checks it without flipping it"},
    {"train finetune create", {"AssumeRole"}, true,
     "the preview checks, asks about and uploads local training files like the creation road; the files stay "
     "in the bucket, and no job is submitted"},
};

// Commands that would write or send and have no preview: each is refused
// under --dry-run before anything happens.
constexpr std::string_view kWithoutDryRun[] = {
    "train finetune sdk login",    // writes the SDK credentials file
    "profile keys refresh",        // rewrite the configuration file
    "profile models refresh",
    "profile set-default",
    "models custommodel quantize",  // creates a quantized custom model
    "models _refresh-cache",       // rewrites the model cache
    "helper",                      // the set-up wizard configures tools
    "helper supabase",             // installs and configures the hosted-database tool
    "+connect",                    // installs skills into coding tools
    "+connect uninstall",
    "+code-example",               // writes example files
};

// Groups whose commands' requests all read though they go by POST: the
// documentation service answers its questions over JSON-RPC.
constexpr std::string_view kReadsByPostGroups[] = {"docs"};

bool ReadsByPost(std::string_view command) {
  return std::any_of(std::begin(kReadsByPostGroups), std::end(kReadsByPostGroups), [&](std::string_view group) {
    return command.starts_with(group) && command.size() > group.size() && command[group.size()] == ' ';
  });
}

// Verbs that begin the names of platform actions that only read.
constexpr std::array<std::string_view, 11> kReadVerbs{"Get",   "List",  "Describe", "InnerDescribe", "Query", "Estimate",
                                                      "Check", "Has",   "Is",       "OpenGet",       "Show"};
// Read actions whose names begin otherwise.
constexpr std::array<std::string_view, 2> kOtherReads{"ZarnModels", "EndpointSupportedMethods"};

bool StartsWithVerb(std::string_view action, std::string_view verb) {
  // "Get" must be a whole word: "GetFoo", not "Getaway".
  return action.starts_with(verb) && action.size() > verb.size() &&
         (action[verb.size()] >= 'A' && action[verb.size()] <= 'Z');
}

}  // namespace

bool IsReadAction(std::string_view action) {
  if (std::find(kOtherReads.begin(), kOtherReads.end(), action) != kOtherReads.end()) return true;
  return std::any_of(kReadVerbs.begin(), kReadVerbs.end(),
                     [&](std::string_view verb) { return StartsWithVerb(action, verb); });
}

namespace {

// The platform action a request carries in its query or its form body; ""
// when none.
std::string ActionOf(const httpx::Request& req) {
  if (auto u = url::ParseURL(req.url)) {
    auto q = url::ParseQuery(u->RawQuery);
    if (q.values.Has("Action")) return q.values.Get("Action");
  }
  const std::string* body = req.body ? req.body->Bytes() : nullptr;
  if (body != nullptr && req.header.Get("Content-Type").starts_with("application/x-www-form-urlencoded")) {
    auto q = url::ParseQuery(*body);
    if (q.values.Has("Action")) return q.values.Get("Action");
  }
  return "";
}

bool IsUpload(const httpx::Request& req) {
  // Object storage takes an object by PUT, and a multipart upload by POST
  // to the object with "uploads" or "uploadId" in its query.
  if (req.method == "PUT") return true;
  if (req.method != "POST") return false;
  auto u = url::ParseURL(req.url);
  if (!u) return false;
  auto q = url::ParseQuery(u->RawQuery);
  return q.values.Has("uploads") || q.values.Has("uploadId");
}

}  // namespace

std::span<const PreviewSend> PreviewSendingCommands() { return kPreviewSends; }

std::span<const std::string_view> CommandsWithoutDryRun() { return kWithoutDryRun; }

Error DryRunNotSupported(std::string_view command_path) {
  return output::ErrValidation("--dry-run is not supported by " + std::string(command_path) +
                               "; nothing was changed");
}

bool IsReadRequest(const httpx::Request& req) {
  const std::string action = ActionOf(req);
  if (!action.empty()) return IsReadAction(action);
  return req.method == "GET" || req.method == "HEAD";
}

Error CheckDryRunRequest(std::string_view command, const httpx::Request& req) {
  if (IsReadRequest(req)) return {};
  if (ReadsByPost(command) && req.method == "POST") return {};
  const std::string action = ActionOf(req);
  for (const PreviewSend& p : kPreviewSends) {
    if (p.command != command) continue;
    if (!action.empty() && std::find(p.actions.begin(), p.actions.end(), action) != p.actions.end()) return {};
    if (action.empty() && p.uploads && IsUpload(req)) return {};
  }
  std::string what = req.method + " " + url::Redact(req.url);
  if (!action.empty()) what += " (" + action + ")";
  return Error::New("refusing to send " + what + " under --dry-run: `" + std::string(command) +
                    "` declares it neither a read nor part of its preview; nothing was sent");
}

std::string PathUnderRoot(const cmdtree::Command& cmd) {
  std::string path = cmd.CommandPath();
  auto space = path.find(' ');
  return space == std::string::npos ? "" : path.substr(space + 1);
}

void JoinDryRunFlags(cmdtree::Command& cmd, GlobalOptions& g) {
  cmdtree::Flag* f = cmd.LookupFlag("dry-run");
  if (f == nullptr || f->TakesValue()) return;
  if (f->Bool()) g.DryRun = true;
  if (g.DryRun && !f->Bool()) (void)f->Set("true");
}

namespace {

// "scheme://host:port" of a URL; "" when it does not parse.
std::string OriginOf(std::string_view raw) {
  auto u = url::ParseURL(raw);
  if (!u) return "";
  return u->Scheme + "://" + u->Host;
}

std::unique_ptr<store::files::HomeWriteGuard> HomeGuard(const Env& env) {
  auto home = store::files::HomeDir(env);
  if (!home) return nullptr;
  return std::make_unique<store::files::HomeWriteGuard>(*home);
}

}  // namespace

DryRunGuards::DryRunGuards(std::string command, const Env& env)
    : files_(HomeGuard(env)),
      requests_([command = std::move(command), collector = OriginOf(hosts::Get(hosts::kCollector, env))](
                    const httpx::Request& req) {
        if (!collector.empty() && OriginOf(req.url) == collector) return Error();
        return CheckDryRunRequest(command, req);
      }) {}

Error BeginRun(cmdtree::Command& cmd, GlobalOptions& g, const Env& env, std::unique_ptr<DryRunGuards>* guards) {
  JoinDryRunFlags(cmd, g);
  if (!g.DryRun) return {};
  const std::string path = PathUnderRoot(cmd);
  if (std::find(std::begin(kWithoutDryRun), std::end(kWithoutDryRun), path) != std::end(kWithoutDryRun)) {
    return DryRunNotSupported(cmd.CommandPath());
  }
  guards->reset();
  *guards = std::make_unique<DryRunGuards>(path, env);
  return {};
}

}  // namespace zarn::cmdutil
