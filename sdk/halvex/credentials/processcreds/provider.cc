/*
 * Runs a configured shell command, reads credentials from the JSON it prints and records when they
 * lapse. Retrieve calls ExecuteCredentialProcess, decodes the bytes and checks the version and
 * both keys before it changes the expiry state. While the command runs, one poll loop watches its
 * output pipe and a wake pipe, on which a helper thread reports that the child was reaped. The
 * helper shares its state with the loop through a shared_ptr, so it can outlive the call when the
 * command runs on.
 */
#include "sdk/halvex/credentials/processcreds/provider.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "base/core/json_library.h"
#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "base/jsonx/json.h"
#include "sdk/halvex/halvexerr/halvexerr.h"

extern char** environ;

namespace halvex::credentials::processcreds {
namespace {

constexpr const char* kCodeExecution = "ProcessProviderExecutionError";
// How long the end of the output waits for the command's own end.
constexpr std::chrono::nanoseconds kExitGrace = std::chrono::seconds(2);

std::string Errno(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

// What the waiting task learns about the command; shared with it, so that a
// task still waiting after Retrieve returned keeps its state alive.
struct Waiter {
  // Set before the thread starts and not changed afterwards, so the thread reads it without the
  // mutex.
  pid_t pid = -1;
  int wake_read = -1;
  int wake_write = -1;
  std::mutex mu;
  bool done = false;
  int status = 0;
  std::jthread thread;

  // Runs when the last owner lets go, which may be the helper thread itself. By then the thread
  // member must be joined or detached, or its destructor would make the thread wait for itself.
  ~Waiter() {
    if (wake_read >= 0) close(wake_read);
    if (wake_write >= 0) close(wake_write);
  }
};

// Reaps the child, so that it does not stay a zombie, and then wakes the poll loop.
void WaitForChild(const std::shared_ptr<Waiter>& w) {
  int status = 0;
  while (waitpid(w->pid, &status, 0) < 0 && errno == EINTR) {
  }
  {
    // The status is published before the byte is written, so whoever sees the wake pipe readable
    // finds it complete.
    std::lock_guard lk(w->mu);
    w->done = true;
    w->status = status;
  }
  char one = 1;
  // The waiter owns both ends of this pipe, so the read end is still open here even after Retrieve
  // has returned, and the write raises no SIGPIPE.
  while (write(w->wake_write, &one, 1) < 0 && errno == EINTR) {
  }
}

// Turns a wait status into an error; an empty error means success. Exit code 3 gives "exit status
// 3", while a child ended by a signal gives "signal: " and the signal's description.
zarn::Error ExitError(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {};
    return zarn::Error::New("exit status " + std::to_string(WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) return zarn::Error::New(std::string("signal: ") + strsignal(WTERMSIG(status)));
  return zarn::Error::New("exit status unknown");
}

// The fields of the command's JSON document, matched without regard to case.
struct ProcessResponse {
  int64_t Version = 0;
  std::string AccessKeyId;
  std::string SecretAccessKey;
  std::string SessionToken;
  std::optional<TimePoint> Expiration;
};

bool FoldEq(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

std::string Kind(const nlohmann::ordered_json& v) {
  if (v.is_string()) return "string";
  if (v.is_number()) return "number";
  if (v.is_boolean()) return "bool";
  if (v.is_array()) return "array";
  if (v.is_object()) return "object";
  return "null";
}

zarn::Error TypeError(const nlohmann::ordered_json& v, const char* field, const char* type) {
  return zarn::Error::New("json: cannot unmarshal " + Kind(v) + " into Go struct field credentialProcessResponse." +
                          field + " of type " + type);
}

// Walks the document's keys in order and ignores unknown ones. Spellings that differ only in case
// fill the same field, so the later one wins: "AccessKeyId":"A" followed by "accesskeyid":"B"
// leaves B.
zarn::Result<ProcessResponse> Decode(const std::string& out) {
  auto doc = zarn::jsonx::ParseOrdered(out);
  if (!doc) return zarn::Fail(doc.error());
  if (!doc->is_object()) return zarn::Fail(TypeError(*doc, "", "credentialProcessResponse"));
  ProcessResponse r;
  static const char* const kFields[] = {"Version", "AccessKeyId", "SecretAccessKey", "SessionToken", "Expiration"};
  for (const auto& [key, v] : doc->items()) {
    const char* field = nullptr;
    for (const char* f : kFields) {
      if (key == f) field = f;
    }
    // The case-blind comparison is a fallback, used when no exact name matched.
    if (field == nullptr) {
      for (const char* f : kFields) {
        if (FoldEq(key, f)) field = f;
      }
    }
    // A null leaves a field as it was, except that it clears an Expiration set by an earlier
    // spelling of the key.
    if (field == nullptr || v.is_null()) {
      if (field && std::strcmp(field, "Expiration") == 0) r.Expiration.reset();
      continue;
    }
    std::string_view name = field;
    if (name == "Version") {
      // A quoted "1" is refused here as a type error, before the version check in Retrieve.
      if (!v.is_number_integer()) return zarn::Fail(TypeError(v, field, "int"));
      r.Version = v.get<int64_t>();
    } else if (name == "Expiration") {
      if (!v.is_string()) return zarn::Fail(TypeError(v, field, "time.Time"));
      auto t = zarn::gofmt::ParseRFC3339(v.get<std::string>());
      if (!t) return zarn::Fail(t.error());
      r.Expiration = *t;
    } else {
      if (!v.is_string()) return zarn::Fail(TypeError(v, field, "string"));
      std::string s = v.get<std::string>();
      if (name == "AccessKeyId") r.AccessKeyId = s;
      if (name == "SecretAccessKey") r.SecretAccessKey = s;
      if (name == "SessionToken") r.SessionToken = s;
    }
  }
  return r;
}

}  // namespace

// Before the first successful Retrieve the stored expiration is still the epoch, so this reports
// true.
bool ProcessProvider::IsExpired() {
  if (static_creds_) return false;
  return expiry.IsExpired();
}

zarn::Result<std::vector<std::string>> ProcessProvider::PrepareCommand() {
  // The list is copied once; later changes to command have no effect, and a blank command stays
  // blank.
  if (!original_command_) original_command_ = command;
  if (original_command_->empty() || zarn::TrimSpace(original_command_->front()).empty()) {
    return zarn::Fail(halvexerr::New(kCodeExecution, "failed to prepare command: command must not be empty"));
  }
  std::vector<std::string> args = {"sh", "-c"};
  // sh takes the first element as the script and further ones as $0, $1 and so on.
  args.insert(args.end(), original_command_->begin(), original_command_->end());
  return args;
}

// Starts the child, then loops until its output is complete, the buffer is full, the deadline
// passes or an error occurs. A non-zero exit seen by the loop wins over output that is ready at
// the same moment.
zarn::Result<std::string> ProcessProvider::ExecuteCredentialProcess() {
  auto args = PrepareCommand();
  if (!args) return zarn::Fail(args.error());

  int out_pipe[2];
  // Close-on-exec keeps the child from inheriting the pipe's own descriptors; the copy that dup2
  // makes as its standard output stays open.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    return zarn::Fail(halvexerr::New(kCodeExecution, "failed to initialize pipe", zarn::Error::New(Errno("pipe", errno))));
  }
  auto waiter = std::make_shared<Waiter>();
  int wake[2];
  if (pipe2(wake, O_CLOEXEC) != 0) {
    // Saved first, because close may overwrite errno.
    int err = errno;
    close(out_pipe[0]);
    close(out_pipe[1]);
    return zarn::Fail(halvexerr::New(kCodeExecution, "failed to initialize pipe", zarn::Error::New(Errno("pipe", err))));
  }
  waiter->wake_read = wake[0];
  waiter->wake_write = wake[1];

  // The command gets its own process group so that a time-out can end it
  // together with everything it started.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child the leader of a new group whose id is its pid, which is why killpg can
  // be given pid.
  posix_spawnattr_setpgroup(&attr, 0);
  std::vector<char*> argv;
  // These pointers refer to the strings in args, which must live until the spawn returns.
  for (auto& a : *args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int spawn_err = posix_spawnp(&pid, "sh", &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent has to drop its write end, or the read end would never report the end of the
  // output.
  close(out_pipe[1]);
  if (spawn_err != 0) {
    close(out_pipe[0]);
    return zarn::Fail(halvexerr::NewBatchError(kCodeExecution, "error in credential_process",
                                               {zarn::Error::New(Errno("fork/exec sh", spawn_err))}));
  }
  waiter->pid = pid;
  // The thread gets its own copy of the shared_ptr. It starts after the spawn check, so a failed
  // spawn leaves no thread to join.
  waiter->thread = std::jthread(WaitForChild, waiter);

  std::string output;
  output.reserve(MaxBufSize);
  bool command_done = false;
  bool killed = false;
  bool output_done = false;
  zarn::Error result_err;
  auto deadline = std::chrono::steady_clock::now() + Timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) left = std::chrono::milliseconds(0);
    // poll skips negative descriptors. This retires a source that is finished, which would
    // otherwise stay ready and keep the loop spinning.
    pollfd fds[2] = {{output_done ? -1 : out_pipe[0], POLLIN, 0}, {command_done ? -1 : waiter->wake_read, POLLIN, 0}};
    // The extra millisecond makes up for rounding down: with 0.4 ms left, left is 0 and poll waits
    // 1 ms rather than returning at once again and again.
    int n = poll(fds, 2, static_cast<int>(std::min<int64_t>(left.count() + 1, INT32_MAX)));
    if (n < 0) {
      if (errno == EINTR) continue;
      result_err = halvexerr::New(kCodeExecution, "error in credential_process", zarn::Error::New(Errno("poll", errno)));
      break;
    }
    if (n == 0 && std::chrono::steady_clock::now() >= deadline && output_done) {
      break;  // the output is complete; a command that runs on is left to end by itself
    }
    // Also reached when the command has ended but a background job still holds the output open.
    if (n == 0 && std::chrono::steady_clock::now() >= deadline) {
      // Ends the command and its whole group instead of leaving it running.
      killpg(pid, SIGKILL);
      killed = true;
      result_err = halvexerr::NewBatchError(kCodeExecution, "credential process timed out", {});
      break;
    }
    // Looked at before the output, so that a failing exit status is reported instead of the text
    // printed.
    if (!command_done && (fds[1].revents & POLLIN)) {
      command_done = true;
      int status;
      {
        std::lock_guard lk(waiter->mu);
        status = waiter->status;
      }
      if (auto err = ExitError(status)) {
        result_err = halvexerr::NewBatchError(kCodeExecution, "error in credential_process", {err});
        break;
      }
      if (output_done) break;
      deadline = std::chrono::steady_clock::now() + Timeout;  // a fresh wait for the rest of the output
      continue;
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[4096];
      // The subtraction cannot wrap, because the loop stops once the limit is reached. With a
      // limit of 1024 and 300 bytes read, at most 724 more are requested.
      size_t want = std::min(sizeof buf, MaxBufSize - output.size());
      ssize_t got = want == 0 ? 0 : read(out_pipe[0], buf, want);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        result_err = halvexerr::New(kCodeExecution, "error in credential_process", zarn::Error::New(Errno("read", errno)));
        break;
      }
      output.append(buf, static_cast<size_t>(got));
      // A full buffer ends the loop as a success with the output cut, without waiting for the exit
      // status.
      if (output.size() >= MaxBufSize) break;
      if (got == 0) {
        // The end of the output. A command ends right after closing it, so
        // a short wait lets a failing command report its failure rather
        // than what it printed.
        if (command_done) break;
        output_done = true;
        // With a Timeout of 60 s this waits 2 s; with a Timeout of 1 s it waits 1 s.
        deadline = std::chrono::steady_clock::now() + std::min<std::chrono::nanoseconds>(Timeout, kExitGrace);
      }
    }
  }
  close(out_pipe[0]);

  bool done;
  {
    std::lock_guard lk(waiter->mu);
    done = waiter->done;
  }
  if (done || killed) {
    // Joining also guarantees that the child has been reaped before this returns.
    waiter->thread.join();  // after a kill the command ends at once
  } else {
    // The command stopped writing but runs on; it is reaped when it ends.
    waiter->thread.detach();
  }
  if (result_err) return zarn::Fail(result_err);
  return output;
}

zarn::Result<Value> ProcessProvider::Retrieve() {
  auto out = ExecuteCredentialProcess();
  if (!out) return zarn::Fail(out.error());
  auto resp = Decode(*out);
  if (!resp) {
    return zarn::Fail(halvexerr::New("ProcessProviderParseError", "parse failed of credential_process output", resp.error()));
  }
  if (resp->Version != 1) {
    return zarn::Fail(halvexerr::New("ProcessProviderVersionError", "wrong version in process output (not 1)"));
  }
  if (resp->AccessKeyId.empty()) {
    return zarn::Fail(halvexerr::New("ProcessProviderRequiredError", "missing AccessKeyId in process output"));
  }
  if (resp->SecretAccessKey.empty()) {
    return zarn::Fail(halvexerr::New("ProcessProviderRequiredError", "missing SecretAccessKey in process output"));
  }
  // Set only after all checks, so a failed retrieval keeps the earlier expiry state.
  static_creds_ = !resp->Expiration.has_value();
  if (resp->Expiration) expiry.SetExpiration(*resp->Expiration, ExpiryWindow);
  return Value{resp->AccessKeyId, resp->SecretAccessKey, resp->SessionToken, "ProcessProvider"};
}

CredentialsPtr NewCredentials(std::string command, const std::vector<Option>& options) {
  auto p = std::make_shared<ProcessProvider>(std::move(command));
  // Options run before the cache exists, and so before the first command starts.
  for (const auto& opt : options) opt(*p);
  return credentials::NewCredentials(std::move(p));
}

}  // namespace halvex::credentials::processcreds
