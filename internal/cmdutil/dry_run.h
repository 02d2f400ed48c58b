// What a run under --dry-run may do, and the frame that holds every command
// to it. A dry run writes nothing under HOME and sends nothing but reads and
// the requests its command's preview is declared to send. A command with no
// preview of its own either says what it would do or is refused up front.
// The root's pre-run step (cmd/) applies all of it to the command being
// run, so a new command cannot forget it.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/env.h"
#include "base/core/error.h"
#include "base/files/write_guard.h"
#include "base/httpx/gate.h"
#include "internal/cmdtree/command.h"
#include "internal/cmdutil/globals.h"

namespace zarn::cmdutil {

// A command whose preview sends requests that are not reads, and why it
// may. `command` is its path under the root ("train finetune create").
// `actions` are the platform actions it may send; `uploads` lets it also
// put objects into object storage (a PUT or a multipart upload).
struct PreviewSend {
  std::string_view command;
  std::vector<std::string_view> actions;
  bool uploads = false;
  std::string_view reason;
};
// Every such command: the one list of them.
std::span<const PreviewSend> PreviewSendingCommands();

// Commands that have no preview of their own and do more than reads: under
// --dry-run they end before anything is written or sent.
std::span<const std::string_view> CommandsWithoutDryRun();
// The validation error (exit code 2) of such a command:
// "--dry-run is not supported by <zarncli command>; nothing was changed".
Error DryRunNotSupported(std::string_view command_path);

// Whether a platform action only reads, by its name: Get..., List...,
// Describe..., Query..., Estimate... and the like.
bool IsReadAction(std::string_view action);
// Whether a request only reads: a GET or HEAD, or a platform action (named
// by its "Action" query or form field) whose name says it reads (Get...,
// List..., Describe..., Query..., Estimate... and the like).
bool IsReadRequest(const httpx::Request& req);
// The refusal of a request that `command` (its path under the root) may not
// send under --dry-run; none when it is a read or part of its preview.
Error CheckDryRunRequest(std::string_view command, const httpx::Request& req);

// The command's path under the root ("train finetune lqs config enable").
std::string PathUnderRoot(const cmdtree::Command& cmd);

// A command's own --dry-run flag and the global one are one setting: when
// either is set, the other is too, so the store, the file layer and the
// HTTP layer (which read the global one) see what the user wrote.
void JoinDryRunFlags(cmdtree::Command& cmd, GlobalOptions& g);

// The guards of one dry run, held while the command runs: writes under the
// home folder of `env` refuse, and requests go through CheckDryRunRequest,
// except the usage events to the collector of `env` (their Part reports dry
// runs too, marked "dry_run").
class DryRunGuards {
 public:
  DryRunGuards(std::string command, const Env& env);

 private:
  std::unique_ptr<store::files::HomeWriteGuard> files_;
  httpx::RequestGate requests_;
};

// The root's pre-run for `cmd` under `g`: joins the flags; under a dry run
// refuses a command of CommandsWithoutDryRun, else starts the guards (kept
// in `*guards`) over the home folder of `env`.
Error BeginRun(cmdtree::Command& cmd, GlobalOptions& g, const Env& env, std::unique_ptr<DryRunGuards>* guards);

}  // namespace zarn::cmdutil
