// SDK errors, as the SDK's callers name them: every failure of the SDK
// carries a code, a message and optional causes, and renders as
// "code: message" with the causes on further lines; request failures add the
// HTTP status and the platform's request id. The type and its functions are
// sdkerr's (see there); this is their public name.
#pragma once

#include "sdk/internal/sdkerr/sdkerr.h"

namespace halvex::halvexerr {

using sdkerr::Info;
using sdkerr::Kind;

using sdkerr::New;
using sdkerr::NewBatchError;
using sdkerr::NewInvalidParams;
using sdkerr::NewRequestFailure;
using sdkerr::SprintError;

using sdkerr::Find;
using sdkerr::FindError;
using sdkerr::Get;

using sdkerr::Code;
using sdkerr::Message;
using sdkerr::OrigErr;
using sdkerr::OrigErrs;
using sdkerr::RequestID;
using sdkerr::StatusCode;

using sdkerr::ErrMissingEndpoint;
using sdkerr::ErrMissingRegion;

}  // namespace halvex::halvexerr
