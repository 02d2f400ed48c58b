// The local platform's peers, one handler each; local_platform.cc mounts
// them on their fake servers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/json_library.h"
#include "tests/fake/fake_server.h"
#include "tests/localplatform/local_platform.h"

namespace zarn::localplatform {

// "<prefix>-<n>" with n counting up across the process, zero-padded.
std::string NextID(std::string_view prefix);

// `s` in double quotes. Appended in place: GCC 12 at -O3 takes
// `"\"" + std::string(s)` for an overlapping copy (-Wrestrict).
inline std::string Quoted(std::string_view s) {
  std::string q;
  q.reserve(s.size() + 2);
  q += '"';
  q += s;
  q += '"';
  return q;
}

// Whether a filter list of a request (absent or empty: everything) lets
// `value` through.
inline bool FilterAdmits(const nlohmann::json& body, std::string_view key, std::string_view value) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_array() || it->empty()) return true;
  for (const auto& v : *it) {
    if (v.is_string() && v.get<std::string_view>() == value) return true;
  }
  return false;
}

// The end of the plans' current monthly period, in epoch milliseconds.
inline constexpr int64_t kPlanPeriodEndMs = 1769904000000;

// The sign-in service, an OAuth 2.0 server for the tool's two clients.
// The authorize page wants a known client_id, a redirect_uri registered for
// it (a loopback callback for the browser client, this page itself for the
// client without a browser), response_type "code", a state and an S256
// challenge; it then sends the browser back with a random code and the
// state, or shows the text to paste. A request without a valid client or
// redirect gets 400 here; other faults go back to the callback as "error".
// The token endpoint exchanges a code once, before it expires, for the
// client and the exact redirect_uri it was issued for, and only with the
// verifier of its challenge; a refresh token works for the client it was
// issued to. Every refusal is the standard {"error", "error_description"}
// object ("invalid_grant" for a bad code, verifier or refresh token).
class SignInService {
 public:
  SignInService(Account account, std::string authorize_url);
  fake::Reply Authorize(const fake::Request& req);
  fake::Reply Token(const fake::Request& req);

  static constexpr std::chrono::minutes kCodeLifetime{10};

 private:
  struct Grant {
    std::string client_id;
    std::string redirect_uri;
    std::string challenge;
    std::chrono::steady_clock::time_point expires;
  };
  bool RedirectAllowed(std::string_view client_id, std::string_view redirect) const;
  fake::Reply Tokens(const std::string& refresh_token) const;

  Account account_;
  std::string authorize_url_;
  std::mutex mu_;
  std::map<std::string, Grant> codes_;                  // unused codes
  std::map<std::string, std::string> refresh_tokens_;  // token -> client id
};

// The vector-database service ("norreldb"): the answer to one of its
// actions, or nothing for an action it does not have.
std::optional<nlohmann::json> NorrelDBAnswer(std::string_view action, const nlohmann::json& body);

// The log-service topics of a job that writes rollouts and plugin output.
std::string TrajectoryTopic(const std::string& job_id);
std::string CustomLogTopic(const std::string& job_id);

// The platform's counts of training data (EstimateToken, GetDatasetJob):
// a count needs the foundation model's name, the scene "FineTune" and one
// source, a dataset (StorageMeta) or objects (StorageRawLocation with a
// bucket and prefixes); its job reads "Running" until the poll that
// finishes it (Account::count_polls, the third unless told) and "Succeed"
// with 2,500 tokens in 40 lines from that one on. Used under the job
// store's lock.
class DatasetJobs {
 public:
  explicit DatasetJobs(int polls_to_finish) : polls_to_finish_(polls_to_finish) {}
  static bool Serves(std::string_view action) { return action == "EstimateToken" || action == "GetDatasetJob"; }
  // The Result of the action, or the platform's error: status, code, message.
  struct Answer {
    nlohmann::json result;
    int status = 0;
    std::string code;
    std::string message;
  };
  Answer Act(std::string_view action, const nlohmann::json& body);

 private:
  int polls_to_finish_;
  std::map<std::string, int> polls_;  // job id -> polls so far
};

