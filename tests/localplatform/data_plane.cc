// The data plane of the local platform.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "base/core/json_library.h"
#include "tests/localplatform/catalog.h"
#include "tests/localplatform/peers.h"

namespace zarn::localplatform {

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The handlers below cut this prefix off by length alone, so they rely on Serve having checked
// that the path starts with it.
constexpr std::string_view kBase = "/api/v3";

// A 1x1 red PNG: what every generated image is.
constexpr unsigned char kRedPixelPNG[] = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53, 0xDE, 0x00, 0x00, 0x00,
    0x0C, 0x49, 0x44, 0x41, 0x54, 0x08, 0xD7, 0x63, 0xF8, 0xCF, 0xC0, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00, 0x18,
    0xDD, 0x8D, 0xB0, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

// The head of an MP4 file (an "ftyp" box): what every generated video is.
constexpr unsigned char kVideoHead[] = {0x00, 0x00, 0x00, 0x18, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm',
                                        0x00, 0x00, 0x02, 0x00, 'i', 's', 'o', 'm', 'm', 'p', '4', '1'};

// Whole seconds since the Unix epoch, the unit of the created, updated and expiry stamps below.
int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// Builds the one error shape this plane answers with: the HTTP status travels in the reply, the
// rest under "error", with "param" left empty.
fake::Reply Error(int status, std::string_view code, std::string_view message, std::string_view type) {
  return JSONReply(
      status, json{{"error", {{"code", code}, {"message", message}, {"param", ""}, {"type", type}}}}.dump());
}

fake::Reply NotFound(const fake::Request& req) {
  return Error(404, "NotFound", "the path " + req.path + " is not served", "NotFound");
}

// The request's JSON object, or the 400 that refuses it.
std::optional<json> Body(const fake::Request& req, fake::Reply& refusal) {
  // With exceptions turned off, text that does not parse comes back as a discarded value. An empty
  // body is such text, so it is refused here, as are arrays and bare values.
  json body = json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    refusal = Error(400, "InvalidParameter", "the request body is not a JSON object", "BadRequest");
    return std::nullopt;
  }
  return body;
}

// A boolean member that is true; any other value counts as false.
bool Flag(const json& body, std::string_view key) {
  // The type is tested before the value is read, so "stream": "true" or "stream": 1 counts as
  // false instead of throwing.
  auto it = body.find(key);
  return it != body.end() && it->is_boolean() && it->get<bool>();
}

// The catalog model a request names, or the 404 that refuses it.
const CatalogModel* Model(const json& body, std::string_view modality, fake::Reply& refusal) {
  // A missing or non-string model becomes "", which FindModel matches to no row, so it ends in the
  // same 404 as an unknown name. Callers may therefore read body["model"] as a string once this
  // function has returned a model.
  const std::string name = body.contains("model") && body["model"].is_string() ? body["model"].get<std::string>() : "";
  const CatalogModel* m = FindModel(name);
  if (m == nullptr) {
    refusal = Error(404, "InvalidEndpointOrModel.NotFound",
                    "the model or endpoint " + name + " does not exist or you do not have access to it", "NotFound");
    return nullptr;
  }
  // An existing model used on the wrong route gets a 400 rather than a 404, such as an image model
  // sent to the chat route.
  if (m->modality != modality) {
    refusal = Error(400, "InvalidParameter",
                    "the model " + std::string(m->name) + " does not support " + std::string(modality), "BadRequest");
    return nullptr;
  }
  return m;
}

// The last text the user sent: a plain text input, or the last text part of
// the last message.
std::string PromptOf(const json& input) {
  // Walks the whole input and lets each text found overwrite the one before, so the last one wins.
  // For a message with content "a" followed by one with the parts "b" and an image, the result is
  // "b". Input without any text gives an empty string.
  if (input.is_string()) return input.get<std::string>();
  std::string text;
  if (!input.is_array()) return text;
  for (const json& item : input) {
    if (!item.is_object()) continue;
    // value() throws on anything but an object, which is why non-object items are skipped first. A
    // missing content turns into null and passes both tests below without effect.
    const json content = item.value("content", json());
    if (content.is_string()) text = content.get<std::string>();
    if (!content.is_array()) continue;
    for (const json& part : content) {
      if (part.is_object() && part.value("text", json()).is_string()) text = part["text"].get<std::string>();
    }
  }
  return text;
}

