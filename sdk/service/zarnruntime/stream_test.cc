/*
 * Tests that drive the stream readers over canned reply bodies and compare what each call gives,
 * written as short text, with a list of expected outcomes. The bodies come in small pieces, so
 * line ends and JSON texts fall across reads as they do on a network. The tests cover the layers
 * apart and together: the line splitter, the event decoder on top of it, the chunk readers, and
 * the Responses reader that turns event data into records. Most tables make one call per expected
 * entry, so a repeated last entry checks that an end or a failure stays. The last test runs a
 * client against a fake server to check when chunks are delivered, which canned bodies cannot
 * show.
 */
#include "sdk/service/zarnruntime/stream.h"

#include <gtest/gtest.h>

#include "sdk/service/zarnruntime/model/jsonrules/codec.h"
#include "sdk/service/zarnruntime/model/responses/utils.h"
#include "responsesapi.pb.h"
#include "sdk/service/zarnruntime/responses.h"

#include <future>
#include <string>
#include <utility>
#include <vector>

#include "base/core/ctx.h"
#include "base/httpx/testing_piece_reader.h"
#include "sdk/service/zarnruntime/client.h"
#include "tests/fake/fake_server.h"

namespace halvex::zarnruntime {
namespace {

using zarn::httpx::Header;
using zarn::httpx::PieceReader;
using zarn::httpx::Response;

// A 200 reply whose body gives its bytes in pieces of 7 and then ends, or fails with `fail` when
// that is not empty. Seven is shorter than nearly every line in the tables, so the readers have to
// join pieces to get a line.
Response StreamReply(std::string data, std::string fail = "", std::string content_type = "") {
  Header h;
  // This id comes back in the expected outcomes ("api:m/t/0/rid-1" and the "request_id" member),
  // so the two must change together.
  h.Set("X-Client-Request-Id", "rid-1");
  // Without a type the header is left out, not set to an empty text, so the first non-blank line
  // alone decides whether the reply is an event stream.
  if (!content_type.empty()) h.Set("Content-Type", content_type);
  Response r = zarn::httpx::MakeResponse(200, "", h);
  r.body = std::make_unique<PieceReader>(std::move(data), 7, std::move(fail));
  return r;
}

// One Recv outcome as text: "chunk:<id>", "empty", "eof", "api:<message>/<type>/<status>/<request id>"
// for a bare error object, "err:<text>" for anything else.
template <class T>
std::string Outcome(const zarn::Result<T>& r, const std::function<std::string(const T&)>& id) {
  // "empty" stands for a chunk without an id. That is also what Recv returns when it has neither a
  // chunk nor an error, since it then hands back a default T.
  if (r) {
    std::string s = id(*r);
    return s.empty() ? "empty" : "chunk:" + s;
  }
  // The normal end arrives as an error too, so it is sorted out before the real failures.
  if (zarn::IsError(r.error(), zarn::httpx::ErrEOF())) return "eof";
  const auto* api = zarn::AsError<model::APIError>(r.error());
  // An image reader's error object has a text that starts with "error, ". The prefix test sends it
  // to "err:", so a table can tell the wrapped form from the bare one.
  if (api && !r.error().Text().starts_with("error, ")) {
    return "api:" + api->Message + "/" + api->Type + "/" + std::to_string(api->HTTPStatusCode) + "/" +
           api->RequestId;
  }
  return "err:" + r.error().Text();
}

// Events as a server writes them: one data line each and a blank line.
std::string SseText(const std::vector<std::string>& data) {
  std::string out;
  // Each item must be free of line ends: the text after one would start a new line without its
  // "data: " field name.
  for (const auto& d : data) out += "data: " + d + "\n\n";
  return out;
}

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// It names neither a status nor a request id. The 0 in the expected outcomes is the status left
// unset, and "rid-1" comes from the reply's header.
const std::string kErrBody = R"({"error":{"message":"m","type":"t"}})";

// One body and what a reader makes of it. The length of `want` is also the number of Recv calls,
// so adding an entry adds a call.
struct LineCase {
  std::string name;
  std::string kind;  // "chat" or "image"
  std::string body;
  std::string fail;  // the body's read failure after its bytes ("" ends it)
  std::vector<std::string> want;
  // True just for the bodies whose "[DONE]" line is reached. A body that simply ends also gives
  // "eof" but leaves the stream unfinished.
  bool finished = false;
};

TEST(LineStream, EdgeCases) {
  // An id that makes its data line exactly as long as the cap.
  const std::string big(LineReader::kMaxLine - std::string_view("data: {\"id\":\"\"}").size(), 'x');
  // Some rows pin down less obvious results. An error object spread over two lines is not put
  // together: the first Recv uses up both lines and gives "empty", and the second gives "chunk:b".
  // A last line without a line end is dropped even when its JSON is complete, so "b" never
  // appears. A malformed chunk costs one Recv and the next goes on, while a line over the cap
  // fails for good.
  const std::vector<LineCase> cases = {
      {"chunk, blank line, end marker", "chat", "data: {\"id\":\"a\"}\n\ndata: [DONE]\n", "",
       {"chunk:a", "eof", "eof"}, true},
      {"end marker without a space", "chat", "data:[DONE]\n", "", {"eof"}, true},
      {"error object in a chat stream", "chat", "data: " + kErrBody + "\n\n", "", {"api:m/t/0/rid-1"}},
      {"error object in an image stream is wrapped", "image", "data: " + kErrBody + "\n\n", "",
       {R"(err:error, Error code: 0 - {"message":"m","type":"t","request_id":"rid-1"})"}},
      {"error line continued on the next line", "chat",
       "data: {\"error\":{\"message\":\"m\",\n\"type\":\"t\"}}\ndata: {\"id\":\"b\"}\n", "", {"empty", "chunk:b"}},
      {"300 blank lines", "chat", Repeat("\n", 300) + "data: {\"id\":\"a\"}\n", "", {"chunk:a", "eof"}},
      {"301 blank lines", "chat", Repeat("\n", 301) + "data: {\"id\":\"a\"}\n", "",
       {"err:stream has sent too many empty messages"}},
      {"the count starts again at each Recv", "chat",
       Repeat("\n", 200) + "data: {\"id\":\"a\"}\n" + Repeat("\n", 200) + "data: {\"id\":\"b\"}\n", "",
       {"chunk:a", "chunk:b"}},
      {"final line without a line feed", "chat", "data: {\"id\":\"a\"}\ndata: {\"id\":\"b\"}", "",
       {"chunk:a", "eof"}},
      {"end without the end marker", "chat", "data: {\"id\":\"a\"}\n\n", "", {"chunk:a", "eof", "eof"}},
      {"malformed chunk, then the stream goes on", "chat", "data: {oops\ndata: {\"id\":\"b\"}\n", "",
       {"err:invalid character 'o' looking for beginning of object key string", "chunk:b"}},
      {"a line as long as the cap is read whole", "chat", "data: {\"id\":\"" + big + "\"}\ndata: [DONE]\n", "",
       {"chunk:" + big, "eof"}, true},
      {"a line one byte over the cap fails", "chat", "data: {\"id\":\"" + big + "x\"}\ndata: [DONE]\n", "",
       {"err:event stream line exceeds 10485760 bytes", "err:event stream line exceeds 10485760 bytes"}},
      {"CR and CRLF end lines too", "chat", "data: {\"id\":\"a\"}\rdata: {\"id\":\"b\"}\r\n\r\ndata: [DONE]\r", "",
       {"chunk:a", "chunk:b", "eof"}, true},
      {"a keep-alive comment does not hide a later error object", "chat",
       ": keepalive\n\ndata: " + kErrBody + "\n\n", "", {"api:m/t/0/rid-1"}},
      {"error object with white space inside", "chat",
       "data: { \"error\" : {\"message\":\"m\",\"type\":\"t\"}}\n\n", "", {"api:m/t/0/rid-1"}},
      {"a bare error object as the first line", "chat", kErrBody + "\n", "", {"api:m/t/0/rid-1"}},
      {"an HTML page is not an event stream", "chat", "\n<!DOCTYPE html>\n<html></html>\n", "",
       {"err:reply is not an event stream: body starts with \"\\n<!DOCTYPE html>\\n<html></html>\\n\""}},
      {"server stops mid-event", "chat", "data: {\"id\":\"a\"}\ndata: {\"id\":", "connection reset",
       {"chunk:a", "err:connection reset"}},
      {"accumulated error object comes before the read failure", "chat", "data: " + kErrBody + "\n", "",
       {"api:m/t/0/rid-1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The default limit is what the blank-line rows measure: 300 blank lines before a chunk pass
    // and 301 fail. Two runs of 200 pass although they add up to 400, because each Recv counts
    // from zero.
    auto stream = std::make_unique<LineStream>(StreamReply(c.body, c.fail), kDefaultEmptyMessagesLimit);
    std::vector<std::string> got;
    // Declared out here because each reader owns its stream and goes away with its branch.
    bool finished = false;
    // The two kinds differ in more than the chunk type: the chat reader returns an error object
    // bare, the image reader wraps it.
    if (c.kind == "chat") {
      ChatCompletionStreamReader r(std::move(stream));
      for (size_t i = 0; i < c.want.size(); ++i) {
        got.push_back(Outcome<model::ChatCompletionStreamResponse>(
            r.Recv(), [](const model::ChatCompletionStreamResponse& x) { return x.ID; }));
      }
      // Read before Close, so it shows the state that the Recv calls left.
      finished = r.IsFinished();
      r.Close();
    } else {
      ImageGenerationStreamReader r(std::move(stream));
      for (size_t i = 0; i < c.want.size(); ++i) {
        got.push_back(Outcome<model::ImagesStreamResponse>(
            r.Recv(), [](const model::ImagesStreamResponse& x) { return x.Type; }));
      }
      finished = r.IsFinished();
    }
    EXPECT_EQ(got, c.want);
    // Checked apart from the outcomes, since "eof" looks the same with and without the end marker.
    EXPECT_EQ(finished, c.finished);
  }
}

// Like LineCase, but for whole events: one entry of `want` for each NextData call. There is no
// read failure here, so these bodies just end.
struct SseCase {
  std::string name;
  std::string body;
  std::vector<std::string> want;  // "data:<data>", "eof", "err:<text>"
};

TEST(ResponsesEventStream, EdgeCases) {
  // The data keeps a "\n" after each data line, so two lines "a" and "b" give "a\nb\n". An event
  // with an empty data line holds just "\n", which is white space and is skipped. The plain JSON
  // body has no line end, so no whole line ever arrives and the verdict falls at the end of the
  // body. For the 300 "x" the message stops at LineReader::kHeadSize, 256 bytes.
  const std::vector<SseCase> cases = {
      {"event name and two data lines", "event: x\ndata: a\ndata: b\n\n", {"data:a\nb\n", "eof"}},
      {"comment block is skipped", ": keep-alive\n\ndata: {}\n\n", {"data:{}\n", "eof"}},
      {"a second blank line is no event", "data: {}\n\n\n", {"data:{}\n", "eof"}},
      {"an event with empty data is skipped", "data:\n\ndata: {}\n\n", {"data:{}\n", "eof"}},
      {"comment and event lines around the data", "event: x\n: note\nid: 7\ndata: {}\nretry: 5\n\n",
       {"data:{}\n", "eof"}},
      {"CR line ends", "data: {}\r\rdata: a\rdata: b\r\r", {"data:{}\n", "data:a\nb\n", "eof"}},
      {"CRLF line ends", ": hi\r\n\r\ndata: {}\r\n\r\n", {"data:{}\n", "eof"}},
      {"error object with white space inside", "data: { \"error\": {\"message\":\"m\",\"type\":\"t\"}}\n\n",
       {R"(err:error, Error code: 0 - {"message":"m","type":"t","request_id":"rid-1"})"}},
      {"plain JSON is not an event stream", "{\"id\":\"resp_1\"}",
       {R"(err:reply is not an event stream: body starts with "{\"id\":\"resp_1\"}")"}},
      {"the message quotes at most 256 bytes of the body", std::string(300, 'x') + "\n",
       {"err:reply is not an event stream: body starts with \"" + std::string(256, 'x') + "\""}},
      {"end marker", "data: [DONE]\n\ndata: {}\n\n", {"eof", "eof"}},
      {"cut-off error object is kept and the next event read", "data: {\"error\":{\"mess\n\ndata: {}\n\n",
       {"data:{}\n"}},
      {"error object", "data: " + kErrBody + "\n\n",
       {R"(err:error, Error code: 0 - {"message":"m","type":"t","request_id":"rid-1"})"}},
      {"event still being read at the end is dropped", "data: {}\n\ndata: {", {"data:{}\n", "eof"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The limit must be given but is not what this table tests; no body here has more than a few
    // lines without data.
    ResponsesEventStream s(StreamReply(c.body), kDefaultEmptyMessagesLimit);
    std::vector<std::string> got;
    for (size_t i = 0; i < c.want.size(); ++i) {
      auto r = s.NextData();
      if (r) {
        got.push_back("data:" + *r);
      } else if (zarn::IsError(r.error(), zarn::httpx::ErrEOF())) {
        got.push_back("eof");
      } else {
        got.push_back("err:" + r.error().Text());
      }
    }
    EXPECT_EQ(got, c.want);
  }
}

// The body is a valid event stream in every row, so the Content-Type alone makes the difference.
TEST(ResponsesEventStream, ContentTypeOfAnotherDocumentFailsBeforeAnyLine) {
  struct Case {
    std::string content_type;
    std::string want;
  };
  // The second row shows that letter case and parameters such as charset do not matter. The
  // failing rows quote the body although no line has been read, so its start is fetched just for
  // the message.
  const Case cases[] = {
      {"text/event-stream", "data:{}\n"},
      {"Text/Event-Stream; charset=utf-8", "data:{}\n"},
      {"application/json", R"(err:reply is not an event stream (Content-Type "application/json"): body starts with "data: {}\n\n")"},
      {"text/html; charset=utf-8",
       R"(err:reply is not an event stream (Content-Type "text/html; charset=utf-8"): body starts with "data: {}\n\n")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content_type);
    ResponsesEventStream s(StreamReply("data: {}\n\n", "", c.content_type), kDefaultEmptyMessagesLimit);
    auto r = s.NextData();
    EXPECT_EQ(r ? "data:" + *r : "err:" + r.error().Text(), c.want);
    if (!r) {
      // The text is for people; a caller that wants the parts gets them from the typed error. The
      // pointer is asserted because the next checks read through it.
      const auto* e = zarn::AsError<NotEventStreamError>(r.error());
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->content_type, c.content_type);
      // The body is 10 bytes, well under the 256 that are kept, so the head is all of it.
      EXPECT_EQ(e->head, "data: {}\n\n");
    }
  }
}

// Lines as the reader splits them, "eof" at the end, "err:<text>" on a
// failure; each body is fed one byte at a time and in one piece, so a CRLF
// split between two reads is one line end.
TEST(LineReader, SplitsLinesAtEveryLineEnd) {
  struct Case {
    std::string name;
    std::string body;
    size_t max_line;
    std::vector<std::string> want;
  };
  // The cap counts a line's bytes without its end: "12345678\n" passes a cap of 8, and one more
  // digit fails. In the last row the cap comes before the end of the body: nine bytes without a
  // line end fail instead of being dropped as a cut-off line.
  const Case cases[] = {
      {"LF, CRLF and CR", "a\nb\r\nc\rd\n", 64, {"a", "b", "c", "d", "eof"}},
      {"CR CR is two line ends", "a\r\rb\n", 64, {"a", "", "b", "eof"}},
      {"LF CR is two line ends", "a\n\rb\n", 64, {"a", "", "b", "eof"}},
      {"a line cut off by the end is dropped", "a\nb", 64, {"a", "eof", "eof"}},
      {"a line as long as the cap", "12345678\n", 8, {"12345678", "eof"}},
      {"a line over the cap fails, and the failure stays", "12345678\n123456789\nc\n", 8,
       {"12345678", "err:event stream line exceeds 8 bytes", "err:event stream line exceeds 8 bytes"}},
      {"a line over the cap without a line end", "123456789", 8, {"err:event stream line exceeds 8 bytes"}},
  };
  for (const auto& c : cases) {
    // Every body here is far shorter than 4096 bytes, so the second step delivers it in a single
    // read.
    for (size_t step : {size_t{1}, size_t{4096}}) {
      SCOPED_TRACE(c.name + " / step " + std::to_string(step));
      PieceReader body(c.body, step, "");
      // The reader keeps a reference to `body`, which therefore has to be declared first and
      // outlive it.
      LineReader reader(body, c.max_line);
      std::vector<std::string> got;
      // One string serves all the calls, so text left over from an earlier line would show up in
      // the outcomes.
      std::string line;
      for (size_t i = 0; i < c.want.size(); ++i) {
        // An Error is true when it holds a failure, so `!err` means that a line was read.
        zarn::Error err = reader.ReadLine(line);
        if (!err) {
          got.push_back(line);
        } else {
          got.push_back(zarn::IsError(err, zarn::httpx::ErrEOF()) ? "eof" : "err:" + err.Text());
        }
      }
      EXPECT_EQ(got, c.want);
    }
  }
}

TEST(LineReader, HeadReadsTheStartWithoutTakingALine) {
  // With pieces of 3 bytes, one read is far from enough for the head, so Head has to go on reading
  // until it has its 256 bytes.
  PieceReader body("first\n" + std::string(400, 'y') + "\n", 3, "");
  LineReader reader(body);
  // 6 bytes of "first\n" and 250 of the 400 "y" make 256.
  EXPECT_EQ(reader.Head(), "first\n" + std::string(250, 'y'));
  std::string line;
  // The head has already pulled this line out of the body; it must still come as the first line.
  ASSERT_FALSE(reader.ReadLine(line));
  EXPECT_EQ(line, "first");
  ASSERT_FALSE(reader.ReadLine(line));
  // Part of this line was read for the head and the rest comes from later reads; the two must join
  // without loss or repetition.
  EXPECT_EQ(line, std::string(400, 'y'));
}

TEST(StartsWithErrorObject, AllowsJSONWhiteSpaceOnly) {
  // The last text stops right after the colon and still counts: the check looks at the start of
  // the object and does not ask for valid JSON.
  for (std::string_view yes : {R"({"error":{}})", R"( { "error" : 1})", "\t{\r\n\"error\"\n:"}) {
    EXPECT_TRUE(StartsWithErrorObject(yes)) << yes;
  }
  // Near misses: a longer key, "error" as a value, an array, a key without a colon, nothing at
  // all, and a vertical tab, which is not white space in JSON.
  for (std::string_view no : {R"({"errors":{}})", R"({"type":"error"})", R"(["error":1])", R"({"error"})", "",
                              "\v{\"error\":1}"}) {
    EXPECT_FALSE(StartsWithErrorObject(no)) << no;
  }
}

// A kind of event the client does not know is skipped, or handed out as it
// came when the caller asks for it; a known kind with a malformed member
// still fails.
TEST(ResponsesStreamReader, UnknownKindsAreSkippedOrHandedOut) {
  const std::string body = SseText({R"({"type":"response.output_text.delta","delta":"Hi","sequence_number":1})",
                                    R"({"type":"response.brand_new_kind","sequence_number":2})",
                                    R"({"type":"response.image_process_call.failed","sequence_number":3})",
                                    R"({"type":"response.output_text.delta","delta":"!","sequence_number":4})",
                                    R"({"type":"response.output_text.delta","delta":5})"});
  // The failure is looked at first, since a failed result holds no event to ask for its type. A
  // type that the server spells "response.output_text.delta" is reported here as
  // "response_output_text_delta".
  auto outcome = [](const zarn::Result<::responses::Event>& r, const std::string& unknown) -> std::string {
    if (!r) return zarn::IsError(r.error(), zarn::httpx::ErrEOF()) ? "eof" : "err";
    if (!unknown.empty()) return "unknown:" + unknown;
    return ::halvex::responses::GetEventType(&*r);
  };
  {
    ResponsesStreamReader reader(std::make_unique<ResponsesEventStream>(StreamReply(body), kDefaultEmptyMessagesLimit));
    std::vector<std::string> got;
    // Four calls use up five events, because the unknown kind is passed over inside the second
    // call.
    for (int i = 0; i < 4; ++i) got.push_back(outcome(reader.Recv(), ""));
    EXPECT_EQ(got, (std::vector<std::string>{"response_output_text_delta", "response_image_process_call_failed",
                                             "response_output_text_delta", "err"}));
  }
  {
    ResponsesStreamReader reader(std::make_unique<ResponsesEventStream>(StreamReply(body), kDefaultEmptyMessagesLimit));
    std::vector<std::string> got;
    // Five events and the end. The malformed event fails one call only, and the next one reaches
    // "eof".
    for (int i = 0; i < 6; ++i) {
      // Fresh for each call, so text from an earlier unknown event cannot be taken for this one's.
      std::string unknown;
      auto r = reader.Recv(&unknown);
      got.push_back(outcome(r, unknown));
    }
    // The unknown event's text ends in "\n" because it is the event's data as the decoder built
    // it.
    EXPECT_EQ(got, (std::vector<std::string>{
                       "response_output_text_delta",
                       "unknown:{\"type\":\"response.brand_new_kind\",\"sequence_number\":2}\n",
                       "response_image_process_call_failed", "response_output_text_delta", "err", "eof"}));
  }
}

// The lean reading of a text delta writes the record's own JSON text, byte
// for byte, and gives the delta as the record holds it, wherever it is
// taken; everything else it leaves to the record reader, which accepts or
// refuses it as before.
TEST(ReadTextDelta, WritesWhatTheRecordWritesOrStepsAside) {
  // A row with `lean` false says just that ReadTextDelta steps aside. Whether the record reader
  // then accepts the text is not checked here: it takes a key given twice, for one, but refuses a
  // number as the delta.
  struct Case {
    std::string data;
    bool lean;  // taken by the lean path
  };
  const std::string kT = R"("type":"response.output_text.delta")";
  // The integer rows mark the edge of int64: 9223372036854775807 is taken and 9223372036854775808
  // is not. 1.0 and 1e2 have whole values but are not written as integers, so they are left too.
  // So is the type spelt with underscores, although that is how the record writes it.
  const std::vector<Case> cases = {
      {R"({"type":"response.output_text.delta","item_id":"msg_1","output_index":0,"content_index":0,"delta":"Hi ","sequence_number":7})", true},
      // The type in another place, members missing, white space and the
      // data's last line feed around.
      {R"({"delta":"Hi","sequence_number":3,)" + kT + "}", true},
      {" {" + kT + R"(, "delta" : "x" }  )" + "\n", true},
      {"{" + kT + R"(,"delta":"","item_id":""})", true},
      // Escapes, HTML characters, U+2028, a surrogate pair, a lone half and
      // bytes that are not UTF-8.
      {"{" + kT + R"(,"delta":"a\"b\\c\n\t\/\u00e9 <&> \u2028")" + "}", true},
      {"{" + kT + R"(,"delta":"\ud83d\ude00 \ud83d x \udc00")" + "}", true},
      {"{" + kT + R"(,"delta":"a\"b\\c\n\u003c\/ \ud83d\ude00 \ud83d","item_id":"m\u00261"})", true},
      {"{" + kT + ",\"delta\":\"\xff\xfe ok \xe2\x80\xa8\"}", true},
      {"{" + kT + R"(,"delta":"x","item_id":"m\u0000<1>"})", true},
      // Members the record has not, whatever they hold, are skipped.
      {"{" + kT + R"(,"delta":"x","logprobs":[{"token":"x","p":-0.5}],"obfuscation":"q","n":null})", true},
      {"{" + kT + R"(,"delta":"x","sequence_number":-0,"output_index":9223372036854775807})", true},
      {"{" + kT + R"(,"delta":"x","content_index":-3})", true},
      // Left to the record reader: a key twice, in other letter case,
      // escaped or not ASCII; a type spelt otherwise; the text member.
      {"{" + kT + R"(,"delta":"a","delta":"b"})", false},
      {"{" + kT + "," + kT + R"(,"delta":"a"})", false},
      {"{" + kT + R"(,"Delta":"a"})", false},
      {"{" + kT + R"(,"delta":"a","Sequence_Number":2})", false},
      {"{" + kT + R"(,"d\u0065lta":"a"})", false},
      {"{" + kT + ",\"delta\":\"a\",\"\xc5\xbf" "equence_number\":2}", false},
      {R"({"type":"response.output_text\u002edelta","delta":"a"})", false},
      {R"({"type":"response.output_text.done","delta":"a"})", false},
      {R"({"type":"response_output_text_delta","delta":"a"})", false},
      {"{" + kT + R"(,"delta":"a","text":"a"})", false},
      {"{" + kT + "}", false},
      // Values of the wrong kind or beyond the record, and what is no JSON
      // object at all: the record reader refuses them.
      {"{" + kT + R"(,"delta":5})", false},
      {"{" + kT + R"(,"delta":null})", false},
      {"{" + kT + R"(,"delta":["a"]})", false},
      {"{" + kT + R"(,"delta":"a","sequence_number":1.0})", false},
      {"{" + kT + R"(,"delta":"a","sequence_number":1e2})", false},
      {"{" + kT + R"(,"delta":"a","sequence_number":9223372036854775808})", false},
      {"{" + kT + R"(,"delta":"a","sequence_number":"1"})", false},
      {"{" + kT + R"(,"delta":"a","content_index":01})", false},
      {"{" + kT + R"(,"delta":"a","content_index":-})", false},
      {"{" + kT + R"(,"delta":"a","output_index":1.5})", false},
      {"{" + kT + R"(,"delta":"a","item_id":7})", false},
      {"{" + kT + R"(,"delta":"a",})", false},
      {"{" + kT + R"(,"delta":"a")", false},
      {"{" + kT + R"(,"delta":"a"} {})", false},
      {"{" + kT + ",\"delta\":\"a\nb\"}", false},
      {"{" + kT + R"(,"delta":"a\x"})", false},
      {"{" + kT + R"(,"delta":"a\u12g4"})", false},
      {"{" + kT + R"(,"delta":"a\u12"})", false},
      {"{" + kT + R"(,"delta":"a\)", false},
      {"{" + kT + R"(,"delta":"a)", false},
      {"[{" + kT + R"(,"delta":"a"}])", false},
  };
  for (const auto& c : cases) {
    auto lean = ReadTextDelta(c.data);
    ::responses::Event event;
    // The record reader runs on every row, but its result is used only where the lean reading took
    // the text.
    auto read = jsonrules::Unmarshal(c.data, &event);
    EXPECT_EQ(lean.has_value(), c.lean) << c.data;
    if (!lean) continue;
    // A text that the lean reading takes must be one the record reader accepts, or the shortcut
    // would let through what used to fail.
    ASSERT_TRUE(read) << c.data << ": " << read.error().Text();
    auto full = jsonrules::Marshal(event);
    ASSERT_TRUE(full) << c.data;
    const std::string json = lean->JSON();
    // Compared as bytes, so the order of members, the escapes and the members written with their
    // zero value must all agree.
    EXPECT_EQ(json, *full) << c.data;
    // The JSON could be right while the separate delta is wrong, for instance with its escapes
    // left in, so it has its own check.
    EXPECT_EQ(lean->delta, event.text().delta()) << c.data;
    // What is handed on is what a reader of the whole JSON text takes.
    auto doc = zarn::jsonx::Parse(json);
    ASSERT_TRUE(doc) << json;
    EXPECT_EQ((*doc)["delta"].get<std::string>(), lean->delta) << json;
  }
  // More members than the flat reading holds.
  std::string many = "{" + kT + R"(,"delta":"a")";
  // With the type and the delta these make 22 members, over FlatObject::kMaxMembers, which is 16.
  for (int i = 0; i < 20; ++i) many += ",\"k" + std::to_string(i) + "\":1";
  EXPECT_FALSE(ReadTextDelta(many + "}"));
}

// Asked for, text deltas come as their JSON text and their delta, and
// everything else as before: the other kinds as records, a malformed delta
// as the reader's failure.
TEST(ResponsesStreamReader, TextDeltasComeAsTheirJSONTextAndDelta) {
  // The five events are a plain delta with an escape, an unknown kind, a known kind that is no
  // delta, a delta given twice and a delta of the wrong type.
  const std::string body = SseText({R"({"type":"response.output_text.delta","delta":"Hi \u003c","sequence_number":1})",
                                    R"({"type":"response.brand_new_kind","sequence_number":2})",
                                    R"({"type":"response.output_text.done","text":"Hi","sequence_number":3})",
                                    R"({"type":"response.output_text.delta","delta":"a","delta":"b"})",
                                    R"({"type":"response.output_text.delta","delta":5})"});
  ResponsesStreamReader reader(std::make_unique<ResponsesEventStream>(StreamReply(body), kDefaultEmptyMessagesLimit));
  std::vector<std::string> got;
  // Here the unknown kind takes a call of its own, since `unknown` is passed: five events and the
  // end make six.
  for (int i = 0; i < 6; ++i) {
    std::string unknown;
    TextDelta delta;
    auto r = reader.Recv(&unknown, &delta);
    if (!r) {
      got.push_back(zarn::IsError(r.error(), zarn::httpx::ErrEOF()) ? "eof" : "err:" + r.error().Text());
    } else if (!delta.source.empty()) {
      // A non-empty `source` tells that the lean reading took the event; then the delta and its
      // JSON text are used, not the record.
      got.push_back("delta " + delta.delta + ":" + delta.JSON());
    } else if (!unknown.empty()) {
      got.push_back("unknown");
    } else {
      // A record that cannot be written shows as "?" and fails the comparison instead of stopping
      // the test.
      got.push_back(::halvex::responses::GetEventType(&*r) + ":" + jsonrules::Marshal(*r).value_or("?"));
    }
  }
  EXPECT_EQ(got, (std::vector<std::string>{
                     R"(delta Hi <:{"type":"response_output_text_delta","content_index":0,"delta":"Hi \u003c","output_index":0,"sequence_number":1})",
                     "unknown",
                     R"(response_output_text_done:{"type":"response_output_text_done","content_index":0,"output_index":0,"text":"Hi","sequence_number":3})",
                     R"(response_output_text_delta:{"type":"response_output_text_delta","content_index":0,"delta":"b","output_index":0,"sequence_number":0})",
                     "err:json: cannot unmarshal number into Go struct field OutputTextEvent.delta of type string",
                     "eof"}));
}

TEST(EventStreamDecoder, EventTypeAndDataKeepTheLastLineFeed) {
  auto reply = StreamReply("event: x\ndata: a\ndata: b\n\n");
  // The decoder reads through a reference to the body, so `reply` must stay alive as long as `d`.
  EventStreamDecoder d(*reply.body);
  ASSERT_TRUE(d.Next());
  EXPECT_EQ(d.Current().Type, "x");
  EXPECT_EQ(d.Current().Data, "a\nb\n");
  EXPECT_FALSE(d.Next());
  EXPECT_TRUE(zarn::IsError(d.Err(), zarn::httpx::ErrEOF()));
}

// Each event has the type its own block names: a type in a block without
// data is dropped with it, and a block without a type has none, whatever
// came before; taking an event's data leaves the next event whole.
TEST(EventStreamDecoder, EachEventHasItsOwnType) {
  auto reply = StreamReply(
      "event: response.output_text.delta\ndata: a\n\n: keep-alive\n\ndata: b\n\nevent: lost\n\n"
      "event: lost\nevent: z\ndata: c\n\n");
  EventStreamDecoder d(*reply.body);
  // Five blocks give three events. The comment block and the block with just a type have no data.
  // In the last block the second "event" line replaces the first, so the type is "z".
  const std::pair<std::string, std::string> want[] = {
      {"response.output_text.delta", "a\n"}, {"", "b\n"}, {"z", "c\n"}};
  for (const auto& [type, data] : want) {
    ASSERT_TRUE(d.Next()) << d.Err().Text();
    EXPECT_EQ(d.Current().Type, type);
    // Taking the data moves it out, which is why Current() shows an empty text right after.
    EXPECT_EQ(d.TakeData(), data);
    EXPECT_EQ(d.Current().Data, "");
  }
  EXPECT_FALSE(d.Next());
  EXPECT_TRUE(zarn::IsError(d.Err(), zarn::httpx::ErrEOF()));
}

// An event's data is held to the cap a line has: data lines that never
// meet a blank line fail once they come to more, and the failure stays.
TEST(EventStreamDecoder, EventOverTheCapFails) {
  // With a cap of 12, the first event holds 5 bytes, "1234\n". The second grows to 5, 10 and 12,
  // which still fits, and the line "2" would make it 14. No single line is longer than 12 bytes,
  // so it is the event's cap that fails and not the line's.
  auto reply = StreamReply("data: 1234\n\ndata: 1234\ndata: 1234\ndata: 1\ndata: 2\n\ndata: x\n\n");
  EventStreamDecoder d(*reply.body, "", 12);
  ASSERT_TRUE(d.Next()) << d.Err().Text();
  EXPECT_EQ(d.Current().Data, "1234\n");
  EXPECT_FALSE(d.Next());
  EXPECT_EQ(d.Err().Text(), "event stream event exceeds 12 bytes");
  // The data gathered before the failure is not left for a caller to mistake for an event.
  EXPECT_EQ(d.Current().Data, "");
  // A good event follows in the body, but the decoder does not go on to it.
  EXPECT_FALSE(d.Next());
  EXPECT_EQ(d.Err().Text(), "event stream event exceeds 12 bytes");
}

// A data field with an empty value, written with or without its colon,
// adds an empty line to the data, first or later in the event.
TEST(EventStreamDecoder, EmptyDataFields) {
  // The decoder does return an event whose data is a lone "\n"; skipping blank data is left to
  // ResponsesEventStream above it.
  const struct {
    std::string body;
    std::string want;
  } cases[] = {
      {"data\n\n", "\n"},
      {"data:\n\n", "\n"},
      {"data\ndata: x\n\n", "\nx\n"},
      {"data: x\ndata\n\n", "x\n\n"},
  };
  for (const auto& c : cases) {
    auto reply = StreamReply(c.body);
    EventStreamDecoder d(*reply.body);
    ASSERT_TRUE(d.Next()) << c.body << ": " << d.Err().Text();
    EXPECT_EQ(d.Current().Data, c.want) << c.body;
  }
}

// The reader hands each chunk over as soon as its line has arrived: the
// server holds the second chunk back until the first has been received.
TEST(LineStream, DeliversEachChunkBeforeTheNextIsSent) {
  zarn::fake::FakeServer server;
  std::promise<void> first_read;
  // Shared between the test and the server's callback, which holds its own copy of the pointer.
  auto released = std::make_shared<bool>(false);
  // A shared future can be copied into the callback; a plain one can only be moved.
  auto gate = first_read.get_future().share();
  // If the reader held back the first chunk, the wait would run out after 10 seconds and leave
  // `released` false. The second chunk would then be sent anyway, so the test fails at its check
  // instead of hanging.
  server.Expect()
      .Path("/api/v3/chat/completions")
      .Stream({{.data = "data: {\"id\":\"a\"}\n\n"},
               {.data = "data: {\"id\":\"b\"}\n\ndata: [DONE]\n\n",
                .before = [gate, released] {
                  *released = gate.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
                }}},
              200, {{"Content-Type", "text/event-stream"}});
  auto client = NewClientWithApiKey("key-1", {WithBaseUrl(server.BaseURL() + "/api/v3")});
  model::CreateChatCompletionRequest req;
  req.Model = "ep-1";
  auto reader = client->CreateChatCompletionStream(zarn::Ctx::Background(), req);
  ASSERT_TRUE(reader) << reader.error().Text();
  auto a = (*reader)->Recv();
  ASSERT_TRUE(a) << a.error().Text();
  EXPECT_EQ(a->ID, "a");
  // Opens the gate only now that the first chunk is in hand; any earlier and the test would prove
  // nothing.
  first_read.set_value();
  auto b = (*reader)->Recv();
  ASSERT_TRUE(b) << b.error().Text();
  EXPECT_EQ(b->ID, "b");
  EXPECT_TRUE(zarn::IsError((*reader)->Recv().error(), zarn::httpx::ErrEOF()));
  (*reader)->Close();
  // The callback sets this before the second chunk is sent, so it has its final value once "b" has
  // been received.
  EXPECT_TRUE(*released);
  auto sent = server.Requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Header("Accept"), "text/event-stream");
  EXPECT_EQ(sent[0].Header("Authorization"), "Bearer key-1");
  // The request above sets nothing but the model, so it is the streaming call that adds this
  // member.
  EXPECT_NE(sent[0].body.find("\"stream\":true"), std::string::npos) << sent[0].body;
}

}  // namespace
}  // namespace halvex::zarnruntime
