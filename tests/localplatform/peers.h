// The local platform's peers, one handler each; local_platform.cc mounts
// them on their fake servers.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "tests/fake/fake_server.h"
#include "tests/localplatform/local_platform.h"

namespace zarn::localplatform {

// "<prefix>-<n>" with n counting up across the process, zero-padded.
std::string NextID(std::string_view prefix);

// The authorize page. A loopback redirect_uri gets a 302 back to it with a
// code and the request's state; a redirect_uri that is this page itself (the
// sign-in without a browser) gets a page showing the text to paste.
fake::Reply Authorize(const fake::Request& req, std::string_view authorize_url);
// The token endpoint: every grant gets the account's tokens.
fake::Reply Token(const Account& account, const fake::Request& req);

// One request to the open-API gateway or the identity service: the signature
// is verified first (403 and the platform's error envelope when it does not
// hold), then the action answers from the catalog.
fake::Reply ControlPlane(const Account& account, const fake::Request& req);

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

// A reply with a JSON body.
fake::Reply JSONReply(int status, std::string body);

}  // namespace zarn::localplatform