// The media parts of the input by kind: "image", "video" or "audio", one
// entry per part.
std::vector<std::string> MediaOf(const json& input) {
  std::vector<std::string> out;
  if (!input.is_array()) return out;
  for (const json& item : input) {
    const json content = item.is_object() ? item.value("content", json()) : json();
    if (!content.is_array()) continue;
    for (const json& part : content) {
      // Part types carry the kind after a prefix: "input_image" yields "image". Text parts and
      // unknown types match none of the three kinds and add nothing.
      const std::string type = part.is_object() && part.value("type", json()).is_string() ? part["type"].get<std::string>() : "";
      for (std::string_view kind : {"image", "video", "audio"}) {
        if (type == "input_" + std::string(kind)) out.emplace_back(kind);
      }
    }
  }
  return out;
}

// Whether the model reads `kind` beside text.
bool Reads(const CatalogModel& m, std::string_view kind) {
  // Compares whole words, so part of a word does not match. For "text image video" the words start
  // at 0, 5 and 11; after the last one find() gives npos, min() turns that into the size 16, and
  // at becomes 17, which ends the loop.
  for (size_t at = 0; at < m.inputs.size();) {
    const size_t end = std::min(m.inputs.find(' ', at), m.inputs.size());
    if (m.inputs.substr(at, end - at) == kind) return true;
    at = end + 1;
  }
  return false;
}

// Echoes the model's display name and the prompt, so the text itself shows which model was
// resolved and which prompt was picked out of the request.
std::string Answer(const CatalogModel& m, std::string_view prompt) {
  return "Hello! This is " + std::string(m.display_name) + " on the local platform. You said: \"" +
         std::string(prompt) + "\"";
}

// The answer in word-sized pieces, as a model streams it.
std::vector<std::string> Pieces(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    // The search starts one past start because each piece after the first begins with its own
    // blank; searching from start would find that blank again and the loop would not advance.
    // "Hello! This is" gives "Hello!", " This" and " is", which join back to exactly the same
    // text.
    size_t end = text.find(' ', start + 1);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end;
  }
  return out;
}

// Takes the chunks over by move and sends them in vector order, so the caller must add them in the
// order the client should read them.
fake::Reply SSE(std::vector<fake::Chunk> chunks) {
  fake::Reply reply;
  reply.headers.emplace("Content-Type", "text/event-stream");
  reply.headers.emplace("Cache-Control", "no-cache");
  reply.chunks = std::move(chunks);
  return reply;
}

// Counts one token per piece, plus a fixed 8 on the input side. The prompt "hi there" gives 2 + 8
// = 10 input tokens; an answer of 13 words makes the total 23. An empty prompt still costs 8.
json Usage(const std::string& prompt, const std::string& answer) {
  const int64_t in = static_cast<int64_t>(Pieces(prompt).size()) + 8;
  const int64_t out = static_cast<int64_t>(Pieces(answer).size());
  return {{"input_tokens", in}, {"output_tokens", out}, {"total_tokens", in + out}};
}