// The account's fine-tuning jobs and its project's log-service switch:
// "j1" Running and "j2" Completed with two outputs at start, and "j3",
// which moves one phase on (Queued, Preprocessing, Running, Completed) each
// time it is read. j1 and j3 write to the log service. Pause only from
// Running, resume after Failed, Terminated or Paused, stop from any
// non-terminal phase, delete only in a terminal one; any other move is
// refused with "OperationDenied.UnsupportedPhase". A created job joins the
// store Queued. The count of the training data that creating one asks for
// first is answered here too (DatasetJobs). Safe from several requests at
// once.
class JobStore {
 public:
  explicit JobStore(const Account& account);

  // What one action answers: a result, or the platform's error.
  struct Answer {
    nlohmann::json result;
    bool paged = false;  // `result` is the whole list, to be cut into the asked page
    int status = 0;      // non-zero: an error with `code` and `message`
    std::string code;
    std::string message;
  };
  static bool Serves(std::string_view action);
  Answer Act(const std::string& action, const nlohmann::json& body);

 private:
  std::mutex mu_;
  std::vector<nlohmann::json> jobs_;
  DatasetJobs datasets_;
  bool lqs_enabled_ = false;
};

// A successful answer with this result.
inline JobStore::Answer Ok(nlohmann::json result) { return {.result = std::move(result)}; }

// The metrics actions of the gateway (mtw.cc): the metrics service's
// subscription, workspaces and range queries, the telemetry binding, the
// identity service's service-linked role, a model's rate limits and the
// preset endpoints a diagnosis looks for. Nothing for any other action.
// Stateless.
std::optional<JobStore::Answer> MetricsAnswer(const Account& a, std::string_view action, const nlohmann::json& body);

// The model actions of the gateway (models.cc): the catalog's listing (the
// listed models; with a filter on names, any model the platform serves), a
// model by name, each model's one version with its metadata, its base
// configuration and its fine-tuning settings (a text model's supervised,
// LoRA and preference training), the task types, the charge items (every
// model is open to the account, so opening one again changes nothing), and
// the account's endpoints: one for each listed model and those that
// CreateEndpoint makes, newest first. A creation's dry run that passes
// every check is refused with "DryRunOperation". Nothing for any other
// action. Safe from several requests at once.
class ModelDesk {
 public:
  explicit ModelDesk(const Account& account) : account_(account) {}
  std::optional<JobStore::Answer> Act(std::string_view action, const nlohmann::json& body);

 private:
  nlohmann::json Endpoints(const nlohmann::json& body) const;
  JobStore::Answer Create(const nlohmann::json& body);

  const Account account_;
  mutable std::mutex mu_;
  std::vector<nlohmann::json> created_;  // oldest first
};

// The log service's search, POST /SearchLogs: the signature is verified
// with the account's STS keys first (403 otherwise). Each job's trajectory
// topic holds 30 rollouts (steps 1 to 10, three each) and its custom-log
// topic a few plugin lines, newest first. Queries are "*" or terms
// "key:value" joined by " AND " (a quoted value matches inside the
// content); pages follow Limit, and Context is the offset of the next one.
// Account::rollouts changes the number of rollouts (steps of three on the
// same pattern); `check_signature` false serves the unsigned bench route.
fake::Reply LogSearch(const Account& account, const fake::Request& req, bool check_signature = true);

// The trade actions of the gateway: fixed monthly prices for the three price
// estimates, seats made by CreateSeatInfo, and an order book in which an
// auto-paid order gets an order number (only a pre-order number under
// Account::orders_unpaid). Safe to call from several requests at once.
class TradeBook {
 public:
  explicit TradeBook(bool orders_unpaid) : orders_unpaid_(orders_unpaid) {}
  // The Result of a trade action, or nothing for any other action.
  std::optional<nlohmann::json> Answer(std::string_view action, const nlohmann::json& body);

 private:
  nlohmann::json Order(const nlohmann::json& extra);

  const bool orders_unpaid_;
  std::mutex mu_;
  std::vector<std::string> seats_;
  std::vector<std::string> orders_;
};

