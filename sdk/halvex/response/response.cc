/*
 * Invokes the codec macro once for each response record declared in the header.
 */
#include "sdk/halvex/response/response.h"

#include "base/reflect/record_codec.h"

namespace halvex::response {

ZARN_RECORD_CODEC(Error);
ZARN_RECORD_CODEC(ResponseMetadata);
ZARN_RECORD_CODEC(HalvexResponse);
ZARN_RECORD_CODEC(HalvexSimpleError);

}  // namespace halvex::response
