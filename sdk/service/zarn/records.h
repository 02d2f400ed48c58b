// The input and output records of the control-plane operations, and the
// records nested in them. Every field is optional; the JSON key of a field
// is its name, fields are written in declared order, absent fields and empty
// lists are left out, a present nested record is written even when empty.
// Output records begin with Metadata, the answer's ResponseMetadata, which
// the answer's decoding fills. Inputs with required fields have Validate.
// The records are generated from the tables in api_<operation>.inc
// (record_macros.h).
#pragma once

#include <string>

#include "base/core/error.h"
#include "sdk/service/zarn/record_macros.h"

namespace halvex::zarnsvc {

#define ZARN_SVC_RECORD(Name, ...) ZARN_SVC_STRUCT(Name, , __VA_ARGS__)
#define ZARN_SVC_OUTPUT(Name, ...) ZARN_SVC_STRUCT(Name, , ZARN_SVC_WITH_METADATA __VA_OPT__(, ) __VA_ARGS__)
// Validate: nothing when every required field is present (an empty text or
// a 0 is present) and every bound holds, else an ErrInvalidParams error
// naming the record, one failure per test in field order.
#define ZARN_SVC_CHECKED_INPUT(Name, ...) ZARN_SVC_STRUCT(Name, ::zarn::Error Validate() const;, __VA_ARGS__)
#include "sdk/service/zarn/records.inc"
#undef ZARN_SVC_RECORD
#undef ZARN_SVC_OUTPUT
#undef ZARN_SVC_CHECKED_INPUT

}  // namespace halvex::zarnsvc
