// A small object store behind a fake server for the transfer tests: it
// keeps objects, multipart uploads and their parts, answers reads by range
// (with If-Match), part uploads and part copies, completions and aborts, and
// can hold, fail or miscount what a test names. Also what the kill tests
// share: a child test process to kill.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "obx/client.h"
#include "obx/crc64.h"
#include "obx/errors.h"
#include "obx/retry.h"
#include "obx/testing_obx.h"
#include "tests/fake/fake_server.h"

namespace zarn::obx::testing {

// The part size of the transfer tests: the smallest a multipart upload
// takes.
inline constexpr int64_t kPart = 5242880;

// `size` bytes whose content differs from part to part.
inline std::string Bytes(int64_t size) {
  std::string data(static_cast<size_t>(size), '\0');
  for (int64_t i = 0; i < size; ++i) data[static_cast<size_t>(i)] = static_cast<char>((i * 13 + i / kPart) & 0xff);
  return data;
}

// The whole content of a file; "" when there is none.
inline std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A fresh folder, removed with all it holds.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "obxXXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// This test program started again to run only `test` (a test filter),
// with `env` ("NAME=value") as its whole environment: a process of its own,
// so that a kill hits nothing but the transfer it runs. A child still
// running when the object goes is killed and reaped.
class ChildTest {
 public:
  ChildTest(std::string test, std::string env) {
    std::string exe = "/proc/self/exe";
    std::string filter = "--gtest_filter=" + test;
    char* argv[] = {exe.data(), filter.data(), nullptr};
    char* envp[] = {env.data(), nullptr};
    if (posix_spawn(&pid_, exe.c_str(), nullptr, nullptr, argv, envp) != 0) pid_ = 0;
  }
  ~ChildTest() {
    if (pid_ > 0) Kill();
  }
  ChildTest(const ChildTest&) = delete;
  ChildTest& operator=(const ChildTest&) = delete;

