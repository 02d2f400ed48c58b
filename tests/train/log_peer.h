// A fake log-search service for the end-to-end tests: POST /SearchLogs
// only, each request's signature checked with the fixture's own signer
// against the signed-in fixture's STS keys (a bad one gets a 403), answers
// taken from a script, and a log of the search bodies.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/core/json_library.h"
#include "tests/fake/fake_server.h"
#include "tests/fixtures/lqs_signature.h"

namespace zarn::testutil {

class FakeLogSearch {
 public:
  // An answer made from the search body.
  using Answer = std::function<fake::Reply(const nlohmann::json& body)>;

  explicit FakeLogSearch(fixtures::LqsKeys keys);

  // The next search gets this answer (a 200 with `page` as its JSON body).
  void Page(const nlohmann::json& page);
  void Next(Answer answer);
  // Every search after the scripted ones.
  void Always(Answer answer);

  std::string BaseURL() const { return server_.BaseURL(); }
  std::vector<nlohmann::json> Bodies() const;
  // Signature problems seen, one text each.
  std::vector<std::string> Refused() const;

 private:
  fake::Reply Serve(const fake::Request& req);

  fixtures::LqsKeys keys_;
  mutable std::mutex mu_;
  std::deque<Answer> script_;
  Answer always_;
  std::vector<nlohmann::json> bodies_;
  std::vector<std::string> refused_;
  fake::FakeServer server_;  // last: stops before the state it serves from goes
};

}  // namespace zarn::testutil
