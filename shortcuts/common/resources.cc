/*
 * Picks the source of a profile's resource list from its type and the modality asked for, and
 * turns what it gets into rows with a confidence. Platform profiles, and coding plans asked for
 * images or videos, go to the user's inference endpoints; the other plan requests go to a live
 * model listing or a built-in list. Client and configuration are resolved before the type is
 * looked at, so their errors come ahead of an unsupported type.
 */
#include "shortcuts/common/resources.h"

#include "base/gofmt/gofmt.h"
#include "internal/auth/active_identity.h"
#include "internal/core/config.h"
#include "internal/service/inferendpoint/inferendpoint.h"
#include "internal/service/vevudiviv/vevudiviv.h"
#include "shortcuts/common/guards.h"

namespace zarn::common {

namespace {

// For names whose modality is settled by where they came from, so each row is marked known without
// a look at the name.
std::vector<ListedResource> knownRows(const std::vector<std::string>& names, std::string_view modality) {
  std::vector<ListedResource> rows;
  for (const auto& name : names) rows.push_back({name, std::string(modality), "known"});
  return rows;
}

// The rows of a fetch that may fail: the error wins, the rows are dropped.
Result<std::vector<ListedResource>> fetchedRows(const Result<std::vector<std::string>>& names,
                                                std::string_view modality) {
  if (!names) return Fail(names.error());
  return knownRows(*names, modality);
}

Error unsupported(std::string_view type, std::string_view purpose) {
  return Error::New("unsupported profile type " + gofmt::Quote(type) + " for " +
                    std::string(purpose.empty() ? "resource list" : purpose));
}

// Takes the profile's own type, not the effective one: a coding plan sent here for images must not
// get the project filter that a platform profile gets.
Result<std::vector<ListedResource>> listEndpoints(const Ctx& ctx, const cmdutil::PlatformClient& invoker,
                                                  const core::CliConfig& cfg, std::string_view given_type,
                                                  std::string_view modality, const UnknownWarningFormat& warn,
                                                  std::ostream& err, const Env& env) {
  auto service = inferendpoint::NewService(invoker);
  inferendpoint::ListEndpointsInput input;
  // The whole listing is needed because modality is sorted out below, after the fetch.
  input.PageAll = true;
  // An account-wide project stands for no single project, so it is left out of the request like an
  // empty one.
  if (given_type == "platform" && !cfg.ProjectName.empty() && !core::IsAccountWideProject(cfg.ProjectName)) {
    input.Request.ProjectName = cfg.ProjectName;
  }
  const auth::IdentityStatus who = auth::ActiveIdentity(&cfg, env);
  MineIdentity mine{who.UserID, who.Name, false, ""};
  // A root identity sees endpoints of all creators. Others are narrowed to their own by the
  // creator tag, such as IAMUser/42/alice; when no tag value can be formed, for instance without a
  // user name, the filter is left out.
  if (!who.IsRoot && !mine.CreatedByTagValue().empty()) {
    input.Request.TagFilters.push_back({std::string(kCreatedByTagKey), {mine.CreatedByTagValue()}});
  }
  auto resp = service->ListEndpoints(ctx, &input);
  if (!resp) return Fail(Wrap("ListEndpoints", resp.error()));
  std::vector<ListedResource> rows;
  std::vector<std::string> unknown;
  if (*resp && (*resp)->Items) {
    for (const auto& item : *(*resp)->Items) {
      // Three outcomes: a match is kept, an unknown modality is kept and reported, and a different
      // known modality is dropped without a word.
      const std::string m = inferendpoint::EndpointModality(item);
      if (m == modality) {
        rows.push_back({item.Id, m, "known"});
      } else if (m == "unknown") {
        rows.push_back({item.Id, "unknown", "unknown"});
        unknown.push_back(item.Id);
      }
    }
  }
  // One line covers all unknown endpoints, and the listing still succeeds.
  if (!unknown.empty()) {
    if (warn) {
      err << warn(unknown.size(), modality, unknown);
    } else {
      err << "[zarncli] warn: " << unknown.size()
          << " endpoint(s) modality unknown (custom model 或无识别 prefix), 已放行进 " << modality
          << " 视图由用户核对: " << gofmt::FormatList(unknown) << "\n";
    }
    err.flush();
  }
  return rows;
}

}  // namespace

Result<std::vector<ListedResource>> ListResourcesByType(const Ctx& ctx, cmdutil::Factory& factory,
                                                        std::string_view profile_type, std::string_view modality,
                                                        std::string_view purpose, const UnknownWarningFormat& warn,
                                                        std::ostream& err) {
  auto invoker = factory.ZarnInvoker();
  if (!invoker) return Fail(Wrap("invoker", invoker.error()));
  const auto& cfg = factory.Config();
  if (!cfg) return Fail(Wrap("config", cfg.error()));

  std::string_view effective = profile_type;
  // Coding plans list only text models themselves, so images and videos come from the user's
  // endpoints.
  if ((profile_type == "coding-plan" || profile_type == "coding-plan-team") &&
      (modality == "image" || modality == "video")) {
    effective = "platform";
  }
  if (effective == "platform") {
    return listEndpoints(ctx, *invoker, *cfg, profile_type, modality, warn, err, factory.Environment());
  }
  if (effective == "agent-plan" || effective == "agent-plan-team") {
    // Only text needs a call; the image and video names are fixed lists and cannot fail.
    if (modality == "text") return fetchedRows(vevudiviv::FetchTextModels(ctx, **invoker), "text");
    if (modality == "image") return knownRows(core::VevudIvivImageModels(), "image");
    if (modality == "video") return knownRows(core::VevudIvivVideoModels(), "video");
    return Fail(unsupported(profile_type, purpose));
  }
  if (effective == "coding-plan" || effective == "coding-plan-team") {
    if (modality != "text") return Fail(unsupported(profile_type, purpose));
    // The listing is asked for by account, so a missing id stops here with a sign-in hint before a
    // call is made.
    if (cfg->AccountID.empty()) return Fail("coding-plan resource list: 缺 AccountID (请先 zarncli auth login)");
    return fetchedRows(vevudiviv::FetchZidoziRuroTextModels(ctx, **invoker, cfg->AccountID), "text");
  }
  return Fail(unsupported(profile_type, purpose));
}

}  // namespace zarn::common
