// The file operations and the upload of the local files of a Responses
// input, against a fake data plane.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <mutex>

#include "sdk/service/zarnruntime/model/jsonrules/codec.h"
#include "sdk/service/zarnruntime/responses.h"
#include "tests/common/temp_dir.h"
#include "tests/fake/fake_server.h"

namespace halvex::zarnruntime {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using zarn::fake::FakeServer;
using zarn::fake::Reply;
namespace rs = ::responses;

// Runs the client against a scripted FakeServer and checks both what the caller gets back and what
// went over the wire. A typical test scripts the replies, makes a client with ClientOf, builds an
// input with RequestOf, makes the call and then reads server.Requests(), which lists the requests
// in order of arrival. The Responses tests follow a local file through its upload, the wait while
// it is "processing" and the final request that carries its id. The last test needs no server: it
// compares record texts and getters with a table. Bg's context is shared by the tests and has no
// deadline of its own.
const zarn::Ctx& Bg() {
  static const zarn::Ctx ctx = zarn::Ctx::Background();
  return ctx;
}

const zarn::fake::Headers kJSON = {{"Content-Type", "application/json"}};

// Only id and status vary, because they are what the upload road acts on: "processing" keeps it
// asking, and the id ends up in the Responses request.
std::string Meta(const std::string& id, const std::string& status) {
  return json{{"object", "file"}, {"id", id}, {"purpose", "user_data"}, {"filename", "x"},
              {"created_at", 1},   {"expire_at", 2}, {"status", status}}
      .dump();
}

// One content item: kind "text", "image", "video" or "file", and its text
// or URL.
struct Part {
  std::string kind, value;
};

// A request whose input holds one user message per list of parts, as the
// data-plane road builds them (input messages).
rs::ResponsesRequest RequestOf(const std::vector<std::vector<Part>>& messages) {
  rs::ResponsesRequest req;
  req.set_model("m");
  auto* list = req.mutable_input()->mutable_listvalue();
  for (const auto& parts : messages) {
    // Choosing input_message matters: the upload step examines this kind of list entry and passes
    // over the others.
    auto* msg = list->add_listvalue()->mutable_input_message();
    msg->set_role(rs::MessageRole::user);
    for (const auto& p : parts) {
      auto* item = msg->add_content();
      if (p.kind == "text") {
        item->mutable_text()->set_type(rs::ContentItemType::input_text);
        item->mutable_text()->set_text(p.value);
      } else if (p.kind == "image") {
        item->mutable_image()->set_type(rs::ContentItemType::input_image);
        item->mutable_image()->set_image_url(p.value);
      } else if (p.kind == "video") {
        item->mutable_video()->set_type(rs::ContentItemType::input_video);
        item->mutable_video()->set_video_url(p.value);
      } else {
        // Any kind other than the three above lands here, so a misspelt kind becomes a file item.
        item->mutable_file()->set_type(rs::ContentItemType::input_file);
        item->mutable_file()->set_file_url(p.value);
      }
    }
  }
  return req;
}

// Retries are off, so a scripted failure surfaces at once and request counts stay exact. poll is
// the pause between two looks at a file's status and cap bounds the whole wait; 10ms keeps the
// tests quick.
std::shared_ptr<Client> ClientOf(const FakeServer& server, std::chrono::milliseconds poll = 10ms,
                                 std::chrono::milliseconds cap = 600s) {
  return NewClientWithApiKey("key-1", {WithBaseUrl(server.BaseURL()), WithRetryTimes(0), WithFilePolling(poll, cap)});
}

// Upload, list and delete run against scripted replies and their requests are checked afterwards;
// the empty-id refusals come last, so that an unchanged request count shows they sent nothing.
TEST(Files, OperationsAndTheirRefusals) {
  zarn::testutil::TempDir dir{"zarn-files-"};
  const std::string path = dir.WriteFile("doc.pdf", "%PDF-1");
  FakeServer server;
  server.Expect().Method("POST").Path("/files").Respond(200, Meta("file-1", "processing"), kJSON);
  server.Expect().Method("GET").Path("/files").Respond(
      200, R"({"object":"list","data":[],"first_id":"","last_id":"","has_more":false})", kJSON);
  server.Expect().Method("DELETE").Path("/files/file-1").Respond(200, R"({"object":"file","id":"file-1","deleted":true})",
                                                                 kJSON);
  auto client = ClientOf(server);

  // The members are File, Purpose, PreprocessConfigs and ExpireAt in that order; the empty braces
  // leave the configs absent, so the form has three parts, not four.
  auto up = client->UploadFile(Bg(), {apiform::File::Open(path), "user_data", {}, 1700000000});
  ASSERT_TRUE(up) << up.error().Text();
  EXPECT_EQ(up->ID, "file-1");
  EXPECT_EQ(up->Status, "processing");
  // After and Order stay unset and must leave no key in the query.
  file::ListFilesRequest list;
  list.Purpose = "user_data";
  list.Limit = 5;
  ASSERT_TRUE(client->ListFiles(Bg(), list));
  auto del = client->DeleteFile(Bg(), "file-1");
  ASSERT_TRUE(del) << del.error().Text();
  EXPECT_TRUE(del->Deleted);

  // Index 0 is the upload, 1 the list and 2 the delete, in the order of the calls above.
  const auto sent = server.Requests();
  ASSERT_EQ(sent.size(), 3u);
  // The boundary's own value is not fixed by the test, so the header is compared only up to it.
  EXPECT_TRUE(sent[0].Header("Content-Type").starts_with("multipart/form-data; boundary=")) << sent[0].Header("Content-Type");
  ASSERT_EQ(sent[0].form.size(), 3u);
  // The parts come in the order of their names (expire_at, file, purpose), not in the order of the
  // record's fields.
  EXPECT_EQ(sent[0].form[0].name, "expire_at");
  EXPECT_EQ(sent[0].form[0].content, "1700000000");
  EXPECT_EQ(sent[0].form[1].name, "file");
  // The part carries the base name of the path, without the folder.
  EXPECT_EQ(sent[0].form[1].filename, "doc.pdf");
  EXPECT_EQ(sent[0].form[1].content_type, "application/octet-stream");
  EXPECT_EQ(sent[0].form[1].content, "%PDF-1");
  EXPECT_EQ(sent[0].form[2].name, "purpose");
  EXPECT_EQ(sent[0].form[2].content, "user_data");
  // Keys are sorted here as well: limit comes first although Purpose was set first.
  EXPECT_EQ(sent[1].query, "limit=5&purpose=user_data");
  EXPECT_EQ(sent[0].Header("Authorization"), "Bearer key-1");

  // Both calls must fail on the id itself, before a request is made.
  for (auto r : {client->RetrieveFile(Bg(), "").error(), client->DeleteFile(Bg(), "").error()}) {
    EXPECT_EQ(r.Text(), "missing required file_id parameter");
  }
  // Still the three requests from above.
  EXPECT_EQ(server.Requests().size(), 3u);
}

// Which URLs name a local file, and the path they name.
TEST(Files, LocalFileOfAURL) {
  zarn::testutil::TempDir dir{"zarn-files-"};
  const std::string path = dir.WriteFile("a.png", "png");
  const std::string fifo = dir.Path() + "/fifo";
  // Nothing ever writes to this FIFO, so a plain blocking open for reading would hang the test
  // instead of failing it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A folder name as host names a path relative to the working folder.
  const std::string rel_dir = "zarn-files-rel-" + std::to_string(getpid());
  // The process id in the folder's name keeps two runs in the same working folder apart.
  std::filesystem::create_directory(rel_dir);
  std::ofstream(rel_dir + "/b.png") << "png";

  // A non-empty error means the call must fail with that text; otherwise path is the expected
  // result, with none for a URL that is not local.
  struct Case {
    std::string url;
    std::optional<std::string> path;  // none: no local file
    std::string error;
  };
  // The path of the temporary folder starts with a slash, so the first URL has three slashes and
  // an empty host. rel_dir has no leading slash, so it is read as the host and must be put back in
  // front of "/b.png". The folder and the FIFO exist, yet are refused for not being regular files,
  // with a text that differs from that of a missing file.
  const Case cases[] = {
      {"file://" + path, path, ""},
      {"FILE://localhost" + path, path, ""},
      {"file://" + rel_dir + "/b.png", rel_dir + "/b.png", ""},
      {"https://x/a.png", std::nullopt, ""},
      {"data:image/png;base64,AAAA", std::nullopt, ""},
      {"file://" + dir.Path() + "/none.png", std::nullopt, "open " + dir.Path() + "/none.png: no such file or directory"},
      {"file://" + dir.Path(), std::nullopt, "open " + dir.Path() + ": not a regular file"},
      {"file://" + fifo, std::nullopt, "open " + fifo + ": not a regular file"},
  };
  for (const auto& c : cases) {
    auto r = file::LocalFileOf(c.url);
    // Failure cases must leave the loop body here, as there is no value to look at below.
    if (!c.error.empty()) {
      ASSERT_FALSE(r) << c.url;
      EXPECT_EQ(r.error().Text(), c.error);
      continue;
    }
    ASSERT_TRUE(r) << c.url << ": " << r.error().Text();
    // Both sides are optionals, so an expected none matches only a result without a path.
    EXPECT_EQ(*r, c.path) << c.url;
  }
  std::filesystem::remove_all(rel_dir);
}

// POST /files, GET /files/{id} while "processing", then /responses with
// the file id in place of the URL.
TEST(Files, LocalImageIsUploadedWaitedForAndSentByItsId) {
  zarn::testutil::TempDir dir{"zarn-files-"};
  // The hex escape ends after 89 because P is not a hex digit; the byte is not valid text on its
  // own, so it also shows that content is sent unchanged.
  const std::string path = dir.WriteFile("cat.png", "\x89PNG");
  FakeServer server;
  server.Expect().Method("POST").Path("/files").Respond(200, Meta("file-9", "processing"), kJSON);
  // The first two looks answer "processing" and the third "failed". The wait ends at a status
  // other than "processing", and even a failed file is still sent by its id, leaving the verdict
  // to the Responses call.
  server.Expect().Method("GET").Path("/files/file-9").Times(2).Respond(200, Meta("file-9", "processing"), kJSON);
  server.Expect().Method("GET").Path("/files/file-9").Respond(200, Meta("file-9", "failed"), kJSON);
  server.Expect().Method("POST").Path("/responses").Respond(200, R"({"id":"resp_1"})", kJSON);
  auto client = ClientOf(server);
  // The second image has an https URL and must reach the platform untouched, next to the replaced
  // one.
  auto req = RequestOf({{{"text", "what?"}, {"image", "file://" + path}, {"image", "https://x/b.png"}}});
  auto r = client->CreateResponses(Bg(), req);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->id(), "resp_1");
  server.Verify();
  const auto sent = server.Requests();
  // One upload, three looks at the status and one Responses request make five.
  ASSERT_EQ(sent.size(), 5u);
  // An upload made on behalf of a Responses input sets no expiry, so just the file and its purpose
  // are sent.
  ASSERT_EQ(sent[0].form.size(), 2u);
  EXPECT_EQ(sent[0].form[0].filename, "cat.png");
  EXPECT_EQ(sent[0].form[0].content, "\x89PNG");
  EXPECT_EQ(sent[0].form[1].content, "user_data");
  // The local image now has file_id and no image_url, and the items keep their order.
  EXPECT_EQ(sent[4].body,
            R"({"input":[{"role":"user","content":[{"type":"input_text","text":"what?"},{"type":"input_image","file_id":"file-9"},)"
            R"({"type":"input_image","image_url":"https://x/b.png"}]}],"model":"m"})");
}

// Image, video and file items each have their own URL and id fields, so one item of each kind goes
// through the same request.
TEST(Files, EachLocalFileKindIsReplacedByItsId) {
  zarn::testutil::TempDir dir{"zarn-files-"};
  const std::string a = dir.WriteFile("a.png", "a"), v = dir.WriteFile("v.mp4", "v"), d = dir.WriteFile("d.pdf", "d");
  FakeServer server;
  // Atomic because the uploads of one request arrive together and their handlers may run on
  // different threads.
  std::atomic<int> n{0};
  // Ids are given in order of arrival, which is not the order of the items: the video may well
  // become "f1".
  server.Expect().Method("POST").Path("/files").Times(3).Handle([&](const zarn::fake::Request&) {
    return Reply{.status = 200, .headers = kJSON, .body = Meta("f" + std::to_string(++n), "active")};
  });
  // Looks at the status are allowed but not demanded. "/files/" has 7 characters, so the path
  // "/files/f2" gives the id "f2".
  server.Allow().Method("GET").PathPrefix("/files/").Handle([](const zarn::fake::Request& r) {
    return Reply{.status = 200, .headers = kJSON, .body = Meta(r.path.substr(7), "active")};
  });
  auto client = ClientOf(server);
  auto req = RequestOf({{{"image", "file://" + a}, {"video", "file://" + v}, {"file", "file://" + d}}});
  server.Expect().Method("POST").Path("/responses").Respond(200, "{}", kJSON);
  auto r = client->CreateResponses(Bg(), req);
  ASSERT_TRUE(r) << r.error().Text();
  // Read from req itself, not from the sent body: CreateResponses rewrites the caller's own
  // request.
  const auto& content = req.input().listvalue().listvalue(0).input_message().content();
  EXPECT_FALSE(content[0].image().has_image_url());
  EXPECT_FALSE(content[0].image().file_id().empty());
  // The video's URL is checked by value and the other two by presence; a cleared URL reads as an
  // empty string.
  EXPECT_EQ(content[1].video().video_url(), "");
  EXPECT_FALSE(content[1].video().file_id().empty());
  EXPECT_FALSE(content[2].file().has_file_url());
  EXPECT_FALSE(content[2].file().file_id().empty());
  // Compared as a set since the order of arrival is open. Equality also proves that no two items
  // share an id.
  std::set<std::string> ids = {content[0].image().file_id(), content[1].video().file_id(), content[2].file().file_id()};
  EXPECT_EQ(ids, (std::set<std::string>{"f1", "f2", "f3"}));
}

// Three local images of one message are uploaded at the same time: no
// upload is answered before all three have arrived.
TEST(Files, UploadsOfOneRequestRunAtOnce) {
  zarn::testutil::TempDir dir{"zarn-files-"};
  std::vector<Part> parts;
  // Three parts that all go into one message, pointing at i0.png, i1.png and i2.png.
  for (int i = 0; i < 3; ++i) parts.push_back({"image", "file://" + dir.WriteFile("i" + std::to_string(i) + ".png", "x")});
  FakeServer server;
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0, ids = 0;
  // The handler is a meeting point: each upload counts itself in and holds its answer until the
  // count is 3. Uploads sent one after another would leave the first waiting its full 10s alone
  // and then answering 503, which fails the call because the client does not retry.
  server.Expect().Method("POST").Path("/files").Times(3).Handle([&](const zarn::fake::Request&) {
    std::unique_lock lock(mu);
    ++arrived;
    cv.notify_all();
    // The predicate is checked before the first sleep, so the third arrival passes straight
    // through, and it also guards against spurious wakeups.
    bool all = cv.wait_for(lock, 10s, [&] { return arrived == 3; });
    // The lock is held again once the wait returns, so ++ids needs no atomic here.
    return Reply{.status = all ? 200 : 503, .headers = kJSON, .body = Meta("f" + std::to_string(++ids), "active")};
  });
  server.Allow().Method("GET").PathPrefix("/files/").Handle([](const zarn::fake::Request& r) {
    return Reply{.status = 200, .headers = kJSON, .body = Meta(r.path.substr(7), "active")};
  });
  server.Expect().Method("POST").Path("/responses").Respond(200, "{}", kJSON);
  auto client = ClientOf(server);
  auto req = RequestOf({parts});
  auto r = client->CreateResponses(Bg(), req);
  ASSERT_TRUE(r) << r.error().Text();
  // The Responses request is the last one, since it needs the ids of all uploads first.
  const std::string body = server.Requests().back().body;
  // The item type "input_image" does not contain "image_url", so a hit could only come from a URL
  // left in place.
  EXPECT_EQ(body.find("image_url"), std::string::npos) << body;
  // Each id must appear somewhere; which image got which id is left open.
  for (const char* id : {"f1", "f2", "f3"}) EXPECT_NE(body.find(std::string("\"file_id\":\"") + id + "\""), std::string::npos);
}

// Each case breaks the preparation at a different point: opening the file, waiting for it or
// uploading it. All must return the error and send no Responses request.
TEST(Files, PreparationFailuresSendNoResponsesRequest) {
  zarn::testutil::TempDir dir{"zarn-files-"};
  const std::string ok = dir.WriteFile("ok.png", "x");
  struct Case {
    std::string name;
    std::vector<std::vector<Part>> input;
    // poll and cap go to ClientOf as they are, so each case sets its own pace.
    std::chrono::milliseconds poll, cap;
    std::chrono::milliseconds deadline;  // of the caller's context; 0: none
    std::function<void(FakeServer&)> script;
    std::string want;
  };
  // The number of looks depends on timing, so the replies are allowed without limit and not
  // expected a fixed number of times.
  auto always_processing = [](FakeServer& s) {
    s.Allow().Method("POST").Path("/files").Respond(200, Meta("f1", "processing"), kJSON);
    s.Allow().Method("GET").Path("/files/f1").Respond(200, Meta("f1", "processing"), kJSON).Always();
  };
  const std::vector<std::vector<Part>> one_local = {{{"image", "file://" + ok}}};
  // In the cap case 10ms between looks and a cap of 300ms leave time for about 30 looks at most.
  // The caller's context has no deadline there, so the deadline error comes from the cap itself.
  const std::vector<Case> cases = {
      {"a missing file fails before any later upload",
       {{{"image", "file://" + dir.Path() + "/none.png"}}, {{"file", "file://" + ok}}},
       10ms, 600s, 0ms, [](FakeServer&) {}, "open " + dir.Path() + "/none.png: no such file or directory"},
      {"a file still processing after the cap", one_local, 10ms, 300ms, 0ms, always_processing,
       "context deadline exceeded"},
      // The wait between two looks ends with the caller's context, not
      // after the interval (an hour here).
      {"an ended context ends the wait at once", one_local, 1h, 600s, 300ms, always_processing,
       "context deadline exceeded"},
      {"an upload refused by the platform", one_local, 10ms, 600s, 0ms,
       [](FakeServer& s) {
         // The code, message and type of this reply must reappear in the error's text, followed by
         // a request_id that is empty because the reply names none.
         s.Expect().Method("POST").Path("/files").Respond(
             400, R"({"error":{"code":"InvalidParameter","message":"too big","type":"BadRequest"}})", kJSON);
       },
       "Error code: 400 - {\"code\":\"InvalidParameter\",\"message\":\"too big\",\"type\":\"BadRequest\","
       "\"request_id\":\"\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case keeps the recorded requests of one case out of the next.
    FakeServer server;
    c.script(server);
    auto client = ClientOf(server, c.poll, c.cap);
    auto req = RequestOf(c.input);
    // A deadline of 0 means none, so the context is used as it is and is not given a timeout that
    // has already run out.
    const zarn::Ctx ctx = c.deadline.count() ? Bg().WithTimeout(c.deadline) : Bg();
    auto r = client->CreateResponses(ctx, req);
    ASSERT_FALSE(r);
    // These cases can't compare the whole text, because it depends on where the deadline strikes;
    // the others must match exactly.
    if (c.want == "context deadline exceeded") {
      // The deadline ends either the wait (the context's own error) or the
      // retrieval under way (a request error caused by it).
      EXPECT_TRUE(zarn::IsError(r.error(), zarn::ErrDeadlineExceeded())) << r.error().Text();
      // Checks the text as well as the cause, since a wrapping request error must still show the
      // reason to its reader.
      EXPECT_TRUE(r.error().Text().find(c.want) != std::string::npos) << r.error().Text();
    } else {
      EXPECT_EQ(r.error().Text(), c.want);
    }
    // Uploads and looks at the status are fine here; a Responses request is not.
    for (const auto& sent : server.Requests()) EXPECT_NE(sent.path, "/responses");
  }
  // The streamed variant marks the caller's request also when it fails.
  FakeServer server;
  auto req = RequestOf({{{"image", "file://" + dir.Path() + "/none.png"}}});
  auto r = ClientOf(server)->CreateResponsesStream(Bg(), req);
  ASSERT_FALSE(r);
  // The stream mark is thus set before the files are prepared, and a failure does not take it
  // back.
  EXPECT_TRUE(req.stream());
  EXPECT_TRUE(server.Requests().empty());
}

// Each input must go out as a single request and come back unchanged except for the stream mark.
TEST(Files, InputsWithoutLocalFilesUploadNothing) {
  rs::ResponsesRequest text;
  text.mutable_input()->set_stringvalue("just text");
  rs::ResponsesRequest easy;  // only input messages are examined
  // Parsing this message, which has no type, gives a different kind of list entry than RequestOf
  // builds. Its file URL is left alone even though it names a local file.
  ASSERT_TRUE(jsonrules::Unmarshal(R"({"input":[{"role":"user","content":[{"type":"input_image","image_url":"file:///etc/hostname"}]}]})", &easy));
  // Guards the case itself: had the parser chosen an input message, the case would no longer cover
  // the other kind.
  ASSERT_FALSE(easy.input().listvalue().listvalue(0).has_input_message());
  // The last request puts a data URL, an https URL and an empty URL into one message; none of them
  // has the "file" scheme.
  const rs::ResponsesRequest cases[] = {
      text, RequestOf({}), easy,
      RequestOf({{{"image", "data:image/png;base64,AA"}, {"video", "https://x/v.mp4"}, {"file", ""}}}),
  };
  // Copied on purpose: the call writes to the request it is given, and the table is const.
  for (auto req : cases) {
    SCOPED_TRACE(*jsonrules::Marshal(req));
    // Taken before the call, as the text to compare with afterwards.
    const std::string before = *jsonrules::Marshal(req);
    FakeServer server;
    server.Expect().Method("POST").Path("/responses").Respond(200, "{}", kJSON);
    auto client = ClientOf(server);
    auto r = client->CreateResponsesStream(Bg(), req);
    EXPECT_TRUE(r) << r.error().Text();
    EXPECT_TRUE(req.stream());
    // The one request is the scripted Responses call, so there was no upload and no look at a
    // status.
    ASSERT_EQ(server.Requests().size(), 1u);
    // The stream mark is the one change the call may make; with it cleared, the two texts must be
    // equal.
    req.clear_stream();
    EXPECT_EQ(*jsonrules::Marshal(req), before);
  }
}

// Values joined by spaces, booleans as true/false.
template <class... T>
std::string Line(const T&... v) {
  // An empty string shows as nothing between two spaces, which is why the calls below wrap such
  // values in brackets: "[" + "" + "]" gives "[]".
  std::ostringstream out;
  out << std::boolalpha;
  const char* sep = "";
  ((out << sep << v, sep = " "), ...);
  return out.str();
}

// full has every optional set and empty has none, so the two together cover both sides of each
// presence check and each getter's fallback.
TEST(Files, RecordsTextGettersAndPresence) {
  file::FileMeta full;
  full.ObjectType = "file";
  full.ID = "f-1";
  full.Purpose = "user_data";
  full.FileName = "a b.png";
  full.Bytes = 0;  // present though zero
  full.MimeType = "image/png";
  full.CreatedAt = 1700000000;
  full.ExpireAt = -1;
  full.Status = "error";
  full.Error = file::Error{"bad", "no good", "file", "invalid"};
  // So small a value must come out in exponent form, "1e-07".
  full.PreprocessConfigs = file::PreprocessConfigs{file::Video{1e-7}};
  // Given in reverse order of name, while the expected text lists Content-Type first; the two
  // values of X-Request-Id stay in their order.
  full.HttpHeader.SetHeader({{"X-Request-Id", {"r-1", "r-2"}}, {"Content-Type", {"application/json"}}});
  const file::FileMeta empty;
  file::FileMeta initialised = full;
  initialised.InitDefault();

  // The path does not exist, which must not matter: making the record and writing its text do not
  // need the file's content.
  file::UploadFileRequest upload{apiform::File::Open("/no/such/clip.mp4"), "user_data",
                                 file::PreprocessConfigs{file::Video{}}, 1700000000};
  const file::UploadFileRequest upload_empty;
  upload.File.filename = "given.mp4";
  file::UploadFileRequest upload_path = upload;
  // Without a given name the text falls back to the path the file was opened with.
  upload_path.File.filename.reset();
  file::ListFilesRequest list{"user_data", "f-0", 20, "desc"};
  const file::ListFilesRequest list_empty;
  // Holds one full and one empty record, so the list's text shows how neighbours are separated,
  // and LastID is left empty.
  file::ListFilesResponse page{"list", {full, empty}, "f-1", "", true, {}};
  file::DeleteFileResponse deleted{"file", "f-1", true, {}};
  // An empty header is still a header: the text is "map[]" as for one not set, but GetHeader no
  // longer returns null.
  deleted.HttpHeader.SetHeader({});

  // Each row compares one computed string with its expected text. Nested records appear with their
  // own names inside the outer ones, so a change to the text of Video also shows in the rows for
  // configs, uploads and files. The header is looked up as "x-request-id" and must give "r-1", the
  // first value, whatever the letter case.
  const struct {
    std::string what, got, want;
  } cases[] = {
      {"a full file record", full.String(),
       "FileMeta({ObjectType:file ID:f-1 Purpose:user_data FileName:a b.png Bytes:0 MimeType:image/png "
       "CreatedAt:1700000000 ExpireAt:-1 Status:error Error:Error({Code:bad Message:no good Param:file "
       "Type:invalid}) PreprocessConfigs:PreprocessConfigs({Video:Video({Fps:1e-07})}) "
       "HttpHeader:map[Content-Type:[application/json] X-Request-Id:[r-1 r-2]]})"},
      {"an empty file record", empty.String(),
       "FileMeta({ObjectType: ID: Purpose: FileName: Bytes:<nil> MimeType:<nil> CreatedAt:0 ExpireAt:0 Status: "
       "Error:<nil> PreprocessConfigs:<nil> HttpHeader:map[]})"},
      {"InitDefault changes nothing", initialised.String(), full.String()},
      {"no record", file::String(empty.GetError()) + " " + file::String<file::FileMeta>(nullptr), "<nil> <nil>"},
      {"a present nested record", file::String(full.GetError()), "Error({Code:bad Message:no good Param:file Type:invalid})"},
      {"a video without fps", file::String(upload.GetPreprocessConfigs()), "PreprocessConfigs({Video:Video({Fps:<nil>})})"},
      {"an upload with a file name", upload.String(),
       "UploadFileRequest({File:given.mp4 Purpose:user_data PreprocessConfigs:PreprocessConfigs({Video:Video({Fps:<nil>})}) "
       "ExpireAt:1700000000})"},
      {"an upload named by its path", upload_path.String(),
       "UploadFileRequest({File:/no/such/clip.mp4 Purpose:user_data "
       "PreprocessConfigs:PreprocessConfigs({Video:Video({Fps:<nil>})}) ExpireAt:1700000000})"},
      {"an empty upload", upload_empty.String(),
       "UploadFileRequest({File:<nil> Purpose: PreprocessConfigs:<nil> ExpireAt:<nil>})"},
      {"a full list query", list.String(), "ListFilesRequest({Purpose:user_data After:f-0 Limit:20 Order:desc})"},
      {"an empty list query", list_empty.String(), "ListFilesRequest({Purpose:<nil> After:<nil> Limit:<nil> Order:<nil>})"},
      {"a page of files", page.String(),
       "ListFilesResponse({Object:list Data:[" + full.String() + " " + empty.String() +
           "] FirstID:f-1 LastID: HasMore:true HttpHeader:map[]})"},
      {"an empty page", file::ListFilesResponse{}.String(),
       "ListFilesResponse({Object: Data:[] FirstID: LastID: HasMore:false HttpHeader:map[]})"},
      {"a deletion", deleted.String(), "DeleteFileResponse({Object:file ID:f-1 Deleted:true HttpHeader:map[]})"},
      {"file getters", Line(full.GetObjectType(), full.GetID(), full.GetPurpose(), full.GetMimeType(), full.GetBytes(),
                            full.GetCreatedAt(), full.GetExpireAt(), full.GetStatus(), full.GetError()->GetCode(),
                            full.GetPreprocessConfigs()->GetVideo()->GetFps(),
                            full.GetHttpHeader().Get("x-request-id")),
       "file f-1 user_data image/png 0 1700000000 -1 error bad 1e-07 r-1"},
      {"file presence", Line(full.IsSetBytes(), full.IsSetMimeType(), full.IsSetError(), full.IsSetPreprocessConfigs(),
                             empty.IsSetBytes(), empty.IsSetMimeType(), empty.IsSetError(),
                             empty.IsSetPreprocessConfigs()),
       "true true true true false false false false"},
      {"absent file fields read as zero",
       Line(empty.GetBytes(), "[" + empty.GetMimeType() + "]", empty.GetPreprocessConfigs() == nullptr,
            empty.GetHttpHeader().GetHeader() == nullptr),
       "0 [] true true"},
      {"video and configs", Line(file::Video{}.GetFps(), file::Video{}.IsSetFps(), file::Video{2.5}.GetFps(),
                                 file::Video{2.5}.IsSetFps(), file::PreprocessConfigs{}.IsSetVideo(),
                                 file::PreprocessConfigs{}.GetVideo() == nullptr),
       "0 false 2.5 true false true"},
      {"upload getters", Line(upload.GetFile().filename.value_or(""), upload.GetPurpose(), upload.GetExpireAt(),
                              upload.IsSetExpireAt(), upload.IsSetPreprocessConfigs(), upload_empty.GetExpireAt(),
                              upload_empty.IsSetExpireAt(), upload_empty.GetPreprocessConfigs() == nullptr),
       "given.mp4 user_data 1700000000 true true 0 false true"},
      {"list query getters", Line(list.GetPurpose(), list.GetAfter(), list.GetLimit(), list.GetOrder(), list.IsSetPurpose(),
                                  list.IsSetAfter(), list.IsSetLimit(), list.IsSetOrder()),
       "user_data f-0 20 desc true true true true"},
      {"absent list query fields", Line("[" + list_empty.GetPurpose() + list_empty.GetAfter() + list_empty.GetOrder() + "]",
                                        list_empty.GetLimit(), list_empty.IsSetPurpose(), list_empty.IsSetAfter(),
                                        list_empty.IsSetLimit(), list_empty.IsSetOrder()),
       "[] 0 false false false false"},
      {"page and deletion getters", Line(page.GetObject(), page.GetData().size(), page.GetFirstID(), "[" + page.GetLastID() + "]",
                                         page.GetHasMore(), deleted.GetObject(), deleted.GetID(), deleted.GetDeleted(),
                                         deleted.GetHttpHeader().GetHeader() != nullptr),
       "list 2 f-1 [] true file f-1 true true"},
  };
  // EXPECT and not ASSERT, so one wrong row does not hide the ones after it.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

}  // namespace
}  // namespace halvex::zarnruntime
