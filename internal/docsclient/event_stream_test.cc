/*
 * Checks the event stream reader by feeding it fixed bodies cut into pieces of different sizes. A
 * helper plays the caller's part: it feeds until the body ends, the handler stops or a limit is
 * passed, and calls Finish only in the first case. The limit tests use 16 bytes, so the sums can
 * be checked by hand.
 */
#include "internal/docsclient/event_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarn::docsclient {
namespace {

// Messages handed over before a failure or a stop stay in the list, so a test can check what came
// through as well as how the reading ended.
struct Outcome {
  std::vector<std::string> messages;
  bool stopped = false;
  std::string error;
};

// Feeds `body` in pieces of `step` bytes; the handler stops at `stop_after`
// messages (0: never).
Outcome ReadAll(const std::string& body, size_t step, size_t stop_after = 0, size_t max_line = 1 << 20) {
  Outcome out;
  EventStreamReader reader(
      [&](std::string_view data) {
        out.messages.emplace_back(data);
        return stop_after != 0 && out.messages.size() >= stop_after;
      },
      max_line);
  for (size_t at = 0; at < body.size(); at += step) {
    auto fed = reader.Feed(std::string_view(body).substr(at, step));
    if (!fed) {
      out.error = fed.error().Text();
      return out;
    }
    if (*fed) {
      out.stopped = true;
      return out;
    }
  }
  auto fin = reader.Finish();
  if (!fin) {
    out.error = fin.error().Text();
  } else {
    // Finish also returns true when the handler stops at the event that the end of the body
    // completes.
    out.stopped = *fin;
  }
  return out;
}

TEST(EventStreamReaderTest, FramesEventsTheSameWhateverPiecesTheBodyComesIn) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"endpoint event is dropped", "event: endpoint\ndata: /mcp?x=1\n\nevent: message\ndata: {\"a\":1}\n\n",
       {"{\"a\":1}"}},
      {"comments only", ": ping\n: ping\n\n", {}},
      {"last event without a blank line", "data: one\n", {"one"}},
      {"last line without its end", "data: one", {"one"}},
      {"data lines joined by a line feed", "data: {\ndata: }\n\n", {"{\n}"}},
      {"CRLF line ends", "event: message\r\ndata: x\r\n\r\n", {"x"}},
      {"empty event name counts as message", "event:\ndata: x\n\n", {"x"}},
      {"one leading space removed, no more", "data:x\n\ndata:  y\n\n", {"x", " y"}},
      {"field without a colon is an empty data line", "data\n\n", {""}},
      {"id and retry ignored", "id: 7\nretry: 10\ndata: x\n\n", {"x"}},
      {"blank data still handed over", "data:\n\ndata: z\n\n", {"", "z"}},
      {"event without data dropped", "event: message\n\ndata: y\n\n", {"y"}},
      {"name resets after each event", "event: other\ndata: a\n\ndata: b\n\n", {"b"}},
      {"lone CR is no line end", "data: a\rb\n\n", {"a\rb"}},
  };
  for (const auto& c : cases) {
    // One byte at a time splits each line and CRLF pair, three cuts at shifting places, and 1000
    // exceeds all these bodies, so they arrive in one piece.
    for (size_t step : {size_t{1}, size_t{3}, size_t{1000}}) {
      auto out = ReadAll(c.body, step);
      EXPECT_EQ(out.messages, c.want) << c.name << " in pieces of " << step;
      EXPECT_EQ(out.error, "") << c.name;
    }
  }
}

TEST(EventStreamReaderTest, StopsAtTheEventTheHandlerTakes) {
  auto out = ReadAll("data: a\n\ndata: b\n\ndata: c\n\n", 2, 2);
  EXPECT_TRUE(out.stopped);
  EXPECT_EQ(out.messages, (std::vector<std::string>{"a", "b"}));

  EventStreamReader reader([](std::string_view) { return true; });
  // Both events come in one piece, yet the reading ends at "x"; Finish then repeats the true
  // without offering "y".
  ASSERT_TRUE(reader.Feed("data: x\n\ndata: y\n\n").value());
  EXPECT_TRUE(reader.Finish().value());
}

TEST(EventStreamReaderTest, LineOverTheLimitFailsAndStaysFailed) {
  const size_t limit = 16;
  // The field name, colon and space take 6 bytes, so ten more make a line of exactly 16, which
  // still fits.
  auto fits = ReadAll("data: " + std::string(limit - 6, 'x') + "\n\n", 5, 0, limit);
  EXPECT_EQ(fits.error, "");
  ASSERT_EQ(fits.messages.size(), 1u);

  // Both lines are 22 bytes long. In pieces of 4 the fifth piece would bring 20, so each fails
  // before its end is seen, with or without a line feed.
  for (std::string body : {"data: " + std::string(limit, 'x') + "\n\n", "data: " + std::string(limit, 'x')}) {
    auto out = ReadAll(body, 4, 0, limit);
    EXPECT_EQ(out.error, "event stream line exceeds 16 bytes") << body;
    EXPECT_TRUE(out.messages.empty());
  }

  EventStreamReader reader([](std::string_view) { return false; }, limit);
  EXPECT_FALSE(reader.Feed(std::string(limit + 1, 'x')).has_value());
  // A line feed would end the line, but the kept error is returned instead of a fresh start.
  EXPECT_FALSE(reader.Feed("\n").has_value());
  EXPECT_FALSE(reader.Finish().has_value());
}

// An event's data lines together are held to the same limit as one line:
// short lines that never meet a blank line fail instead of growing.
TEST(EventStreamReaderTest, EventOverTheLimitFailsWhateverItsLines) {
  const size_t limit = 16;
  // Three data lines of 5 bytes and their two joins: 17 bytes.
  for (size_t step : {size_t{1}, size_t{7}, size_t{1000}}) {
    // 5 + 1 + 5 + 1 + 4 comes to 16, the most that is allowed.
    auto fits = ReadAll("data: 12345\ndata: 12345\ndata: 1234\n\n", step, 0, limit);
    EXPECT_EQ(fits.error, "") << step;
    auto over = ReadAll("data: 12345\ndata: 12345\ndata: 12345\n\ndata: next\n\n", step, 0, limit);
    EXPECT_EQ(over.error, "event stream event exceeds 16 bytes") << step;
    EXPECT_TRUE(over.messages.empty()) << step;
  }
  // Comments and other fields do not count; what came before the event is kept.
  auto kept = ReadAll("data: a\n\n: " + std::string(10, 'c') + "\nid: 1\n" + "data: 1234567\ndata: 123456789\n\n", 3, 0,
                      limit);
  // The last two data lines need 7 + 1 + 9 = 17 bytes.
  EXPECT_EQ(kept.error, "event stream event exceeds 16 bytes");
  EXPECT_EQ(kept.messages, std::vector<std::string>{"a"});

  EventStreamReader reader([](std::string_view) { return false; }, limit);
  std::string endless;
  // Lines of 2 bytes with their joins come to 14 after five and 17 after six, so the sixth fails.
  for (int i = 0; i < 10; ++i) endless += "data: xx\n";
  EXPECT_FALSE(reader.Feed(endless).has_value());
  EXPECT_FALSE(reader.Feed("\n").has_value());
  EXPECT_FALSE(reader.Finish().has_value());
}

}  // namespace
}  // namespace zarn::docsclient
