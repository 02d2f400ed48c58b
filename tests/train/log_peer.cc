/*
 * Answers log searches from a queue and records what it was asked. Page wraps a fixed body and
 * hands it to Next; Serve checks the signature, records the body and takes the next answer, or the
 * one set by Always once the queue is empty. One mutex guards the queue, the fallback and both
 * records.
 */
#include "tests/train/log_peer.h"

namespace zarn::testutil {

FakeLogSearch::FakeLogSearch(fixtures::LqsKeys keys) : keys_(std::move(keys)) {
  server_.Expect().Method("POST").Path("/SearchLogs").Always().Optional().Handle(
      [this](const fake::Request& req) { return Serve(req); });
}

void FakeLogSearch::Page(const nlohmann::json& page) {
  Next([page](const nlohmann::json&) { return fake::Reply{.status = 200, .body = page.dump()}; });
}

void FakeLogSearch::Next(Answer answer) {
  std::lock_guard lock(mu_);
  script_.push_back(std::move(answer));
}

void FakeLogSearch::Always(Answer answer) {
  std::lock_guard lock(mu_);
  always_ = std::move(answer);
}

std::vector<nlohmann::json> FakeLogSearch::Bodies() const {
  std::lock_guard lock(mu_);
  return bodies_;
}

std::vector<std::string> FakeLogSearch::Refused() const {
  std::lock_guard lock(mu_);
  return refused_;
}

fake::Reply FakeLogSearch::Serve(const fake::Request& req) {
  Answer answer;
  // With exceptions off, malformed JSON gives a discarded value instead of throwing inside the
  // server.
  nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
  {
    std::lock_guard lock(mu_);
    // A refused search uses up no scripted answer and leaves no body behind.
    if (std::string bad = fixtures::CheckLqsSignature(req, keys_); !bad.empty()) {
      refused_.push_back(bad);
      return fake::Reply{.status = 403, .body = R"({"ErrorCode":"SignatureNotMatch"})"};
    }
    bodies_.push_back(body);
    if (!script_.empty()) {
      answer = std::move(script_.front());
      script_.pop_front();
    } else {
      answer = always_;
    }
  }
  // Runs after the lock is released, so an answer may itself call Next or Bodies without a
  // deadlock.
  if (!answer) return fake::Reply{.status = 500, .body = "unscripted search"};
  return answer(body);
}

}  // namespace zarn::testutil