// The billing service's split-bill listing (billing.cc), or nothing for
// any other action.
std::optional<nlohmann::json> BillingAnswer(const Account& account, std::string_view action,
                                            const nlohmann::json& body);
// The account's team plan and its sub-users (team_plan.cc): three seats of
// the Vevud Iviv team edition, one bound to a sub-user and two idle, and 120
// sub-users on the identity service (the account's own user among them);
// Account::team_users makes it a larger team, every member holding a seat.
// Seats are bound with GrantSeats, listed with ListSeatInfos (filters, pages
// by number or by continuation token) and get new keys with the seat key
// rotation; GetSeatInfo answers with the seat bound to the account's own
// user, once one is. Safe from several requests at once.
class TeamPlan {
 public:
  explicit TeamPlan(const Account& account);

  struct Answer {
    nlohmann::json result;
    int status = 0;  // non-zero: an error with `code` and `message`
    std::string code;
    std::string message;
  };
  static bool Serves(std::string_view action);
  Answer Act(const std::string& action, const nlohmann::json& body);

  // The seats as the platform lists them, in seat order.
  std::vector<nlohmann::json> Seats() const;

  static constexpr int kUsers = 120;

 private:
  Answer Grant(const nlohmann::json& body);
  Answer List(const nlohmann::json& body) const;
  Answer Regenerate(const nlohmann::json& body);
  Answer OwnSeat(const nlohmann::json& body) const;
  Answer Users(const nlohmann::json& body) const;
  std::string NewKey(nlohmann::json& seat);
  // Binds the seat to the user and gives it a fresh key, which it returns.
  std::string Bind(nlohmann::json& seat, const std::string& user_id, const std::string& user_name);

  const Account account_;
  std::vector<std::pair<int64_t, std::string>> users_;  // id, login name
  mutable std::mutex mu_;
  std::vector<nlohmann::json> seats_;
};

// The answers about what is left to the account (usage_seats.cc): the
// per-seat usage of the team plans (ListSeatAFPUsage over the seats of
// `team`, ListSeatInfoUsages for any seat asked about) and the media-asset
// quota (GetAssetQuota). Nothing for any other action.
std::optional<nlohmann::json> BalanceAnswer(const TeamPlan& team, std::string_view action,
                                            const nlohmann::json& body);

// The pause before each answer of the gateway and the identity service
// (Account::answer_delay), ended early when the platform stops. Each held
// answer sleeps on its own until its time is up: the fake server's own
// answer delay waits on the condition every arriving request wakes, so a
// hundred held answers would all wake, and queue for one lock, at every
// request that comes in while they are held.
class AnswerHold {
 public:
  // Waits until `due`; false when the platform began stopping first.
  bool WaitUntil(std::chrono::steady_clock::time_point due);
  // Ends every wait, now and later.
  void Stop();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
};

// One request to the open-API gateway or the identity service: the signature
// is verified first (403 and the platform's error envelope when it does not
// hold), then the action answers from the model desk, the job store, the
// trade book or the team plan, held `account.answer_delay` by `hold`.
fake::Reply ControlPlane(const Account& account, JobStore& jobs, TradeBook& trade, TeamPlan& team, ModelDesk& models,
                         AnswerHold& hold, const fake::Request& req);

// The data plane: the account's API key as a bearer token, then chat,
// Responses, images, content-generation tasks and files, with the state the
// stored responses, tasks and files need. `base_url` is where its assets are
// fetched from.
class DataPlaneService {
 public:
  DataPlaneService(Account account, std::string base_url) : account_(std::move(account)), base_url_(std::move(base_url)) {}
  fake::Reply Serve(const fake::Request& req);

  // Polls of a content-generation task that find it unfinished (queued,
  // then running); the next one finds it succeeded.
  static constexpr int kTaskPolls = 2;

 private:
  fake::Reply Responses(const fake::Request& req);
  fake::Reply Tasks(const fake::Request& req);
  fake::Reply Files(const fake::Request& req);

