// The process entry: parses the command line and runs the command tree.
#pragma once

namespace zarn::cmd {

// Runs the tool with the process arguments and returns the exit code.
int Execute(int argc, char** argv);

}  // namespace zarn::cmd
