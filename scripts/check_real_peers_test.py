#!/usr/bin/env python3
"""Cases of check_real_peers.py: which skips in which files are reported."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_real_peers  # noqa: E402


def reported(texts):
    return [b.split(": ")[0] for b in check_real_peers.check(texts)]


SKIP = 'TEST(A, B) {\n  if (!peer) GTEST_SKIP() << why;\n}\n'


class CheckRealPeersTest(unittest.TestCase):
    def test_each_way_of_starting_a_peer_marks_the_file(self):
        starts = [
            'auto out = CommandOutput("node \'" + tools + "/toml_to_json.mjs\'");\n',
            'std::system("command -v node >/dev/null 2>&1");\n',
            'std::system("python3 -c \'import yaml\' >/dev/null 2>&1");\n',
            'std::system("python3 -c \'import json,sys,yaml; print(1)\'");\n',
            '// The file as PyYAML sees it.\n',
            'const std::string tools = dir + "/tests/tools";\n',
            '#include "tests/common/real_peer.h"\n',
            'if (node.empty()) ZARN_MISSING_REAL_PEER("node is not installed");\n',
        ]
        for start in starts:
            with self.subTest(start=start):
                self.assertEqual(reported({"a_test.cc": start + SKIP}), ["a_test.cc:3"])

    def test_a_file_without_a_peer_may_skip(self):
        self.assertEqual(reported({
            "tz_test.cc": 'if (!zone) GTEST_SKIP() << "no zone database";\n',
            # python3 alone (its standard library) is no peer, nor a word that only looks like one
            "tar_test.cc": 'posix_spawnp(&pid, "python3", nullptr, nullptr, argv, environ);\n'
                           'int node_count = 0; // a yaml file\n' + SKIP,
        }), [])

    def test_a_peer_reached_through_an_included_header_marks_the_includer(self):
        texts = {
            "x/peers.h": 'inline bool HaveNode() { return !std::system("command -v node"); }\n',
            "x/middle.h": '#include "x/peers.h"\n',
            "x/a_test.cc": '#include "x/middle.h"\n' + SKIP,
            "x/b_test.cc": '#include "x/other.h"\n' + SKIP,
        }
        self.assertEqual(reported(texts), ["x/a_test.cc:3"])

    def test_the_macro_and_comments_are_not_skips(self):
        self.assertEqual(reported({
            "tests/common/real_peer.h": '#define ZARN_MISSING_REAL_PEER(why) \\\n  GTEST_SKIP() << why;\n',
            "a_test.cc": '// tests/tools peers never GTEST_SKIP()\n'
                         'if (!peer) ZARN_MISSING_REAL_PEER(why);  // not GTEST_SKIP\n'
                         'auto u = "http://x"; GTEST_SKIP_("unreachable");\n',
        }), ["a_test.cc:3"])


if __name__ == "__main__":
    unittest.main()