// Both the plain and the streamed reply are built from the same id, answer and usage, so a client
// gets the same content either way.
fake::Reply ChatCompletions(const fake::Request& req) {
  fake::Reply refusal;
  auto body = Body(req, refusal);
  if (!body) return refusal;
  const CatalogModel* m = Model(*body, "text", refusal);
  if (m == nullptr) return refusal;
  std::string prompt;
  // Wraps the last message in an array because PromptOf reads text out of an array of items.
  // Earlier messages are left out, so a last message without text gives an empty prompt instead of
  // falling back to an older one.
  if (const json messages = body->value("messages", json()); messages.is_array() && !messages.empty()) {
    prompt = PromptOf(json::array({messages.back()}));
  }
  const std::string answer = Answer(*m, prompt);
  const std::string id = NextID("chatcmpl");
  const json usage = {{"prompt_tokens", Usage(prompt, answer)["input_tokens"]},
                      {"completion_tokens", Usage(prompt, answer)["output_tokens"]},
                      {"total_tokens", Usage(prompt, answer)["total_tokens"]}};
  // Echoes the name as the request wrote it, which may be an endpoint id or a versioned name
  // rather than the catalog name.
  const std::string model = (*body)["model"].get<std::string>();
  if (!Flag(*body, "stream")) {
    return JSONReply(200, json{{"id", id},
                               {"object", "chat.completion"},
                               {"created", Now()},
                               {"model", model},
                               {"choices", json::array({{{"index", 0},
                                                         {"message", {{"role", "assistant"}, {"content", answer}}},
                                                         {"finish_reason", "stop"}}})},
                               {"usage", usage}}
                              .dump());
  }
  // Every chunk repeats the same id and model, which ties the stream together; finish stays null
  // until the closing chunk.
  auto chunk = [&](json delta, json finish) {
    return json{{"id", id},
                {"object", "chat.completion.chunk"},
                {"created", Now()},
                {"model", model},
                {"choices", json::array({{{"index", 0}, {"delta", std::move(delta)}, {"finish_reason", finish}}})}};
  };
  std::vector<fake::Chunk> chunks;
  // The role comes once, in an opening chunk with empty content; the chunks after it carry text
  // alone.
  chunks.push_back({fake::SseEvent(chunk({{"role", "assistant"}, {"content", ""}}, nullptr).dump())});
  for (const std::string& piece : Pieces(answer)) {
    chunks.push_back({fake::SseEvent(chunk({{"content", piece}}, nullptr).dump()), 20ms});
  }
  // The closing chunk has an empty delta, the finish reason and the usage, so the token counts
  // arrive once, after all the text.
  json last = chunk(json::object(), "stop");
  last["usage"] = usage;
  chunks.push_back({fake::SseEvent(last.dump())});
  // The end marker is a bare word and not JSON, so it is passed on without dump().
  chunks.push_back({fake::SseEvent("[DONE]")});
  return SSE(std::move(chunks));
}

fake::Reply Images(const fake::Request& req, const std::string& base_url) {
  fake::Reply refusal;
  auto body = Body(req, refusal);
  if (!body) return refusal;
  const CatalogModel* m = Model(*body, "image", refusal);
  if (m == nullptr) return refusal;
  // The .png ending is what makes Asset serve this URL as an image. Nothing is recorded for it, as
  // Asset looks at the ending alone.
  const std::string url = base_url + "/assets/" + NextID("image") + ".png";
  // The requested size is echoed in the reply and does not change the picture, which stays one
  // pixel.
  const std::string size = body->value("size", json()).is_string() ? (*body)["size"].get<std::string>() : "1024x1024";
  const json usage = {{"generated_images", 1}, {"output_tokens", 4096}, {"total_tokens", 4096}};
  const std::string model = (*body)["model"].get<std::string>();
  if (!Flag(*body, "stream")) {
    return JSONReply(200, json{{"model", model},
                               {"created", Now()},
                               {"data", json::array({{{"url", url}, {"size", size}}})},
                               {"usage", usage}}
                              .dump());
  }
  const json done = {{"type", "image_generation.partial_succeeded"},
                     {"model", model},
                     {"created", Now()},
                     {"image_index", 0},
                     {"url", url},
                     {"size", size}};
  const json completed = {{"type", "image_generation.completed"}, {"model", model}, {"created", Now()},
                          {"usage", usage}};
  // Each JSON event gives its type twice, as the event name and inside the data, and the two must
  // agree. The closing marker has no event name.
  return SSE({{fake::SseEvent(done.dump(), "image_generation.partial_succeeded"), 20ms},
              {fake::SseEvent(completed.dump(), "image_generation.completed")},
              {fake::SseEvent("[DONE]")}});
}

fake::Reply Asset(const fake::Request& req) {
  fake::Reply reply;
  if (req.path.ends_with(".png")) {
    reply.headers.emplace("Content-Type", "image/png");
    // The length is passed explicitly because the bytes contain zeros, at which a plain C string
    // would end.
    reply.body.assign(reinterpret_cast<const char*>(kRedPixelPNG), sizeof kRedPixelPNG);
  } else if (req.path.ends_with(".mp4")) {
    reply.headers.emplace("Content-Type", "video/mp4");
    reply.body.assign(reinterpret_cast<const char*>(kVideoHead), sizeof kVideoHead);
  } else {
    return NotFound(req);
  }
  return reply;
}

// One page holding every item of a list.
fake::Reply ListPage(const json& data) {
  // Each item must already have an "id", since the first and last ones are read without a check.
  // An empty list gives "" for both, as front() and back() need at least one item.
  return JSONReply(200, json{{"object", "list"},
                             {"data", data},
                             {"first_id", data.empty() ? "" : data.front()["id"]},
                             {"last_id", data.empty() ? "" : data.back()["id"]},
                             {"has_more", false}}
                            .dump());
}

