// A loopback HTTP/1.1 peer that takes uploads without keeping them: it reads
// each request body as it arrives (Content-Length or chunked), computes its
// CRC-64 and answers with it in "X-Obx-Hash-Crc64ecma". It can answer the
// first requests with 503, read slowly, and records what each request
// looked like. Shared by the upload tests and the upload benchmark.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "obx/crc64.h"

namespace zarn::obx::testing {

// Takes uploads on a loopback port, one thread accepting and one more serving each connection,
// where requests follow one another on the same socket. A connection thread splits off the head,
// counts and hashes the body piece by piece, records the request and only then answers. The record
// list is shared between the threads and the test under a mutex, while atomics carry the stop,
// stall and failure state. The port is known once the constructor returns; destruction raises the
// stop flag, which the waiting loops recheck, and joins every thread.
class UploadSink {
 public:
  struct Seen {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    // Counts body bytes only; the size lines and line ends of a chunked body are left out.
    int64_t bytes = 0;
    uint64_t crc = 0;
    // Compares names without regard to case and returns the first match. An absent header and an
    // empty one both give "".
    std::string Header(std::string_view name) const {
      for (const auto& [k, v] : headers) {
        if (strcasecmp(k.c_str(), std::string(name).c_str()) == 0) return v;
      }
      return "";
    }
  };

  // `fail_first` requests are answered 503 (after their body is read);
  // `pause_per_64k` slows the reading of every body.
  explicit UploadSink(int fail_first = 0, std::chrono::milliseconds pause_per_64k = std::chrono::milliseconds(0))
      : fail_left_(fail_first), pause_(pause_per_64k) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The zeroed address leaves the port 0, so the kernel picks a free one and getsockname reads
    // it back.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~UploadSink() {
    // The accepting thread is joined first because it appends to conns_; after that the list can
    // be walked without a lock.
    stop_ = true;
    thread_.join();
    for (auto& t : conns_) t.join();
    ::close(fd_);
  }

