// Helpers of the Responses messages beside the JSON codec: the URL queries
// of the get and list calls, the reply headers that a response carries, the
// image-step arguments and the classification of streamed events.
//
// Namespaces: the generated messages live in the schema's package namespace
// ::responses (fixed by the schema's full names); the hand-written API is
// halvex::responses, which also names every generated type through a
// using-directive, so halvex::responses::ResponsesRequest works too.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/core/error.h"

namespace responses {
class Event;
class GetResponseRequest;
class ListInputItemsRequest;
class ListInputItemsResponse;
class ResponseImageProcessArgs;
class ResponseObject;
}  // namespace responses

namespace halvex::responses {

using namespace ::responses;  // NOLINT: the generated types belong to this API

// Query values: key -> values in order.
using QueryValues = std::map<std::string, std::vector<std::string>>;
// A reply's headers: name -> values in order.
using Header = std::map<std::string, std::vector<std::string>>;

// The request as URL query values: lists as one "key[]" value per element,
// enumerations by their wire names (0 as "null"), unset optionals left out,
// the response id never (it goes into the path). Never fails for these two.
zarn::Result<QueryValues> URLQuery(const ::responses::GetResponseRequest& r);
zarn::Result<QueryValues> URLQuery(const ::responses::ListInputItemsRequest& r);

Header GetHeader(const ::responses::ResponseObject& r);
void SetHeader(::responses::ResponseObject* r, const Header& h);
Header GetHeader(const ::responses::ListInputItemsResponse& r);
void SetHeader(::responses::ListInputItemsResponse* r, const Header& h);

// The kind of arguments held (1 point, 2 grounding, 3 rotate, 4 zoom; 0 for
// none or an absent record) and their image index.
int GetParamType(const ::responses::ResponseImageProcessArgs* a);
int64_t GetImageIndex(const ::responses::ResponseImageProcessArgs* a);

// Event classes; an absent event or one without a member is none of them.
bool IsDelta(const ::responses::Event* e);
bool IsDeltaDone(const ::responses::Event* e);
bool IsResponseDone(const ::responses::Event* e);
// The held event's "type" as the writer writes it, without quotes
// ("response_output_text_delta"); "null" for type 0; "" without a member.
std::string GetEventType(const ::responses::Event* e);
// The name of the held member's field ("text"); "" without a member.
std::string EventMember(const ::responses::Event* e);

}  // namespace halvex::responses
