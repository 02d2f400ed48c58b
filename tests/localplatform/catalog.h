// The local platform's canned catalog: the foundation models it lists, each
// with the endpoint the account has for it, so the control plane's lists and
// the data plane's answers name the same things.
#pragma once

#include <span>
#include <string_view>

namespace zarn::localplatform {

struct CatalogModel {
  std::string_view name;
  std::string_view display_name;
  std::string_view version;
  std::string_view modality;   // what it answers with: "text", "image" or "video"
  std::string_view inputs;     // what a text model reads, blank-separated ("text image")
  std::string_view task_type;  // the catalog's task tag
  std::string_view endpoint;   // the account's endpoint serving it
  std::string_view updated;    // RFC 3339
};

std::span<const CatalogModel> Catalog();

// The model a data-plane request names: a model name, "<name>-<version>" or
// an endpoint id. Null when the catalog has none.
const CatalogModel* FindModel(std::string_view model);

}  // namespace zarn::localplatform
