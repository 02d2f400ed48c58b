#include "shortcuts/all/all.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace zarn::shortcuts {
namespace {

std::set<std::string> Split(std::string_view words) {
  std::set<std::string> out;
  std::istringstream in{std::string(words)};
  for (std::string w; in >> w;) out.insert(w);
  return out;
}

// A run builds only the groups whose declared words hold its command word,
// so a record under a word its group does not declare would vanish from
// that run's tree, and a declared word no record answers to would build a
// group for nothing.
TEST(GroupsTest, EachGroupDeclaresExactlyTheRootWordsOfItsRecords) {
  for (const Group& g : Groups()) {
    std::set<std::string> seen;
    for (const auto& record : g.records()) {
      for (auto& w : RootWords(record)) seen.insert(std::move(w));
    }
    EXPECT_EQ(seen, Split(g.words)) << "group declaring \"" << g.words << "\"";
  }
}

TEST(GroupsTest, RootWordsFollowTheCommandsTheRecordsBecome) {
  struct Case {
    const char* name;
    common::Shortcut record;
    std::vector<std::string> want;
  };
  auto record = [](common::CommandKind kind, std::vector<std::string> path, std::string service, std::string command,
                   std::vector<std::string> aliases = {}) {
    common::Shortcut s;
    s.Kind = kind;
    s.Path = std::move(path);
    s.Service = std::move(service);
    s.Command = std::move(command);
    s.Aliases = std::move(aliases);
    return s;
  };
  const Case cases[] = {
      {"path first", record(common::CommandKind::kStandard, {"plans", "team"}, "usage", "list"), {"plans"}},
      {"service without a path", record(common::CommandKind::kStandard, {}, "usage", "stats"), {"usage"}},
      {"shortcut at the root gets its plus", record(common::CommandKind::kShortcut, {}, "", "gen <prompt>"), {"+gen"}},
      {"plus already there", record(common::CommandKind::kShortcut, {}, "", "+deploy"), {"+deploy"}},
      {"standard at the root with aliases",
       record(common::CommandKind::kStandard, {}, "", "chat <text>", {"talk"}),
       {"chat", "talk"}},
  };
  for (const auto& c : cases) EXPECT_EQ(RootWords(c.record), c.want) << c.name;
}

}  // namespace
}  // namespace zarn::shortcuts
