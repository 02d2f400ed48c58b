#include "base/text/masked_stream.h"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>

#include "base/text/secrets.h"

namespace zarn::text {
namespace {

// Whatever writes to the stream (a string, a character, a number, a flush)
// reaches the buffer underneath, with the set's secrets masked, including
// one learned after the buffer was made.
TEST(MaskedStreamBufTest, MasksTheSecretsOfEveryWrite) {
  SecretSet secrets;
  secrets.Add("STSfixtureSessionToken");
  std::stringbuf sink;
  MaskedStreamBuf masked(&sink, secrets);
  std::ostream out(&masked);
  out << "[zarncli] list failed (peer said: STSfixtureSessionToken is invalid)" << '\n' << 42 << std::flush;
  secrets.Add("sk-0123456789abcdef");
  out << " key sk-0123456789abcdef" << std::endl;
  EXPECT_EQ(sink.str(),
            "[zarncli] list failed (peer said: STS***************oken is invalid)\n42 key sk-************cdef\n");
  EXPECT_TRUE(out.good());
}

}  // namespace
}  // namespace zarn::text
