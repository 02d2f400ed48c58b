#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "cmd/root.h"

int main(int argc, char** argv) {
  int code = zarn::cmd::Execute(argc, argv);
  // Telemetry and the update check may still run on detached threads; end
  // the process here, after flushing, so they never meet static destructors.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  _exit(code);
}
