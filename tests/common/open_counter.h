// OpenCounter: how often files are opened while it watches, as the kernel
// reports it (inotify), so a test of "a run reads a file once" needs no
// tracing tool. Watch the files, run the code or the binary, then ask.
// A run trusts a file it read before only once the file is over a second
// old (the file system's clock ticks coarsely, so a younger one may have
// changed unseen), so the watch begins only when the files are that old.
//
//   testutil::OpenCounter opens({home + "/.zarncli/config.yaml"});
//   auto r = Run({"config", "show"});
//   EXPECT_EQ(opens.Counts()[home + "/.zarncli/config.yaml"], 1);
#pragma once

#include <map>
#include <string>
#include <vector>

namespace zarn::testutil {

class OpenCounter {
 public:
  // Waits until each file and the folder it is in (where a replacement
  // lands, of it or of a file beside it) last changed over a second ago,
  // then starts watching the files (each must exist). A watch that cannot be
  // set up is a broken test machine: it throws std::runtime_error.
  explicit OpenCounter(const std::vector<std::string>& paths);
  ~OpenCounter();
  OpenCounter(const OpenCounter&) = delete;
  OpenCounter& operator=(const OpenCounter&) = delete;

  // The opens of each watched path since the watch began (or the last call).
  std::map<std::string, int> Counts();

 private:
  int fd_ = -1;
  std::map<int, std::string> watched_;  // watch descriptor -> path
};

}  // namespace zarn::testutil
