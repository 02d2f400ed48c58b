// Package queryutil: flattening of a request record into query values, as
// the query protocol sends parameters in a URL query or a form body:
// records by field name ("Name", "Outer.Inner"), lists by position counted
// from 1 ("Tags.1.Key"), maps as numbered key and value entries
// ("Labels.entry.1.key"), byte lists in Base64, timestamps by their format.
#pragma once

#include "base/core/error.h"
#include "sdk/internal/nethttp/url.h"
#include "sdk/internal/shape/shape.h"

namespace halvex::queryutil {

// Writes the record's fields into `v` with an empty name prefix. A missing
// "ClientToken" text reference of the outermost record is sent as a fresh
// idempotency token (the record is not changed). The first failure stops
// the walk; values written so far stay.
zarn::Error Parse(nethttp::Values& v, shape::Any record);

template <class T>
zarn::Error Parse(nethttp::Values& v, const T& record) {
  return Parse(v, shape::Of(record));
}

}  // namespace halvex::queryutil
