/*
 * Checks the multipart form encoder by rendering small records to bytes and comparing them with
 * bodies assembled by hand. Field and Body build the expected text, while Encode and
 * Upload::MarshalMultipart produce the real one; both sides agree only because the writer gets a
 * fixed random source that yields kBoundary. The first test also pushes a form through a client
 * whose transport records the request in memory. The later ones vary list formats, field flags,
 * unions and file metadata, and pin the exact text of refusals.
 */
#include "sdk/service/zarnruntime/pkg/apiform/apiform.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/core/testing_fakes.h"
#include "sdk/service/zarnruntime/client.h"

namespace halvex::apiform {
namespace {

using zarn::reflect::kDateOnly;
using zarn::reflect::kExtras;
using zarn::reflect::kOmitZero;

// Each random byte becomes two hex digits, hence 60 letters. A form compared with Body must be
// made with FixedRandom({0xaa}), or its delimiters will not match.
const std::string kBoundary(60, 'a');  // 30 bytes of 0xaa

// Opens the form's body and drains it into a string. A failed read marks the test as failed and
// gives an empty string, so the caller's comparison still runs.
std::string Read(const Form& form) {
  auto r = form.body->Open();
  EXPECT_TRUE(r);
  auto all = zarn::httpx::ReadAll(**r);
  EXPECT_TRUE(all);
  return all ? *all : "";
}

// One plain part: header, blank line, value. There is no line break at the end because Body puts
// one before the next delimiter. The name is not escaped here, so it must hold no quotes or
// backslashes.
std::string Field(std::string_view name, std::string_view value) {
  return "Content-Disposition: form-data; name=\"" + std::string(name) + "\"\r\n\r\n" + std::string(value);
}

// The parts joined as the writer lays them out.
std::string Body(const std::vector<std::string>& parts) {
  std::string out;
  // Only the first delimiter lacks a leading line break. With no parts the loop adds nothing, and
  // the result is the closing delimiter alone, still with its line break in front.
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? "\r\n--" : "--") + kBoundary + "\r\n" + parts[i];
  return out + "\r\n--" + kBoundary + "--\r\n";
}

struct VideoConfig {
  std::optional<double> Fps;
};
ZARN_RECORD(VideoConfig, ZARN_FIELD(Fps, "fps", kOmitZero));

// Two levels of nesting, so that a set Fps comes out under preprocess_configs[video][fps].
struct PreprocessConfigs {
  std::optional<VideoConfig> Video;
};
ZARN_RECORD(PreprocessConfigs, ZARN_FIELD(Video, "video", kOmitZero));

// The shape of a file upload: a file, its purpose, optional settings.
struct Upload {
  apiform::File File;
  std::string Purpose;
  std::optional<PreprocessConfigs> Preprocess;
  std::optional<int64_t> ExpireAt;

