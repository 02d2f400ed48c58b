// Package halvexbody: the two body encoders of the query protocol. The form
// and query encoder puts the parameters in a form body (POST, or a form
// content type) or beside Action and Version in the URL query; the JSON
// encoder writes them as a compact JSON body.
#pragma once

#include "sdk/halvex/request/request.h"
#include "sdk/internal/nethttp/url.h"

namespace halvex::halvexbody {

// Both report failures through the request's error. `body` holds Action
// and Version.
void BodyParam(nethttp::Values& body, request::Request& r);
void BodyJson(nethttp::Values& body, request::Request& r);

// Whether the request's log level asks for the logging copy of the input.
bool LogInputEnabled(const request::Request& r);

}  // namespace halvex::halvexbody
