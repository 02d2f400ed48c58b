// RequestRecorder: while it lives, every request the HTTP layer is about to
// send, on any thread, is written down before it leaves. Requests to a
// loopback host go on; any other is refused, so that a test that records
// what should never be asked reaches no real network even when it fails.
//
//   testutil::RequestRecorder seen;
//   ... work that must not ask anyone ...
//   EXPECT_TRUE(seen.URLs().empty());
//
// It holds the HTTP layer's one request gate: one recorder at a time, and
// none in a test that sets a gate of its own.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/core/error.h"
#include "base/hosts/hosts.h"
#include "base/httpx/gate.h"
#include "base/url/url.h"

namespace zarn::testutil {

class RequestRecorder {
 public:
  RequestRecorder()
      : gate_([this](const httpx::Request& req) {
          {
            std::lock_guard lock(mu_);
            urls_.push_back(req.url);
          }
          auto u = url::ParseURL(req.url);
          if (u && hosts::IsLoopbackHost(u->Hostname())) return Error();
          return Error::New("request recorder: only loopback hosts are let through");
        }) {}

  // The URLs of the requests so far, in the order they were about to leave.
  std::vector<std::string> URLs() {
    std::lock_guard lock(mu_);
    return urls_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> urls_;
  httpx::RequestGate gate_;  // last: set up after, and torn down before, what it writes to
};

}  // namespace zarn::testutil
