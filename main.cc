#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "cmd/root.h"

// The release link (cmake/static_deps.cmake) sends every registration of a
// handler for the exit here: the static objects' destructors (some 370, most
// of them the protobuf default instances' empty ones), the C++ runtime's and
// the libraries' own. The process never runs them, since it leaves through
// _exit below and calls exit nowhere; registering them cost a tenth of the
// instructions of a `--version` and three pages of heap on every start.
extern "C" int __wrap___cxa_atexit(void (*)(void*), void*, void*) { return 0; }

int main(int argc, char** argv) {
  int code = zarn::cmd::Execute(argc, argv);
  // Telemetry and the update check may still run on detached threads; end
  // the process here, after flushing, so they never meet static destructors.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  _exit(code);
}
