/*
 * Validates the built-in entries on first use and keeps that result, even a failure.
 */
#include "internal/service/doctor/metrics/catalog.h"

namespace zarn::doctor::metrics {

const Result<Catalog>& BuiltinCatalog() {
  static const Result<Catalog> catalog = catalogOf(builtinEntries());
  return catalog;
}

}  // namespace zarn::doctor::metrics
