/*
 * Exercises the HTTP client end to end over the loopback interface, checking both what the caller
 * gets back and what the peer was sent. FakeServer answers from scripted expectations and records
 * requests, while RawServer hands a socket to a handler where timing, partial answers or
 * connection counts matter. FollowRedirect replaces the network with an in-memory transport, so
 * redirect rules can be tried on made-up hosts and on https. Small Reader wrappers sit between a
 * request body and its data to log how the transport reads it. State captured by reference must
 * outlive the server whose handler threads use it, so it is declared first.
 */
#include "base/httpx/httpx.h"
#include "base/httpx/gate.h"
#include "base/httpx/testing_requests.h"
#include "base/httpx/pool.h"
#include "base/httpx/testing_piece_reader.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "tests/fake/fake_server.h"

namespace zarn::httpx {
namespace {

using namespace std::chrono_literals;
using fake::FakeServer;

// A bare TCP listener on 127.0.0.1 that counts connections and hands each to
// a handler: for what a scripted HTTP server cannot show (connection reuse,
// what a proxy receives).
class RawServer {
 public:
  // The listener is up before the constructor returns, so a client may connect at once and wait in
  // the backlog. Handlers run on one thread per connection, possibly several at a time, so
  // whatever a handler captures must outlive the server and be synchronised if the test touches it
  // meanwhile.
  explicit RawServer(std::function<void(int fd)> handler) : handler_(std::move(handler)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Zeroing the address leaves the port at 0, which makes the kernel pick a free one;
    // getsockname below reads it back for port().
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    // An in-out argument: it holds the room available before the call and the address length after
    // it.
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started in the body rather than the initialiser list, because the thread uses conns_, mu_
    // and fds_, which are declared after thread_ and would not yet exist.
    thread_ = std::jthread([this] {
      for (;;) {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        // Shutting down the listening socket in the destructor makes accept fail, and that is how
        // this thread ends.
        if (c < 0) return;
        // Counted before the handler starts, so a client that has its answer already finds its own
        // connection included in accepted().
        accepted_++;
        {
          std::lock_guard lock(mu_);
          // The descriptor is kept so that the destructor can wake a handler still blocked on it.
          fds_.push_back(c);
        }
        // The connection closes as soon as the handler returns. A handler that wants the client to
        // reuse the connection must therefore loop over requests itself.
        conns_.emplace_back([this, c] {
          handler_(c);
          ::close(c);
        });
      }
    });
  }
  // The order matters. The listener is shut down to wake the accept thread, which is joined so
  // that no further connection is added; then the connections are shut down so that handlers
  // blocked in read return and can be joined. Joining the handlers first would hang on one that
  // waits for a client still holding its connection. A handler waiting on something other than its
  // socket is not woken here and needs a limit of its own.
  ~RawServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    // From here on conns_ and fds_ no longer grow, which is what lets the loops below cover all
    // connections.
    thread_.join();
    {
      std::lock_guard lock(mu_);
      for (int c : fds_) ::shutdown(c, SHUT_RDWR);
    }
    for (auto& t : conns_) t.join();
  }
  int port() const { return port_; }
  int accepted() const { return accepted_; }

 private:
  std::function<void(int)> handler_;
  int fd_ = -1;
  int port_ = 0;
  // Atomic because tests read it while the accept thread may still be counting.
  std::atomic<int> accepted_{0};
  std::jthread thread_;
  // Has no lock: the accept thread fills it, and the destructor touches it after joining that
  // thread.
  std::vector<std::jthread> conns_;
  // Guards fds_.
  std::mutex mu_;
  std::vector<int> fds_;
};

// Reads one request head (up to the blank line) from a socket.
std::string ReadHead(int fd) {
  // Taking one byte per read leaves whatever follows the blank line on the socket, so a later call
  // on the same connection starts at the next request. If the peer closes first, the bytes so far
  // are returned; an empty result means no further request came, and the looping handlers stop on
  // it.
  std::string head;
  char c;
  while (head.find("\r\n\r\n") == std::string::npos && ::read(fd, &c, 1) == 1) head.push_back(c);
  return head;
}

// libcurl adds an Accept header by itself, and for some uploads Content-Type and Expect too, so
// their absence here shows that the client suppresses them instead of merely not setting them.
TEST(HttpxClient, SendsOnlyWhatTheCallerAsked) {
  FakeServer server;
  server.Expect().Method("GET").Path("/v1/items").Query("a", "1").Respond(200, "hello", {{"X-Reply", "yes"}});
  Client client;
  auto r = Get(server.BaseURL() + "/v1/items?a=1");
  r.header.Set("X-Custom", "v");
  auto resp = client.Do(Ctx::Background(), r);
  ASSERT_TRUE(resp.has_value()) << resp.error().Text();
  EXPECT_EQ(resp->status, 200);
  // Looked up in lower case although the server sent X-Reply: header names compare without case.
  EXPECT_EQ(resp->header.Get("x-reply"), "yes");
  // The length of "hello", available before any of the body has been read.
  EXPECT_EQ(resp->content_length, 5);
  EXPECT_EQ(resp->ReadBody().value(), "hello");
  auto got = server.Requests().at(0);
  EXPECT_EQ(got.Header("X-Custom"), "v");
  for (const char* absent : {"Accept", "Expect", "Content-Type", "User-Agent", "Authorization"}) {
    EXPECT_FALSE(got.HasHeader(absent)) << absent;
  }
}

// A request the gate refuses never reaches the peer, and the failure says
// why; the gate's end lets requests through again.
TEST(HttpxClient, ARequestTheGateRefusesIsNeverSent) {
  FakeServer server;
  // With other requests permitted, the verdict on the refused POST rests on the recorded request
  // list checked below.
  server.AllowUnexpected();
  server.Allow().Respond(200, "ok");
  Client client;
  {
    // The gate is not passed to the client; it applies for as long as the object lives, which is
    // why it sits in its own block. An empty Error lets a request through, and any other one
    // becomes the reason for the refusal.
    RequestGate gate([](const Request& req) {
      return req.method == "GET" ? Error() : Error::New("not a read");
    });
    auto post = Get(server.BaseURL() + "/change?x=1");
    post.method = "POST";
    auto refused = client.Do(Ctx::Background(), post);
    ASSERT_FALSE(refused);
    // The failure is worded like other client errors: method written as "Post", URL without its
    // query (?x=1 is gone), then the gate's own text.
    EXPECT_EQ(refused.error().Text(), "Post \"" + server.BaseURL() + "/change\": not a read");
    EXPECT_TRUE(server.Requests().empty());
    ASSERT_TRUE(client.Do(Ctx::Background(), Get(server.BaseURL() + "/read")));
  }
  auto post = Get(server.BaseURL() + "/change");
  post.method = "POST";
  ASSERT_TRUE(client.Do(Ctx::Background(), post));
  // The GET sent under the gate and the POST sent after it; the refused POST would have made
  // three.
  ASSERT_EQ(server.Requests().size(), 2u);
  EXPECT_EQ(server.Requests()[1].method, "POST");
}

// libcurl is handed the URL as our parser reads it, so a path the parser
// escapes goes out escaped and a fragment never leaves the client.
TEST(HttpxClient, SendsTheURLAsParsed) {
  FakeServer server;
  server.Expect().Method("GET").Path("/a%20b/c").Respond(200, "ok");
  Client client;
  // Covers three parts of a URL at once: the space becomes %20, the query stays in the request
  // target, and #frag is dropped.
  auto resp = client.Do(Ctx::Background(), Get(server.BaseURL() + "/a b/c?x=1#frag"));
  ASSERT_TRUE(resp.has_value()) << resp.error().Text();
  EXPECT_EQ(server.Requests().at(0).target, "/a%20b/c?x=1");
}

// Sends a small body, one of 3 MiB and none at all, each to its own path. The calls run one after
// another, so the recorded requests can be checked by index.
TEST(HttpxClient, PostsBodiesWithoutExpect) {
  FakeServer server;
  std::string big(3 << 20, 'x');  // large enough for libcurl to want 100-continue
  server.Expect().Method("POST").Path("/small").Body("{\"a\":1}").Respond(201);
  server.Expect().Method("PUT").Path("/big").Respond(200);
  server.Expect().Method("POST").Path("/empty").Respond(200);
  Client client;

  Request small{.method = "POST", .url = server.BaseURL() + "/small"};
  small.header.Set("Content-Type", "application/json");
  small.body = Body::FromString("{\"a\":1}");
  ASSERT_EQ(client.Do(Ctx::Background(), small).value().status, 201);

  Request put{.method = "PUT", .url = server.BaseURL() + "/big"};
  put.body = Body::FromString(big);
  ASSERT_EQ(client.Do(Ctx::Background(), put).value().status, 200);

  // Has no body object at all, yet a POST must still state Content-Length: 0 so that the peer does
  // not wait for data.
  Request empty{.method = "POST", .url = server.BaseURL() + "/empty"};
  ASSERT_EQ(client.Do(Ctx::Background(), empty).value().status, 200);

  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
  // {"a":1} is seven bytes.
  EXPECT_EQ(reqs[0].Header("Content-Length"), "7");
  EXPECT_EQ(reqs[1].body.size(), big.size());
  EXPECT_FALSE(reqs[1].HasHeader("Expect"));
  EXPECT_EQ(reqs[2].Header("Content-Length"), "0");
  // Without a body there is nothing to describe, so the default form type that libcurl gives a
  // POST must not show up either.
  EXPECT_FALSE(reqs[2].HasHeader("Content-Type"));
}

// A body held in memory is handed to libcurl whole up to a limit and
// streamed beyond it; either way each method sends it intact, with its
// length, and without a Content-Type or Expect of libcurl's own. A caller's
// Expect still makes the client wait for the server's go-ahead.
TEST(HttpxClient, HeldBodiesArriveWholeWithEveryMethod) {
  struct Case {
    std::string method;
    size_t size;
    bool expect_continue = false;
  };
  // 65536 and 65537 step across 64 KiB by one byte, so both ways of handing over a body are tried
  // with the same method. The remaining cases vary the method, and the last one alone asks for
  // 100-continue.
  const std::vector<Case> cases = {
      {"POST", 1},         {"POST", 64 * 1024},     {"POST", 64 * 1024 + 1}, {"PUT", 25},
      {"PATCH", 300},      {"DELETE", 17},          {"POST", 2048, true},
  };
  FakeServer server;
  // Tied to the table, so adding a case needs no change here.
  server.Expect().Path("/held").Times(static_cast<int>(cases.size())).Respond(200, "ok");
  Client client;
  for (const auto& c : cases) {
    std::string data(c.size, 'b');
    // Changes one byte in 97 so that the body is not uniform: index 0 becomes 'a', index 97
    // becomes 't' (97 % 26 is 19). Index 0 is set for each size in the table, which is what the
    // check on body[0] relies on.
    for (size_t i = 0; i < data.size(); i += 97) data[i] = static_cast<char>('a' + i % 26);
    Request r{.method = c.method, .url = server.BaseURL() + "/held"};
    r.body = Body::FromString(data);
    if (c.expect_continue) r.header.Set("Expect", "100-continue");
    auto resp = client.Do(Ctx::Background(), r);
    ASSERT_TRUE(resp.has_value()) << c.method << " " << c.size << ": " << resp.error().Text();
    EXPECT_EQ(resp->ReadBody().value(), "ok");
  }
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.method + " " + std::to_string(c.size));
    EXPECT_EQ(reqs[i].method, c.method);
    EXPECT_EQ(reqs[i].body.size(), c.size);
    EXPECT_EQ(reqs[i].body[0], 'a');
    EXPECT_EQ(reqs[i].Header("Content-Length"), std::to_string(c.size));
    EXPECT_FALSE(reqs[i].HasHeader("Content-Type"));
    // The length is known in advance, so a streamed body must be sent with Content-Length and not
    // fall back to chunks.
    EXPECT_FALSE(reqs[i].HasHeader("Transfer-Encoding"));
    // Works both ways: the header must be present where the caller set it and absent in the other
    // cases.
    EXPECT_EQ(reqs[i].HasHeader("Expect"), c.expect_continue);
  }
}

