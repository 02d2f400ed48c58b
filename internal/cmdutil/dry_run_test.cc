/*
 * Checks what a run under --dry-run may send and write. The DryRunPolicy tests put made-up
 * requests straight to IsReadRequest and CheckDryRunRequest, with no run in progress. The
 * DryRunFrame tests build a small command tree with its own options and take single commands
 * through JoinDryRunFlags and BeginRun. The guards BeginRun starts act on later file writes and
 * gate checks that are never handed them, so the last test drops them before it expects such calls
 * to pass.
 */
#include "internal/cmdutil/dry_run.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/files/files.h"
#include "internal/output/exit.h"
#include "tests/common/temp_home.h"

namespace zarn::cmdutil {
namespace {

// A non-empty `form` becomes a form-encoded body, which lets a case name its action there instead
// of in the URL. An empty one leaves the request without body or content type.
httpx::Request Req(std::string method, std::string url, std::string form = "") {
  httpx::Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  if (!form.empty()) {
    r.header.Set("Content-Type", "application/x-www-form-urlencoded");
    r.body = httpx::Body::FromString(std::move(form));
  }
  return r;
}

TEST(DryRunPolicy, ReadsAreTheirMethodOrTheirActionsVerb) {
  // The last column is the expected verdict. A request that names no action is judged by its
  // method, so the chat completion POST is no read, while a named action overrides the method
  // either way.
  struct Case {
    httpx::Request req;
    bool read;
  } cases[] = {
      {Req("GET", "https://h/x"), true},
      {Req("HEAD", "https://h/x"), true},
      {Req("POST", "https://h/?Action=ListEndpoints&Version=1"), true},
      {Req("POST", "https://h/?Action=GetModelCustomizationJob"), true},
      {Req("POST", "https://h/?Action=EstimateToken"), true},
      {Req("POST", "https://h/?Action=ZarnModels"), true},
      {Req("POST", "https://h/?Action=CreateEndpoint"), false},
      {Req("POST", "https://h/?Action=Listless"), false},  // not the verb "List"
      {Req("GET", "https://h/?Action=DeleteEndpoint"), false},  // the action decides, not the method
      {Req("POST", "https://h/", "Action=AssumeRole&Version=1"), false},
      {Req("POST", "https://h/", "Action=GetCallerIdentity"), true},
      {Req("POST", "https://h/api/v3/chat/completions"), false},
      {Req("PUT", "https://h/bucket/key"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsReadRequest(c.req), c.read) << c.req.method << " " << c.req.url;
  }
}

TEST(DryRunPolicy, OnlyTheListedPreviewSendsPassBesideReads) {
  // An Error is true when it holds a refusal, so EXPECT_FALSE here means the request may go out.
  EXPECT_FALSE(CheckDryRunRequest("infer endpoint create", Req("POST", "https://h/?Action=CreateEndpoint")));
  EXPECT_FALSE(CheckDryRunRequest("train finetune create", Req("PUT", "https://b.h/data/a.jsonl")));
  EXPECT_FALSE(CheckDryRunRequest("train finetune create", Req("POST", "https://b.h/data/a.jsonl?uploads")));
  EXPECT_FALSE(CheckDryRunRequest("models list", Req("POST", "https://h/?Action=ListFoundationModels")));
  // The refusal prints the URL without its query: `?Action=DeleteEndpoint&X=1` is cut off and only
  // the action's name comes back, in parentheses.
  Error refused = CheckDryRunRequest("infer endpoint delete", Req("POST", "https://h/?Action=DeleteEndpoint&X=1"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused.Text(),
            "refusing to send POST https://h/ (DeleteEndpoint) under --dry-run: `infer endpoint delete` declares it "
            "neither a read nor part of its preview; nothing was sent");
  // Permission belongs to the command, not to the request: a PUT passes for `train finetune
  // create` above and is refused here.
  EXPECT_TRUE(CheckDryRunRequest("infer endpoint create", Req("PUT", "https://b.h/k")));
  EXPECT_TRUE(CheckDryRunRequest("artifacts export", Req("POST", "https://h/?Action=CreateCustomModel")));
  // Every listed command says why its preview sends.
  for (const auto& p : PreviewSendingCommands()) {
    EXPECT_FALSE(p.reason.empty()) << p.command;
    // An entry with neither actions nor uploads would allow nothing beyond reads.
    EXPECT_TRUE(!p.actions.empty() || p.uploads) << p.command;
  }
}

// The tree is train with enable, list and finetune, and login sits under finetune sdk. `g` is
// declared before `root`, so the options outlive the flags registered over them.
struct Tree {
  GlobalOptions g;
  cmdtree::Command root{"zarncli"};
  cmdtree::Command* own = nullptr;     // with its own --dry-run
  cmdtree::Command* plain = nullptr;   // with the global one only
  cmdtree::Command* login = nullptr;   // without a preview
  Tree() {
    RegisterGlobalFlags(root.PersistentFlags(), g);
    auto group = std::make_unique<cmdtree::Command>("train");
    auto a = std::make_unique<cmdtree::Command>("enable");
    a->Flags().AddBool("dry-run", "", false, "Preview");
    auto b = std::make_unique<cmdtree::Command>("list");
    auto c = std::make_unique<cmdtree::Command>("login");
    // The plain pointers are taken before the moves below, which leave a, b and c null; the
    // commands themselves stay where they are on the heap.
    own = a.get();
    plain = b.get();
    login = c.get();
    group->AddCommand(std::move(a));
    group->AddCommand(std::move(b));
    auto finetune = std::make_unique<cmdtree::Command>("finetune");
    auto sdk = std::make_unique<cmdtree::Command>("sdk");
    sdk->AddCommand(std::move(c));
    finetune->AddCommand(std::move(sdk));
    group->AddCommand(std::move(finetune));
    root.AddCommand(std::move(group));
  }
};

TEST(DryRunFrame, ACommandsOwnFlagAndTheGlobalOneAreOneSetting) {
  Tree t;
  ASSERT_FALSE(t.own->Flags().Lookup("dry-run")->Set("true"));
  JoinDryRunFlags(*t.own, t.g);
  EXPECT_TRUE(t.g.DryRun);

  Tree u;
  u.g.DryRun = true;
  JoinDryRunFlags(*u.own, u.g);
  EXPECT_TRUE(u.own->Flags().Lookup("dry-run")->Bool());

  // `list` has no --dry-run of its own, so joining has to cope with the missing flag and leave the
  // global one off.
  Tree v;
  JoinDryRunFlags(*v.plain, v.g);
  EXPECT_FALSE(v.g.DryRun);
  EXPECT_EQ(PathUnderRoot(*v.own), "train enable");
}

TEST(DryRunFrame, ACommandWithoutAPreviewIsRefusedAndTheGuardsHoldWhileTheRunLasts) {
  store::files::TempHome home;
  Env env = home.env();
  Tree t;
  t.g.DryRun = true;
  std::unique_ptr<DryRunGuards> guards;
  Error refused = BeginRun(*t.login, t.g, env, &guards);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused.Text(), "--dry-run is not supported by zarncli train finetune sdk login; nothing was changed");
  ASSERT_NE(output::AsExitError(refused), nullptr);
  EXPECT_EQ(output::AsExitError(refused)->Code, 2);
  // The refusal comes before any guard is made, so the caller's pointer stays null.
  EXPECT_EQ(guards, nullptr);

  ASSERT_FALSE(BeginRun(*t.plain, t.g, env, &guards));
  ASSERT_NE(guards, nullptr);
  Error write = store::files::WriteSecretFileAtomic(home.path() + "/f", "x");
  EXPECT_TRUE(IsError(write, store::files::ErrDryRunWrite())) << write.Text();
  EXPECT_TRUE(httpx::CheckGate(Req("POST", "https://h/?Action=DeleteEndpoint")));
  EXPECT_FALSE(httpx::CheckGate(Req("GET", "https://h/x")));
  // Dropping the guards ends the dry run's hold: the same write and the same DeleteEndpoint
  // request that were refused above now pass.
  guards.reset();
  EXPECT_FALSE(store::files::WriteSecretFileAtomic(home.path() + "/f", "x"));
  EXPECT_FALSE(httpx::CheckGate(Req("POST", "https://h/?Action=DeleteEndpoint")));

  Tree off;
  // Without --dry-run even `login` may run. `guards` was emptied above, so null here shows that
  // BeginRun made none.
  ASSERT_FALSE(BeginRun(*off.login, off.g, env, &guards));
  EXPECT_EQ(guards, nullptr);
}

}  // namespace
}  // namespace zarn::cmdutil
