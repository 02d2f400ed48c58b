/*
 * Runs the endpoint service against a scripted invoker instead of the platform. A test queues an
 * answer or a failure per operation name with On, builds the service on that invoker, calls one
 * method, then checks the result and often the request bodies the invoker recorded. Answers must
 * be queued before the call, and several for one operation serve successive calls, as with the two
 * list pages. The table tests make a new invoker per case, so no answer leaks into the next.
 * Classification, ordering and modality helpers need no invoker and are called directly.
 */
#include "internal/service/inferendpoint/inferendpoint.h"

#include <gtest/gtest.h>

#include "internal/apis/errors.h"
#include "internal/apis/testing_fakes.h"
#include "internal/output/exit.h"

namespace zarn::inferendpoint {
namespace {

using nlohmann::json;

// Puts a payload in the envelope the service reads. Cases that pass a bare json::object() instead
// stand for an answer with no result, which the service must tell apart from an empty payload.
json Result_(const json& result) { return {{"Result", result}}; }

// Builds a failure with a structured code and message that AsResponseMetadataError can find again.
// Failures made with Error::New have only text, so they exercise the classifier's text rules
// instead.
Error PlatformError(std::string code, std::string message) {
  apis::ResponseMetadataError e;
  e.Transport = "zarn";
  e.Code = std::move(code);
  e.Message = std::move(message);
  return apis::MakeError(e);
}

// The code OperationDenied alone does not make a status error: with "quota exhausted" the failure
// passes through. Once it is one, the operation picks the wording, not the state named in the
// failure, so stop gives "already stopped" even for the text "EndpointStatus Running".
TEST(EndpointErrors, Classification) {
  struct Case {
    std::string what;
    Error failure;
    std::string operation;
    std::string message;  // "" = passed through unchanged
    std::string hint;
  } cases[] = {
      {"code", PlatformError("InvalidParameter.EndpointId", "bad"), "", "endpoint not found: ep-1",
       "Run `zarncli infer endpoint list` to find a valid endpoint id."},
      {"message", PlatformError("Other", "The Endpoint was Not Found"), "delete", "endpoint not found: ep-1",
       "Run `zarncli infer endpoint list` to find a valid endpoint id."},
      {"plain text", Error::New("InvalidParameter.Id: x"), "", "endpoint not found: ep-1",
       "Run `zarncli infer endpoint list` to find a valid endpoint id."},
      {"stop denied", PlatformError("OperationDenied.EndpointStatus", "EndpointStatus is Stopped"), "stop",
       "endpoint is already stopped", "Run `zarncli infer endpoint get ep-1` to check the current endpoint status."},
      {"start denied", PlatformError("OperationDenied", "only allow to start when stopped"), "start",
       "endpoint already running, must stop first",
       "Run `zarncli infer endpoint get ep-1` to check the current endpoint status."},
      {"delete denied", PlatformError("OperationDenied", "status forbids this operation"), "delete",
       "endpoint status does not allow this operation",
       "Run `zarncli infer endpoint get ep-1` to check the current endpoint status."},
      {"denied, message decides", PlatformError("OperationDenied", "quota exhausted"), "stop", "", ""},
      {"text rule", Error::New("OperationDenied: EndpointStatus Running"), "stop", "endpoint is already stopped",
       "Run `zarncli infer endpoint get ep-1` to check the current endpoint status."},
      {"other", PlatformError("InternalError", "boom"), "start", "", ""},
  };
  for (const auto& c : cases) {
    Error got = endpointOperationErrorFor("ep-1", c.operation, c.failure);
    // Read before the branch but used only after it, since a passed-through failure need not hold
    // an exit error.
    const auto* exit = output::AsExitError(got);
    if (c.message.empty()) {
      EXPECT_TRUE(got.SameAs(c.failure)) << c.what;
      continue;
    }
    // Must be fatal, because the next lines dereference the pointer.
    ASSERT_NE(exit, nullptr) << c.what;
    EXPECT_EQ(exit->Code, 2) << c.what;
    EXPECT_EQ(exit->Detail->Type, "validation") << c.what;
    EXPECT_EQ(exit->Detail->Message, c.message) << c.what;
    EXPECT_EQ(exit->Detail->Hint, c.hint) << c.what;
    // Only cases built by PlatformError have a platform error to keep; the Error::New ones have
    // none, so the check is skipped for them.
    if (apis::AsResponseMetadataError(c.failure) != nullptr) {
      EXPECT_NE(apis::AsResponseMetadataError(got), nullptr) << c.what << ": the platform error stays reachable";
    }
  }
  // A default Error means no failure, and classifying it must not produce one, even with an
  // operation given.
  EXPECT_FALSE(endpointOperationErrorFor("ep-1", "stop", Error()));
}

// The match ignores case and needs the whole phrase "validated by", optionally "a", then "dryrun":
// "dry run refused" mentions a dry run but is a real failure. An absent error does not count as
// validated either.
TEST(EndpointErrors, DryRunValidation) {
  EXPECT_TRUE(isDryRunValidationOK(Error::New("Request VALIDATED BY DRYRUN flag")));
  EXPECT_TRUE(isDryRunValidationOK(Error::New("x: validated by a dryrun operation")));
  EXPECT_FALSE(isDryRunValidationOK(Error::New("dry run refused")));
  EXPECT_FALSE(isDryRunValidationOK(Error()));
}

json Catalog(std::vector<json> items) { return Result_({{"data", json(std::move(items))}}); }
// Null features leave the key out altogether, which makes an entry the billing check cannot use
// and has to step over.
json Entry(std::string name, std::string version, json features) {
  json e = {{"Name", name}, {"Version", version}};
  if (!features.is_null()) e["Features"] = features;
  return e;
}

// An exact version match is final: v1 offers only model-unit and batch, so token is refused
// although v2 has it. Without a match the first entry with usable features decides: for v9, v1 has
// none and is skipped, v2 offers token, and v3 is not needed. The " Token " case shows that the
// billing value is trimmed and lowercased before it is compared and quoted.
TEST(BillingMethod, FoundationModels) {
  // ShareService is the flag that stands for the type "token"; ModelUnit and BatchInference below
  // give "model-unit" and "batch".
  const json token_only = {{"ShareService", true}};
  const json unit_batch = {{"ModelUnit", true}, {"BatchInference", true}};
  struct Case {
    std::string what;
    std::string billing;
    std::string version;
    Result<json> catalog;
    std::string want;  // "" = accepted (a create follows)
  } cases[] = {
      {"exact version", "token", "v2", Catalog({Entry("m", "v1", unit_batch), Entry("m", "v2", token_only)}), ""},
      {"exact version decides", " Token ", "v1", Catalog({Entry("m", "v1", unit_batch), Entry("m", "v2", token_only)}),
       "billing method \"token\" is not supported by model m-v1: supported inference types: model-unit, batch"},
      {"first usable fallback", "token", "v9",
       Catalog({Entry("m", "v1", nullptr), Entry("m", "v2", token_only), Entry("m", "v3", unit_batch)}), ""},
      {"no entry of that name", "token", "v1", Catalog({Entry("other", "v1", token_only)}),
       "billing method \"token\" is not supported by model m-v1: supported inference types are unknown or empty"},
      {"no result", "token", "", json::object(),
       "billing method \"token\" is not supported by model m: supported inference types are unknown or empty"},
      {"lookup fails", "token", "", Fail(std::string("down")),
       "failed to check supported inference types for model m: model.zarn_models: down"},
      {"other billing", "Hourly", "", Catalog({}), "invalid billing-method \"Hourly\", valid: token"},
  };
  for (auto& c : cases) {
    auto inv = std::make_shared<apis::ScriptedInvoker>();
    // "Hourly" is rejected on its value alone, before any catalog lookup, so no catalog answer is
    // queued for it.
    if (c.billing != "Hourly") inv->On("ZarnModels", c.catalog);
    if (c.want.empty()) inv->On("CreateEndpoint", Result_({{"Id", "ep-new"}}));
    CreateEndpointInput in{.Name = "e", .ModelName = "m", .ModelVersion = c.version, .BillingMethod = c.billing};
    auto out = NewService(inv)->CreateEndpoint(Ctx::Background(), in);
    if (c.want.empty()) {
      ASSERT_TRUE(out) << c.what << ": " << out.error().Text();
      EXPECT_EQ(out->Id, "ep-new") << c.what;
    } else {
      ASSERT_FALSE(out) << c.what;
      EXPECT_EQ(out.error().Text(), c.want) << c.what;
      // A refused billing method must stop the call before anything is created, so no create
      // request may have gone out.
      EXPECT_TRUE(inv->Bodies("CreateEndpoint").empty()) << c.what;
    }
  }
}

// A billing method of spaces counts as not given: the single recorded call is the create itself,
// with no catalog lookup before it.
TEST(BillingMethod, BlankBillingSendsNoLookup) {
  auto inv = std::make_shared<apis::ScriptedInvoker>();
  inv->On("CreateEndpoint", Result_({{"Id", "ep-1"}}));
  auto out = NewService(inv)->CreateEndpoint(Ctx::Background(), {.Name = "e", .ModelName = "m", .BillingMethod = "  "});
  ASSERT_TRUE(out) << out.error().Text();
  ASSERT_EQ(inv->Calls().size(), 1u);
  // The empty model version is still sent as "", while other empty inputs such as the description,
  // and the blank billing method, are left out of the body.
  EXPECT_EQ(inv->Calls()[0].body,
            json({{"Name", "e"}, {"ModelReference", {{"FoundationModel", {{"Name", "m"}, {"ModelVersion", ""}}}}}}));
}

json Artifact(std::string id, std::string origin, json methods) {
  return {{"Id", id}, {"OriginModelID", origin}, {"EndpointSupportedMethods", methods}};
}

// Sources are tried in order: the artifact with the model's own id, then one whose origin is that
// id, then the custom model's deployment types. In the first case cm-1 itself gives model-unit, so
// the token support of cm-q is ignored. If both lookups fail, or the model lists no types, the
// artifact failure is reported; an absent model instead gives "unknown or empty".
TEST(BillingMethod, CustomModels) {
  const json shared = {{"ShareService", true}};
  // Artifacts name the model-unit flag differently from the catalog, and it must still come out as
  // "model-unit".
  const json unit = {{"ProvisionedThroughputUnitV2", true}};
  struct Case {
    std::string what;
    Result<json> artifacts;
    std::vector<Result<json>> model;  // empty: the custom model is never read
    std::string want;
  } cases[] = {
      {"exact beats origin",
       Result_({{"CustomModelArtifactTypes", {Artifact("cm-1", "", unit), Artifact("cm-q", "cm-1", shared)}}}), {},
       "billing method \"token\" is not supported by model cm-1: supported inference types: model-unit"},
      {"origin when no exact", Result_({{"CustomModelArtifactTypes", {Artifact("cm-q", "cm-1", shared)}}}), {}, ""},
      {"deployment types", Result_({{"CustomModelArtifactTypes", json::array()}}),
       {Result_({{"Id", "cm-1"}, {"AvailableDeploymentTypes", {" Shared ", "DEDICATED", "serverless"}}})}, ""},
      {"deployment types without shared", json::object(),
       {Result_({{"Id", "cm-1"}, {"AvailableDeploymentTypes", {"inferencefoundry", "dedicated"}}})},
       "billing method \"token\" is not supported by model cm-1: supported inference types: model-unit, "
       "inference-foundry"},
      {"both fail, first failure kept", Fail(std::string("artifacts down")), {Fail(std::string("model down"))},
       "failed to check supported inference types for custom model cm-1: "
       "custom_model.list_custom_model_artifact_types: artifacts down"},
      {"artifacts fail, model has no types", Fail(std::string("artifacts down")), {Result_({{"Id", "cm-1"}})},
       "failed to check supported inference types for custom model cm-1: "
       "custom_model.list_custom_model_artifact_types: artifacts down"},
      {"artifacts fail, model absent", Fail(std::string("artifacts down")), {json::object()},
       "billing method \"token\" is not supported by model cm-1: supported inference types are unknown or empty"},
  };
  for (auto& c : cases) {
    auto inv = std::make_shared<apis::ScriptedInvoker>();
    inv->On("ListCustomModelArtifactTypes", c.artifacts);
    for (const auto& m : c.model) inv->On("GetCustomModel", m);
    if (c.want.empty()) inv->On("CreateEndpoint", Result_({{"Id", "ep-new"}}));
    // ModelName is set along with the custom id on purpose: the id must win, so the accepted cases
    // expect a model reference with CustomModelId alone.
    CreateEndpointInput in{.Name = "e", .ModelName = "base", .CustomModelId = "cm-1", .BillingMethod = "token"};
    auto out = NewService(inv)->CreateEndpoint(Ctx::Background(), in);
    if (c.want.empty()) {
      ASSERT_TRUE(out) << c.what << ": " << out.error().Text();
      EXPECT_EQ(inv->Bodies("CreateEndpoint").at(0)["ModelReference"], json({{"CustomModelId", "cm-1"}})) << c.what;
    } else {
      ASSERT_FALSE(out) << c.what;
      EXPECT_EQ(out.error().Text(), c.want) << c.what;
    }
    // An empty list means the artifact answer already settled the types, so the second lookup must
    // not be made.
    if (c.model.empty()) {
      EXPECT_TRUE(inv->Bodies("GetCustomModel").empty()) << c.what;
    }
  }
}

TEST(InferenceTypes, OrderAndDuplicates) {
  // " token " is trimmed and moves ahead of "batch", the second "batch" and the empty text drop
  // out, and the unknown "custom" goes last.
  EXPECT_EQ(uniqueSortedByInferenceOrder({"batch", " token ", "batch", "", "custom"}),
            (std::vector<std::string>{"token", "batch", "custom"}));
  EXPECT_TRUE(uniqueSortedByInferenceOrder({}).empty());
}

// The platform reports a successful dry run as a failure with code DryRunOperation. The service
// turns that into a preview only when the caller asked for a dry run; otherwise the same code
// stays an error, as does any other failure during a dry run.
TEST(CreateEndpoint, DryRunAnswers) {
  struct Case {
    std::string what;
    bool dry_run;
    Error failure;
    bool previewed;
  } cases[] = {
      {"validated", true, PlatformError("DryRunOperation", "would succeed"), true},
      {"rejected for another reason", true, PlatformError("InvalidParameter.Name", "bad name"), false},
      {"the code outside a dry run", false, PlatformError("DryRunOperation", "would succeed"), false},
  };
  for (auto& c : cases) {
    auto inv = std::make_shared<apis::ScriptedInvoker>();
    inv->On("CreateEndpoint", Fail(c.failure));
    CreateEndpointInput in{.Name = "e", .ModelName = "m", .ModelVersion = "1", .ModelUnitId = "mu-1", .DryRun = c.dry_run};
    auto out = NewService(inv)->CreateEndpoint(Ctx::Background(), in);
    ASSERT_EQ(bool(out), c.previewed) << c.what;
    if (out) {
      // The preview has no Id, as nothing was created, and the empty description is dropped from
      // the plan.
      EXPECT_EQ(json(reflect::ToJSON(*out)),
                json({{"dry_run", true},
                      {"validated", true},
                      {"would_create", {{"name", "e"}, {"model_name", "m"}, {"model_version", "1"}, {"model_unit_id", "mu-1"}}}}))
          << c.what;
      EXPECT_EQ(inv->Bodies("CreateEndpoint").at(0)["DryRun"], true);
    } else {
      EXPECT_NE(apis::AsResponseMetadataError(out.error()), nullptr) << c.what;
    }
  }
}

// One input is filled in step by step, so each call gets past the previous check and meets the
// next: null input, missing id, nothing to change.
TEST(UpdateEndpoint, ChecksAndDryRun) {
  auto inv = std::make_shared<apis::ScriptedInvoker>();
  auto svc = NewService(inv);
  EXPECT_EQ(svc->UpdateEndpoint(Ctx::Background(), nullptr).error().Text(), "update endpoint input is required");
  UpdateEndpointInput in;
  EXPECT_EQ(svc->UpdateEndpoint(Ctx::Background(), &in).error().Text(), "endpoint id is required");
  in.Id = "ep-1";
  EXPECT_EQ(svc->UpdateEndpoint(Ctx::Background(), &in).error().Text(),
            "nothing to update: provide at least one of --name/--description/--rpm+--tpm");
  // Set but empty counts as a change, here one that clears the description, so the "nothing to
  // update" check passes and the plan shows "".
  in.Description = "";
  in.DryRun = true;
  auto out = svc->UpdateEndpoint(Ctx::Background(), &in);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(json(reflect::ToJSON(*out)),
            json({{"dry_run", true}, {"validated", true}, {"would_update", {{"id", "ep-1"}, {"description", ""}}}}));
  // Unlike create, an update dry run is answered without asking the platform, so no call at all
  // may be recorded.
  EXPECT_TRUE(inv->Calls().empty());
}

TEST(ListEndpoints, AllPages) {
  auto inv = std::make_shared<apis::ScriptedInvoker>();
  // Each page its own endpoints: a page that repeats the one before ends the
  // listing.
  auto page = [](int n, int p) {
    json items = json::array();
    for (int i = 0; i < n; ++i) items.push_back({{"Id", "ep-" + std::to_string(p) + "-" + std::to_string(i)}});
    return Result<json>(Result_({{"TotalCount", 450}, {"Items", items}}));
  };
  // Both pages are full and the total is 450, so neither a short page nor the total ends the
  // listing; the limit of 2 does, after 200 of 450 items.
  inv->On("ListEndpoints", page(100, 1)).On("ListEndpoints", page(100, 2));
  ListEndpointsInput in;
  in.Request.Filter = apis::inferendpoint::EndpointFilter{};
  in.Request.Filter->Statuses = {"Running"};
  in.PageAll = true;
  in.PageLimit = 2;
  auto out = NewService(inv)->ListEndpoints(Ctx::Background(), &in);
  ASSERT_TRUE(out && *out) << (out ? "" : out.error().Text());
  EXPECT_EQ((*out)->TotalCount, 450);
  EXPECT_EQ((*out)->PageSize, 100);
  // The merged answer carries the number of the last page fetched, not the first.
  EXPECT_EQ((*out)->PageNumber, 2);
  EXPECT_EQ((*out)->Items->size(), 200u);
  auto bodies = inv->Bodies("ListEndpoints");
  ASSERT_EQ(bodies.size(), 2u);
  // The caller set no page number or size: collecting all pages starts at 1 with size 100 and
  // keeps the filter.
  EXPECT_EQ(bodies[0], json({{"PageNumber", 1}, {"PageSize", 100}, {"Filter", {{"Statuses", {"Running"}}}}}));
  EXPECT_EQ(bodies[1]["PageNumber"], 2);

  // A null input is allowed and sends an empty body. An answer without a result is a success
  // holding nothing, so the outer Result is true and the inner optional is empty.
  auto single = std::make_shared<apis::ScriptedInvoker>();
  single->On("ListEndpoints", json::object());
  auto none = NewService(single)->ListEndpoints(Ctx::Background(), nullptr);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(single->Calls().at(0).body, json::object());
}

// The id is tried as a custom model first. No catalog answer is queued here, since a hit supplies
// the foundation name and version itself.
TEST(ParseModelID, CustomModelThenCatalog) {
  auto inv = std::make_shared<apis::ScriptedInvoker>();
  inv->On("GetCustomModel", Result_({{"Id", "cm-1"}, {"FoundationModel", {{"Name", "base"}, {"ModelVersion", "v1"}}}}));
  auto custom = NewService(inv)->ParseModelID(Ctx::Background(), "cm-1");
  ASSERT_TRUE(custom) << custom.error().Text();
  EXPECT_EQ(custom->ModelName, "base");
  EXPECT_EQ(custom->ModelVersion, "v1");
  EXPECT_EQ(custom->CustomModelId, "cm-1");

  // An id is a name and a version joined by "-", which can split in more than one way: "a-b-c"
  // fits both entries, and the expected one is listed first. An entry with the right name but
  // another version, x with 2 for "x-1", is no match.
  struct Case {
    std::string id;
    Result<json> catalog;
    std::string want_name, want_version, want_error;
  } cases[] = {
      {"a-b-c", Catalog({Entry("a", "b-c", nullptr), Entry("a-b", "c", nullptr)}), "a", "b-c", ""},
      {"x-1", Catalog({Entry("x", "2", nullptr)}), "", "",
       "model ID x-1 is invalid: not found in custom models or ZarnModels"},
      {"x-1", json::object(), "", "", "ZarnModels API returned empty result"},
      {"x-1", Fail(std::string("down")), "", "", "failed to call ZarnModels API: model.zarn_models: down"},
  };
  for (auto& c : cases) {
    auto cat = std::make_shared<apis::ScriptedInvoker>();
    // A failed custom model lookup is not final; it sends the search on to the catalog, whose own
    // failure is then the one reported.
    cat->On("GetCustomModel", Fail(PlatformError("NotFound", "no such model")));
    cat->On("ZarnModels", c.catalog);
    auto got = NewService(cat)->ParseModelID(Ctx::Background(), c.id);
    if (c.want_error.empty()) {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(got->ModelName, c.want_name);
      EXPECT_EQ(got->ModelVersion, c.want_version);
      EXPECT_EQ(got->CustomModelId, "");
    } else {
      ASSERT_FALSE(got) << c.id;
      EXPECT_EQ(got.error().Text(), c.want_error);
    }
    // The catalog is requested without a filter, so the matching happens in the service.
    EXPECT_EQ(cat->Bodies("ZarnModels").at(0), json::object());
  }
}

TEST(EndpointCapability, ReferenceAndFlags) {
  auto inv = std::make_shared<apis::ScriptedInvoker>();
  inv->On("EndpointSupportedMethods", Result_({{"ShareService", true}, {"EndpointFallback", true}}));
  // With both a model and a custom model id given, the reference holds only the custom id.
  auto out = NewService(inv)->GetEndpointCapability(Ctx::Background(), {"m", "v1", "cm-1"});
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(inv->Calls().at(0).body, json({{"ModelReference", {{"CustomModelId", "cm-1"}}}}));
  // Flags missing from the answer are still listed, as false, so two true ones give nine entries.
  EXPECT_EQ(out->Capabilities.size(), 9u);
  EXPECT_TRUE(out->Capabilities.at("share_service"));
  EXPECT_FALSE(out->Capabilities.at("model_unit"));
  std::vector<std::string> methods = *out->SupportedMethods;
  // Sorted first because the test does not rely on the order of the methods.
  std::sort(methods.begin(), methods.end());
  EXPECT_EQ(methods, (std::vector<std::string>{"endpoint_fallback", "share_service"}));

  inv->On("EndpointSupportedMethods", json::object());
  auto bare = NewService(inv)->GetEndpointCapability(Ctx::Background(), {"m", "", ""});
  ASSERT_TRUE(bare);
  // Without a result the methods print as null, not as a missing key, and the capabilities as an
  // empty object. The empty version is left out here, unlike in a create request.
  EXPECT_EQ(json(reflect::ToJSON(*bare)),
            json({{"model_reference", {{"FoundationModel", {{"Name", "m"}}}}},
                  {"supported_methods", nullptr},
                  {"capabilities", json::object()}}));
  // A model name of spaces counts as missing, so this fails on the input.
  EXPECT_EQ(NewService(inv)->GetEndpointCapability(Ctx::Background(), {" ", "", ""}).error().Text(),
            "one of --model or --custom-model-id is required");
}

TEST(EndpointModality, ByModelName) {
  auto item = [](std::optional<std::string> name, bool content_generation) {
    apis::inferendpoint::ListEndpointItem it;
    // No name leaves the foundation model unset, as for an endpoint that refers to none.
    if (name) it.ModelReference.FoundationModel = apis::inferendpoint::FoundationModelReference{*name, "", {}};
    if (content_generation) it.ContentGeneration = apis::inferendpoint::ContentGenerationParam{};
    return it;
  };
  // The name is trimmed but its case matters: " olvista-3" is an image model, "Olvista-3" falls to
  // text. Content-generation settings on a name with no known prefix give "unknown", as does a
  // missing name.
  struct Case {
    std::optional<std::string> name;
    bool content_generation;
    std::string want;
  } cases[] = {
      {" olvista-3", false, "image"}, {"orlim-olvista-1", false, "image"}, {"cindrel-2", false, "video"},
      {"orlim-cindrel-1", false, "video"}, {"Olvista-3", false, "text"}, {"tolm", true, "unknown"},
      {std::nullopt, false, "unknown"}, {"tolm", false, "text"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EndpointModality(item(c.name, c.content_generation)), c.want) << c.name.value_or("<none>");
  }
  // An endpoint of unknown modality matches any filter, so it is listed rather than silently
  // hidden; a known one must match exactly.
  EXPECT_TRUE(MatchEndpointModality(item(std::nullopt, false), "image"));
  EXPECT_FALSE(MatchEndpointModality(item("tolm", false), "image"));
}

}  // namespace
}  // namespace zarn::inferendpoint