  bool started() const { return pid_ > 0; }
  // SIGKILL and the wait for it; true when the child died of the signal.
  bool Kill() {
    if (pid_ <= 0) return false;
    ::kill(pid_, SIGKILL);
    int status = 0;
    const bool reaped = waitpid(pid_, &status, 0) == pid_;
    pid_ = 0;
    return reaped && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

 private:
  pid_t pid_ = 0;
};

// `t` as RFC 3339 text in UTC with milliseconds.
inline std::string Rfc3339Millis(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char when[96];
  std::snprintf(when, sizeof when, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return when;
}

class TransferPeer {
 public:
  struct Object {
    std::string data;
    std::string etag = "\"v1\"";
    bool symlink = false;
  };

  TransferPeer() {
    server_.Allow().Handle([this](const fake::Request& r) { return Serve(r); });
  }

  fake::FakeServer& server() { return server_; }

  // A client whose retries do not wait.
  std::unique_ptr<ClientV2> Client() {
    auto r = std::make_shared<Retryer>();
    r->SetSleeper([](const Ctx&, std::chrono::nanoseconds) { return true; });
    auto c = NewClientV2(server_.BaseURL(), {WithRegion("r1"), WithRetryer(r)});
    return c ? std::move(*c) : nullptr;
  }

  // "*" answers reads of every path that holds nothing else.
  void PutObject(const std::string& path, Object o) {
    std::lock_guard lock(mu_);
    objects_[path] = std::move(o);
  }
  Object GetObject(const std::string& path) {
    std::lock_guard lock(mu_);
    return objects_[path];
  }
  // Part `n` of any upload (or a range starting at `n` bytes for reads)
  // answers `status` the next `times` times; status 0 holds the request
  // open until the server stops.
  void FailPart(int64_t n, int status, int times = 1000) {
    std::lock_guard lock(mu_);
    part_faults_[n] = {status, times};
  }
  void FailRangeFrom(int64_t start, int status) {
    std::lock_guard lock(mu_);
    range_faults_[start] = status;
  }
  // After the next HEAD of `path` the object gets another ETag.
  void ChangeAfterHead(const std::string& path) {
    std::lock_guard lock(mu_);
    change_after_head_ = path;
  }
  // The CRC the next completions report instead of the true one.
  void WrongCompletionCrc(uint64_t crc) {
    std::lock_guard lock(mu_);
    wrong_crc_ = crc;
  }
  // Creations are carried out and then held unanswered until the server
  // stops: the window in which only the server knows the upload.
  void HoldCreates() {
    std::lock_guard lock(mu_);
    hold_creates_ = true;
  }
  void AnswerCreates() {
    std::lock_guard lock(mu_);
    hold_creates_ = false;
  }
  // An upload of `path` ("/bucket/key") that another client began at
  // `initiated`; its id.
  std::string BeginUploadAt(const std::string& path, std::chrono::system_clock::time_point initiated) {
    std::lock_guard lock(mu_);
    return NewUpload(path, initiated);
  }
  std::vector<std::string> Aborted() {
    std::lock_guard lock(mu_);
    return aborted_;
  }
  std::vector<std::string> Created() {
    std::lock_guard lock(mu_);
    return created_;
  }
  // "PUT <upload>/<part>" of every part request that got an answer.
  std::vector<std::string> PartsSent() {
    std::lock_guard lock(mu_);
    return parts_sent_;
  }
  std::vector<std::string> RangesRead() {
    std::lock_guard lock(mu_);
    return ranges_read_;
  }
  std::vector<std::string> CopyRanges() {
    std::lock_guard lock(mu_);
    return copy_ranges_;
  }
  // The parts of an upload put together in part order.
  std::string Assembled(const std::string& upload) {
    std::lock_guard lock(mu_);
    std::string whole;
    for (const auto& [n, data] : parts_[upload]) whole += data;
    return whole;
  }
  std::vector<std::string> Completed() {
    std::lock_guard lock(mu_);
    return completed_;
  }
  // The uploads this peer created that are neither completed nor aborted;
  // with `holding_parts`, only those that a part was sent to.
  std::vector<std::string> OpenUploads(bool holding_parts = false) {
    std::lock_guard lock(mu_);
    std::vector<std::string> open;
    for (const auto& id : created_) {
      if (!finished_.count(id) && (!holding_parts || parts_.count(id))) open.push_back(id);
    }
    return open;
  }
  // The next read of the range starting at `start` flips one byte of it.
  void CorruptRangeOnce(int64_t start) {
    std::lock_guard lock(mu_);
    corrupt_once_.insert(start);
  }
  int CopyObjects() {
    std::lock_guard lock(mu_);
    return copy_objects_;
  }

 private:
  struct Fault {
    int status = 0;
    int times = 0;
  };

  static fake::Reply Status(int status) {
    fake::Reply r;
    r.status = status;
    r.headers.emplace("Content-Type", "application/json");
    r.headers.emplace("X-Obx-Request-Id", "rid");
    r.body = R"({"Code":"Fault","Message":"status )" + std::to_string(status) + R"(","RequestId":"rid"})";
    return r;
  }

  fake::Reply Serve(const fake::Request& r) {
    std::lock_guard lock(mu_);
    std::string upload = r.Param("uploadId");
    if (r.method == "POST" && r.params.count("uploads")) {
      std::string id = NewUpload(r.path, std::chrono::system_clock::now());
      fake::Reply reply;
      if (hold_creates_) {
        reply.hang = true;
        return reply;
      }
      reply.body = R"({"Bucket":"b","Key":"k","UploadId":")" + id + "\"}";
      return reply;
    }
    if (r.method == "PUT" && !upload.empty()) return Part(r, upload);
    if (r.method == "POST" && !upload.empty()) return Complete(r, upload);
    if (r.method == "DELETE" && !upload.empty()) {
      aborted_.push_back(upload);
      finished_.insert(upload);
      parts_.erase(upload);
      fake::Reply reply;
      reply.status = 204;
      return reply;
    }
    if (r.method == "PUT" && r.HasHeader("X-Obx-Copy-Source")) {
      ++copy_objects_;
      fake::Reply reply;
      reply.body = R"({"ETag":"\"copied\"","LastModified":"2025-01-02T03:04:05Z"})";
      return reply;
    }
    if (r.method == "GET" && r.params.count("uploads")) return ListUploads(r);
    if (r.method == "HEAD" || r.method == "GET") return Read(r);
    return Status(400);
  }

  std::string NewUpload(const std::string& path, std::chrono::system_clock::time_point initiated) {
    std::string id = "up" + std::to_string(++next_upload_);
    created_.push_back(id);
    uploads_[path + "\n" + id] = initiated;
    return id;
  }

