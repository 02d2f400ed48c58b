#include "sdk/service/zarn/records.h"

#include "base/reflect/record_codec.h"
#include "sdk/halvex/halvexutil/halvexutil.h"
#include "sdk/halvex/request/validation.h"

namespace halvex::zarnsvc {

namespace {

template <class T>
std::string Pretty(const T& v) {
  return halvexutil::Prettify(v);
}

// An issued API key is a secret: its text shows masked.
std::string Pretty(const GetApiKeyOutput& v) {
  if (!v.ApiKey || v.ApiKey->empty()) return halvexutil::Prettify(v);
  GetApiKeyOutput masked = v;
  masked.ApiKey = halvexutil::kMask;
  return halvexutil::Prettify(masked);
}

// The numeric bounds of an input, tested after its required fields.
template <class T>
void CheckBounds(const T&, request::ErrInvalidParams&) {}

void CheckBounds(const CreateModelCustomizationJobInput& in, request::ErrInvalidParams& errs) {
  if (in.SaveModelLimit && *in.SaveModelLimit < 1) errs.Add(request::NewErrParamMinValue("SaveModelLimit", 1));
  if (in.SaveModelLimit && *in.SaveModelLimit > 10) errs.Add(request::NewErrParamMaxValue("SaveModelLimit", 10));
}

// A record's value with a list that holds no element left out of the JSON
// like an absent one (the field table's own rule leaves out only an absent
// list). Shared by every record, so each record's own code is its field
// walk alone.
::zarn::reflect::Value WithEmptyListsLeftOut(const ::zarn::reflect::Value& v) {
  using ::zarn::reflect::Value;
  std::vector<Value::Field> fields = v.Fields();
  for (Value::Field& f : fields) {
    if (f.value.kind() == Value::Kind::kList && f.value.Items().empty()) f.flags |= ::zarn::reflect::kEmptyValue;
  }
  return Value::Record(v.AsString(), std::move(fields));
}

}  // namespace

// The codec of a record (ZARN_RECORD_CODEC, but for the writing of lists
// that hold no element), its text forms and, for inputs with required
// fields, Validate.
#define ZARN_SVC_METHODS(Name)                                                                     \
  ::zarn::reflect::Value ZarnToValue(const Name& v) {                                              \
    return WithEmptyListsLeftOut(::zarn::reflect::internal::RecordToValue(v));                     \
  }                                                                                                \
  ::zarn::Error ZarnFromJSON(const ::nlohmann::json& j, Name& out,                                 \
                             const ::zarn::reflect::internal::DecodePath& at) {                    \
    return ::zarn::reflect::internal::DecodeRecord(j, out, at);                                    \
  }                                                                                                \
  std::string Name::String() const { return Pretty(*this); }           \
  std::string Name::GoString() const { return Pretty(*this); }         \
  static_assert(true)
#define ZARN_SVC_RECORD(Name, ...) ZARN_SVC_METHODS(Name)
#define ZARN_SVC_OUTPUT(Name, ...) ZARN_SVC_METHODS(Name)
#define ZARN_SVC_CHECKED_INPUT(Name, ...)                                 \
  ZARN_SVC_METHODS(Name);                                                 \
  ::zarn::Error Name::Validate() const {                                  \
    request::ErrInvalidParams errs(#Name);                                \
    ZARN_SVC_FOR_EACH(ZARN_SVC_CHECK, __VA_ARGS__)                        \
    CheckBounds(*this, errs);                                             \
    return errs.Len() == 0 ? ::zarn::Error{} : errs.ToError();            \
  }                                                                       \
  static_assert(true)
#include "sdk/service/zarn/records.inc"
#undef ZARN_SVC_METHODS
#undef ZARN_SVC_RECORD
#undef ZARN_SVC_OUTPUT
#undef ZARN_SVC_CHECKED_INPUT

}  // namespace halvex::zarnsvc