// A reader that yields its data in small pieces, as a pipe would.
class FailingReader : public Reader {
 public:
  // Fails on the first read without touching the buffer, so the text can be followed from the
  // reader to the error the caller sees.
  Result<size_t> Read(std::span<char>) override { return Fail("disk on fire"); }
};

// Records the room each read of a body is offered.
class OfferedReader : public Reader {
 public:
  // Keeps a reference to the caller's vector, which must outlive the request body that owns this
  // reader.
  OfferedReader(std::unique_ptr<Reader> base, std::vector<size_t>& offered)
      : base_(std::move(base)), offered_(offered) {}
  Result<size_t> Read(std::span<char> buf) override {
    // Noted before the read, so the list also holds reads that fail or find the end of the data.
    offered_.push_back(buf.size());
    return base_->Read(buf);
  }

 private:
  std::unique_ptr<Reader> base_;
  std::vector<size_t>& offered_;
};

// Bodies past the transport's send buffer (about 2.6 MB) arrive whole,
// chunked or with a length.
TEST(HttpxClient, StreamsRequestBodies) {
  FakeServer server;
  server.Expect().Method("POST").Path("/upload").Times(3).Respond(200);
  Client client;
  std::string data;
  // The numbers 0 to 399999 with their commas come to 2,688,890 bytes, just past the send buffer.
  // As the numbers keep rising, a lost or misplaced stretch shows up in the comparison.
  for (int i = 0; i < 400000; ++i) data += std::to_string(i) + ",";

  Request unknown{.method = "POST", .url = server.BaseURL() + "/upload"};
  // No length is given, so this body must go out chunked. The source hands over at most 333 bytes
  // a time, which means that short reads must not be taken for the end.
  unknown.body = Body::FromReader(std::make_unique<PieceReader>(data, 333));
  ASSERT_EQ(client.Do(Ctx::Background(), unknown).value().status, 200);

  // The first read is small, so the first bytes leave at once; the rest
  // is read in large steps.
  std::vector<size_t> offered;
  Request whole{.method = "POST", .url = server.BaseURL() + "/upload"};
  // The source can give everything in one read, so the sizes recorded are the transport's own
  // choice and not a limit of the reader.
  whole.body = Body::FromReader(std::make_unique<OfferedReader>(std::make_unique<PieceReader>(data, data.size()), offered));
  ASSERT_EQ(client.Do(Ctx::Background(), whole).value().status, 200);
  // Needed before front() is used, and a single read could not show a small step followed by a
  // large one.
  ASSERT_GE(offered.size(), 2u);
  EXPECT_LE(offered.front(), 65536u);
  EXPECT_GT(*std::max_element(offered.begin(), offered.end()), 65536u);

  // A writable array, because mkstemp replaces the X characters in place.
  char path[] = "/tmp/httpx-body-XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  ::close(fd);
  Request file{.method = "POST", .url = server.BaseURL() + "/upload"};
  // The body is made from a path and opens the file when it is read, so the file may be unlinked
  // only after the exchange.
  file.body = Body::FromFile(path);
  ASSERT_EQ(client.Do(Ctx::Background(), file).value().status, 200);
  ::unlink(path);

  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of data.
  EXPECT_TRUE(reqs[0].body == data);
  EXPECT_EQ(reqs[0].Header("Transfer-Encoding"), "chunked");
  EXPECT_TRUE(reqs[1].body == data);
  EXPECT_TRUE(reqs[2].body == data);
  // A file's length is known without reading it, so this upload carries a length where the plain
  // reader was chunked.
  EXPECT_EQ(reqs[2].Header("Content-Length"), std::to_string(data.size()));
}

// `size` bytes that do not repeat within a receive buffer.
std::string MixedBytes(size_t size) {
  std::string body(size, '\0');
  // Takes the low eight bits of the shifted product: i = 1 gives 7919 >> 5 = 247, and i = 2 gives
  // 494, which the cast cuts to 238. The result depends on the index alone, so client and server
  // sides can be compared with the same string.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 7919) >> 5);
  return body;
}

// Records the room offered to each read of a body and what it gave.
class ReadLog : public Reader {
 public:
  // Refers to the test's vector, which has to outlive the request that owns the reader.
  ReadLog(std::unique_ptr<Reader> base, std::vector<std::pair<size_t, size_t>>& reads)
      : base_(std::move(base)), reads_(reads) {}
  Result<size_t> Read(std::span<char> buf) override {
    auto n = base_->Read(buf);
    // Logged after the read, unlike in OfferedReader, because the amount given is needed too. A
    // failed read counts as having given nothing.
    reads_.emplace_back(buf.size(), n.value_or(0));
    return n;
  }

 private:
  std::unique_ptr<Reader> base_;
  std::vector<std::pair<size_t, size_t>>& reads_;
};