// Returns the first part of that name, or null. The pointer leads into req.form, so it must not
// outlive the request.
const fake::Request::FormPart* Part(const fake::Request& req, std::string_view name) {
  for (const fake::Request::FormPart& p : req.form) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

}  // namespace

fake::Reply DataPlaneService::Serve(const fake::Request& req) {
  // Assets come before the key check, so a URL from an image or video answer can be fetched
  // without the Authorization header.
  if (req.method == "GET" && req.path.starts_with("/assets/")) return Asset(req);
  if (!req.path.starts_with(kBase)) return NotFound(req);
  if (req.Header("Authorization") != "Bearer " + account_.api_key) {
    return Error(401, "AuthenticationError", "the API key in the request is missing or invalid", "Unauthorized");
  }
  const std::string path = req.path.substr(kBase.size());
  if (req.method == "POST" && path == "/chat/completions") return ChatCompletions(req);
  if (req.method == "POST" && path == "/images/generations") return Images(req, base_url_);
  // These three match by prefix because an id may follow the path; each handler sorts out the ids
  // and methods itself and answers NotFound for the rest.
  if (path.starts_with("/responses")) return Responses(req);
  if (path.starts_with("/contents/generations/tasks")) return Tasks(req);
  if (path.starts_with("/files")) return Files(req);
  return NotFound(req);
}

