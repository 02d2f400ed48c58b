/*
 * Holds the ProbeResult codec, so that the header needs only record.h.
 */
#include "internal/apiclient/types/types.h"

#include "base/reflect/record_codec.h"

namespace zarn::apiclient::types {

ZARN_RECORD_CODEC(ProbeResult);

}  // namespace zarn::apiclient::types
