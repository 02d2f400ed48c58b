/*
 * Turns command-line flags into requests for the experience service and prints the answers, for
 * chat, stored responses and multimodal understanding. Each command has a bind function that fills
 * an options record and a run function that works from that record, so a run needs no command
 * line. ChatShortcutsWith joins these pairs to their flag tables and gives the two commands that
 * call a model a shared telemetry seam. Those two either stream through a StreamPrinter or wait
 * under a heartbeat and print one record. They record a success event only after their output was
 * written without error.
 */
#include "shortcuts/workflows/chat.h"

#include <memory>

#include "base/core/strings.h"
#include "base/files/files.h"
#include "base/gofmt/gofmt.h"
#include "base/jsonx/json.h"
#include "internal/apis/call.h"
#include "internal/output/exit.h"
#include "internal/output/heartbeat.h"
#include "internal/service/experience/experience.h"
#include "shortcuts/workflows/flags.h"
#include "shortcuts/workflows/gen.h"

namespace zarn::workflows {

namespace {

using common::Deps;
using common::RuntimeContext;
using common::Shortcut;
using experience::ChatStreamDelta;

// Shared by `chat get` and `chat list-input-items`. The bindings pass --include values on
// unchecked, so the help text has to tell the user what to do when the backend refuses one.
constexpr std::string_view kIncludeHelp =
    "Include hint (image_url|audio_url|encrypted_content); repeat for multiple. NOTE: SDK ↔ backend versions can "
    "drift — current production accepts none of the documented values on some accounts; if you hit `Invalid value "
    "for 'include'` simply drop the flag";

// Writes the deltas of one streamed answer as they come, flushing after
// each so that a reader on a pipe sees every piece at once. With raw events
// on, each event's data is one line and nothing else is written.
class StreamPrinter {
 public:
  // Keeps a reference to the stream, so `out` must outlive the printer. With raw_events on,
  // tool_args has no effect, because that branch returns first.
  StreamPrinter(std::ostream& out, bool raw_events, bool tool_args)
      : out_(out), raw_events_(raw_events), tool_args_(tool_args) {}

  // What a delta prints depends on those before it: reasoning "hmm", then answer pieces "Hi" and
  // "!", come out as "Thinking:\nhmm\n\nResponse:\nHi!". One printer must therefore serve one
  // stream from its first delta to its last.
  Error operator()(const ChatStreamDelta& d) {
    if (raw_events_) {
      // An event without raw text is skipped, as it would leave an empty line among the NDJSON
      // lines.
      if (std::string raw = d.RawText(); !raw.empty()) out_ << raw << '\n';
      return Flush();
    }
    if (!IsBlank(d.ReasoningContent)) {
      if (!reasoning_shown_) out_ << "Thinking:\n";
      reasoning_shown_ = true;
      out_ << d.ReasoningContent;
    }
    if (!IsBlank(d.Content)) {
      // The heading parts the answer from the reasoning above it, so an answer with no reasoning
      // before it is printed bare.
      if (!answer_shown_ && reasoning_shown_) out_ << "\n\nResponse:\n";
      answer_shown_ = true;
      out_ << d.Content;
    }
    // Argument fragments are appended as they come and are not parsed: `{"a"` followed by `:1}`
    // reads as `[Tool args] {"a":1}`.
    if (tool_args_ && !d.FunctionCallArgs.empty()) {
      if (!tool_args_shown_) {
        // The label starts on a new line only if reasoning or answer text already stands on the
        // current one; a tool call alone begins the output directly.
        if (reasoning_shown_ || answer_shown_) out_ << '\n';
        out_ << "[Tool args] ";
      }
      tool_args_shown_ = true;
      out_ << d.FunctionCallArgs;
    }
    return Flush();
  }

  // The line break after a finished stream.
  Error EndLine() {
    out_ << '\n';
    return Flush();
  }

 private:
  Error Flush() {
    out_.flush();
    // A failed write shows only in the stream's state, since an ostream does not throw by default.
    // Returned as an error, it goes back through the callback to the service that is delivering
    // the deltas.
    if (!out_) return Error::New("write stream output: output closed");
    return {};
  }

