// +gen and the gen group as an agent meets them: a fresh HOME, CI=true, no
// terminal, an API key on the command line and a data plane (a fake that
// must see no request) that none of these runs may reach.
#include <gtest/gtest.h>

#include "base/core/json_library.h"
#include "tests/common/temp_dir.h"
#include "tests/e2e/envelope.h"
#include "tests/e2e/runner.h"
#include "tests/fake/fake_server.h"

namespace zarn {
namespace {

using e2e::Envelope;

// Run is the tests' one way to the program: it starts the binary through e2e::RunProcess and hands
// back exit code and output for the checks. googletest builds a new fixture for each test, so the
// home directory and the fake server are shared by the runs of one test but not between tests.
class GenE2E : public ::testing::Test {
 protected:
  e2e::RunResult Run(std::vector<std::string> args) {
    // The shared flags go after the caller's arguments, so the command words stay first, as in
    // "gen delete t1 --api-key k-test ...".
    args.insert(args.end(), {"--api-key", "k-test", "--base-url", data_plane_.BaseURL() + "/api/v3"});
    return e2e::RunProcess({.args = std::move(args), .env = {{"CI", "true"}}, .home = home_.Path()});
  }

  fake::FakeServer data_plane_;  // no route: any request fails the test
  testutil::TempDir home_{"zarn-gen-e2e-"};
};

// The whole envelope is compared as parsed JSON: spacing and key order do not matter, but an added
// or missing member fails the test.
TEST_F(GenE2E, DeleteWithoutATerminalNeedsYes) {
  auto r = Run({"gen", "delete", "t1"});
  EXPECT_EQ(r.exit_code, 2) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Envelope(r), nlohmann::json::parse(R"j({"ok":false,"error":{"type":"requires_confirmation",
      "message":"this operation requires confirmation","hint":"add --yes to confirm (non-interactive mode)"}})j"));
}

// The delete preview is compared byte for byte, which fixes its two-space indent and final
// newline. The generation preview is compared as parsed JSON, so only its content counts.
TEST_F(GenE2E, DryRunsPrintTheirPreview) {
  auto r = Run({"gen", "delete", "t1", "--dry-run"});
  EXPECT_EQ(r.exit_code, 0) << r;
  EXPECT_EQ(r.out, "{\n  \"dry_run\": true,\n  \"would_delete\": \"t1\"\n}\n");

  // The part before the first colon of --input becomes the role "ref", and the rest is the URL,
  // which must keep its query "?sig=1".
  r = Run({"+gen", "a red cat", "--model", "olvista-5-0", "--dry-run", "--save-to", "out", "--input",
           "ref:https://cdn.example/ref.png?sig=1"});
  EXPECT_EQ(r.exit_code, 0) << r;
  EXPECT_EQ(nlohmann::json::parse(r.out), nlohmann::json::parse(R"({"dry_run":true,"validated":true,
      "would_generate":{"model":"olvista-5-0","modality":"image","prompt":"a red cat","save_to":"out",
      "inputs":[{"role":"ref","kind":"image","url":"https://cdn.example/ref.png?sig=1"}]}})"));
}

// The table pairs the exit code with the error type: "error" exits with 1, "unsupported" and
// "validation" with 2. The case with "ep-1" names its modality, so it gets past the refusal that
// "ep-123" meets and reaches the --stream check.
TEST_F(GenE2E, BadInputFailsBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string type, message, hint;
  };
  const Case cases[] = {
      {{"+gen", "p", "--model", "olvista-5-0", "--guidance-scale", "high"}, 1, "error",
       "invalid --guidance-scale \"high\": must be a number", ""},
      {{"+gen", "p", "--model", "olvista-5-0", "--extra-body", "null"}, 1, "error",
       "--extra-body must be a JSON object, got null", ""},
      {{"+gen", "p", "--model", "ep-123"}, 2, "unsupported", "cannot determine generation modality from model \"ep-123\"",
       "pass --modality image or --modality video explicitly (required when --model is an endpoint ID like ep-...)"},
      {{"+gen", "p", "--model", "olvista-5-0", "--modality", "Audio"}, 1, "error",
       "internal: unknown modality \"audio\" in model fallback", ""},
      {{"+gen", "p", "--model", "ep-1", "--modality", "video", "--stream"}, 2, "unsupported",
       "--stream only applies to image generation tasks",
       "remove --stream (video tasks use async polling, not SSE), or pass --modality image with an image-capable "
       "model / endpoint"},
      {{"+gen", "p", "--model", "olvista-5-0", "--input", "@missing.png"}, 2, "validation",
       "input file not found: missing.png", ""},
  };
  for (const auto& c : cases) {
    auto r = Run(c.args);
    EXPECT_EQ(r.exit_code, c.code) << r;
    nlohmann::json want = {{"type", c.type}, {"message", c.message}};
    // An empty hint in the table means that the envelope must have no "hint" member at all; one
    // holding an empty string would fail the comparison.
    if (!c.hint.empty()) want["hint"] = c.hint;
    EXPECT_EQ(Envelope(r)["error"], want) << r;
    EXPECT_EQ(r.out, "");
  }
}

// An API key on the command line does not stand in for a model: without --model the run turns to
// the profile "default", which a fresh HOME does not have.
TEST_F(GenE2E, NoModelAndNoStoredProfileFails) {
  auto r = Run({"+gen", "p"});
  EXPECT_EQ(r.exit_code, 1) << r;
  EXPECT_EQ(Envelope(r)["error"]["message"], "--model 未传, profile \"default\" 加载失败: profile \"default\" not found");
}

}  // namespace
}  // namespace zarn