  std::string HostPort() const { return "127.0.0.1:" + std::to_string(port_); }
  // From now on no request body is read: the peer takes the head and then
  // leaves the body on the wire until the sink stops.
  void StallBodies() { stall_ = true; }
  std::vector<Seen> Requests() const {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 50 ms timeout lets the loop see stop_ even when nobody connects.
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      conns_.emplace_back([this, c] {
        Connection(c);
        ::close(c);
      });
    }
  }

  // Reads more bytes into `buf`; false at the end or when stopping.
  bool Fill(int c, std::string& buf) {
    char tmp[65536];
    while (!stop_) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      ssize_t n = ::recv(c, tmp, sizeof tmp, 0);
      if (n <= 0) return false;
      buf.append(tmp, static_cast<size_t>(n));
      // The pause is scaled to the bytes just read, in whole milliseconds: with 10 ms, 32768 bytes
      // sleep 5 ms and 1000 bytes round down to none.
      if (pause_.count() > 0) std::this_thread::sleep_for(pause_ * n / 65536);
      return true;
    }
    return false;
  }

  void Connection(int c) {
    // Lives across requests: bytes read past one body are the start of the next head.
    std::string buf;
    while (!stop_) {
      size_t end;
      while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
        if (!Fill(c, buf)) return;
      }
      Seen s;
      std::string head = buf.substr(0, end);
      buf.erase(0, end + 4);
      size_t line_end = head.find("\r\n");
      std::string first = head.substr(0, line_end);
      s.method = first.substr(0, first.find(' '));
      // The target lies between the first and last space: in "PUT /b/k HTTP/1.1" these are at 3
      // and 8, so 4 characters from 4 give "/b/k".
      s.target = first.substr(first.find(' ') + 1, first.rfind(' ') - first.find(' ') - 1);
      size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
      while (pos < head.size()) {
        size_t e = head.find("\r\n", pos);
        // The head was cut before its closing blank line, so the last header has no line end of
        // its own.
        if (e == std::string::npos) e = head.size();
        std::string line = head.substr(pos, e - pos);
        auto colon = line.find(':');
        if (colon != std::string::npos) {
          std::string v = line.substr(colon + 1);
          v.erase(0, v.find_first_not_of(' '));
          s.headers.emplace_back(line.substr(0, colon), v);
        }
        pos = e + 2;
      }
      // Such a client may hold its body back until this interim answer, so it must go out before
      // any body read.
      if (strcasecmp(s.Header("Expect").c_str(), "100-continue") == 0) {
        Send(c, "HTTP/1.1 100 Continue\r\n\r\n");
      }
      // Checked once per request, after its head. A stalled request is neither recorded nor
      // answered.
      if (stall_) {
        while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return;
      }
      Crc64Digest crc;
      if (strcasecmp(s.Header("Transfer-Encoding").c_str(), "chunked") == 0) {
        while (true) {
          size_t e;
          while ((e = buf.find("\r\n")) == std::string::npos) {
            if (!Fill(c, buf)) return;
          }
          // Chunk sizes are hexadecimal, and parsing stops at the first other character: "1a;x=1"
          // gives 26.
          int64_t size = std::stoll(buf.substr(0, e), nullptr, 16);
          buf.erase(0, e + 2);
          if (size == 0) {
            while ((e = buf.find("\r\n")) == std::string::npos) {
              if (!Fill(c, buf)) return;
            }
            buf.erase(0, e + 2);
            break;
          }
          // The 2 extra bytes are the line end after the chunk data; it is erased with the data
          // but not hashed.
          while (static_cast<int64_t>(buf.size()) < size + 2) {
            if (!Fill(c, buf)) return;
          }
          crc.Write(buf.data(), static_cast<size_t>(size));
          s.bytes += size;
          buf.erase(0, static_cast<size_t>(size) + 2);
        }
      } else {
        std::string cl = s.Header("Content-Length");
        int64_t left = cl.empty() ? 0 : std::stoll(cl);
        while (left > 0) {
          if (buf.empty() && !Fill(c, buf)) return;
          // Capped so that bytes of a following request stay in buf: with 10 left and 14 buffered,
          // 4 remain.
          size_t take = std::min<size_t>(buf.size(), static_cast<size_t>(left));
          crc.Write(buf.data(), take);
          s.bytes += static_cast<int64_t>(take);
          left -= static_cast<int64_t>(take);
          buf.erase(0, take);
        }
      }
      s.crc = crc.Sum64();
      bool fail = fail_left_ > 0;
      if (fail) --fail_left_;
      {
        // Recorded before the answer is sent, so a client that has its answer finds the request in
        // Requests().
        std::lock_guard lock(mu_);
        seen_.push_back(s);
      }
      std::string body = fail ? R"({"Code":"ServiceUnavailable","Message":"busy","EC":"0000-00000000"})" : "";
      std::string answer = std::string(fail ? "HTTP/1.1 503 Service Unavailable\r\n" : "HTTP/1.1 200 OK\r\n") +
                           "X-Obx-Request-Id: req-" + std::to_string(seen_.size()) + "\r\n" +
                           (fail ? "" : "X-Obx-Hash-Crc64ecma: " + std::to_string(s.crc) + "\r\n") +
                           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
      if (!Send(c, answer)) return;
    }
  }

  bool Send(int c, const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
      // MSG_NOSIGNAL turns a connection closed by the client into an error return instead of a
      // SIGPIPE that would end the test process. A send may take only part of the data, hence the
      // loop.
      ssize_t n = ::send(c, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> stall_{false};
  // Counted across all connections, not for each one.
  std::atomic<int> fail_left_;
  std::chrono::milliseconds pause_;
  std::thread thread_;
  std::vector<std::thread> conns_;
  mutable std::mutex mu_;
  std::vector<Seen> seen_;
};

}  // namespace zarn::obx::testing
