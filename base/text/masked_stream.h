// A stream buffer that passes every write through a secret set's masker on
// its way to another buffer. The process's standard error is wrapped in one
// at start, so a warning that quotes a peer's error text (which may echo the
// request's token or key) shows the run's secrets masked, as the error
// envelope and the debug trace do, whichever code path wrote it.
#pragma once

#include <iosfwd>
#include <streambuf>

namespace zarn::text {

class SecretSet;

class MaskedStreamBuf : public std::streambuf {
 public:
  // Neither is owned; both must outlive this buffer.
  MaskedStreamBuf(std::streambuf* next, const SecretSet& secrets) : next_(next), secrets_(secrets) {}

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  std::streambuf* next_;
  const SecretSet& secrets_;
};

// Wraps `stream`'s buffer so that whatever is written to it is masked with
// the run's secrets. Meant for std::cerr, once, at program start.
void MaskRunSecretsIn(std::ostream& stream);

}  // namespace zarn::text