  // Lets the record supply its own form when it is handed to the client as a request body. Every
  // call uses the same fixed bytes, so two forms of equal records are identical and can be
  // compared.
  zarn::Result<Form> MarshalMultipart() const { return MarshalForm(*this, zarn::FixedRandom({0xaa})); }
};
// The table order (file, purpose, preprocess_configs, expire_at) differs on purpose from the
// sorted order the test expects, so a writer that kept table order would fail. kOmitZero keeps the
// two unset optionals out of the first body.
ZARN_RECORD(Upload, ZARN_FIELD(File, "file"), ZARN_FIELD(Purpose, "purpose"),
            ZARN_FIELD(Preprocess, "preprocess_configs", kOmitZero), ZARN_FIELD(ExpireAt, "expire_at", kOmitZero));

// The stream is a temporary, so it is flushed and closed at the end of its statement, before the
// caller opens the path. Binary mode keeps the bytes as given.
std::string WriteTemp(const std::string& name, const std::string& data) {
  std::string path = ::testing::TempDir() + name;
  std::ofstream(path, std::ios::binary) << data;
  return path;
}

TEST(Form, UploadPartsInNameOrderWithTheFileStreamed) {
  // The length 7 is explicit because the data starts with a NUL byte, at which a plain C string
  // would end: 1 + 1 + 5 letters.
  std::string path = WriteTemp("clip.mp4", std::string("\0\x01video", 7));
  Upload up{File::Open(path), "user_data", std::nullopt, std::nullopt};
  auto plain = up.MarshalMultipart();
  ASSERT_TRUE(plain);
  const std::string file_part = "Content-Disposition: form-data; name=\"file\"; filename=\"clip.mp4\"\r\n"
                                "Content-Type: application/octet-stream\r\n\r\n" + std::string("\0\x01video", 7);
  EXPECT_EQ(Read(*plain), Body({file_part, Field("purpose", "user_data")}));
  EXPECT_EQ(plain->content_type, "multipart/form-data; boundary=" + kBoundary);

  // With both optionals set, expire_at must move ahead of the file part and preprocess_configs
  // must land between file and purpose.
  up.ExpireAt = 1700000000;
  up.Preprocess = PreprocessConfigs{VideoConfig{0.5}};
  const std::string want = Body({Field("expire_at", "1700000000"), file_part,
                                 Field("preprocess_configs[video][fps]", "0.5"), Field("purpose", "user_data")});
  auto full = up.MarshalMultipart();
  ASSERT_TRUE(full);
  // The declared length has to count the file's bytes, part headers and delimiters as well as the
  // text values.
  EXPECT_EQ(full->body->Length(), static_cast<int64_t>(want.size()));
  EXPECT_EQ(Read(*full), want);

  // Sent as it is, with the form's content type. (The fake server's library
  // takes multipart bodies apart, so the exchange is seen at the transport.)
  std::string sent_body, sent_type;
  // Plays the network: records the header, drains the body as a real send would, and answers 200
  // with an empty JSON object.
  auto transport = zarn::httpx::TransportFunc([&](const zarn::Ctx&, const zarn::httpx::Request& req)
                                                  -> zarn::Result<zarn::httpx::Response> {
    sent_type = req.header.Get("Content-Type");
    auto r = req.body->Open();
    if (!r) return zarn::Fail(r.error());
    auto all = zarn::httpx::ReadAll(**r);
    if (!all) return zarn::Fail(all.error());
    sent_body = *all;
    return zarn::httpx::MakeResponse(200, "{}");
  });
  auto http = std::make_shared<const zarn::httpx::Client>(zarn::httpx::ClientOptions{.transport = transport});
  auto client = zarnruntime::NewClientWithApiKey("k", {zarnruntime::WithBaseUrl("https://data.example/api/v3"),
                                                       zarnruntime::WithHTTPClient(http)});
  std::string text;
  zarnruntime::TextSink sink(text);
  // The record has not changed since full was made from it, so want describes this send too.
  zarn::Error err = client->Do(zarn::Ctx::Background(), "POST", client->FullURL("/files"), "", &sink,
                               {zarnruntime::WithBody(zarnruntime::RequestBody::Of(up))});
  EXPECT_TRUE(err.ok()) << err.Text();
  EXPECT_EQ(sent_body, want);
  EXPECT_EQ(sent_type, full->content_type);
}

// No field has kOmitZero, so whatever is missing from the output was left out by the encoder's own
// rules: the null pointer gives no part, while the empty string gives a part with an empty value.
struct Shapes {
  std::string Empty;
  std::shared_ptr<std::string> Null;
  std::vector<std::string> Tags;
  std::map<std::string, std::string> Meta;
  float F32 = 0.1f;
};
ZARN_RECORD(Shapes, ZARN_FIELD(Empty, "empty"), ZARN_FIELD(Null, "null"), ZARN_FIELD(Tags, "tags"),
            ZARN_FIELD(Meta, "meta"), ZARN_FIELD(F32, "f32"));

// Marshals a bare value and returns the finished body. The writer is closed even after an error,
// and the error is seen only by a caller that passes err; otherwise a failure shows up as a
// mismatch of bodies.
std::string Encode(const auto& value, const std::string& array_format, zarn::Error* err = nullptr) {
  Writer w(zarn::FixedRandom({0xaa}));
  zarn::Error e = Marshal(value, w, array_format);
  if (err) *err = e;
  w.Close();
  return Read(Form{w.Body(), ""});
}

TEST(Form, ListFormatsMapsAndEmptyValues) {
  Shapes s;
  s.Tags = {"x", "y", "z"};
  s.Meta = {{"b", "2"}, {"a", "1"}};
  // F32 is expected as 0.1, the shortest text for a float, not the longer digits it would have
  // after widening to double.
  const std::vector<std::string> head = {Field("empty", ""), Field("f32", "0.1")};
  const std::vector<std::string> meta = {Field("meta[a]", "1"), Field("meta[b]", "2")};
  struct Case {
    std::string format;
    std::vector<std::string> tags;
  };
  // Here comma does not join the values: it repeats the plain key, one part for each element. The
  // two indices formats agree because the list holds plain strings with nothing nested below the
  // index.
  const Case cases[] = {
      {"brackets", {Field("tags[]", "x"), Field("tags[]", "y"), Field("tags[]", "z")}},
      {"indices:dots", {Field("tags[0]", "x"), Field("tags[1]", "y"), Field("tags[2]", "z")}},
      {"indices:brackets", {Field("tags[0]", "x"), Field("tags[1]", "y"), Field("tags[2]", "z")}},
      {"comma", {Field("tags", "x"), Field("tags", "y"), Field("tags", "z")}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> parts = head;
    parts.insert(parts.end(), meta.begin(), meta.end());
    parts.insert(parts.end(), c.tags.begin(), c.tags.end());
    EXPECT_EQ(Encode(s, c.format), Body(parts)) << c.format;
  }
  zarn::Error err;
  Encode(s, "pipes", &err);
  EXPECT_EQ(err.Text(), "apiform: unsupported array format");
}

// Entries of a kExtras map are written beside the other fields under their own keys: z, not
// more[z].
struct WithExtras {
  std::string Name;
  std::map<std::string, std::string> More;
};
ZARN_RECORD(WithExtras, ZARN_FIELD(Name, "name"), ZARN_FIELD(More, "more", kExtras));

struct Dated {
  std::chrono::system_clock::time_point Created;
};
ZARN_RECORD(Dated, ZARN_FIELD(Created, "created", kDateOnly));
// Puts the date one level down, to show that kDateOnly still applies to a nested field and the key
// becomes a[created].
struct Outer {
  Dated A;
};
ZARN_RECORD(Outer, ZARN_FIELD(A, "a"));

struct Small {
  int8_t N = 1;
};
ZARN_RECORD(Small, ZARN_FIELD(N, "n"));

// A union is written as its set member under the key of the field holding it: Number = 7 inside
// Value gives value, not value[number].
struct Choice {
  param::APIUnion union_marker;
  std::optional<std::string> Text;
  std::optional<int64_t> Number;
};
ZARN_RECORD(Choice, ZARN_FIELD(union_marker, "", zarn::reflect::kSkip), ZARN_FIELD(Text, "text"),
            ZARN_FIELD(Number, "number"));
struct Holder {
  Choice Value;
};
ZARN_RECORD(Holder, ZARN_FIELD(Value, "value"));

TEST(Form, ExtrasDatesUnionsAndRefusals) {
  EXPECT_EQ(Encode(WithExtras{"n", {{"z", "1"}}}, "brackets"), Body({Field("name", "n"), Field("z", "1")}));
  // Nine hours past midnight, so the expected text proves the time of day was dropped.
  Outer o{{std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + std::chrono::hours(9)}};
  EXPECT_EQ(Encode(o, "brackets"), Body({Field("a[created]", "2024-05-01")}));

  Holder h;
  h.Value.Number = 7;
  EXPECT_EQ(Encode(h, "brackets"), Body({Field("value", "7")}));

  zarn::Error err;
  // A union with nothing set is an error, not an empty part.
  Encode(Holder{}, "brackets", &err);
  EXPECT_EQ(err.Text(), "apiform: union Choice has no field set");
  // An 8-bit integer is refused here, whereas the URL-query encoder skips it without an error.
  Encode(Small{}, "brackets", &err);
  EXPECT_EQ(err.Text(), "unknown type received at primitive encoder: int8");
  Encode(std::map<int, std::string>{{1, "a"}}, "brackets", &err);
  EXPECT_EQ(err.Text(), "cannot encode a map with a non string key");
}

struct Files {
  apiform::File Doc;
};
// The key holds quotes so that escaping inside the header can be checked.
ZARN_RECORD(Files, ZARN_FIELD(Doc, "say \"hi\""));

TEST(Form, FilePartsNameAndTypeFallbacks) {
  Files f;
  EXPECT_EQ(Encode(f, "brackets"), Body({}));  // no source: no part
  f.Doc.body = zarn::httpx::Body::FromString("data");
  EXPECT_EQ(Encode(f, "brackets"),
            Body({"Content-Disposition: form-data; name=\"say \\\"hi\\\"\"; filename=\"anonymous_file\"\r\n"
                  "Content-Type: application/octet-stream\r\n\r\ndata"}));
  // A path given as the name is cut to its last component, report.pdf.
  f.Doc.name = "/tmp/x/report.pdf";
  f.Doc.content_type = "application/pdf";
  EXPECT_NE(Encode(f, "brackets").find("filename=\"report.pdf\"\r\nContent-Type: application/pdf\r\n"),
            std::string::npos);
  // The explicit filename wins over the name, which is still set. Its backslash is doubled as an
  // escape and not taken for a path separator.
  f.Doc.filename = "a\\b.pdf";
  EXPECT_NE(Encode(f, "brackets").find("filename=\"a\\\\b.pdf\""), std::string::npos);
}

}  // namespace
}  // namespace halvex::apiform