// A body of known length arrives whole, and its last bytes go out in a
// small read whatever the length and however much each read gives, so that
// the peer has little left to take in after the last send.
TEST(HttpxClient, BodiesOfKnownLengthEndInASmallRead) {
  struct Case {
    size_t size;
    size_t step;  // the most one read of the source gives
  };
  // The sizes sit one byte past 64 KiB and just below, at and above 1 MiB, where splitting a body
  // into steps could go wrong by one. The later rows make the source give less than it is asked
  // for, so the steps do not line up with the transport's buffer; 1.5 MiB by 4096 takes 384 reads.
  const Case cases[] = {
      {65537, 1 << 20},
      {(1 << 20) - 1, 1 << 20},
      {1 << 20, 1 << 20},
      {(1 << 20) + 1, 1 << 20},
      {(5 << 20) - 12345, 1 << 20},
      {(5 << 20) - 12345, 100000},
      {(3 << 20) / 2, 4096},
  };
  FakeServer server;
  server.Expect().Method("PUT").Path("/part").Times(std::size(cases)).Respond(200);
  Client client;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes by " + std::to_string(c.step));
    std::string data = MixedBytes(c.size);
    std::vector<std::pair<size_t, size_t>> reads;
    Request put{.method = "PUT", .url = server.BaseURL() + "/part"};
    // The second argument states the length, which makes the client send Content-Length instead of
    // chunks.
    put.body = Body::FromReader(std::make_unique<ReadLog>(std::make_unique<PieceReader>(data, c.step), reads),
                                static_cast<int64_t>(c.size));
    ASSERT_EQ(client.Do(Ctx::Background(), put).value().status, 200);
    // The exchange is complete, so the last recorded request is the one just sent.
    auto got = server.Requests().back();
    EXPECT_EQ(got.Header("Content-Length"), std::to_string(c.size));
    EXPECT_TRUE(got.body == data);
    size_t total = 0;
    for (const auto& [offered, given] : reads) {
      total += given;
      // The running total finds the read that completed the body. Reads after it give 0 and are
      // left out, since the room offered to them says nothing about the last send. For 65537
      // bytes, one read that took the whole body would need more than 65536 bytes of room and fail
      // the check.
      if (total == c.size && given > 0) {
        EXPECT_LE(offered, 65536u);
      }
    }
    // Makes sure that the finishing read was reached; otherwise the loop above could pass without
    // checking anything.
    EXPECT_EQ(total, c.size);
  }
}

// Bodies one after another: the length is known only when every part knows
// its own, the whole can be replayed only when every part can, and a part
// that fails to open fails the reading.
TEST(HttpxBody, ConcatReadsEachPartInTurn) {
  char path[] = "/tmp/httpx-concat-XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "file", 4), 4);
  ::close(fd);
  // The empty second part reads as 0 bytes, which for a single reader means the end. The
  // concatenation has to move on to the next part instead of stopping there.
  auto body = Body::Concat({Body::FromString("head-"), Body::FromString(""), Body::FromFile(path),
                            Body::FromString("-tail")});
  // 5 for "head-", 0 for the empty part, 4 for the file and 5 for "-tail".
  EXPECT_EQ(body->Length(), 14);
  EXPECT_TRUE(body->Replayable());
  // Opened twice, because a replayable body must start again from its first part on each Open. The
  // file is read anew in both rounds and is therefore removed after the loop.
  for (int round = 0; round < 2; ++round) {
    auto r = body->Open();
    ASSERT_TRUE(r);
    EXPECT_EQ(ReadAll(**r).value(), "head-file-tail");
  }
  ::unlink(path);

  auto once = Body::Concat({Body::FromString("a"), Body::FromReader(StringReader("b"))});
  // A reader given without a length has none to report, and -1 stands for unknown; one such part
  // makes the whole unknown.
  EXPECT_EQ(once->Length(), -1);
  EXPECT_FALSE(once->Replayable());

  auto missing = Body::Concat({Body::FromString("a"), Body::FromFile("/nonexistent/zarn-body")});
  // Opening succeeds although the second part's file does not exist: parts are opened as reading
  // reaches them, so the failure surfaces in ReadAll.
  auto r = missing->Open();
  ASSERT_TRUE(r);
  auto all = ReadAll(**r);
  ASSERT_FALSE(all);
  EXPECT_NE(all.error().Text().find("open /nonexistent/zarn-body"), std::string::npos);
}

// An endless run of one byte that counts what was taken from it.
class CountingReader : public Reader {
 public:
  explicit CountingReader(size_t size) : size_(size) {}
  Result<size_t> Read(std::span<char> buf) override {
    // Gives the smaller of the room offered and what is left, hence 0 once size_ bytes are out,
    // which a caller takes as the end. taken never passes size_, so the subtraction cannot wrap.
    size_t n = std::min(buf.size(), size_ - taken);
    std::fill_n(buf.data(), n, 'x');
    taken += n;
    return n;
  }
  // Public, so the test can look at it through a plain pointer after the reader has moved into a
  // response.
  size_t taken = 0;

 private:
  size_t size_;
};

// The status picks the rule. A 2xx answer longer than the caller's limit is refused, while other
// answers are cut to kMaxErrorBodyBytes and returned, even when the caller's limit is smaller, as
// the 502 row with limit 1000 shows. Finding an overrun takes one byte past the limit, hence 1001
// in most_taken for a limit of 1000.
TEST(HttpxBody, AnswersReadWholeAreBoundedByTheirStatus) {
  struct Case {
    int status;
    size_t size, limit;
    std::optional<size_t> want;  // none: refused
    // An upper bound on the bytes pulled from the reader; 0 means that the declared length alone
    // must settle the matter.
    size_t most_taken;
    int64_t declared = -1;  // the answer's Content-Length
  } cases[] = {
      {200, 1000, 1000, 1000, 1000},
      {204, 0, 1000, 0, 0},
      {200, 1001, 1000, std::nullopt, 1001},
      // Past the limit the rest is never read.
      {200, 10 * kMaxErrorBodyBytes, 1000, std::nullopt, 1001},
      {404, 1000, 1000, 1000, 1000},
      // An error answer is kept to its first MiB, the rest never read.
      {502, 5 * kMaxErrorBodyBytes, kMaxAnswerBytes, kMaxErrorBodyBytes, kMaxErrorBodyBytes},
      {302, 5 * kMaxErrorBodyBytes, kMaxAnswerBytes, kMaxErrorBodyBytes, kMaxErrorBodyBytes},
      // A success answer declared past the limit is refused unread; one
      // declared within it is still held to the limit as it comes.
      {200, 1000, 1000, 1000, 1000, 1000},
      {200, 10 * kMaxErrorBodyBytes, 1000, std::nullopt, 0, 10 * kMaxErrorBodyBytes},
      {200, 10 * kMaxErrorBodyBytes, 1000, std::nullopt, 1001, 999},
      {200, 10, 1000, 10, 10, 500},
      {502, 5 * kMaxErrorBodyBytes, 1000, kMaxErrorBodyBytes, kMaxErrorBodyBytes, 5 * kMaxErrorBodyBytes},
  };
  for (const auto& c : cases) {
    Response resp;
    resp.status = c.status;
    resp.content_length = c.declared;
    auto reader = std::make_unique<CountingReader>(c.size);
    // Taken before the move. It stays valid because the response goes on owning the reader until
    // the end of the loop body.
    CountingReader* counter = reader.get();
    resp.body = std::move(reader);
    auto got = resp.ReadBody(c.limit);
    const std::string name = std::to_string(c.status) + "/" + std::to_string(c.size) + "/" + std::to_string(c.declared);
    if (c.want) {
      ASSERT_TRUE(got) << name << ": " << got.error().Text();
      EXPECT_EQ(got->size(), *c.want) << name;
    } else {
      ASSERT_FALSE(got) << name;
      // The number in the text is the caller's limit, which is 1000 in each refused row.
      EXPECT_EQ(got.error().Text(), "answer exceeds 1000 bytes") << name;
    }
    EXPECT_LE(counter->taken, c.most_taken) << name;
  }
  // One byte more than the default limit, which applies as ReadAnswer is given none; 67108864 is
  // 64 MiB.
  CountingReader big(kMaxAnswerBytes + 1);
  auto refused = ReadAnswer(big);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "answer exceeds 67108864 bytes");
}

