#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <new>
#include <string_view>

#include "base/text/masked_stream.h"
#include "cmd/root.h"

// The release link (cmake/static_deps.cmake) sends every registration of a
// handler for the exit here: the static objects' destructors (some 370, most
// of them the protobuf default instances' empty ones), the C++ runtime's and
// the libraries' own. The process never runs them, since it leaves through
// _exit below and calls exit nowhere; registering them cost a tenth of the
// instructions of a `--version` and three pages of heap on every start.
extern "C" int __wrap___cxa_atexit(void (*)(void*), void*, void*) { return 0; }

namespace {

// An allocation that fails, on whichever thread, ends the run with an error
// envelope and exit code 1 like any other failure, not with an abort. The
// envelope is fixed text written straight to the descriptor: nothing on
// this road allocates. Any other escaped exception is a bug and aborts.
[[noreturn]] void OnTerminate() {
  if (std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
      constexpr std::string_view kEnvelope =
          "{\n  \"ok\": false,\n  \"error\": {\n    \"type\": \"error\",\n    \"message\": \"out of memory\"\n  }\n}\n";
      std::fflush(stdout);
      (void)!write(STDERR_FILENO, kEnvelope.data(), kEnvelope.size());
      _exit(1);
    } catch (...) {
    }
  }
  std::abort();
}

}  // namespace

int main(int argc, char** argv) {
  std::set_terminate(OnTerminate);
  // Warnings and notes may quote a peer's error text, which can echo the
  // request's credentials; whatever reaches standard error is masked.
  zarn::text::MaskRunSecretsIn(std::cerr);
  int code = zarn::cmd::Execute(argc, argv);
  // Telemetry and the update check may still run on detached threads; end
  // the process here, after flushing, so they never meet static destructors.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  _exit(code);
}