// A POST makes a response and keeps it if asked to; the other methods work on the kept ones by id.
// Kept data is stored as JSON text in two maps under the same id, one for the response and one for
// its input.
fake::Reply DataPlaneService::Responses(const fake::Request& req) {
  const std::string path = req.path.substr(kBase.size());
  if (req.method == "POST" && path == "/responses") {
    fake::Reply refusal;
    auto body = Body(req, refusal);
    if (!body) return refusal;
    const CatalogModel* m = Model(*body, "text", refusal);
    if (m == nullptr) return refusal;
    const std::string prompt = PromptOf(body->value("input", json()));
    const std::vector<std::string> media = MediaOf(body->value("input", json()));
    // One kind the model cannot read refuses the whole request before an id is taken or anything
    // is stored. A model whose inputs are "text image video" accepts an input_image part and
    // refuses an input_audio one.
    for (const std::string& kind : media) {
      if (!Reads(*m, kind)) {
        return Error(400, "InvalidParameter", "the model " + std::string(m->name) + " does not support " + kind + " input",
                     "BadRequest");
      }
    }
    std::string answer = Answer(*m, prompt);
    // Two image parts add " and sent 2 images." to the answer, a single one " and sent 1 image.".
    // This comes before the message and usage are built, so both include it.
    if (!media.empty()) {
      answer += " and sent " + std::to_string(media.size()) + " " + media.front() + (media.size() > 1 ? "s" : "") + ".";
    }
    const std::string id = NextID("resp");
    const std::string item_id = NextID("msg");
    const std::string model = (*body)["model"].get<std::string>();
    const bool store = Flag(*body, "store");
    json message = {{"id", item_id},
                    {"type", "message"},
                    {"role", "assistant"},
                    {"status", "completed"},
                    {"content", json::array({{{"type", "output_text"}, {"text", answer}, {"annotations", json::array()}}})}};
    json response = {{"id", id},         {"object", "response"}, {"created_at", Now()},
                     {"status", "completed"}, {"model", model},   {"output", json::array({message})},
                     {"usage", Usage(prompt, answer)}, {"store", store}};
    // A response is kept when "store" is literally true; if the member is missing, a later GET of
    // the id answers 404. Both maps are filled under one lock, so whoever finds a response also
    // finds its input.
    if (store) {
      std::lock_guard lock(mu_);
      responses_[id] = response.dump();
      json input = body->value("input", json());
      // A plain string is rewritten as a one-message list, so that the input_items listing has
      // objects to which it can add ids.
      if (input.is_string()) {
        input = json::array({{{"type", "message"},
                              {"role", "user"},
                              {"content", json::array({{{"type", "input_text"}, {"text", input}}})}}});
      }
      inputs_[id] = input.dump();
    }
    if (!Flag(*body, "stream")) return JSONReply(200, response.dump());

    int seq = 0;
    std::vector<fake::Chunk> chunks;
    // Numbers the events from 0 in the order of the calls, so moving a call also changes its
    // sequence_number. The type goes both into the data and into the event name.
    auto event = [&](std::string_view type, json data, std::chrono::milliseconds pause = 0ms) {
      data["type"] = type;
      data["sequence_number"] = seq++;
      chunks.push_back({fake::SseEvent(data.dump(), type), pause});
    };
    // The opening events show the response as it stands before any output: in progress, with an
    // empty output list and no usage.
    json started = response;
    started["status"] = "in_progress";
    started["output"] = json::array();
    started.erase("usage");
    json open_item = message;
    open_item["status"] = "in_progress";
    open_item["content"] = json::array();
    const json part = {{"type", "output_text"}, {"text", ""}, {"annotations", json::array()}};
    // Adds the position fields shared by the text events; the answer is one item with one part, so
    // both indexes are 0.
    auto at = [&](json more) {
      json data = {{"item_id", item_id}, {"output_index", 0}, {"content_index", 0}};
      data.update(more);
      return data;
    };
    // The events nest: the response opens, then the item, then its part, and after the deltas they
    // close in the reverse order. The deltas joined together equal the text of the done event.
    event("response.created", {{"response", started}});
    event("response.in_progress", {{"response", started}});
    event("response.output_item.added", {{"output_index", 0}, {"item", open_item}});
    event("response.content_part.added", at({{"part", part}}));
    for (const std::string& piece : Pieces(answer)) {
      event("response.output_text.delta", at({{"delta", piece}}), 20ms);
    }
    event("response.output_text.done", at({{"text", answer}}));
    event("response.content_part.done", at({{"part", message["content"][0]}}));
    event("response.output_item.done", {{"output_index", 0}, {"item", message}});
    event("response.completed", {{"response", response}});
    return SSE(std::move(chunks));
  }
  // /responses/<id> and /responses/<id>/input_items
  std::string id = path.substr(std::string_view("/responses/").size());
  // Strips the suffix before the lookup, so "/responses/X/input_items" and "/responses/X" find the
  // same entry.
  const bool items = id.ends_with("/input_items");
  if (items) id = id.substr(0, id.size() - std::string_view("/input_items").size());
  std::lock_guard lock(mu_);
  auto it = responses_.find(id);
  if (it == responses_.end() || path.size() <= std::string_view("/responses/").size()) {
    return Error(404, "NotFound", "the response " + id + " does not exist", "NotFound");
  }
  if (req.method == "GET" && items) {
    json data = json::parse(inputs_[id]);
    for (json& item : data) {
      // Ids are put on the parsed copy and not written back, so each listing makes new ones for
      // the items that came without.
      if (!item.contains("id")) item["id"] = NextID("item");
    }
    return ListPage(data);
  }
  if (req.method == "GET") return JSONReply(200, it->second);
  if (req.method == "DELETE") {
    // Both maps lose the entry together, which keeps the rule that a response and its input exist
    // side by side.
    responses_.erase(it);
    inputs_.erase(id);
    return JSONReply(200, json{{"id", id}, {"object", "response"}, {"deleted", true}}.dump());
  }
  return NotFound(req);
}