// -1 means that no length can be relied on. HEAD, 1xx, 204 and 304 answers have no body whatever
// the header says, and chunked coding overrides Content-Length. A repeated header counts if its
// values agree (42 and 42) and not if they differ (42 and 43). The value must be digits alone that
// fit the type, which rules out "+42", "4 2", an empty value and twenty nines.
TEST(HttpxBody, TheDeclaredBodyLength) {
  struct Case {
    std::string method;
    int status;
    Header header;
    int64_t want;
  } cases[] = {
      {"GET", 200, {{"Content-Length", "42"}}, 42},
      {"POST", 502, {{"Content-Length", "0"}}, 0},
      {"GET", 200, {}, -1},
      {"HEAD", 200, {{"Content-Length", "42"}}, -1},
      {"GET", 204, {{"Content-Length", "42"}}, -1},
      {"GET", 304, {{"Content-Length", "42"}}, -1},
      {"GET", 100, {{"Content-Length", "42"}}, -1},
      {"GET", 200, {{"Transfer-Encoding", "chunked"}, {"Content-Length", "42"}}, -1},
      {"GET", 200, {{"Content-Length", "42"}, {"Content-Length", "42"}}, 42},
      {"GET", 200, {{"Content-Length", "42"}, {"Content-Length", "43"}}, -1},
      {"GET", 200, {{"Content-Length", "+42"}}, -1},
      {"GET", 200, {{"Content-Length", "-1"}}, -1},
      {"GET", 200, {{"Content-Length", "4 2"}}, -1},
      {"GET", 200, {{"Content-Length", ""}}, -1},
      {"GET", 200, {{"Content-Length", "99999999999999999999"}}, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DeclaredBodyLength(c.method, c.status, c.header), c.want)
        << c.method << " " << c.status << " " << c.header.Get("Content-Length");
  }
}

TEST(HttpxClient, AFailingBodyReaderFailsTheRequest) {
  FakeServer server;
  server.AllowUnexpected();
  Request r{.method = "POST", .url = server.BaseURL() + "/upload"};
  r.body = Body::FromReader(std::make_unique<FailingReader>());
  auto resp = Client().Do(Ctx::Background(), r);
  ASSERT_FALSE(resp.has_value());
  // Searched for and not compared whole, as the client puts its own words around the reader's
  // text.
  EXPECT_NE(resp.error().Text().find("disk on fire"), std::string::npos) << resp.error().Text();
}

