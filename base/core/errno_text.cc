#include "base/core/errno_text.h"

#include <cctype>
#include <cerrno>
#include <cstring>

namespace zarn {

std::string ErrnoText(int errnum) {
  // A missing file is what most runs meet (a configuration file not written
  // yet), and its error is mostly dropped by a caller that expected it: its
  // text is given here, so that such a run reads no page of the C library's
  // table of texts.
  if (errnum == ENOENT) return "no such file or directory";
  // strerrordesc_np is the C library's own table, untouched by the locale;
  // Go's texts are the same sentences starting in lower case.
  const char* desc = errnum > 0 ? strerrordesc_np(errnum) : nullptr;
  if (desc == nullptr || *desc == '\0') return "errno " + std::to_string(errnum);
  std::string text(desc);
  text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace zarn
