#!/usr/bin/env python3
"""Cases of check_flags.py: where a flag read is allowed and where it is reported."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_flags  # noqa: E402


def reported(code):
    return [line.split(":")[1] for line in check_flags.check_file("x.cc", code)]


class CheckFlagsTest(unittest.TestCase):
    def test_reads_inside_bindings_pass(self):
        self.assertEqual(reported('''
Opts bindOpts(const RuntimeContext& rc) {
  Opts o{.a = rc.Str("a")};
  if (rc.FlagChanged("b")) { o.b = common::OptionalInt(rc, "b"); }
  for (auto& s : rc.Strs("c")) o.c.push_back([&] { return rc.Bool("d") ? s : ""; }());
  return o;
}
auto BindOther(const RuntimeContext& rc) -> Other { return {rc.IsDryRun()}; }
'''), [])

    def test_reads_elsewhere_are_reported_with_their_line(self):
        self.assertEqual(reported('''Error runX(const Ctx& ctx, RuntimeContext& rc, const Opts& o) {
  if (o.a) {
    return use(rc.Str("a"));
  }
  return {};
}
std::vector<Shortcut> Shortcuts() {
  s.Execute = [](const Ctx& ctx, RuntimeContext& rc) { return run(ctx, rc->Int("n")); };
  s.Other = BindRun(bindOpts, [](const Ctx&, RuntimeContext& rc, const Opts&) { return f(rc.GlobalFlagChanged("x")); });
}
int n = OptionalFloat(rc, "f");
'''), ["3", "8", "9", "11"])

    def test_comments_and_text_are_not_code(self):
        self.assertEqual(reported('''// rc.Str("a") in a comment
Error runX(RuntimeContext& rc) {
  /* rc.Bool("b") { */
  std::string s = "rc.Int(\\"n\\") {";
  std::string raw = R"x(rc.Str("a") } {)x";
  char brace = '{';
  return use(1'000);
}
Opts bindOpts(const RuntimeContext& rc) { return {rc.Str("a")}; }
'''), [])


if __name__ == "__main__":
    unittest.main()
