#include "base/text/masked_stream.h"

#include <ostream>
#include <string>

#include "base/text/secrets.h"

namespace zarn::text {

// A write is masked whole: a secret a peer echoed reaches the stream in the
// one write of the text that holds it. The buffer keeps nothing back, so
// partial lines (prompts, progress) appear as they are written.
std::streamsize MaskedStreamBuf::xsputn(const char* s, std::streamsize n) {
  const std::string masked = secrets_.Mask(std::string_view(s, static_cast<size_t>(n)));
  const auto size = static_cast<std::streamsize>(masked.size());
  return next_->sputn(masked.data(), size) == size ? n : 0;
}

MaskedStreamBuf::int_type MaskedStreamBuf::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  return next_->sputc(traits_type::to_char_type(c));
}

int MaskedStreamBuf::sync() { return next_->pubsync(); }

void MaskRunSecretsIn(std::ostream& stream) {
  // Never destroyed: detached background tasks may still write at exit.
  stream.rdbuf(new MaskedStreamBuf(stream.rdbuf(), RunSecrets()));
}

}  // namespace zarn::text
