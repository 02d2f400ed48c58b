// Base64 in its four alphabets: strict decoding with
// the usual decoder's error text ("illegal base64 data at input byte N"),
// and encoding.
#pragma once

#include <string>
#include <string_view>

#include "base/core/error.h"

namespace zarn::text {

enum class Base64 {
  kStd,     // "+/" with "=" padding
  kURL,     // "-_" with "=" padding
  kRawStd,  // "+/" without padding
  kRawURL,  // "-_" without padding
};

// Decodes `in`. Line feeds and carriage returns are skipped; anything else
// outside the alphabet, wrong padding or trailing data is an error naming
// the offset of the offending byte.
Result<std::string> Base64Decode(std::string_view in, Base64 enc);

// Encodes `in`; the padded alphabets end with "=" up to a multiple of four.
std::string Base64Encode(std::string_view in, Base64 enc);

}  // namespace zarn::text