// Reads a request head and answers it with `body`, then closes.
void AnswerWhole(int fd, const std::string& body) {
  // The request is read first because closing a socket with unread input can reset the connection
  // and cost the client the end of the answer.
  ReadHead(fd);
  std::string out = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\nConnection: close\r\n\r\n" + body;
  for (size_t done = 0; done < out.size();) {
    // send may take just part of the data, so the loop carries on from where it stopped.
    // MSG_NOSIGNAL turns a client that has hung up, as in the failing-sink case, into an error
    // return; a SIGPIPE would end the whole test process.
    ssize_t n = ::send(fd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

TEST(HttpxClient, StreamsResponseBodiesAsTheyArrive) {
  // The server holds back its second chunk until the client has read the
  // first: the client must hand out bytes before the answer is complete.
  std::mutex mu;
  // Declared before the server along with the mutex and the flag, so that they still exist when
  // its destructor joins the handler thread.
  std::condition_variable cv;
  bool first_read = false;
  RawServer raw([&](int fd) {
    ReadHead(fd);
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Chunk framing: "a" is the size in hexadecimal, for the ten bytes of "data: one" and its
    // newline.
    std::string one = "a\r\ndata: one\n\r\n";
    ASSERT_GT(::write(fd, head.data(), head.size()), 0);
    ASSERT_GT(::write(fd, one.data(), one.size()), 0);
    std::unique_lock lock(mu);
    // The predicate covers a client that set the flag before this wait began. The limit of 10
    // seconds lets the test end if the client never gets that far, since closing the socket would
    // not wake this thread.
    cv.wait_for(lock, 10s, [&] { return first_read; });
    // The second chunk, followed by the zero-length chunk that ends the body.
    std::string rest = "a\r\ndata: two\n\r\n0\r\n\r\n";
    ASSERT_GT(::write(fd, rest.data(), rest.size()), 0);
  });
  Client client;
  auto resp = client.Do(Ctx::Background(), Get("http://127.0.0.1:" + std::to_string(raw.port()) + "/events"));
  ASSERT_TRUE(resp.has_value()) << resp.error().Text();
  EXPECT_EQ(resp->header.Get("Content-Type"), "text/event-stream");
  char buf[64];
  // The buffer has room for 64 bytes but 10 have come: the read must return those and not wait to
  // fill the buffer.
  auto n = resp->body->Read(buf);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(std::string(buf, *n), "data: one\n");
  {
    std::lock_guard lock(mu);
    // Set under the mutex so that the change cannot fall between the handler's check of the flag
    // and its going to sleep.
    first_read = true;
  }
  cv.notify_all();
  // ReadBody picks up where the single read stopped, so the first event is not repeated.
  EXPECT_EQ(resp->ReadBody().value(), "data: two\n");
}

// A large answer comes out whole and in order whatever sizes the reader
// asks for: smaller than what arrives at once, larger than all of it, and
// sizes that change from one read to the next.
TEST(HttpxClient, LargeAnswersReadBackWholeWithAnyReadSizes) {
  const std::string body = MixedBytes((3 << 20) / 2);
  RawServer raw([&](int fd) { AnswerWhole(fd, body); });
  // 5 bytes leaves most of each arrival waiting, 4 MiB exceeds the whole 1.5 MiB answer, and the
  // last row changes size from read to read.
  const std::vector<size_t> cases[] = {{5}, {65536}, {size_t{4} << 20}, {1, 300000, 7, 100000, 2 << 20}};
  for (const auto& sizes : cases) {
    SCOPED_TRACE(::testing::PrintToString(sizes));
    // The client is a temporary and gone after this statement, while the body is read below. The
    // answer must therefore keep alive whatever its transfer needs.
    auto resp = Client().Do(Ctx::Background(), Get("http://127.0.0.1:" + std::to_string(raw.port()) + "/big"));
    ASSERT_TRUE(resp.has_value()) << resp.error().Text();
    std::string got;
    // Sized for the largest request in the row, because the spans below are cut from this one
    // buffer.
    std::vector<char> buf(*std::max_element(sizes.begin(), sizes.end()));
    for (size_t i = 0;; ++i) {
      // The sizes are used in rotation until the body ends; a row with one size uses it
      // throughout.
      auto n = resp->body->Read(std::span<char>(buf.data(), sizes[i % sizes.size()]));
      ASSERT_TRUE(n.has_value()) << n.error().Text();
      // A successful read of 0 bytes is the end of the body, which is why no size in the table is
      // 0.
      if (*n == 0) break;
      got.append(buf.data(), *n);
    }
    EXPECT_EQ(got.size(), body.size());
    EXPECT_TRUE(got == body);
  }
}

// A drained answer reaches the sink whole and in order, through a per-host
// limit too and after part of it was read; a sink that fails ends the
// transfer with its own error.
TEST(HttpxClient, DrainedAnswersReachTheSinkWhole) {
  const std::string body = MixedBytes((3 << 20) / 2);
  RawServer raw([&](int fd) { AnswerWhole(fd, body); });
  struct Case {
    std::string name;
    size_t max_conns;  // 0: no per-host limit
    size_t read_first;
    int64_t fail_after;  // the sink fails once it holds this many bytes; -1: never
  };
  const Case cases[] = {
      {"plain", 0, 0, -1},
      {"per-host limit", 1, 0, -1},
      {"after a read", 0, 5, -1},
      {"sink fails", 0, 0, 300000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The per-host limit belongs to the transport's pool, so each case builds a transport of its
    // own.
    Client client(ClientOptions{.transport = NewCurlTransport({}, PoolOptions{.max_conns_per_host = c.max_conns})});
    auto resp = client.Do(Ctx::Background(), Get("http://127.0.0.1:" + std::to_string(raw.port()) + "/big"));
    ASSERT_TRUE(resp.has_value()) << resp.error().Text();
    // Starts out as long as the first read, which fills these bytes in place; the drain then
    // appends behind them, so got ends up as the whole body.
    std::string got(c.read_first, '\0');
    if (c.read_first > 0) {
      ASSERT_EQ(resp->body->Read(std::span<char>(got)).value_or(0), c.read_first);
    }
    Drainer* d = resp->body->AsDrainer();
    // The body must offer draining in each case, including the one with a per-host limit.
    ASSERT_NE(d, nullptr);
    auto n = d->DrainTo([&](std::span<const char> piece) -> Error {
      // Checked before appending, so the sink takes whole pieces until it holds at least 300000
      // bytes and refuses the next one. got may therefore end somewhat above that number.
      if (c.fail_after >= 0 && static_cast<int64_t>(got.size()) >= c.fail_after) return Error::New("disk full");
      got.append(piece.data(), piece.size());
      return {};
    });
    if (c.fail_after >= 0) {
      ASSERT_FALSE(n.has_value());
      // The sink's error comes back as it is, without the method and URL that Do puts before its
      // own failures.
      EXPECT_EQ(n.error().Text(), "disk full");
      EXPECT_LT(got.size(), body.size());
      // Reuses the first byte of got as room; at least 300000 bytes are there by now.
      auto after = resp->body->Read(std::span<char>(got.data(), 1));
      // Both an error and an end of body are accepted. What must not happen is more data, as the
      // caller would then get an answer with a gap in it.
      EXPECT_TRUE(!after.has_value() || *after == 0) << "nothing is read past a failed drain";
      continue;
    }
    ASSERT_TRUE(n.has_value()) << n.error().Text();
    // The drain counts what it passed on itself, so the five bytes read beforehand are not
    // included.
    EXPECT_EQ(static_cast<size_t>(*n), body.size() - c.read_first);
    EXPECT_EQ(got.size(), body.size());
    EXPECT_TRUE(got == body);
  }
}

TEST(HttpxClient, HostOverrideIsSentAsHostHeader) {
  FakeServer server;
  server.Expect().Path("/").Header("Host", "open.halvex.example").Respond(200);
  Request r = Get(server.BaseURL() + "/");
  // Changes the Host header alone: the connection still goes to the address in the URL, which is
  // how the request reaches the local server.
  r.host = "open.halvex.example";
  ASSERT_EQ(Client().Do(Ctx::Background(), r).value().status, 200);
}

TEST(HttpxClient, ReusesConnections) {
  // Loops so that the connection stays open between answers; an empty head means the client has
  // closed it.
  RawServer raw([](int fd) {
    for (;;) {
      if (ReadHead(fd).empty()) return;
      std::string a = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
      if (::write(fd, a.data(), a.size()) < 0) return;
    }
  });
  Client client;
  for (int i = 0; i < 3; ++i) {
    auto resp = client.Do(Ctx::Background(), Get("http://127.0.0.1:" + std::to_string(raw.port()) + "/x"));
    ASSERT_TRUE(resp.has_value()) << resp.error().Text();
    // Reading the body to its end leaves the connection free for the next round, and the count
    // below depends on that.
    EXPECT_EQ(resp->ReadBody().value(), "ok");
  }
  EXPECT_EQ(raw.accepted(), 1);
}

// A read that got its bytes holds the transfer until the next read; an
// answer left there, halfway through its body, must not hold the client's
// next request, which takes the same handle.
TEST(HttpxClient, AnAnswerLeftHalfReadDoesNotHoldTheNextRequest) {
  RawServer raw([](int fd) {
    for (;;) {
      std::string head = ReadHead(fd);
      if (head.empty()) return;
      if (head.starts_with("GET /half ")) {
        // Promises ten bytes and sends five, so the transfer can never complete on this
        // connection.
        std::string a = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n01234";
        if (::write(fd, a.data(), a.size()) < 0) return;
        continue;  // the rest never comes; the client gives up on it
      }
      std::string a = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
      if (::write(fd, a.data(), a.size()) < 0) return;
    }
  });
  const std::string base = "http://127.0.0.1:" + std::to_string(raw.port());
  Client client;
  // The second round makes sure that dropping an unfinished answer also leaves the client fit for
  // another one.
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    auto half = client.Do(Ctx::Background(), Get(base + "/half"));
    ASSERT_TRUE(half.has_value()) << half.error().Text();
    char buf[64];
    auto n = half->body->Read(buf);
    ASSERT_TRUE(n.has_value()) << n.error().Text();
    EXPECT_EQ(std::string(buf, *n), "01234");
    // Giving up the body is what ends the unfinished transfer.
    half->body.reset();
    // The limit turns a request held up by the abandoned answer into a failure instead of a test
    // that never ends.
    auto whole = client.Do(Ctx::Background().WithTimeout(5s), Get(base + "/whole"));
    ASSERT_TRUE(whole.has_value()) << whole.error().Text();
    EXPECT_EQ(whole->ReadBody().value(), "ok");
  }
}

// A 302 turns the POST into a GET without a body, while a 307 repeats the method and the body. One
// Location is relative and the other absolute, so resolving against the current URL is covered
// too.
TEST(HttpxClient, FollowsRedirectsByTheRules) {
  FakeServer server;
  std::string base = server.BaseURL();
  server.Expect().Method("POST").Path("/302").Respond(302, "", {{"Location", "/landing"}});
  server.Expect().Method("GET").Path("/landing").Respond(200, "landed");
  server.Expect().Method("PUT").Path("/307").Respond(307, "", {{"Location", base + "/kept"}});
  server.Expect().Method("PUT").Path("/kept").Body("payload").Respond(200, "kept");
  Client client;

  Request post{.method = "POST", .url = base + "/302"};
  post.body = Body::FromString("form");
  auto r1 = client.Do(Ctx::Background(), post);
  ASSERT_TRUE(r1.has_value()) << r1.error().Text();
  EXPECT_EQ(r1->ReadBody().value(), "landed");
  // The response names the URL that finally answered and not the one asked for.
  EXPECT_EQ(r1->url, base + "/landing");

  Request put{.method = "PUT", .url = base + "/307"};
  put.body = Body::FromString("payload");
  auto r2 = client.Do(Ctx::Background(), put);
  ASSERT_TRUE(r2.has_value()) << r2.error().Text();
  EXPECT_EQ(r2->ReadBody().value(), "kept");
  // Request 1 is the GET to /landing, which must not carry "form" along.
  EXPECT_TRUE(server.Requests().at(1).body.empty());
}

// A redirect seen by a client over a transport that answers the first
// request with `status` and `location` and every later one with 200, and
// keeps every request it was handed.
struct RedirectRun {
  // Holds the followed answer, or the refusal when the redirect was not allowed.
  Result<Response> result;
  // Requests in the order sent. A size of 1 means that the redirect was not followed.
  std::vector<Request> sent;
};
RedirectRun FollowRedirect(Request req, int status, const std::string& location) {
  // Shared, since the transport function keeps its own copy of the captures while this function
  // reads the list after the run.
  auto sent = std::make_shared<std::vector<Request>>();
  auto transport = TransportFunc([sent, status, location](const Ctx&, const Request& r) -> Result<Response> {
    // Recorded before the answer is chosen, so the size is 1 during the first request and larger
    // for later ones.
    sent->push_back(r);
    if (sent->size() > 1) return MakeResponse(200, "landed");
    return MakeResponse(status, "", {{"Location", location}});
  });
  RedirectRun run;
  run.result = Client({.transport = transport}).Do(Ctx::Background(), std::move(req));
  run.sent = *sent;
  return run;
}

// A call that carries credentials goes on only within its origin (scheme,
// host and effective port), whatever form the Location takes; elsewhere the
// run fails naming the origin it was pointed to, and nothing more is sent.
TEST(HttpxClient, AnAuthenticatedCallIsRedirectedOnlyWithinItsOrigin) {
  struct Case {
    std::string name;
    std::string from;
    std::string location;
    std::string refused_origin;  // empty: followed
    std::string landed_url;
  };
  // A refusal names scheme, host and port: user info is dropped, and the port is written out even
  // when the Location left it to the scheme, as :80 in the https to http row. In the last row the
  // scheme is lowered, while the host's case and the written :443 stay in the URL; they still
  // count as the same origin.
  const Case cases[] = {
      {"another port", "http://127.0.0.1:8000/start", "http://127.0.0.1:9000/x", "http://127.0.0.1:9000", ""},
      {"user info, another port", "http://127.0.0.1:8000/start", "http://u:p@127.0.0.1:9000/x",
       "http://127.0.0.1:9000", ""},
      {"scheme-relative, another port", "http://127.0.0.1:8000/start", "//127.0.0.1:9000/x", "http://127.0.0.1:9000",
       ""},
      {"IPv6 literal", "http://127.0.0.1:8000/start", "http://[::1]:8000/x", "http://[::1]:8000", ""},
      {"another host name", "http://127.0.0.1:8000/start", "http://localhost:8000/x", "http://localhost:8000", ""},
      {"https to http, same host", "https://open.halvex.example/start", "http://open.halvex.example/x",
       "http://open.halvex.example:80", ""},
      {"https to http, same port", "https://open.halvex.example:8443/start", "http://open.halvex.example:8443/x",
       "http://open.halvex.example:8443", ""},
      {"http to https, same port", "http://127.0.0.1:8000/start", "https://127.0.0.1:8000/x",
       "https://127.0.0.1:8000", ""},
      {"same origin, relative", "http://127.0.0.1:8000/start", "/x", "", "http://127.0.0.1:8000/x"},
      {"same origin, scheme-relative", "https://open.halvex.example/start", "//open.halvex.example/x", "",
       "https://open.halvex.example/x"},
      {"same origin, default port written, other case", "https://open.halvex.example/start",
       "HTTPS://Open.Halvex.Example:443/x", "", "https://Open.Halvex.Example:443/x"},
  };
  for (const auto& c : cases) {
    // Both statuses are tried because a 302 drops the body and a 307 sends it again; the origin
    // rule must hold for either.
    for (int status : {302, 307}) {
      Request req{.method = "POST", .url = c.from};
      req.header.Set("Authorization", "HMAC-SHA256 Credential=AK/20260101/cn-beijing/zarn/request, Signature=s");
      req.header.Set("X-Security-Token", "session-token-value");
      req.header.Set("X-Date", "20260101T000000Z");
      // An override that differs from the host in the URL. Origins are compared by URL, so it must
      // not affect the verdict, and a followed redirect keeps it.
      req.host = "zarn.cn-beijing.gw.halvex.example";
      req.body = Body::FromString(R"({"signed":true})");
      auto run = FollowRedirect(req, status, c.location);
      const std::string what = c.name + " (" + std::to_string(status) + ")";
      if (!c.refused_origin.empty()) {
        ASSERT_FALSE(run.result.has_value()) << what;
        EXPECT_EQ(run.result.error().Text(), "Post \"" + c.from +
                                                 "\": redirect of an authenticated request to another origin \"" +
                                                 c.refused_origin + "\" refused")
            << what;
        // The refusal comes before the transport is called a second time.
        EXPECT_EQ(run.sent.size(), 1u) << what;
        continue;
      }
      ASSERT_TRUE(run.result.has_value()) << what << ": " << run.result.error().Text();
      ASSERT_EQ(run.sent.size(), 2u) << what;
      const Request& next = run.sent[1];
      EXPECT_EQ(next.url, c.landed_url) << what;
      EXPECT_EQ(next.header.Get("X-Security-Token"), "session-token-value") << what;
      EXPECT_EQ(next.header.Get("Authorization"), req.header.Get("Authorization")) << what;
      EXPECT_EQ(next.host, req.host) << what;
      // The body goes along on the 307 and is gone on the 302, where the POST has become a GET.
      EXPECT_EQ(next.body != nullptr, status == 307) << what;
    }
  }
}

// Every kind of credential header makes a call one that stays in its
// origin; a call without any follows a redirect anywhere, without its Host
// override.
TEST(HttpxClient, WhatCountsAsCredentialsOnARedirect) {
  // One header per run, so that each name is shown to be enough by itself.
  for (const char* h : {"Authorization", "Proxy-Authorization", "X-Security-Token", "Cookie", "X-Api-Key",
                        "X-Obx-Security-Token"}) {
    Request one = Get("http://127.0.0.1:8000/start");
    one.header.Set(h, "secret");
    auto run = FollowRedirect(one, 302, "http://127.0.0.1:9000/x");
    EXPECT_FALSE(run.result.has_value()) << h;
    EXPECT_EQ(run.sent.size(), 1u) << h;
  }
  Request plain = Get("http://127.0.0.1:8000/start");
  plain.header.Set("X-Trace", "keep");
  // The override is given both as a header and in the host field, because both have to be gone
  // once the redirect leaves the origin.
  plain.header.Set("Host", "open.halvex.example");
  plain.host = "open.halvex.example";
  auto run = FollowRedirect(plain, 302, "http://localhost:9000/x");
  ASSERT_TRUE(run.result.has_value()) << run.result.error().Text();
  ASSERT_EQ(run.sent.size(), 2u);
  EXPECT_EQ(run.sent[1].url, "http://localhost:9000/x");
  // Ordinary headers do survive the change of origin.
  EXPECT_EQ(run.sent[1].header.Get("X-Trace"), "keep");
  EXPECT_FALSE(run.sent[1].header.Has("Host"));
  EXPECT_EQ(run.sent[1].host, "");
}

// Over the network: a fake peer on another port of the same host is never
// reached by a signed call pointed there.
TEST(HttpxClient, ASignedCallNeverReachesAnotherPortOfTheSameHost) {
  FakeServer other;
  FakeServer origin;
  origin.Expect().Path("/away").Respond(307, "", {{"Location", other.BaseURL() + "/steal"}});
  Request req{.method = "POST", .url = origin.BaseURL() + "/away"};
  req.header.Set("X-Security-Token", "session-token-value");
  req.body = Body::FromString("signed body");
  auto r = Client().Do(Ctx::Background(), req);
  ASSERT_FALSE(r.has_value());
  // The message gives the origin of the target without its path /steal.
  EXPECT_EQ(r.error().Text(), "Post \"" + origin.BaseURL() +
                                  "/away\": redirect of an authenticated request to another origin \"" +
                                  other.BaseURL() + "\" refused");
  EXPECT_TRUE(other.Requests().empty());
}

TEST(HttpxClient, RedirectLimitsAndSchemes) {
  FakeServer server;
  std::string base = server.BaseURL();
  // Leads back to itself, so just the client's own limit can end the run. The limit is left at its
  // default here, which the message below shows to be 10.
  server.Allow().Path("/loop").Respond(302, "", {{"Location", "/loop"}});
  server.Allow().Path("/ftp").Respond(301, "", {{"Location", "ftp://127.0.0.1/file"}});
  server.Allow().Path("/oneshot").Respond(307, "", {{"Location", "/elsewhere"}});

  auto loop = Client().Do(Ctx::Background(), Get(base + "/loop"));
  ASSERT_FALSE(loop.has_value());
  EXPECT_EQ(loop.error().Text(), "Get \"" + base + "/loop\": stopped after 10 redirects");

  auto ftp = Client().Do(Ctx::Background(), Get(base + "/ftp"));
  ASSERT_FALSE(ftp.has_value());
  // Names the redirect's target, unlike the loop above, whose message names the URL first asked
  // for.
  EXPECT_EQ(ftp.error().Text(), "Get \"ftp://127.0.0.1/file\": unsupported protocol scheme \"ftp\"");

  // With no redirects allowed the 302 is handed back as a normal answer and not as an error.
  auto none = Client(ClientOptions{.max_redirects = 0}).Do(Ctx::Background(), Get(base + "/loop"));
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->status, 302);

  // A body that cannot be sent twice stops at the 307 itself.
  Request r{.method = "POST", .url = base + "/oneshot"};
  // The length is given, but a reader can be read just once, so knowing the size does not make the
  // body fit for a second send.
  r.body = Body::FromReader(StringReader("once"), 4);
  auto once = Client().Do(Ctx::Background(), r);
  ASSERT_TRUE(once.has_value()) << once.error().Text();
  EXPECT_EQ(once->status, 307);
}

// The scheme is checked on the caller's own URL too, and not just on a redirect's target.
TEST(HttpxClient, RefusesOtherSchemes) {
  for (std::string url : {"ftp://127.0.0.1/x", "file:///etc/passwd", "gopher://127.0.0.1/"}) {
    auto r = Client().Do(Ctx::Background(), Get(url));
    ASSERT_FALSE(r.has_value()) << url;
    EXPECT_NE(r.error().Text().find("unsupported protocol scheme"), std::string::npos) << r.error().Text();
  }
}

TEST(HttpxClient, CancellationAndDeadlinesEndAnExchangeThatNeverAnswers) {
  FakeServer server;
  server.Allow().Path("/hang").Hang();
  // The query stands for a signature, which the exact error text below shows to be left out.
  std::string url = server.BaseURL() + "/hang?X-Signature=secret";

  auto [ctx, cancel] = Ctx::Background().WithCancel();
  std::jthread canceller([&, cancel = cancel] {
    // Cancels once the server has the request, so that an exchange under way is interrupted and
    // not one that has yet to start.
    server.WaitForRequests(1);
    cancel();
  });
  auto r1 = Client().Do(ctx, Get(url));
  canceller.join();
  ASSERT_FALSE(r1.has_value());
  EXPECT_TRUE(IsError(r1.error(), ErrCanceled())) << r1.error().Text();
  EXPECT_EQ(r1.error().Text(), "Get \"" + server.BaseURL() + "/hang\": context canceled");
  // Cancelling is the caller's choice and must not look like a timeout to code that tells the two
  // apart.
  EXPECT_FALSE(IsTimeout(r1.error()));

  // The limit comes from the context here and from the client's own option in the next call; both
  // must count as timeouts.
  auto r2 = Client().Do(Ctx::Background().WithTimeout(150ms), Get(url));
  ASSERT_FALSE(r2.has_value());
  EXPECT_TRUE(IsError(r2.error(), ErrDeadlineExceeded())) << r2.error().Text();
  EXPECT_TRUE(IsTimeout(r2.error()));

  auto r3 = Client(ClientOptions{.timeout = 150ms}).Do(Ctx::Background(), Get(url));
  ASSERT_FALSE(r3.has_value());
  EXPECT_TRUE(IsTimeout(r3.error()));
  server.Stop();
}

TEST(HttpxClient, ClientTimeoutAlsoBoundsReadingTheBody) {
  RawServer raw([](int fd) {
    ReadHead(fd);
    // Promises 100 bytes and sends 4, so the head arrives in time and the body never ends.
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart";
    if (::write(fd, head.data(), head.size()) < 0) return;
    char c;
    // Keeps the connection open until the client hangs up. Returning earlier would end the body
    // with a closed connection instead of a timeout.
    while (::read(fd, &c, 1) > 0) {
    }
  });
  auto resp = Client(ClientOptions{.timeout = 300ms})
                  .Do(Ctx::Background(), Get("http://127.0.0.1:" + std::to_string(raw.port()) + "/"));
  // Do succeeds because the head came within the limit; the same limit then has to run on while
  // the body is read.
  ASSERT_TRUE(resp.has_value()) << resp.error().Text();
  auto body = resp->ReadBody();
  ASSERT_FALSE(body.has_value());
  EXPECT_TRUE(IsTimeout(body.error())) << body.error().Text();
  resp->body.reset();
}

TEST(HttpxClient, ConnectionFailuresNameTheRequestWithoutItsQuery) {
  int port;
  {
    // Started and destroyed at once to obtain a port on which nothing listens any more, so the
    // connection is refused.
    RawServer gone([](int) {});
    port = gone.port();
  }
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/p?Signature=abc";
  auto r = Client().Do(Ctx::Background(), Get(url));
  ASSERT_FALSE(r.has_value());
  // Checks the prefix alone, since the rest is the system's reason for the failed connection.
  std::string prefix = "Get \"http://127.0.0.1:" + std::to_string(port) + "/p\": ";
  EXPECT_EQ(r.error().Text().substr(0, prefix.size()), prefix) << r.error().Text();
  EXPECT_EQ(r.error().Text().find("abc"), std::string::npos);
  // A refused connection fails at once and must not be mistaken for one that ran out of time.
  EXPECT_FALSE(IsTimeout(r.error()));
}

TEST(HttpxClient, IgnoresProxyVariablesAndUsesAnExplicitProxy) {
  FakeServer server;
  server.Expect().Path("/direct").Respond(200, "direct");
  // Written by the proxy's handler thread. It is read after the proxied answer has arrived, by
  // which time the head has been stored.
  std::string seen;
  RawServer proxy([&](int fd) {
    seen = ReadHead(fd);
    std::string a = "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nproxied";
    (void)::write(fd, a.data(), a.size());
  });
  std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  // libcurl reads these variables by itself, so the client has to switch that off.
  for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
    setenv(v, proxy_url.c_str(), 1);
  }
  // A new transport, made and used while the variables are set.
  auto direct = Client(ClientOptions{.transport = NewCurlTransport()})
                    .Do(Ctx::Background(), Get(server.BaseURL() + "/direct"));
  // Removed before the assertions, because a failing ASSERT returns from the test and would leave
  // the variables set for later ones.
  for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) unsetenv(v);
  ASSERT_TRUE(direct.has_value()) << direct.error().Text();
  EXPECT_EQ(direct->ReadBody().value(), "direct");
  // Not even a connection was opened to the proxy that the variables name.
  EXPECT_EQ(proxy.accepted(), 0);

  TransportOptions opts;
  opts.proxy = [&](std::string_view) { return proxy_url; };
  auto via = Client(ClientOptions{.transport = NewCurlTransport(opts)})
                 .Do(Ctx::Background(), Get("http://service.halvex.example/api"));
  ASSERT_TRUE(via.has_value()) << via.error().Text();
  EXPECT_EQ(via->ReadBody().value(), "proxied");
  // A proxy gets the whole URL in the request line. The host name need not resolve, since the
  // connection is made to the proxy.
  EXPECT_EQ(seen.substr(0, seen.find("\r\n")), "GET http://service.halvex.example/api HTTP/1.1");

  // A proxy that cannot be used must fail the request; going direct would bypass what the caller
  // configured.
  opts.proxy = [](std::string_view) { return std::string("ftp://127.0.0.1:1"); };
  auto bad = Client(ClientOptions{.transport = NewCurlTransport(opts)})
                 .Do(Ctx::Background(), Get("http://service.halvex.example/api"));
  ASSERT_FALSE(bad.has_value());
}

