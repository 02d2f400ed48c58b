/*
 * Checks and completes the parameters of a generation request against what a model declares in the
 * catalogue. genInputToWireParams flattens the typed input into a JSON object, ValidateGenParams
 * walks that object against the declarations read by Catalog::fetchSupportedParams, and
 * genValidationError turns the collected errors into one exit error. applyModalityFallbacks
 * changes the input in place, so its defaults appear in the flattened object only if it runs
 * first. Both Catalog methods go through lookupModel, which drops the error of a failed call, so
 * their callers cannot tell a failed lookup from an unknown model.
 */
#include "internal/service/experience/params.h"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <map>

#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "internal/apis/call.h"
#include "internal/output/exit.h"

namespace zarn::experience {

namespace {

using apis::model::ZarnModelItem;

// The primary item of `name` with the greatest Id, else any item of `name`
// with the greatest Id.
std::optional<ZarnModelItem> pickLatestZarnModel(const std::vector<ZarnModelItem>& items, std::string_view name) {
  // Both candidates are tracked in one pass as pointers into `items`, and only the winner is
  // copied on return. The strict comparison keeps the earlier of two equal Ids.
  const ZarnModelItem* best_primary = nullptr;
  const ZarnModelItem* best_any = nullptr;
  for (const auto& it : items) {
    // The match is exact, so "olvista-5-0-lite" cannot win a lookup of "olvista-5-0".
    if (it.Name != name) continue;
    if (!best_any || it.Id > best_any->Id) best_any = &it;
    if (it.PrimaryVersion && (!best_primary || it.Id > best_primary->Id)) best_primary = &it;
  }
  if (best_primary) return *best_primary;
  if (best_any) return *best_any;
  return std::nullopt;
}

std::optional<ZarnModelItem> lookupModel(const Ctx& ctx, apis::RawInvoker& inv, std::string_view name) {
  // The request asks for primary versions only, yet pickLatestZarnModel still accepts a
  // non-primary item when the reply holds no primary one.
  apis::model::ZarnModelsRequest req{.IsPrimaryVersionOnly = true, .FoundationModelNames = {std::string(name)}};
  auto r = apis::Call(ctx, inv, apis::model::ZarnModels(), req);
  if (!r || !r->Result) return std::nullopt;
  return pickLatestZarnModel(r->Result->Data, name);
}

// The plain text of a parameter value ("%v").
std::string ValueText(const nlohmann::json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  // Integers are dumped directly and never pass through double, so large values keep all their
  // digits.
  if (v.is_number_integer() || v.is_number_unsigned()) return v.dump();
  if (v.is_number_float()) return gofmt::FormatFloatV(v.get<double>());
  return gofmt::FormatV(v);
}

// The shortest plain decimal of a bound (no exponent).
std::string PlainDecimal(double d) {
  // The longest fixed form of a double, a tiny value with over 300 leading zeros, fits in 400
  // bytes. 12.5 gives "12.5" and 10.0 gives "10".
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// Tests the enum, then the range, then the pattern, and returns at the first failure, so a
// parameter yields at most one message. No value means it passed.
std::optional<std::string> validateValue(const std::string& name, const nlohmann::json& value,
                                         const SupportedParam& p) {
  if (!p.Enum.empty()) {
    // Both sides are compared as text, so the number 5 matches an enum entry "5".
    std::string text = ValueText(value);
    bool found = false;
    std::string list;
    for (size_t i = 0; i < p.Enum.size(); ++i) {
      std::string s = jsonScalarString(p.Enum[i]);
      if (s == text) found = true;
      if (i) list += ", ";
      list += s;
    }
    if (!found) return "参数 " + gofmt::Quote(name) + "=" + text + " 不在允许取值 [" + list + "] 内";
  }
  // Bounds are inclusive: with a minimum of 4, 3 fails and 4 passes. A value that is not a number
  // skips this check.
  if ((p.Min || p.Max) && value.is_number()) {
    double d = value.get<double>();
    if (p.Min && d < *p.Min) {
      return "参数 " + gofmt::Quote(name) + "=" + ValueText(value) + " 小于最小值 " + PlainDecimal(*p.Min);
    }
    if (p.Max && d > *p.Max) {
      return "参数 " + gofmt::Quote(name) + "=" + ValueText(value) + " 超过最大值 " + PlainDecimal(*p.Max);
    }
  }
  if (!p.Pattern.empty() && value.is_string()) {
    RE2 re(p.Pattern, RE2::Quiet);
    std::string text = value.get<std::string>();
    // A pattern that does not compile counts as a mismatch, and Quiet keeps RE2 from logging it.
    // PartialMatch accepts a hit anywhere in the text, so a pattern must carry its own ^ and $ to
    // cover the whole value.
    if (!re.ok() || !RE2::PartialMatch(text, re)) {
      return "参数 " + gofmt::Quote(name) + "=" + gofmt::Quote(text) + " 不匹配要求格式 " + p.Pattern;
    }
  }
  return std::nullopt;
}

void PutText(nlohmann::json& out, const char* key, const std::string& v) {
  std::string_view t = TrimSpace(v);
  if (!t.empty()) out[key] = std::string(t);
}
template <class T>
void PutOpt(nlohmann::json& out, const char* key, const std::optional<T>& v) {
  // Only presence counts: an explicit false or 0 is still put in and therefore still checked.
  if (v) out[key] = *v;
}

}  // namespace

std::string jsonScalarString(const nlohmann::json& raw) {
  if (raw.is_string()) return raw.get<std::string>();
  return ValueText(raw);
}

nlohmann::json genInputToWireParams(const GenerateInput& in) {
  // Starts as an object because a default json is null; an input with nothing set gives {}.
  nlohmann::json out = nlohmann::json::object();
  PutText(out, "size", in.Size);
  PutText(out, "ratio", in.Ratio);
  PutText(out, "resolution", in.Resolution);
  PutText(out, "service_tier", in.ServiceTier);
  PutText(out, "safety_identifier", in.SafetyIdentifier);
  PutText(out, "callback_url", in.CallbackUrl);
  PutText(out, "output_format", in.OutputFormat);
  PutText(out, "response_format", in.ResponseFormat);
  PutOpt(out, "duration", in.Duration);
  PutOpt(out, "frames", in.Frames);
  PutOpt(out, "seed", in.Seed);
  PutOpt(out, "execution_expires_after", in.ExecutionExpiresAfter);
  PutOpt(out, "watermark", in.Watermark);
  PutOpt(out, "generate_audio", in.GenerateAudio);
  PutOpt(out, "camera_fixed", in.CameraFixed);
  PutOpt(out, "return_last_frame", in.ReturnLastFrame);
  PutOpt(out, "draft", in.Draft);
  PutOpt(out, "guidance_scale", in.GuidanceScale);
  PutOpt(out, "priority", in.Priority);
  return out;
}

GenParamCheck ValidateGenParams(const nlohmann::json& params, const std::vector<SupportedParam>& supported) {
  GenParamCheck out;
  if (supported.empty() || !params.is_object() || params.empty()) return out;
  std::map<std::string, const SupportedParam*> index;
  // The index points into `supported`, which must outlive it. If a name is declared twice, the
  // last declaration wins.
  for (const auto& p : supported) index[p.Name] = &p;
  // nlohmann::json keeps object keys in ascending byte order.
  for (auto it = params.begin(); it != params.end(); ++it) {
    const std::string& name = it.key();
    auto found = index.find(name);
    if (found == index.end()) {
      out.Errors.push_back("该模型不支持参数 " + gofmt::Quote(name) + "(不在 supported_params 中)");
      continue;
    }
    const SupportedParam& p = *found->second;
    if (!p.Support) {
      std::string desc(TrimSpace(p.Description));
      out.Errors.push_back("该模型明确不支持参数 " + gofmt::Quote(name) + (desc.empty() ? "" : "(" + desc + ")"));
      continue;
    }
    // A fixed value replaces the enum, range and pattern checks. A differing value, such as false
    // against a fixed true, only warns and does not block the request.
    if (!p.FixedValue.is_null()) {
      std::string fixed = jsonScalarString(p.FixedValue);
      std::string given = ValueText(*it);
      if (given != fixed) {
        out.Warnings.push_back("参数 " + gofmt::Quote(name) + " 在该模型固定为 " + fixed + ",传入的 " + given +
                               " 将被服务端忽略");
      }
      continue;
    }
    if (auto msg = validateValue(name, *it, p)) out.Errors.push_back(*msg);
  }
  return out;
}

Error genValidationError(const std::vector<std::string>& errors, const std::vector<std::string>& /*warnings*/,
                         std::string_view model) {
  std::string joined;
  for (size_t i = 0; i < errors.size(); ++i) {
    // The message below already ends in the first bullet, so the separator goes only between
    // entries.
    if (i) joined += "\n  - ";
    joined += errors[i];
  }
  return output::ErrWithHint(2, "param_not_supported",
                             "以下参数不被模型 " + std::string(model) + " 支持或取值非法:\n  - " + joined,
                             "用 `zarncli models get " + std::string(model) +
                                 "` 查看该模型支持的参数;确需强制提交可加 --force 跳过校验");
}

void applyModalityFallbacks(GenerateInput& in, std::string_view modality) {
  if (modality == "image") {
    if (IsBlank(in.Size)) in.Size = "2048x2048";
  } else if (modality == "video") {
    if (IsBlank(in.Resolution)) in.Resolution = "720p";
    // Depends on Duration alone, so a request that sets Frames still gets 5.
    if (!in.Duration) in.Duration = 5;
    if (IsBlank(in.Ratio)) in.Ratio = "adaptive";
  }
}

bool isEndpointID(std::string_view model) { return TrimSpace(model).starts_with("ep-"); }

std::string baseModelName(std::string_view model) {
  auto dash = model.rfind('-');
  // Without a dash, or with one at either end, there is no name and version to split: "-1234"
  // stays whole.
  if (dash == std::string_view::npos || dash == 0 || dash == model.size() - 1) return std::string(model);
  std::string_view tail = model.substr(dash + 1);
  // Short numeric tails belong to the name: "olvista-5-0-260128" becomes "olvista-5-0", while
  // "x-1-6" is kept.
  if (tail.size() < 4) return std::string(model);
  for (char c : tail) {
    if (c < '0' || c > '9') return std::string(model);
  }
  return std::string(model.substr(0, dash));
}

std::string Catalog::resolveCallableModelID(const Ctx& ctx, std::string_view model) {
  std::string m(TrimSpace(model));
  if (m.empty()) return m;
  // The name is looked up without stripping a version. A model with no catalogue item, such as an
  // endpoint id, comes back as given.
  auto item = lookupModel(ctx, invoker_, m);
  if (item && !IsBlank(item->Version)) return item->Name + "-" + item->Version;
  return m;
}

std::vector<SupportedParam> Catalog::fetchSupportedParams(const Ctx& ctx, std::string_view model) {
  std::string base = baseModelName(TrimSpace(model));
  if (base.empty()) return {};
  auto item = lookupModel(ctx, invoker_, base);
  if (!item) return {};
  for (const auto& md : item->ModelMetaDatas) {
    // The first non-empty "supported_params" entry decides, and only its first Data element is
    // parsed.
    if (md.Key == "supported_params" && !md.Data.empty()) {
      return apis::model::ParseSupportedParams(md.Data[0], warn_);
    }
  }
  return {};
}

}  // namespace zarn::experience
