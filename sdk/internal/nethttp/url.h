// The SDK's names for the project's one URL parser and query values
// (base/url), under which the SDK's many call sites know them.
#pragma once

#include "base/url/url.h"

namespace halvex::nethttp {

using zarn::url::ParsedQuery;
using zarn::url::ParseQuery;
using zarn::url::ParseURL;
using zarn::url::PathEscape;
using zarn::url::PathUnescape;
using zarn::url::QueryEscape;
using zarn::url::QueryUnescape;
using zarn::url::URL;
using zarn::url::Values;

}  // namespace halvex::nethttp
