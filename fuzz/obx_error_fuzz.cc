// The object-storage error answers: the status check of a round trip with
// the answer's body (the service's JSON error document, or anything else),
// and the error it makes written as text and as JSON. The first byte picks
// the status and whether a body is expected; the rest is the body.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/core/json_library.h"
#include "base/jsonx/json.h"
#include "fuzz/fuzz_input.h"
#include "obx/errors.h"

namespace {

namespace obx = zarn::obx;

constexpr int kStatuses[] = {200, 204, 206, 301, 304, 400, 403, 404, 405, 409, 412, 416, 429, 500, 503, 999};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zarn::fuzz::Input in(data, size);
  uint8_t control = in.Byte();
  int status = kStatuses[control % std::size(kStatuses)];
  bool body_expected = (control & 0x10) == 0;
  size_t piece = (control >> 5) * 997 + 1;

  (void)obx::ParseErrorDocument(in.Rest(), status);

  obx::Response r;
  r.StatusCode = status;
  r.Header.Set("X-Obx-Request-Id", "req-1");
  r.Header.Set("X-Obx-Ec", "0003-00000001");
  r.Body = std::make_unique<zarn::httpx::PieceReader>(std::string(in.Rest()), piece);
  r.RequestUrl = "https://bucket.obx.halvex.example/key";
  r.Key = "key";
  zarn::Error err = obx::CheckError(r, body_expected, 200, {206});
  if (!err) return 0;
  (void)err.Text();
  if (const auto* server = zarn::AsError<obx::ObxServerError>(err)) {
    (void)zarn::jsonx::Marshal(obx::ToJson(*server));
  }
  return 0;
}