  std::ostream& out_;
  bool raw_events_;
  bool tool_args_;
  // These three flags go from false to true and never back, so each heading or label appears at
  // most once in a stream.
  bool reasoning_shown_ = false;
  bool answer_shown_ = false;
  bool tool_args_shown_ = false;
};

// The heartbeat goes to stderr, which leaves stdout to the result record alone. Both callers stop
// the returned handle as soon as the service call is over.
output::Heartbeat StartProgress(const Ctx& ctx, const Deps& deps, std::string label, bool disabled) {
  output::HeartbeatOptions opts;
  opts.Prefix = std::move(label);
  opts.Disabled = disabled;
  return output::StartHeartbeat(ctx, &deps.Stderr(), std::move(opts));
}

// The properties are passed as a pointer to the caller's local, so a replacement sink must copy
// whatever it keeps beyond the call.
void track(const ChatDeps& seams, const Deps& deps, std::string_view event, const evtra::EventProps& props) {
  (seams.track ? seams.track : evtra::Track)(deps.Environment(), deps.Config(), event, &props);
}

// "multimodal" is sent as the text "true" or "false". It tells whether --input was given at all,
// not what kind of file it named.
void trackChatSuccess(const ChatDeps& seams, const Deps& deps, const std::string& model,
                      const std::vector<std::string>& inputs) {
  evtra::EventProps props;
  if (!model.empty()) props.Extra["model_id"] = model;
  props.Extra["multimodal"] = inputs.empty() ? "false" : "true";
  track(seams, deps, "chat_success", props);
}

// A property without a value is left out, not sent empty: no "task" if the user named no
// sub-skill, no "modality" if the first input's extension is not in understandModality's table.
void trackUnderstandSuccess(const ChatDeps& seams, const Deps& deps, const std::string& model,
                            const experience::UnderstandInput& in) {
  evtra::EventProps props;
  if (!model.empty()) props.Extra["model_id"] = model;
  if (!in.SubSkill.empty()) props.Extra["task"] = in.SubSkill;
  if (std::string modality = understandModality(in.Inputs); !modality.empty()) props.Extra["modality"] = modality;
  track(seams, deps, "understand_success", props);
}

// The checks run in a fixed order and the first failure is the one reported: temperature, top-p,
// tools, tool-call cap, schema, prefix cache, model. The dry run builds its preview through this
// same function, so a new check added here holds for both kinds of run.
Result<experience::CreateResponsesInput> buildChatResponsesInput(const Deps& deps, const ChatOptions& opts) {
  if (!opts.temperature) return Fail(opts.temperature.error());
  if (!opts.top_p) return Fail(opts.top_p.error());
  auto tools = loadChatTools(opts.tools, opts.tools_file);
  if (!tools) return Fail(tools.error());
  // The test looks at the merged list, so `--tools function` together with a cap is refused just
  // like a function tool read from the file.
  if (opts.max_tool_calls && hasFunctionTool(*tools)) {
    return Fail(output::ErrWithHint(
        2, "unsupported", "--max-tool-calls is only honored by built-in tools (e.g. web_search)",
        "drop --max-tool-calls when --tools-file (function tools) is used; rely on the model's natural stop instead"));
  }
  auto schema = loadTextSchema(opts.text_format, opts.text_schema);
  if (!schema) return Fail(schema.error());
  // Only a true --cache-prefix conflicts: `--cache-prefix=false --max-output-tokens 100` passes,
  // and the explicit false still goes into the request.
  if (opts.cache_prefix.value_or(false) && opts.max_output_tokens) {
    return Fail(output::ErrWithHint(
        2, "unsupported", "--cache-prefix cannot be combined with --max-output-tokens",
        "drop --max-output-tokens to keep prefix-cache mode, or drop --cache-prefix to keep the token cap"));
  }
  const core::CliConfig* cfg = deps.Config();
  // The configuration may be null; the lookup then gets an empty profile name.
  auto model = resolveModelDefault(cfg ? cfg->ProfileName : "", "text", opts.model, deps.Environment());
  if (!model) return Fail(model.error());

  experience::CreateResponsesInput in;
  in.Prompt = opts.prompt;
  in.Model = *model;
  in.Inputs = opts.inputs;
  in.PreviousResponseID = opts.previous_response_id;
  in.Instructions = opts.instructions;
  // Both results were checked at the top, so they can be dereferenced here. The optional inside
  // stays empty when the flag was not given.
  in.Temperature = *opts.temperature;
  in.TopP = *opts.top_p;
  in.MaxOutputTokens = opts.max_output_tokens;
  in.Store = opts.store;
  in.ReasoningEffort = opts.reasoning_effort;
  // The list is moved away here, so a further check on the tools has to stand above this line.
  in.Tools = std::move(*tools);
  in.ToolChoice = opts.tool_choice;
  in.MaxToolCalls = opts.max_tool_calls;
  in.Caching = opts.caching;
  in.CachePrefix = opts.cache_prefix;
  in.Thinking = opts.thinking;
  in.ExpireAt = opts.expire_at;
  in.TextFormat = opts.text_format;
  in.TextSchema = std::move(*schema);
  // --text-schema-name has a default value, so it is normally filled even if the user never typed
  // it. The condition keeps that default out of requests in another format.
  if (EqualFoldASCII(TrimSpace(opts.text_format), "json_schema")) in.TextSchemaName = opts.text_schema_name;
  in.TextStrict = opts.text_strict;
  return in;
}

Error runChatDryRun(const ChatOptions& opts, const Deps& deps) {
  auto in = buildChatResponsesInput(deps, opts);
  if (!in) return in.error();
  // A dry run ends without reaching the service, so a blank prompt is turned down here.
  if (IsBlank(in->Prompt)) return output::ErrValidation("prompt is required");
  nlohmann::json would;
  would["model"] = in->Model;
  would["prompt"] = in->Prompt;
  // From here on a field is written only when it is set, so the preview shows no empty strings or
  // lists.
  if (!in->Inputs.empty()) would["inputs"] = in->Inputs;
  if (!in->Instructions.empty()) would["instructions"] = in->Instructions;
  if (!in->Tools.empty()) would["tools"] = in->Tools;
  if (!in->ToolChoice.empty()) would["tool_choice"] = in->ToolChoice;
  if (!in->TextFormat.empty()) would["text_format"] = in->TextFormat;
  if (!in->PreviousResponseID.empty()) would["previous_response_id"] = in->PreviousResponseID;
  if (!in->ReasoningEffort.empty()) would["reasoning_effort"] = in->ReasoningEffort;
  if (opts.stream) would["stream"] = true;
  nlohmann::json record;
  record["dry_run"] = true;
  record["validated"] = true;
  record["would_send"] = std::move(would);
  return deps.Out(record);
}

// The positional id of the `chat` group's commands (each takes exactly one).
std::string responseID(const RuntimeContext& rc) { return rc.Args().empty() ? "" : rc.Args()[0]; }

}  // namespace

// Designated initializers must follow the order in which ChatOptions declares its members, so a
// new field needs the same place in both. This function reports no error itself: a bad
// --temperature or --top-p waits in its Result until the run reads it.
ChatOptions bindChatOptions(const RuntimeContext& rc) {
  return {.prompt = joinPrompt(rc),
          .model = rc.Str("model"),
          .inputs = rc.Strs("input"),
          .previous_response_id = rc.Str("previous-response-id"),
          .instructions = rc.Str("instructions"),
          .reasoning_effort = rc.Str("reasoning-effort"),
          .tool_choice = rc.Str("tool-choice"),
          .caching = rc.Str("caching"),
          .thinking = rc.Str("thinking"),
          .temperature = common::OptionalFloat(rc, "temperature"),
          .top_p = common::OptionalFloat(rc, "top-p"),
          .max_output_tokens = common::OptionalInt(rc, "max-output-tokens"),
          .max_tool_calls = common::OptionalInt(rc, "max-tool-calls"),
          .expire_at = common::OptionalInt(rc, "expire-at"),
          .store = common::OptionalBool(rc, "store"),
          .cache_prefix = common::OptionalBool(rc, "cache-prefix"),
          .text_strict = common::OptionalBool(rc, "text-strict"),
          .tools = rc.Strs("tools"),
          .tools_file = rc.Str("tools-file"),
          .text_format = rc.Str("text-format"),
          .text_schema = rc.Str("text-schema"),
          .text_schema_name = rc.Str("text-schema-name"),
          .stream = rc.Bool("stream"),
          .include_events = rc.Bool("include-events"),
          .no_progress = rc.Bool("no-progress"),
          .dry_run = rc.IsDryRun()};
}

// A dry run leaves before the service is asked for, so it needs none. In a live run the service is
// obtained first, and its failure is reported ahead of a bad flag.
Error runChat(const Ctx& ctx, const ChatOptions& opts, const Deps& deps, const ChatDeps& seams) {
  if (opts.dry_run) return runChatDryRun(opts, deps);
  auto svc = deps.Factory()->Service<experience::Service>();
  if (!svc) return svc.error();
  auto in = buildChatResponsesInput(deps, opts);
  if (!in) return in.error();

  if (opts.stream) {
    StreamPrinter printer(deps.Stdout(), opts.include_events, true);
    // The lambda refers to the printer and does not copy it, so the heading flags carry over from
    // one delta to the next however the callback is handed on. After an error the printed part
    // stays as it is, without a closing break.
    if (Error err = (*svc)->StreamResponses(ctx, *in, [&](const ChatStreamDelta& d) { return printer(d); })) {
      return err;
    }
    // Raw events end their own lines, so one more break would add an empty line to the NDJSON.
    if (!opts.include_events) {
      if (Error err = printer.EndLine()) return err;
    }
    // A stream leaves no result record, so the event names the model that was requested. The path
    // below names the model reported in the answer.
    trackChatSuccess(seams, deps, in->Model, in->Inputs);
    return {};
  }

  auto progress = StartProgress(ctx, deps, "zarncli +chat", opts.no_progress);
  auto result = (*svc)->CreateResponses(ctx, *in);
  // Stopped before the result is examined, so the heartbeat ends after a failed call too and does
  // not run on while the record is printed.
  progress.Stop();
  if (!result) return result.error();
  if (Error err = deps.Out(*result)) return err;
  trackChatSuccess(seams, deps, result->Model, in->Inputs);
  return {};
}

ChatGetOptions bindChatGetOptions(const RuntimeContext& rc) {
  return {.id = responseID(rc), .include = rc.Strs("include")};
}

Error runChatGet(const Ctx& ctx, const ChatGetOptions& opts, const Deps& deps) {
  auto svc = deps.Factory()->Service<experience::Service>();
  if (!svc) return svc.error();
  auto r = (*svc)->GetResponses(ctx, {opts.id, opts.include});
  if (!r) return r.error();
  return deps.Out(*r);
}

ChatDeleteOptions bindChatDeleteOptions(const RuntimeContext& rc) {
  return {.id = responseID(rc), .dry_run = rc.IsDryRun()};
}

Error runChatDelete(const Ctx& ctx, const ChatDeleteOptions& opts, const Deps& deps) {
  // The preview repeats the given id without looking it up, so it does not tell whether such a
  // response exists.
  if (opts.dry_run) {
    nlohmann::json record;
    record["id"] = opts.id;
    record["status"] = "dry_run";
    record["would_delete"] = true;
    return deps.Out(record);
  }
  auto svc = deps.Factory()->Service<experience::Service>();
  if (!svc) return svc.error();
  auto r = (*svc)->DeleteResponse(ctx, {opts.id});
  if (!r) return r.error();
  return deps.Out(*r);
}

// The options record is the service's own input type, which is why the run function can pass it on
// as it is.
ChatListInputItemsOptions bindChatListInputItemsOptions(const RuntimeContext& rc) {
  ChatListInputItemsOptions in;
  in.ID = responseID(rc);
  in.After = rc.Str("after");
  in.Before = rc.Str("before");
  in.Order = rc.Str("order");
  in.Include = rc.Strs("include");
  if (auto limit = common::OptionalInt(rc, "limit")) in.Limit = static_cast<int32_t>(*limit);
  return in;
}

Error runChatListInputItems(const Ctx& ctx, const ChatListInputItemsOptions& opts, const Deps& deps) {
  auto svc = deps.Factory()->Service<experience::Service>();
  if (!svc) return svc.error();
  auto r = (*svc)->ListResponseInputItems(ctx, opts);
  if (!r) return r.error();
  return deps.Out(*r);
}

// The first argument decides the mode. `video-summary by chapter` gives the sub-skill
// "video-summary" and the prompt "by chapter"; `what happens` names none, so both words become the
// prompt and SubSkill stays empty for the service to route by input.
UnderstandOptions bindUnderstandOptions(const RuntimeContext& rc) {
  UnderstandOptions o;
  // A reference into the record being returned, so the assignments below fill `o.request`
  // directly.
  experience::UnderstandInput& in = o.request;
  const auto& args = rc.Args();
  if (!args.empty() && experience::IsUnderstandSubSkill(TrimSpace(args[0]))) {
    in.SubSkill = std::string(TrimSpace(args[0]));
    in.Prompt = joinPrompt(rc, 1);
  } else {
    in.Prompt = joinPrompt(rc);
  }
  in.Inputs = rc.Strs("input");
  in.Model = rc.Str("model");
  in.SystemPromptOverride = rc.Str("system-prompt-override");
  in.SystemPromptAppend = rc.Str("system-prompt-append");
  in.MaxOutputTokens = common::OptionalInt(rc, "max-output-tokens");
  in.ReasoningEffort = rc.Str("reasoning-effort");
  in.Thinking = rc.Str("thinking");
  in.Store = common::OptionalBool(rc, "store");
  // The two sampling numbers stay outside the request because they may hold a parse error;
  // runUnderstand checks them and then puts them in.
  o.temperature = common::OptionalFloat(rc, "temperature");
  o.top_p = common::OptionalFloat(rc, "top-p");
  o.stream = rc.Bool("stream");
  o.no_progress = rc.Bool("no-progress");
  return o;
}

// Checks only the service and the two numbers itself; a missing sub-skill or input file is refused
// by the service call. A bad --temperature is therefore reported ahead of a missing input.
Error runUnderstand(const Ctx& ctx, const UnderstandOptions& opts, const Deps& deps, const ChatDeps& seams) {
  auto svc = deps.Factory()->Service<experience::Service>();
  if (!svc) return svc.error();
  if (!opts.temperature) return opts.temperature.error();
  if (!opts.top_p) return opts.top_p.error();
  // The options are const, so the numbers are filled into a copy of the request.
  experience::UnderstandInput in = opts.request;
  in.Temperature = *opts.temperature;
  in.TopP = *opts.top_p;

  if (opts.stream) {
    // This command has no --include-events flag, and it leaves tool argument fragments out of the
    // printed text.
    StreamPrinter printer(deps.Stdout(), false, false);
    if (Error err = (*svc)->StreamUnderstand(ctx, in, [&](const ChatStreamDelta& d) { return printer(d); })) {
      return err;
    }
    if (Error err = printer.EndLine()) return err;
    // `in.Model` is --model as given, so a streamed run without that flag sends no "model_id".
    trackUnderstandSuccess(seams, deps, in.Model, in);
    return {};
  }

  auto progress = StartProgress(ctx, deps, "zarncli +understand", opts.no_progress);
  auto result = (*svc)->Understand(ctx, in);
  progress.Stop();
  if (!result) return result.error();
  if (Error err = deps.Out(*result)) return err;
  trackUnderstandSuccess(seams, deps, result->Model, in);
  return {};
}

// Blank entries are skipped, but repeats are kept: web_search given both as a flag and in the file
// appears twice. Any error drops the entries gathered so far.
Result<std::vector<nlohmann::json>> loadChatTools(const std::vector<std::string>& types, std::string_view path_in) {
  std::vector<nlohmann::json> tools;
  for (const auto& t : types) {
    std::string type(TrimSpace(t));
    // The outer braces hold one key-value pair, so nlohmann builds the object {"type": entry}.
    // With a single pair of braces it would build a two-element array.
    if (!type.empty()) tools.push_back({{"type", type}});
  }
  std::string path(TrimSpace(path_in));
  if (path.empty()) return tools;
  auto data = store::files::ReadFile(path);
  if (!data) return Fail(Wrap("read --tools-file " + gofmt::Quote(path), data.error()));
  // Gives every failure after the read the same frame, with the quoted path and the expected
  // shape, and keeps the cause attached.
  auto parse_error = [&](const Error& cause) {
    return Error::WithCause("parse --tools-file " + gofmt::Quote(path) + ": " + cause.Text() +
                                " (expect a JSON array of tool objects)",
                            cause);
  };
  auto doc = jsonx::Parse(*data);
  if (!doc) return Fail(parse_error(doc.error()));
  // A file holding just `null` counts as an empty list, as it does when Go decodes null into a
  // slice.
  if (doc->is_null()) return tools;
  if (!doc->is_array()) {
    // The message follows Go's wording, where a boolean is "bool"; nlohmann's own type name would
    // be "boolean".
    std::string kind = doc->is_boolean() ? "bool" : doc->is_number() ? "number" : doc->type_name();
    return Fail(parse_error(
        Error::New("json: cannot unmarshal " + kind + " into Go value of type []map[string]interface {}")));
  }
  for (const auto& item : *doc) {
    auto object = apis::ToObject(item);
    // One entry that is not an object fails the whole load: `[{"type":"web_search"}, "x"]` gives
    // an error, not one tool.
    if (!object) return Fail(parse_error(object.error()));
    tools.push_back(std::move(*object));
  }
  return tools;
}

bool hasFunctionTool(const std::vector<nlohmann::json>& tools) {
  for (const auto& t : tools) {
    if (!t.is_object()) continue;
    auto type = t.find("type");
    // is_string has to come before get, since nlohmann throws when a number is read as a string; a
    // tool with `"type": 1` is simply no match here.
    if (type != t.end() && type->is_string() && EqualFoldASCII(TrimSpace(type->get<std::string>()), "function")) {
      return true;
    }
    // Also reached when "type" names something else, so a tool with both keys counts whatever its
    // type says.
    if (t.contains("name") && t.contains("parameters")) return true;
  }
  return false;
}

// The bytes are not parsed here: a file that is not JSON passes and fails later, when the request
// is encoded. For any other format the path is ignored, even if no such file exists.
Result<std::optional<std::string>> loadTextSchema(std::string_view format, std::string_view path_in) {
  if (LowerASCII(TrimSpace(format)) != "json_schema") return std::optional<std::string>();
  std::string path(TrimSpace(path_in));
  if (path.empty()) return Fail(std::string("--text-format=json_schema requires --text-schema <path>"));
  auto data = store::files::ReadFile(path);
  if (!data) return Fail(Wrap("read --text-schema " + gofmt::Quote(path), data.error()));
  return std::optional<std::string>(std::move(*data));
}

// Traced for " @clip.MOV?x=1 ": trimming and dropping "@" leave "clip.MOV?x=1", cutting the query
// leaves "clip.MOV", and the lowered extension ".mov" gives "video". Later inputs are not looked
// at.
std::string understandModality(const std::vector<std::string>& inputs) {
  if (inputs.empty()) return "";
  std::string_view v = TrimSpace(inputs[0]);
  if (v.starts_with("@")) v.remove_prefix(1);
  // Without "?" or "#" the search returns npos, and substr then keeps the whole text.
  v = v.substr(0, v.find_first_of("?#"));
  // Only the part after the last slash is searched for a dot, so "dir.v2/notes" has the base
  // "notes" and no extension.
  size_t slash = v.rfind('/');
  std::string_view base = slash == std::string_view::npos ? v : v.substr(slash + 1);
  size_t dot = base.rfind('.');
  if (dot == std::string_view::npos) return "";
  std::string ext = LowerASCII(base.substr(dot));
  // Keys must be lower case and include the dot, because they are compared with the lowered
  // extension as cut above.
  static constexpr std::pair<std::string_view, std::string_view> kKinds[] = {
      {".png", "image"}, {".jpg", "image"}, {".jpeg", "image"}, {".bmp", "image"}, {".gif", "image"},
      {".webp", "image"}, {".mp4", "video"}, {".mov", "video"}, {".avi", "video"}, {".mkv", "video"},
      {".webm", "video"}, {".mp3", "audio"}, {".wav", "audio"}, {".aac", "audio"}, {".m4a", "audio"},
      {".ogg", "audio"}, {".flac", "audio"}, {".pdf", "doc"},   {".doc", "doc"},   {".docx", "doc"},
      {".txt", "doc"},   {".md", "doc"},    {".csv", "doc"},    {".pptx", "doc"},  {".xlsx", "doc"},
  };
  for (const auto& [e, kind] : kKinds) {
    if (ext == e) return std::string(kind);
  }
  return "";
}

std::vector<Shortcut> ChatShortcuts() { return ChatShortcutsWith({}); }

std::vector<Shortcut> ChatShortcutsWith(ChatDeps seams) {
  // The Execute functions outlive this call, so they share ownership of one constant copy of the
  // seams.
  auto shared = std::make_shared<const ChatDeps>(std::move(seams));
  const std::string include_help(kIncludeHelp);

  Shortcut plus;
  plus.Kind = common::CommandKind::kShortcut;
  // Registered as a shortcut, this is typed `+chat`, which keeps it apart from the `chat` group
  // built below.
  plus.Command = "chat";
  plus.ArgsUsage = "<prompt>";
  plus.MinArgs = 1;
  // Zero sets no upper limit here: the prompt may be several arguments, which the binding joins.
  plus.MaxArgs = 0;
  plus.Description = "Fast chat / reasoning via the Responses API (multimodal with @file)";
  // bindChatOptions reads these flags by name, so a rename has to be made in both places. The
  // sampling numbers are declared as text because the binding parses them.
  plus.Flags = {
      Str("model", "Model name or endpoint ID (defaults to active profile's Resources.Text.Default if omitted)"),
      Strs("input", "Input asset reference, e.g. @photo.jpg; repeatable for multiple files"),
      Bool("stream", "Stream the response incrementally"),
      Str("previous-response-id", "Continue from a prior response id"),
      Str("instructions", "System-style instructions prepended to the prompt"),
      Str("temperature", "Sampling temperature (float, e.g. 0.7)"),
      Str("top-p", "Nucleus sampling top_p (float, e.g. 0.9)"),
      Int("max-output-tokens", "Cap on tokens emitted in the assistant reply"),
      Bool("store", "Persist this response so previous-response-id can resume from it later"),
      Str("reasoning-effort", "Reasoning depth: minimal | low | medium | high"),
      Strs("tools", "Quick tool by type, e.g. --tools web_search; repeat for multiple. For function tools use --tools-file."),
      Str("tools-file", "Path to a JSON file holding a tools array (full SDK shape). Merged after --tools entries."),
      Str("tool-choice", "Tool invocation policy: auto | required | none"),
      Int("max-tool-calls", "Cap the number of tool calls per turn"),
      Str("caching", "Server-side prompt cache: enabled | disabled"),
      Bool("cache-prefix", "Enable prefix-cache mode (only meaningful with --caching enabled)"),
      Str("thinking", "Internal reasoning: auto | enabled | disabled"),
      Int("expire-at", "Stored response GC timestamp (epoch seconds; only meaningful with --store)"),
      Bool("include-events", "Stream mode only: emit each SDK event as one NDJSON line on stdout instead of human-readable text"),
      Str("text-format", "Output format: text | json_object | json_schema"),
      Str("text-schema", "Path to a JSON Schema file (required when --text-format=json_schema)"),
      Str("text-schema-name", "Name to attach to the JSON schema (default: zarncli_response)", "zarncli_response"),
      Bool("text-strict", "Force strict schema compliance (only meaningful with --text-format=json_schema)"),
      Bool("no-progress", "Suppress the periodic stderr heartbeat shown during non-stream calls"),
  };
  plus.Execute = common::BindRun(bindChatOptions, [shared](const Ctx& ctx, const ChatOptions& o, const Deps& deps) {
    return runChat(ctx, o, deps, *shared);
  });

  // Sets what the three stored-response commands share: a place under `chat` and exactly one
  // argument, the response id.
  auto standard = [](std::string command, std::string description) {
    Shortcut s;
    s.Kind = common::CommandKind::kStandard;
    s.Path = {"chat"};
    s.Command = std::move(command);
    s.ArgsUsage = "<response-id>";
    s.MinArgs = 1;
    s.MaxArgs = 1;
    s.Description = std::move(description);
    return s;
  };

  Shortcut get = standard("get", "Fetch a stored response by ID");
  get.Flags = {Strs("include", include_help)};
  // The stored-response commands record no telemetry, so their run functions are bound directly,
  // without a lambda to carry the seams.
  get.Execute = common::BindRun(bindChatGetOptions, runChatGet);

  Shortcut del = standard("delete", "Delete a stored response by ID");
  del.Execute = common::BindRun(bindChatDeleteOptions, runChatDelete);

  Shortcut items = standard("list-input-items", "Page through a stored response's input items");
  items.Flags = {
      Str("after", "Cursor: list items after this item ID"),
      Str("before", "Cursor: list items before this item ID"),
      Int("limit", "Page size (1-100, server default 20)"),
      Str("order", "Sort order: asc | desc (server default desc)"),
      Strs("include", include_help),
  };
  items.Execute = common::BindRun(bindChatListInputItemsOptions, runChatListInputItems);

  Shortcut understand;
  understand.Kind = common::CommandKind::kShortcut;
  understand.Command = "understand";
  understand.ArgsUsage = "<sub-skill|prompt> [prompt]";
  // One argument is enough, since a sub-skill such as image-caption may be used without a prompt.
  understand.MinArgs = 1;
  understand.MaxArgs = 0;
  understand.Description =
      "Multimodal understanding (image/doc/video) via sub-skills over the Responses API; omit the sub-skill to "
      "auto-route by --input modality";
  understand.Flags = {
      Strs("input", "Input asset, e.g. @photo.jpg; repeatable. Local image/video/doc files upload automatically."),
      Str("model", "Override the sub-skill's default model (name or endpoint ID)"),
      Bool("stream", "Stream the response incrementally"),
      Str("system-prompt-override", "Completely replace the sub-skill's built-in system prompt"),
      Str("system-prompt-append", "Append extra instructions after the sub-skill's built-in system prompt"),
      Str("temperature", "Sampling temperature (float, e.g. 0.7)"),
      Str("top-p", "Nucleus sampling top_p (float, e.g. 0.9)"),
      Int("max-output-tokens", "Cap on tokens emitted in the reply"),
      Str("reasoning-effort", "Reasoning depth: minimal | low | medium | high"),
      Str("thinking", "Internal reasoning: auto | enabled | disabled"),
      Bool("store", "Persist this response so it can be retrieved later"),
      Bool("no-progress", "Suppress the periodic stderr heartbeat shown during non-stream calls"),
  };
  understand.Execute =
      common::BindRun(bindUnderstandOptions, [shared](const Ctx& ctx, const UnderstandOptions& o, const Deps& deps) {
        return runUnderstand(ctx, o, deps, *shared);
      });

  return {plus, get, del, items, understand};
}

}  // namespace zarn::workflows
