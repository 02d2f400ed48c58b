// Package halvexquery: the handlers of the control-plane query protocol.
// Build puts Action and Version in the URL query and the parameters in a
// JSON body, a form body or the query; Unmarshal decodes the answer
// envelope {"ResponseMetadata", "Result"} into the output and turns an error
// code inside a successful answer into the request's error; UnmarshalError
// does the same for answers with an error status. Reading and decoding
// failures also write a note to the configuration's note writer (standard
// error unless replaced; never standard output, which carries only results).
#pragma once

#include <string>

#include "sdk/halvex/request/request.h"

namespace halvex::halvexquery {

void Build(request::Request& r);
void Unmarshal(request::Request& r);
void UnmarshalMeta(request::Request& r);
void UnmarshalError(request::Request& r);

const request::NamedHandler& BuildHandler();           // "halvexsdk.halvexquery.Build"
const request::NamedHandler& UnmarshalHandler();       // "halvexsdk.halvexquery.Unmarshal"
const request::NamedHandler& UnmarshalMetaHandler();   // "halvexsdk.halvexquery.UnmarshalMeta"
const request::NamedHandler& UnmarshalErrorHandler();  // "halvexsdk.halvexquery.UnmarshalError"

}  // namespace halvex::halvexquery
