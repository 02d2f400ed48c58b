/*
 * Applies the record codec macro to the two shared shapes.
 */
#include "internal/apis/shapes.h"

#include "base/reflect/record_codec.h"

namespace zarn::apis {

ZARN_RECORD_CODEC(IdRequest);
ZARN_RECORD_CODEC(EmptyEnvelope);

}  // namespace zarn::apis