// Simulates a video job that moves forward by being asked about: a task's state is its count of
// earlier GETs, with no clock or worker behind it.
fake::Reply DataPlaneService::Tasks(const fake::Request& req) {
  const std::string path = req.path.substr(kBase.size());
  constexpr std::string_view kTasks = "/contents/generations/tasks";
  if (req.method == "POST" && path == kTasks) {
    fake::Reply refusal;
    auto body = Body(req, refusal);
    if (!body) return refusal;
    const CatalogModel* m = Model(*body, "video", refusal);
    if (m == nullptr) return refusal;
    const std::string id = NextID("cgt");
    std::lock_guard lock(mu_);
    // A task lives in two maps, its poll count and its model name, written and erased together
    // under the lock.
    task_polls_[id] = 0;
    task_models_[id] = (*body)["model"].get<std::string>();
    return JSONReply(200, json{{"id", id}}.dump());
  }
  // Turns a poll count into the task's JSON: 0 is queued, a count from kTaskPolls up is succeeded,
  // and those between are running. It reads task_models_, so it must be called with mu_ held. The
  // video URL, tokens and format fields are filled in once the task is done.
  auto record = [&](const std::string& id, int polls) {
    const bool done = polls >= kTaskPolls;
    json task = {{"id", id},
                 {"model", task_models_[id]},
                 {"status", done ? "succeeded" : polls == 0 ? "queued" : "running"},
                 {"content", {{"video_url", done ? base_url_ + "/assets/" + id + ".mp4" : ""}}},
                 {"usage", {{"completion_tokens", done ? 108900 : 0}, {"total_tokens", done ? 108900 : 0}}},
                 {"created_at", Now()},
                 {"updated_at", Now()}};
    if (done) {
      task["resolution"] = "720p";
      task["ratio"] = "16:9";
      task["duration"] = 5;
      task["framespersecond"] = 24;
    }
    return task;
  };
  std::lock_guard lock(mu_);
  if (req.method == "GET" && path == kTasks) {
    json items = json::array();
    // Listing reports the counts without raising them, so it does not bring a task closer to done.
    for (const auto& [id, polls] : task_polls_) items.push_back(record(id, polls));
    return JSONReply(200, json{{"items", items}, {"total", items.size()}}.dump());
  }
  // The extra 1 skips the slash after the route. The length test keeps substr from starting past
  // the end; a bare or slash-ended path gives an empty id, which is looked up like any other.
  const std::string id = path.size() > kTasks.size() + 1 ? path.substr(kTasks.size() + 1) : "";
  auto it = task_polls_.find(id);
  if (it == task_polls_.end()) {
    return Error(404, "ResourceNotFound", "the task " + id + " does not exist", "NotFound");
  }
  if (req.method == "GET") {
    // The record is made before the count goes up, so the first GET still says queued. The task
    // reads succeeded once kTaskPolls GETs have gone before, and stays so.
    json task = record(id, it->second);
    ++it->second;
    return JSONReply(200, task.dump());
  }
  if (req.method == "DELETE") {
    task_polls_.erase(it);
    task_models_.erase(id);
    return JSONReply(200, "{}");
  }
  return NotFound(req);
}

// One lock covers every branch, so an upload, a listing and a delete cannot interleave.
fake::Reply DataPlaneService::Files(const fake::Request& req) {
  const std::string path = req.path.substr(kBase.size());
  std::lock_guard lock(mu_);
  if (req.method == "POST" && path == "/files") {
    const fake::Request::FormPart* file = Part(req, "file");
    const fake::Request::FormPart* purpose = Part(req, "purpose");
    if (file == nullptr || purpose == nullptr) {
      return Error(400, "MissingParameter", "a file upload needs the form parts file and purpose", "BadRequest");
    }
    const std::string id = NextID("file");
    // Only this description is kept: of the uploaded content the size is recorded, not the bytes.
    // The expiry is reported as 7 * 24 * 3600 = 604800 seconds from now, and nothing here removes
    // the entry when it passes.
    const json meta = {{"object", "file"},
                       {"id", id},
                       {"purpose", purpose->content},
                       {"filename", file->filename.empty() ? "anonymous_file" : file->filename},
                       {"bytes", file->content.size()},
                       {"created_at", Now()},
                       {"expire_at", Now() + 7 * 24 * 3600},
                       {"status", "active"}};
    files_[id] = meta.dump();
    return JSONReply(200, meta.dump());
  }
  if (req.method == "GET" && path == "/files") {
    json data = json::array();
    // Entries are stored as text and parsed again here, so the list holds objects and not quoted
    // strings.
    for (const auto& [id, meta] : files_) data.push_back(json::parse(meta));
    return ListPage(data);
  }
  // 7 is the length of "/files/", so "/files/abc" gives "abc"; shorter paths give an empty id.
  const std::string id = path.size() > 7 ? path.substr(7) : "";
  auto it = files_.find(id);
  if (it == files_.end()) return Error(404, "NotFound", "the file " + id + " does not exist", "NotFound");
  // Returns the stored text as it is, so the answer is identical to the one the upload got,
  // creation time included.
  if (req.method == "GET") return JSONReply(200, it->second);
  if (req.method == "DELETE") {
    files_.erase(it);
    return JSONReply(200, json{{"object", "file"}, {"id", id}, {"deleted", true}}.dump());
  }
  return NotFound(req);
}

}  // namespace zarn::localplatform