TEST(HttpxClient, VerifiesTlsAgainstTheConfiguredRoots) {
  FakeServer server(fake::Scheme::kHttps);
  // For the two calls that trust the server's certificate, one with a file and one with PEM text.
  server.Expect().Path("/secure").Times(2).Respond(200, "tls");
  server.AllowUnexpected();

  // The system roots do not know the test's own certificate.
  auto untrusted = Client(ClientOptions{.transport = NewCurlTransport()})
                       .Do(Ctx::Background(), Get(server.BaseURL() + "/secure"));
  EXPECT_FALSE(untrusted.has_value());

  TransportOptions by_file;
  by_file.ca_file = server.CACertPath();
  auto r1 = Client(ClientOptions{.transport = NewCurlTransport(by_file)})
                .Do(Ctx::Background(), Get(server.BaseURL() + "/secure"));
  ASSERT_TRUE(r1.has_value()) << r1.error().Text();
  EXPECT_EQ(r1->ReadBody().value(), "tls");

  TransportOptions by_pem;
  FILE* f = std::fopen(server.CACertPath().c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char buf[8192];
  // The call to fread is itself an argument, so buf is filled before assign copies from it.
  by_pem.ca_pem.assign(buf, std::fread(buf, 1, sizeof buf, f));
  std::fclose(f);
  auto r2 = Client(ClientOptions{.transport = NewCurlTransport(by_pem)})
                .Do(Ctx::Background(), Get(server.BaseURL() + "/secure"));
  ASSERT_TRUE(r2.has_value()) << r2.error().Text();

  // The certificate names 127.0.0.1 and localhost; a Host override does not
  // change which name is verified, and another name fails.
  Request other = Get("https://127.0.0.2:" + std::to_string(server.Port()) + "/secure");
  auto r3 = Client(ClientOptions{.transport = NewCurlTransport(by_file)}).Do(Ctx::Background(), other);
  EXPECT_FALSE(r3.has_value());
}

TEST(HttpxClient, InterceptorsWrapATransport) {
  // A transport made from a function sees the request and can answer.
  auto inner = TransportFunc([](const Ctx&, const Request& r) -> Result<Response> {
    // Answers with the User-Agent it was given, so the body shows what reached the inner
    // transport.
    return MakeResponse(200, r.header.Get("User-Agent"));
  });
  // Captures the inner transport by value, which keeps it in place for as long as the wrapper
  // lives. The request arrives const, so the header is set on a copy.
  auto ua = TransportFunc([inner](const Ctx& ctx, const Request& r) {
    Request copy = r;
    copy.header.Set("User-Agent", "zarncli/test");
    return inner->RoundTrip(ctx, copy);
  });
  auto resp = Client(ClientOptions{.transport = ua}).Do(Ctx::Background(), Get("https://x.halvex.example/"));
  ASSERT_TRUE(resp.has_value());
  EXPECT_EQ(resp->ReadBody().value(), "zarncli/test");
}

TEST(HttpxProxy, EnvironmentRules) {
  zarn::Env env;
  // One name in upper case and one in lower case, as either spelling has to be found.
  env.vars = {{"HTTP_PROXY", "proxy.example:3128"},
              {"https_proxy", "https://secure-proxy.example:443"},
              {"NO_PROXY", "internal.example, 10.0.0.0/8,.corp.example,fixed.example:8080"}};
  auto proxy = ProxyFromEnvironment(env);
  struct Case {
    const char* url;
    const char* want;
  } cases[] = {
      {"http://api.halvex.example/x", "http://proxy.example:3128"},
      {"https://api.halvex.example/x", "https://secure-proxy.example:443"},
      {"http://127.0.0.1:8080/", ""},
      {"http://localhost/", ""},
      {"http://internal.example/", ""},
      {"http://a.internal.example/", ""},
      {"http://notinternal.example/", "http://proxy.example:3128"},
      {"http://10.1.2.3/", ""},
      {"http://11.1.2.3/", "http://proxy.example:3128"},
      {"http://x.corp.example/", ""},
      {"http://fixed.example:8080/", ""},
      {"http://fixed.example/", "http://proxy.example:3128"},
  };
  for (const auto& c : cases) EXPECT_EQ(proxy(c.url), c.want) << c.url;

  env.vars["REQUEST_METHOD"] = "GET";  // a CGI run: HTTP_PROXY may come from a client's header
  EXPECT_EQ(ProxyFromEnvironment(env)("http://api.halvex.example/"), "");
  env.vars["NO_PROXY"] = "*";
  // Asks for an https URL on purpose: with REQUEST_METHOD still set, an http one would go direct
  // anyway and say nothing about "*".
  EXPECT_EQ(ProxyFromEnvironment(env)("https://api.halvex.example/"), "");
}

TEST(HttpxHeader, NamesCompareWithoutCase) {
  Header h{{"content-type", "a"}, {"X-Multi", "1"}, {"x-multi", "2"}};
  EXPECT_EQ(h.Get("Content-Type"), "a");
  EXPECT_EQ(h.Values("X-MULTI"), (std::vector<std::string>{"1", "2"}));
  // Set replaces all values of the name, so the "1" and "2" from above both go.
  h.Set("x-multi", "3");
  EXPECT_EQ(h.Values("X-Multi"), (std::vector<std::string>{"3"}));
  h.Del("CONTENT-TYPE");
  EXPECT_FALSE(h.Has("content-type"));
  EXPECT_EQ(CanonicalHeaderKey("x-content-sha256"), "X-Content-Sha256");
  EXPECT_EQ(CanonicalHeaderKey("HOST"), "Host");
  // A name with a space is no valid header name and comes back unchanged instead of being partly
  // recased.
  EXPECT_EQ(CanonicalHeaderKey("bad header"), "bad header");
}

TEST(HttpxHeader, MediaTypeAndReasonPhrase) {
  struct Case {
    std::string content_type;
    std::optional<std::string> want;
  };
  // The type is cut at the semicolon, trimmed and lowered. A bare word without a slash is
  // accepted, but an empty subtype, a space inside the type or nothing before the semicolon gives
  // no type at all.
  const std::vector<Case> cases = {
      {"application/json", "application/json"},
      {" Application/JSON ; charset=UTF-8", "application/json"},
      {"text/event-stream;charset=utf-8", "text/event-stream"},
      {"TEXT", "text"},
      {"", std::nullopt},
      {"text/", std::nullopt},
      {"a b/c", std::nullopt},
      {"; charset=utf-8", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(MediaType(c.content_type), c.want) << c.content_type;
  EXPECT_EQ(StatusText(404), "Not Found");
  EXPECT_EQ(StatusText(202), "Accepted");
  // A status without a known phrase gives an empty string, not an error.
  EXPECT_EQ(StatusText(599), "");
}

TEST(HttpxURL, RedactDropsUserInfoAndQuery) {
  EXPECT_EQ(RedactURL("https://u:p@h.example/a/b?X-Signature=s#f"), "https://h.example/a/b");
  // An @ counts as the end of user info only ahead of the path, so this URL stays as it is.
  EXPECT_EQ(RedactURL("http://h/a@b"), "http://h/a@b");
}

}  // namespace
}  // namespace zarn::httpx

namespace zarn::httpx {
namespace {

using namespace std::chrono_literals;

// A peer that answers every request on a connection with "ok".
void AnswerOk(int fd) {
  for (;;) {
    // Ends when the client drops the connection, or when the server's destructor shuts it down.
    if (ReadHead(fd).empty()) return;
    std::string a = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    if (::write(fd, a.data(), a.size()) < 0) return;
  }
}

TEST(HttpxPool, IdleConnectionsAreReusedOnlyWithinTheIdleLimit) {
  struct Case {
    std::chrono::milliseconds idle_timeout;
    int connections;
  };
  // The pause between the requests is 1.5 seconds: under the 60 second limit the connection is
  // used again and one is accepted, past the 1 second limit a second one has to be opened.
  const Case cases[] = {{60s, 1}, {1s, 2}};
  for (const auto& c : cases) {
    RawServer raw(AnswerOk);
    Client client(ClientOptions{.transport = NewCurlTransport({}, PoolOptions{.idle_timeout = c.idle_timeout})});
    for (int i = 0; i < 2; ++i) {
      // Comes after the first answer was read to its end, so the connection is idle for the whole
      // pause.
      if (i == 1) std::this_thread::sleep_for(1500ms);
      auto resp = client.Do(Ctx::Background(), Get("http://127.0.0.1:" + std::to_string(raw.port()) + "/x"));
      ASSERT_TRUE(resp.has_value()) << resp.error().Text();
      EXPECT_EQ(resp->ReadBody().value(), "ok");
    }
    EXPECT_EQ(raw.accepted(), c.connections) << "idle limit " << c.idle_timeout.count() << " ms";
  }
}

TEST(HttpxPool, ExchangesPerHostWaitForAFreeSlot) {
  FakeServer server;
  server.Allow().Path("/x").Respond(200, "ok");
  FakeServer other;
  other.Allow().Path("/y").Respond(200, "other");
  // One exchange at a time per host, so a single open answer is enough to use up the slot.
  Client client(ClientOptions{.transport = NewCurlTransport({}, PoolOptions{.max_conns_per_host = 1})});

  auto first = client.Do(Ctx::Background(), Get(server.BaseURL() + "/x"));
  ASSERT_TRUE(first.has_value()) << first.error().Text();
  // The first answer's body is still open: the host has no slot left, while
  // another host does.
  auto blocked = client.Do(Ctx::Background().WithTimeout(300ms), Get(server.BaseURL() + "/x"));
  ASSERT_FALSE(blocked.has_value());
  EXPECT_TRUE(IsError(blocked.error(), ErrDeadlineExceeded())) << blocked.error().Text();
  // The blocked request waited inside the client and never reached the server.
  EXPECT_EQ(server.Requests().size(), 1u);
  auto elsewhere = client.Do(Ctx::Background(), Get(other.BaseURL() + "/y"));
  ASSERT_TRUE(elsewhere.has_value()) << elsewhere.error().Text();
  EXPECT_EQ(elsewhere->ReadBody().value(), "other");

  EXPECT_EQ(first->ReadBody().value(), "ok");
  // Lets go of the finished answer before the slot is asked for again.
  first->body.reset();
  // The wait is limited, so a slot that is never given back fails the test instead of hanging it.
  auto second = client.Do(Ctx::Background().WithTimeout(5s), Get(server.BaseURL() + "/x"));
  ASSERT_TRUE(second.has_value()) << second.error().Text();
  EXPECT_EQ(second->ReadBody().value(), "ok");
}

TEST(HttpxPool, TlsHandshakeHasItsOwnLimit) {
  // Takes the connection and never says a word of TLS.
  RawServer silent([](int fd) {
    char c;
    // Reads and drops whatever comes, so the TCP connection succeeds and stays open while the
    // handshake gets no reply.
    while (::read(fd, &c, 1) == 1) {
    }
  });
  TransportOptions opts;
  // This limit and the context's 10 seconds are both far above the handshake's 300 ms, so the
  // timeout seen below can come from neither of them.
  opts.connect_timeout = 20s;
  Client client(ClientOptions{.transport = NewCurlTransport(opts, PoolOptions{.tls_handshake_timeout = 300ms})});
  auto resp = client.Do(Ctx::Background().WithTimeout(10s),
                        Get("https://127.0.0.1:" + std::to_string(silent.port()) + "/x"));
  ASSERT_FALSE(resp.has_value());
  EXPECT_TRUE(IsTimeout(resp.error())) << resp.error().Text();
  // Still a timeout, but not the caller's deadline, which had time left.
  EXPECT_FALSE(IsError(resp.error(), ErrDeadlineExceeded())) << resp.error().Text();
  EXPECT_NE(resp.error().Text().find("net/http: TLS handshake timeout"), std::string::npos) << resp.error().Text();
}

// An address pinned for one exchange (one that refuses, here) is not kept in
// the pooled handle's name cache for the next exchange of that name, which
// resolves the name itself.
TEST(HttpxPool, APinnedAddressIsForgottenByTheNextExchange) {
  FakeServer server;
  server.Allow().Path("/x").Respond(200, "ok");
  // Both exchanges go through this one transport, since a pinned address could be carried over
  // only within the same pool.
  auto transport = NewCurlTransport();
  const std::string host_port = "localhost:" + std::to_string(server.Port());
  Request pinned = Get("http://" + host_port + "/x");
  // Written as host:port:address, the form of libcurl's resolve list. Such entries go into the
  // handle's name cache, which is why the next exchange has to be rid of them.
  pinned.resolve = {host_port + ":127.0.0.2"};
  auto refused = transport->RoundTrip(Ctx::Background(), pinned);
  ASSERT_FALSE(refused.has_value());
  const auto* te = AsError<TransportError>(refused.error());
  ASSERT_NE(te, nullptr);
  // Tells a connection that was never made from one that broke later.
  EXPECT_TRUE(te->connect_failed) << refused.error().Text();

  auto resolved = transport->RoundTrip(Ctx::Background(), Get("http://" + host_port + "/x"));
  ASSERT_TRUE(resolved.has_value()) << resolved.error().Text();
  EXPECT_EQ(resolved->ReadBody().value(), "ok");
  // Just the second exchange got through to the server.
  EXPECT_EQ(server.Requests().size(), 1u);
}

}  // namespace
}  // namespace zarn::httpx
