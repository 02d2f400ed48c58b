/*
 * Tests how a request is built and how its answer is decoded, without sending anything. Build
 * tests make a request with NewRequest, set headers where the case needs them, call Build, and
 * then inspect the URL, the headers and the body read through BodyOf. Decoding tests attach a
 * ready-made response with the fixture's Answer before they call Unmarshal or UnmarshalError, then
 * check the request's error, the output object and the captured notes. The small records below
 * stand for the parameter and output shapes that the handlers have to tell apart.
 */
#include "sdk/halvex/halvexquery/halvexquery.h"

#include <gtest/gtest.h>

#include "sdk/halvex/halvexerr/halvexerr.h"
#include "sdk/halvex/response/response.h"
#include "base/reflect/record_codec.h"

namespace halvex::halvexquery {
namespace {

using json = nlohmann::json;

// List element of ListOutput. The optional members keep a key that is absent apart from an empty
// text or a zero.
struct Item {
  std::optional<std::string> Name;
  std::optional<int64_t> Id;
};
ZARN_RECORD(Item, ZARN_FIELD(Name), ZARN_FIELD(Id));
ZARN_RECORD_CODEC(Item);

// Parameters of a creating call. The test leaves ClientToken empty so that Build has to supply
// one, and the name SecretKey contains the "Secret" that the logging test declares sensitive.
struct CreateInput {
  std::optional<std::string> ClientToken;
  std::optional<std::string> Name;
  std::optional<std::vector<std::string>> Tags;
  std::optional<std::string> SecretKey;
};
ZARN_RECORD(CreateInput, ZARN_FIELD(ClientToken, "ClientToken", kOmitEmpty), ZARN_FIELD(Name, "Name", kOmitEmpty),
            ZARN_FIELD(Tags, "Tags", kOmitEmpty), ZARN_FIELD(SecretKey, "SecretKey", kOmitEmpty));
ZARN_RECORD_CODEC(CreateInput);

// Output whose data members come from the answer's "Result". Metadata is marked kSkip, so the
// field codec passes over it; Unmarshal and UnmarshalError set it from the envelope instead.
struct ListOutput {
  std::shared_ptr<response::ResponseMetadata> Metadata;
  std::optional<int64_t> Total;
  std::optional<std::vector<Item>> Items;
};
ZARN_RECORD(ListOutput, ZARN_FIELD(Metadata, "Metadata", kSkip), ZARN_FIELD(Total, "Total", kOmitEmpty),
            ZARN_FIELD(Items, "Items", kOmitEmpty));
ZARN_RECORD_CODEC(ListOutput);

// Output shaped like the whole envelope, with ResponseMetadata and Result as members of its own.
// Result stays free JSON, so whatever the answer holds there can be compared directly.
struct IotOutput {
  std::optional<response::ResponseMetadata> ResponseMetadata;
  json Result;
};
ZARN_RECORD(IotOutput, ZARN_FIELD(ResponseMetadata), ZARN_FIELD(Result));
ZARN_RECORD_CODEC(IotOutput);

// Makes an unsent "ListThings" request. `params` is what Build encodes and `data` is where the
// answer is decoded; both wrap pointers to the test's local objects, so those must stay alive
// while the request is used. `service` fills both the name and the ID, which lets a test ask for
// the "iot" decoding.
request::RequestPtr NewRequest(const std::string& method, request::Value params, request::Value data,
                               Config cfg = {}, const std::string& service = "zarn") {
  metadata::ClientInfo info;
  info.ServiceName = service;
  info.ServiceID = service;
  info.APIVersion = "2024-01-01";
  info.Endpoint = "https://open.example";
  request::Operation op;
  op.Name = "ListThings";
  op.HTTPMethod = method;
  op.HTTPPath = "/";
  return request::New(cfg, info, {}, nullptr, op, std::move(params), std::move(data));
}

// A request without a body and a body that cannot be read both come back as empty text.
std::string BodyOf(request::Request& r) {
  auto body = r.GetBody();
  if (!body) return "";
  auto text = nethttp::ReadAll(*body);
  return text ? *text : "";
}

TEST(Build, JSONAndFormAndQueryBodies) {
  // The keys are written as Name, Size, On, but nlohmann::json keeps object keys sorted, so the
  // expected JSON body has the order Name, On, Size.
  json params = {{"Name", "a b"}, {"Size", 3}, {"On", true}};

  auto post_json = NewRequest("POST", request::Value::JSON(&params), {});
  // The content type has to be set before Build, because Build chooses the body's encoding from
  // it. The next request leaves it out and gets a form body.
  post_json->HTTPRequest->Header.Set("Content-Type", "application/json");
  Build(*post_json);
  ASSERT_FALSE(post_json->Error) << post_json->Error.Text();
  // Action and Version stay in the URL even when the parameters travel in the body.
  EXPECT_EQ(post_json->HTTPRequest->Url.RawQuery, "Action=ListThings&Version=2024-01-01");
  EXPECT_EQ(post_json->HTTPRequest->Header.Get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(post_json->HTTPRequest->Header.Get("Accept"), "application/json");
  EXPECT_EQ(BodyOf(*post_json), R"({"Name":"a b","On":true,"Size":3})");
  EXPECT_TRUE(post_json->IsJsonBody);
  EXPECT_FALSE(post_json->Params.Filled()) << "a JSON request holds no parameters";
  EXPECT_TRUE(post_json->Input.is_null()) << "no logging copy at level 0";

  auto post_form = NewRequest("POST", request::Value::JSON(&params), {});
  Build(*post_form);
  ASSERT_FALSE(post_form->Error);
  EXPECT_EQ(post_form->HTTPRequest->Url.RawQuery, "Action=ListThings&Version=2024-01-01");
  EXPECT_EQ(post_form->HTTPRequest->Header.Get("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
  // Form encoding turns the blank of "a b" into "+", and writes the boolean and the number as
  // plain text.
  EXPECT_EQ(BodyOf(*post_form), "Name=a+b&On=true&Size=3");

  auto put_form = NewRequest("PUT", request::Value::JSON(&params), {});
  // The short type without "application/" also selects the form body, here for a PUT.
  put_form->HTTPRequest->Header.Set("Content-Type", "x-www-form-urlencoded");
  Build(*put_form);
  ASSERT_FALSE(put_form->Error);
  EXPECT_EQ(BodyOf(*put_form), "Name=a+b&On=true&Size=3");

  auto get = NewRequest("GET", request::Value::JSON(&params), {});
  Build(*get);
  ASSERT_FALSE(get->Error);
  // For a GET the parameters join Action and Version in one query sorted by key, which is why
  // Name, On and Size stand between the two.
  EXPECT_EQ(get->HTTPRequest->Url.RawQuery, "Action=ListThings&Name=a+b&On=true&Size=3&Version=2024-01-01");
  EXPECT_EQ(BodyOf(*get), "");
  EXPECT_EQ(get->HTTPRequest->Host, "open.example");

  // DELETE accepts a JSON body, unlike the GET and HEAD requests of the next test.
  auto del = NewRequest("DELETE", request::Value::JSON(&params), {});
  del->HTTPRequest->Header.Set("Content-Type", "application/json");
  Build(*del);
  EXPECT_TRUE(del->IsJsonBody);
}

TEST(Build, GetOrHeadWithJSONTypeIsRefused) {
  // The parameters are empty, so the refusal comes from the method and the content type together,
  // not from anything that would have to be encoded.
  json params = json::object();
  for (const char* method : {"GET", "HEAD"}) {
    auto r = NewRequest(method, request::Value::JSON(&params), {});
    r->HTTPRequest->Header.Set("Content-Type", "application/json");
    Build(*r);
    ASSERT_TRUE(r->Error) << method;
    EXPECT_EQ(halvexerr::Code(r->Error), "SerializationError");
    EXPECT_EQ(halvexerr::Message(r->Error), "not support such content-type");
  }
}

TEST(Build, ExtraUserAgent) {
  json params = json::object();
  // The extra part is joined with one slash: "tool/1" gains it, and "/tool/2" does not get a
  // second. No other agent text is set on this request, so the header equals the extra part alone.
  for (auto [ua, want] : {std::pair{"tool/1", "/tool/1"}, std::pair{"/tool/2", "/tool/2"}}) {
    Config cfg;
    cfg.WithExtraUserAgent(std::string(ua));
    auto r = NewRequest("GET", request::Value::JSON(&params), {}, cfg);
    Build(*r);
    EXPECT_EQ(r->HTTPRequest->Header.Get("User-Agent"), want);
  }
}

TEST(Build, RecordsFlattenOrFillTheirToken) {
  CreateInput in;
  in.Name = "n";
  in.Tags = std::vector<std::string>{"x", "y"};
  auto get = NewRequest("GET", request::Value::Of(&in), {});
  Build(*get);
  ASSERT_FALSE(get->Error) << get->Error.Text();
  nethttp::ParsedQuery q = nethttp::ParseQuery(get->HTTPRequest->Url.RawQuery);
  EXPECT_EQ(q.values.Get("Name"), "n");
  // List positions count from 1 when a record is flattened, so "x" is found under "Tags.1".
  EXPECT_EQ(q.values.Get("Tags.1"), "x");
  EXPECT_EQ(q.values.Get("ClientToken").size(), 36u);
  // For a GET the generated token goes into the query only. The record must still be empty here,
  // since the POST below reuses it to show that a JSON body does fill it.
  EXPECT_FALSE(in.ClientToken.has_value());

  Config cfg;
  // The raised log level makes Build keep a logging copy in Input. "Secret" need only be part of a
  // name to mask its value, so SecretKey shows as "****" while Name stays readable.
  cfg.WithLogLevel(LogLevelDebugInput).WithLogSensitives({"Secret"});
  in.SecretKey = "s";
  auto post = NewRequest("POST", request::Value::Of(&in), {}, cfg);
  post->HTTPRequest->Header.Set("Content-Type", "application/json");
  Build(*post);
  ASSERT_FALSE(post->Error);
  ASSERT_TRUE(in.ClientToken.has_value()) << "the caller's record gets the token";
  EXPECT_EQ(in.ClientToken->size(), 36u);
  json body = json::parse(BodyOf(*post));
  // The token sent and the token left in the caller's record have to be the same one, not two
  // separately generated values.
  EXPECT_EQ(body["ClientToken"], *in.ClientToken);
  EXPECT_EQ(post->Input["SecretKey"], "****");
  EXPECT_EQ(post->Input["Name"], "n");
}

// Supplies answers without a network and collects what decoding writes to the note writer.
// GoogleTest makes a new fixture for each test, but the requests within one test share notes_, so
// their notes add up in call order.
class Unmarshalling : public ::testing::Test {
 protected:
  // The answer, and the notes of its decoding kept in notes_.
  void Answer(request::Request& r, int status, std::string body) {
    // Redirects this request's notes into notes_; without it they would go to standard error and
    // could not be compared.
    r.Config.WithNoteWriter(notes_writer_);
    r.HTTPResponse = std::make_shared<nethttp::Response>();
    r.HTTPResponse->StatusCode = status;
    r.HTTPResponse->Body = nethttp::NewBytesReader(std::move(body));
  }

  // Appends to a string it does not own, so that string must outlive the writer. The empty error
  // it returns means success.
  struct NotesWriter : nethttp::Writer {
    explicit NotesWriter(std::string* out) : out(out) {}
    zarn::Error Write(std::string_view data) override {
      out->append(data);
      return {};
    }
    std::string* out;
  };

  // Declared before the writer, so the string exists when the writer takes its address and is
  // destroyed after the fixture's hold on the writer is gone.
  std::string notes_;
  std::shared_ptr<NotesWriter> notes_writer_ = std::make_shared<NotesWriter>(&notes_);
};

TEST_F(Unmarshalling, ErrorCodeInASuccessfulAnswer) {
  json out;
  auto r = NewRequest("POST", {}, request::Value::JSON(&out));
  Answer(*r, 200,
         R"({"ResponseMetadata":{"RequestId":"req-1","Error":{"Code":"NotFound","Message":"no such thing"}},"Result":{}})");
  Unmarshal(*r);
  ASSERT_TRUE(r->Error);
  EXPECT_EQ(halvexerr::Code(r->Error), "NotFound");
  EXPECT_EQ(halvexerr::Message(r->Error), "no such thing");
  // The error keeps the real HTTP status, so a failure reported inside a successful answer still
  // reads 200.
  EXPECT_EQ(halvexerr::StatusCode(r->Error), 200);
  EXPECT_EQ(halvexerr::RequestID(r->Error), "req-1");
  // The output is filled even though the request ends with an error, so a caller can still read
  // the envelope.
  EXPECT_EQ(out["ResponseMetadata"]["RequestId"], "req-1");
  EXPECT_TRUE(out.contains("Result"));

  json ok;
  auto empty_code = NewRequest("POST", {}, request::Value::JSON(&ok));
  // An Error object with an empty Code does not count as a failure. The Id is odd and above 2^53,
  // so a detour through a double would change it to 12345678901234568.
  Answer(*empty_code, 200, R"({"ResponseMetadata":{"Error":{"Code":""}},"Result":{"Id":12345678901234567}})");
  Unmarshal(*empty_code);
  EXPECT_FALSE(empty_code->Error) << empty_code->Error.Text();
  EXPECT_EQ(ok["Result"]["Id"].get<int64_t>(), 12345678901234567) << "integers stay exact";
}

TEST_F(Unmarshalling, EmptyBodyIsADecodeError) {
  json out;
  auto r = NewRequest("POST", {}, request::Value::JSON(&out));
  Answer(*r, 200, "");
  Unmarshal(*r);
  ASSERT_TRUE(r->Error);
  EXPECT_EQ(notes_.rfind("Unmarshal err, ", 0), 0u) << notes_;
  // The whole note is one line: the prefix, the text of the request's error and a line break.
  EXPECT_EQ(notes_, "Unmarshal err, " + r->Error.Text() + "\n");
}

TEST_F(Unmarshalling, RecordOutputs) {
  ListOutput out;
  // Set beforehand because the answer has no Total: decoding must leave members alone when their
  // key is missing, so 9 is still there at the end.
  out.Total = 9;
  auto r = NewRequest("POST", {}, request::Value::Of(&out));
  Answer(*r, 200,
         R"({"ResponseMetadata":{"RequestId":"req-2","Action":"ListThings"},"Result":{"Items":[{"Name":"a","Id":9007199254740993}]}})");
  Unmarshal(*r);
  ASSERT_FALSE(r->Error) << r->Error.Text();
  ASSERT_TRUE(out.Metadata);
  EXPECT_EQ(out.Metadata->RequestId, "req-2");
  // The envelope carries no HTTP code; the value comes from the response's status.
  EXPECT_EQ(out.Metadata->HTTPCode, 200);
  EXPECT_EQ(r->Metadata.RequestId, "req-2");
  ASSERT_TRUE(out.Items);
  // 9007199254740993 is 2^53 + 1, the first positive integer that a double cannot hold, so it
  // survives only if it is decoded as an integer.
  EXPECT_EQ(*(*out.Items)[0].Id, 9007199254740993);
  EXPECT_EQ(*out.Total, 9);

  // An answer without "Result" is no error: the envelope still reaches Metadata, and the earlier
  // Total of 4 stays.
  ListOutput untouched;
  untouched.Total = 4;
  auto no_result = NewRequest("POST", {}, request::Value::Of(&untouched));
  Answer(*no_result, 200, R"({"ResponseMetadata":{"RequestId":"req-3"}})");
  Unmarshal(*no_result);
  EXPECT_FALSE(no_result->Error) << no_result->Error.Text();
  EXPECT_EQ(*untouched.Total, 4);
  EXPECT_EQ(untouched.Metadata->RequestId, "req-3");
}

TEST_F(Unmarshalling, ErrorStatus) {
  ListOutput out;
  auto r = NewRequest("POST", {}, request::Value::Of(&out));
  Answer(*r, 400, R"({"ResponseMetadata":{"RequestId":"req-4","Error":{"Code":"Invalid","Message":"bad"}}})");
  UnmarshalError(*r);
  ASSERT_TRUE(r->Error);
  EXPECT_EQ(halvexerr::Code(r->Error), "Invalid");
  EXPECT_EQ(halvexerr::StatusCode(r->Error), 400);
  EXPECT_EQ(halvexerr::RequestID(r->Error), "req-4");
  // The record's Metadata is filled on failure as well, so the caller finds the request ID and the
  // status 400 there.
  ASSERT_TRUE(out.Metadata);
  EXPECT_EQ(out.Metadata->HTTPCode, 400);

  json obj;
  auto json_out = NewRequest("POST", {}, request::Value::JSON(&obj));
  Answer(*json_out, 500, R"({"ResponseMetadata":{"RequestId":"r","Error":{"Code":"Boom","Message":"m"}}})");
  UnmarshalError(*json_out);
  EXPECT_EQ(halvexerr::Code(json_out->Error), "Boom");
  EXPECT_TRUE(obj.is_null()) << "an error answer is decoded only into the envelope";

  auto empty = NewRequest("POST", {}, request::Value::JSON(&obj));
  Answer(*empty, 502, "");
  UnmarshalError(*empty);
  ASSERT_TRUE(empty->Error);
  // Comparing all of notes_ works only because the two answers above decoded without a note; a
  // further failing answer placed before this one would break the equality.
  EXPECT_EQ(notes_, "Unmarshal err, " + empty->Error.Text() + "\n");

  // Without an output the body is not decoded, so text that is not JSON does no harm. The error is
  // a fixed one and takes its ID from the request, as no envelope was read.
  auto no_output = NewRequest("POST", {}, {});
  Answer(*no_output, 503, "not read");
  no_output->RequestID = "own-id";
  UnmarshalError(*no_output);
  EXPECT_EQ(halvexerr::Code(no_output->Error), "ServiceUnavailableException");
  EXPECT_EQ(halvexerr::Message(no_output->Error), "service is unavailable");
  EXPECT_EQ(halvexerr::RequestID(no_output->Error), "own-id");

  // A JSON body without an envelope keeps the generic failure.
  auto simple = NewRequest("POST", {}, request::Value::JSON(&obj));
  // The generic failure is in place before the call, and the check afterwards must find its code
  // rather than the body's "E1".
  simple->Error = halvexerr::NewRequestFailure(halvexerr::New("UnknownError", "unknown error"), 500, "");
  Answer(*simple, 500, R"({"errorcode":"E1","message":"m","HTTPCode":500})");
  UnmarshalError(*simple);
  EXPECT_EQ(halvexerr::Code(simple->Error), "UnknownError");
}

TEST_F(Unmarshalling, IotGetsTheWholeEnvelope) {
  IotOutput out;
  // With service "iot" and a record that has the envelope's members, decoding starts at the top of
  // the answer, so {"k":1} lands in out.Result instead of being matched against the record's own
  // fields.
  auto r = NewRequest("POST", {}, request::Value::Of(&out), {}, "iot");
  Answer(*r, 200, R"({"ResponseMetadata":{"RequestId":"i1"},"Result":{"k":1}})");
  Unmarshal(*r);
  ASSERT_FALSE(r->Error) << r->Error.Text();
  ASSERT_TRUE(out.ResponseMetadata);
  EXPECT_EQ(out.ResponseMetadata->RequestId, "i1");
  EXPECT_EQ(out.Result, json::parse(R"({"k":1})"));

  // The service name alone does not change the decoding: ListOutput lacks the envelope's members,
  // so it gets the fields of "Result" directly, as for other services.
  ListOutput list;
  auto plain = NewRequest("POST", {}, request::Value::Of(&list), {}, "iot");
  Answer(*plain, 200, R"({"ResponseMetadata":{"RequestId":"i2"},"Result":{"Total":2}})");
  Unmarshal(*plain);
  EXPECT_EQ(*list.Total, 2);
}

}  // namespace
}  // namespace halvex::halvexquery