  Account account_;
  std::string base_url_;
  std::mutex mu_;
  std::map<std::string, std::string> responses_;  // stored response id -> its object
  std::map<std::string, std::string> inputs_;     // stored response id -> its input items
  std::map<std::string, int> task_polls_;         // task id -> polls so far
  std::map<std::string, std::string> task_models_;
  std::map<std::string, std::string> files_;      // file id -> its record
};

// The documentation MCP endpoint (streamable HTTP): the five documentation
// tools over a handful of canned pages.
fake::Reply DocsMCP(const fake::Request& req);
// The object-storage peer: objects kept in memory by bucket and key, with
// their user metadata; ranged reads, heads, multipart uploads (create,
// parts, complete, abort, list) and copies. Every request's signature (in
// the Authorization header or in a presigned URL's query) is verified with
// the account's secret; an unsigned request is refused. A bucket is named
// in the path ("/bucket/key") or, on a host under "localhost", in the
// host's first label ("bucket.localhost:PORT/key"). The account holds the
// buckets of kBucketsAtStart; any other bucket answers "NoSuchBucket" until
// "PUT /" creates it (409 "BucketAlreadyOwnedByYou" when it exists).
// Account::obx_hold_part and Account::obx_generated_keys switch on a held
// part and a generated bucket.
class ObjectStoreService {
 public:
  // The demo's training data and two scratch buckets of the object-storage
  // tests.
  static constexpr std::string_view kBucketsAtStart[] = {"zarn-demo-data", "bkt", "other"};

  explicit ObjectStoreService(Account account) : account_(std::move(account)) {
    for (auto b : kBucketsAtStart) buckets_.emplace(b);
    if (account_.obx_generated_keys > 0) buckets_.emplace("generated");
  }
  fake::Reply Serve(const fake::Request& req);

 private:
  struct Object {
    std::string data;
    std::map<std::string, std::string> headers;  // content type and user metadata
  };
  struct Upload {
    std::string bucket, key;
    std::map<std::string, std::string> headers;
    std::map<int64_t, std::string> parts;  // number -> bytes
  };
  // The bucket and key a request addresses; nothing when its path is bad.
  static std::optional<std::pair<std::string, std::string>> Address(const fake::Request& req);
  fake::Reply CreateBucket(const std::string& bucket);
  fake::Reply Read(const fake::Request& req, const std::string& path, bool head);
  fake::Reply Put(const fake::Request& req, const std::string& path);
  fake::Reply Multipart(const fake::Request& req, const std::string& bucket, const std::string& key);
  // A page of the bucket's objects or versions (object_listing.cc).
  fake::Reply List(const fake::Request& req, const std::string& bucket);
  // Whether this request is the held part, the first time it comes.
  bool Holds(const fake::Request& req, const std::string& path);

  Account account_;
  std::mutex mu_;
  std::set<std::string, std::less<>> buckets_;
  std::map<std::string, Object> objects_;  // "/bucket/key" -> object
  std::map<std::string, Upload> uploads_;  // upload id -> upload
  int64_t next_upload_ = 0;
  std::set<std::string> held_;  // "<upload id>#<part>" and "<path>@<first byte>" held once
};

// The console's pre-sign service, POST "/api/v2/kel/pre_sign/url/obx/obx/
// <region>": the bearer must be an ID token of the account's sign-in; the
// body's TargetURL must be "https://<bucket>.<store host>/<key>". The answer
// is that object's URL on the object store over plain http, presigned with
// the account's STS keys for the Method, every Header (signed) and Query
// value asked, for ExpireMinutes (15 when 0). A refusal is the console's
// envelope with ResponseMetadata.Error. Stateless.
class PreSignService {
 public:
  static constexpr int64_t kDefaultMinutes = 15;

  // `store_host` is the object store's "localhost:PORT".
  PreSignService(Account account, std::string store_host)
      : account_(std::move(account)), store_host_(std::move(store_host)) {}
  fake::Reply Serve(const fake::Request& req) const;

 private:
  Account account_;
  std::string store_host_;
};

// A reply with a JSON body.
fake::Reply JSONReply(int status, std::string body);

}  // namespace zarn::localplatform