  // The open uploads under the bucket whose keys begin with the prefix, in
  // key order, all on one page.
  fake::Reply ListUploads(const fake::Request& r) {
    std::string bucket = r.path;
    while (bucket.ends_with('/')) bucket.pop_back();
    const std::string from = bucket + "/" + r.Param("prefix");
    std::string list;
    for (const auto& [name, initiated] : uploads_) {
      const std::string path = name.substr(0, name.find('\n'));
      const std::string id = name.substr(name.find('\n') + 1);
      if (!path.starts_with(from) || finished_.count(id)) continue;
      if (!list.empty()) list += ",";
      list += R"({"Key":")" + path.substr(bucket.size() + 1) + R"(","UploadId":")" + id + R"(","Initiated":")" +
              Rfc3339Millis(initiated) + "\"}";
    }
    fake::Reply reply;
    reply.body = R"({"Bucket":"b","IsTruncated":false,"Uploads":[)" + list + "]}";
    return reply;
  }

  fake::Reply Part(const fake::Request& r, const std::string& upload) {
    int64_t n = std::stoll(r.Param("partNumber"));
    auto f = part_faults_.find(n);
    if (f != part_faults_.end() && f->second.times > 0) {
      --f->second.times;
      if (f->second.status == 0) {
        fake::Reply held;
        held.hang = true;
        return held;
      }
      return Status(f->second.status);
    }
    std::string body = r.body;
    std::string copy = r.Header("X-Obx-Copy-Source");
    if (!copy.empty()) {
      copy_ranges_.push_back(r.Header("X-Obx-Copy-Source-Range"));
      std::string if_match = r.Header("X-Obx-Copy-Source-If-Match");
      std::string src = copy.substr(0, copy.find('?'));
      auto it = objects_.find(src.starts_with("/") ? src : "/" + src);
      if (it == objects_.end()) return Status(404);
      if (!if_match.empty() && if_match != it->second.etag) return Status(412);
      body = Slice(it->second.data, r.Header("X-Obx-Copy-Source-Range"));
    }
    parts_sent_.push_back(upload + "/" + std::to_string(n));
    parts_[upload][n] = body;
    fake::Reply reply;
    std::string etag = "\"e" + std::to_string(n) + "\"";
    if (!copy.empty()) {
      reply.body = R"({"ETag":")" + std::string("e") + std::to_string(n) + R"(","LastModified":"2025-01-02T03:04:05Z"})";
    }
    reply.headers.emplace("ETag", etag);
    reply.headers.emplace("X-Obx-Hash-Crc64ecma", std::to_string(Crc64(body)));
    return reply;
  }

  fake::Reply Complete(const fake::Request& r, const std::string& upload) {
    // A finished upload is gone, as on the service.
    if (finished_.count(upload)) {
      fake::Reply gone = Status(404);
      gone.body = R"({"Code":"NoSuchUpload","Message":"gone","RequestId":"rid"})";
      return gone;
    }
    completed_.push_back(upload + " " + r.body);
    finished_.insert(upload);
    std::string whole;
    for (const auto& [n, data] : parts_[upload]) whole += data;
    objects_[r.path] = Object{whole, "\"done\""};
    fake::Reply reply;
    reply.body = R"({"Bucket":"b","Key":"k","ETag":"\"done\""})";
    reply.headers.emplace("X-Obx-Hash-Crc64ecma", std::to_string(wrong_crc_ ? wrong_crc_ : Crc64(whole)));
    return reply;
  }

  static std::string Slice(const std::string& data, const std::string& range) {
    if (range.empty()) return data;
    auto dash = range.find('-');
    size_t start = std::stoull(range.substr(6, dash - 6));
    size_t end = std::stoull(range.substr(dash + 1));
    if (start >= data.size()) return "";
    return data.substr(start, std::min(end, data.size() - 1) - start + 1);
  }

  fake::Reply Read(const fake::Request& r) {
    auto it = objects_.find(r.path);
    if (it == objects_.end()) it = objects_.find("*");  // an object under every name
    if (it == objects_.end()) return Status(404);
    const Object& o = it->second;
    std::string if_match = r.Header("If-Match");
    if (!if_match.empty() && if_match != o.etag) return Status(412);
    fake::Reply reply;
    reply.headers.emplace("ETag", o.etag);
    reply.headers.emplace("Last-Modified", "Thu, 02 Jan 2025 03:04:05 GMT");
    reply.headers.emplace("X-Obx-Hash-Crc64ecma", std::to_string(Crc64(o.data)));
    if (o.symlink) {
      reply.headers.emplace("X-Obx-Object-Type", "Symlink");
      reply.headers.emplace("X-Obx-Symlink-Target-Size", std::to_string(o.data.size()));
    }
    if (r.method == "HEAD") {
      if (change_after_head_ == r.path) it->second.etag = "\"v2\"";
      reply.headers.emplace("Content-Length", std::to_string(o.symlink ? 0 : o.data.size()));
      return reply;
    }
    std::string range = r.Header("Range");
    if (!range.empty()) {
      ranges_read_.push_back(range);
      auto dash = range.find('-');
      int64_t start = std::stoll(range.substr(6, dash - 6));
      auto f = range_faults_.find(start);
      if (f != range_faults_.end()) {
        if (f->second == 0) {
          fake::Reply held;
          held.hang = true;
          return held;
        }
        return Status(f->second);
      }
      reply.status = 206;
      reply.body = Slice(o.data, range);
      if (corrupt_once_.erase(start) && !reply.body.empty()) reply.body[0] = static_cast<char>(reply.body[0] ^ 0x5a);
      return reply;
    }
    reply.body = o.data;
    return reply;
  }

  std::mutex mu_;
  std::map<std::string, Object> objects_;
  std::map<std::string, std::map<int64_t, std::string>> parts_;
  std::map<int64_t, Fault> part_faults_;
  std::map<int64_t, int> range_faults_;
  uint64_t wrong_crc_ = 0;
  std::string change_after_head_;
  std::set<std::string> finished_;
  std::set<int64_t> corrupt_once_;
  int next_upload_ = 0;
  bool hold_creates_ = false;
  // "<path>\n<id>" of every upload created, with its start.
  std::map<std::string, std::chrono::system_clock::time_point> uploads_;
  int copy_objects_ = 0;
  std::vector<std::string> created_, aborted_, parts_sent_, ranges_read_, copy_ranges_, completed_;
  fake::FakeServer server_;  // last: stopped before the state above goes
};

}  // namespace zarn::obx::testing
