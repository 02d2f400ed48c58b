// The local platform's canned catalog: the foundation models it lists, each
// with the endpoint the account has for it, so the control plane's lists and
// the data plane's answers name the same things; and the models it serves
// without listing them, which whoever names them reaches all the same.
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
  std::string_view endpoint;   // the account's endpoint serving it; "" when it has none
  std::string_view updated;    // RFC 3339
  bool listed = true;          // whether the catalog's listing shows it
};

// The models the catalog lists, newest first; each has an endpoint of the
// account.
std::span<const CatalogModel> Catalog();

// Every model the platform serves: the listed ones (Catalog()) first, then
// those only found by name: the models of the examples `zarncli --help`
// prints, so that each example runs here while the listing, and so every
// listing the demo shows, stays as it is.
std::span<const CatalogModel> Models();

// The model a data-plane request names: a model name, "<name>-<version>" or
// an endpoint id. Null when the platform serves none.
const CatalogModel* FindModel(std::string_view model);

// The model of exactly this name; null when the platform serves none.
const CatalogModel* ModelNamed(std::string_view name);

}  // namespace zarn::localplatform
