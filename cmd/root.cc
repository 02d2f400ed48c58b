#include "cmd/root.h"

#include <cstdio>
#include <string_view>

#include "internal/build/build.h"

namespace zarn::cmd {

int Execute(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--version" || a == "-v") {
      std::printf("zarncli version %.*s\n", static_cast<int>(build::Version().size()), build::Version().data());
      return 0;
    }
  }
  std::printf("zarncli: the command-line tool of the Zarn AI-model platform\n\nUsage:\n  zarncli [command] [flags]\n\nFlags:\n  -h, --help      help for zarncli\n  -v, --version   version for zarncli\n");
  return 0;
}

}  // namespace zarn::cmd
