// A table of operations for the tests: each row runs one operation against a
// fake that gives a canned answer, checks what it decoded, and compares the
// request the fake saw with a snapshot "METHOD target", the named headers
// ("Name: value" or "Name: -" when absent; "Content-MD5: body" when it is
// the MD5 of the body) and the body.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/digest/digest.h"
#include "obx/bucket.h"
#include "obx/client.h"
#include "obx/errors.h"
#include "obx/testing_obx.h"
#include "tests/fake/fake_server.h"

namespace zarn::obx::testing {

struct OpRow {
  std::string name;
  std::function<void(ClientV2&)> run;  // runs the operation and checks its output
  std::string want;                    // the snapshot of the request
  std::vector<std::string> headers = {};
  int status = 200;
  std::string answer = "";
  fake::Headers answer_headers = {};
};

// An operation's result is a success (the failure's text shows otherwise).
template <class R>
void Ok(const R& r) {
  ASSERT_TRUE(r) << r.error().Text();
}

// The context of the operations under test.
inline const Ctx bg = Ctx::Background();
// The bucket the configuration tests name.
inline const BucketInput kBucket{"bkt", {}};

inline std::string Snapshot(const fake::Request& r, const std::vector<std::string>& headers) {
  std::string s = r.method + " " + r.target;
  for (const auto& h : headers) {
    std::string v = r.HasHeader(h) ? r.Header(h) : std::string("-");
    if (h == "Content-MD5" && v == digest::Base64Std(digest::Md5(r.body))) v = "body";
    s += "\n" + h + ": " + v;
  }
  if (!r.body.empty()) s += "\n\n" + r.body;
  return s;
}

// Each row against its own fake; `client` makes the client for a fake.
inline void RunOps(const std::vector<OpRow>& rows,
                   const std::function<std::unique_ptr<ClientV2>(const fake::FakeServer&)>& client = ClientFor) {
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fake::FakeServer server;
    server.Allow().Respond(row.status, row.answer, row.answer_headers);
    auto c = client(server);
    ASSERT_TRUE(c);
    row.run(*c);
    auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(Snapshot(seen[0], row.headers), row.want);
  }
}

// A call refused before anything is sent, and the client error it gives.
struct Refusal {
  std::string name;
  std::function<Error(ClientV2&)> run;
  std::string error;
};
template <class R>
Error ErrorOf(const R& r) {
  return r ? Error() : r.error();
}
inline void ExpectRefused(const std::vector<Refusal>& cases) {
  fake::FakeServer server;
  auto client = ClientFor(server);
  ASSERT_TRUE(client);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Error e = c.run(*client);
    ASSERT_TRUE(e);
    EXPECT_EQ(ClientMessage(e), c.error);
  }
  EXPECT_TRUE(server.Requests().empty());
}

}  // namespace zarn::obx::testing
