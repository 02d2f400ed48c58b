// LocalPlatform: every peer the tool's main job reaches, served on 127.0.0.1
// with canned but consistent data, for trying the tool without an account
// and for end-to-end tests that want a whole platform rather than one
// scripted route:
//   - the sign-in service: an OAuth server for the tool's two clients whose
//     authorize page sends the browser straight back to the loopback
//     callback with a code (or shows the code to paste when the tool signs
//     in without a browser), and whose token endpoint checks the client, the
//     redirect, the PKCE verifier and the code as a real one does;
//   - the open-API gateway and the identity service, which verify every
//     request's signature with their own signer and the credentials the
//     sign-in handed out, and refuse one that does not verify with 403 and
//     the platform's error envelope; the catalog lists six models, each with
//     an endpoint of the account, and serves three more to whoever names
//     them (those of the examples `zarncli --help` prints), with their
//     versions, fine-tuning settings and charge items; a deployment adds an
//     endpoint; the account holds a team plan of three seats and has 120
//     sub-users;
//   - the data plane, which takes the API key of the account: chat
//     completions and Responses (both also streamed), image generation that
//     returns a URL it serves itself, content-generation tasks that finish
//     after a few polls, and files;
//   - the log service's search, which verifies the signature made with the
//     sign-in's STS keys and serves the fine-tuning jobs' rollouts and
//     plugin lines;
//   - a telemetry collector and a package registry, so a run never reaches
//     for the built-in addresses;
//   - a documentation MCP endpoint with the five documentation tools over a
//     handful of canned pages;
//   - the object storage, which verifies every signature and keeps objects
//     in memory: ranged reads, heads with metadata, multipart uploads and
//     copies; buckets by path or by virtual host under "localhost", created
//     before they are written to; and the console's pre-sign service, which
//     signs its URLs for a sign-in's ID token.
//
//   zarn::localplatform::LocalPlatform platform;
//   e2e::RunProcess({.args = {...}, .env = platform.Env(), ...});
//   platform.Gateway().Requests();   // each peer's request log
//
// Every peer is a FakeServer that answers any number of requests and takes
// unexpected ones without failing a test; what nobody serves gets 404.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "tests/fake/fake_server.h"

namespace zarn::localplatform {

// The one account the platform knows, and what its sign-in hands out.
struct Account {
  std::string account_id = "2100000001";
  std::string user_name = "demo";
  uint64_t user_id = 42;
  std::string access_key = "AKLTlocalplatform0001";
  std::string secret_key = "SKlocalplatformSecret0001";
  std::string session_token = "STSlocalplatformSession0001";
  std::string api_key = "zk-localplatform-0001";
  std::string project = "default";
  std::string region = "cn-beijing";
  // Orders are never paid here; with this switch an auto-paid order still
  // comes back with only a pre-order number, as when the balance is short.
  bool orders_unpaid = false;
  // How many series (tagged by api and base_model) the metrics workspace
  // answers a query of the platform's metrics with.
  int metric_series = 6;

  // Switches for trying transfers and large reads by hand and in the tests
  // that kill a transfer; all off by default.
  // The object store holds part `obx_hold_part` open, never answering it,
  // the first time it comes: a multipart upload's part of that number (once
  // per upload), and a ranged read that is that part of a download in
  // parts of the range's length (once per object; any part but the last).
  int64_t obx_hold_part = 0;
  // The bucket "generated" lists this many keys ("key-0000000" on, 1 KiB
  // each) without holding them: a large listing at no memory cost. Only
  // listings see them.
  int64_t obx_generated_keys = 0;
  // The trajectory entries of each job that writes rollouts, newest first.
  int64_t rollouts = 30;
  // The log service also answers POST /bench/SearchLogs without checking
  // the signature, for a plain HTTP client beside the tool.
  bool unsigned_log_search = false;

  // Sizes and pace for benchmarks run by hand (zarn-localplatform's flags);
  // the defaults are what the demo and the tests rely on.
  // The gateway and the identity service hold each answer this long.
  std::chrono::milliseconds answer_delay{0};
  // Non-zero: the account's own user and this many members on the identity
  // service, each member bound to a team seat of its own, in place of 120
  // sub-users and three seats of which one is bound.
  int team_users = 0;
  // Non-zero: the first this many endpoints of the catalog are the caller's
  // own (what a listing filtered by the creator tag finds) and each is
  // billed; zero: such a filter is not looked at and only the first
  // endpoint is billed.
  int own_endpoints = 0;
  // The months billed: this one and the ones before it.
  int bill_months = 6;
  // The poll of a count of training data that finds it finished.
  int count_polls = 3;

  // "qrn:halv::<account>:user/<name>".
  std::string Qrn() const;
};

class LocalPlatform {
 public:
  explicit LocalPlatform(Account account = {});
  ~LocalPlatform();
  LocalPlatform(const LocalPlatform&) = delete;
  LocalPlatform& operator=(const LocalPlatform&) = delete;

  // The variables that point the tool at this platform, by name.
  std::map<std::string, std::string> Env() const;

  const Account& account() const { return account_; }

  // The peers, for their request logs and addresses.
  fake::FakeServer& SignIn();
  fake::FakeServer& Gateway();
  fake::FakeServer& Identity();
  fake::FakeServer& DataPlane();
  fake::FakeServer& Misc();  // telemetry collector, package registry, documentation
  fake::FakeServer& ObjectStore();
  fake::FakeServer& LogService();

  // Stops every peer; idempotent (the destructor does it too).
  void Stop();

 private:
  struct Impl;
  Account account_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zarn::localplatform
