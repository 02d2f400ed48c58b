// The sample-code records: the platform's answer to the sample-code call
// (blocks of snippets with their attributes) decoded into the typed records
// and reduced to one example per language and variant.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/core/ctx.h"
#include "base/core/json_library.h"
#include "base/jsonx/json.h"
#include "base/reflect/record.h"
#include "internal/service/inferendpoint/sample_code.h"

namespace {

// Answers every call with the input's JSON value.
class AnswerInvoker final : public zarn::apis::RawInvoker {
 public:
  explicit AnswerInvoker(nlohmann::json answer) : answer_(std::move(answer)) {}
  zarn::Result<nlohmann::json> Invoke(const zarn::Ctx&, zarn::apis::Road, const std::string&,
                                      const nlohmann::json&) override {
    return answer_;
  }

 private:
  nlohmann::json answer_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto answer = zarn::jsonx::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!answer) return 0;
  AnswerInvoker invoker(std::move(*answer));
  auto entries = zarn::inferendpoint::GetSampleCode(zarn::Ctx::Background(), invoker, {"m", "v1", {}});
  if (entries) (void)zarn::jsonx::Marshal(zarn::reflect::ToJSON(*entries));
  return 0;
}
