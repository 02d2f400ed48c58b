// The documentation client's event-stream reader over any body: it never
// fails but for a line over its limit, and the events it hands over do not
// depend on the pieces the body arrives in. The first byte picks the size
// of the pieces; the line limit is small, so long lines are met too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "internal/docsclient/event_stream.h"

namespace {

struct Outcome {
  std::vector<std::string> messages;
  bool failed = false;
  bool operator==(const Outcome&) const = default;
};

Outcome Read(std::string_view body, size_t step) {
  Outcome out;
  zarn::docsclient::EventStreamReader reader(
      [&](std::string_view data) {
        out.messages.emplace_back(data);
        return false;
      },
      256);
  for (size_t at = 0; at < body.size(); at += step) {
    if (!reader.Feed(body.substr(at, step))) {
      out.failed = true;
      return out;
    }
  }
  out.failed = !reader.Finish();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zarn::fuzz::Input in(data, size);
  size_t step = in.Byte() % 97 + 1;
  std::string_view body = in.Rest();
  if (Read(body, step) != Read(body, body.size() + 1)) abort();
  return 0;
}
