// The Sign handler of the request pipeline: picks the region, the service
// name and the credentials of one request and signs it, in its headers or,
// for a presigned request, in its query.
#pragma once

#include "sdk/halvex/request/request.h"

namespace halvex::signer::halv {

void SignSDKRequest(request::Request& r);

// "halv.SignRequestHandler"
const request::NamedHandler& SignRequestHandler();

}  // namespace halvex::signer::halv
