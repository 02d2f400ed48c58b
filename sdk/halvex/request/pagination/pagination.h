// Package pagination: the older page-walking interface of a request. An
// operation's Paginator names where the next-page markers sit in the output
// and where they go in the next input; HasNextPage, NextPage and EachPage
// walk the pages. Each announces once per process that it is deprecated.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "base/core/json_library.h"
#include "sdk/halvex/request/request.h"

namespace halvex::request::pagination {

// The markers of the next page, one per output path (null where a marker
// is absent); none when there is no next page.
std::optional<std::vector<nlohmann::json>> nextPageTokens(Request& r);

bool HasNextPage(Request& r);
// A new request (not sent) for the next page, with a deep copy of the
// parameters carrying the markers and a new empty output; none at the end.
RequestPtr NextPage(Request& r);
// Sends page after page; `visit` gets each page's output and whether it is
// the last one, and returns whether to go on.
zarn::Error EachPage(const RequestPtr& r, const std::function<bool(const Value& data, bool last_page)>& visit);

}  // namespace halvex::request::pagination
