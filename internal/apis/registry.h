// The process-wide registry of named platform operations and the seam every
// domain service calls through: a named operation, a JSON object in and a
// JSON object out. Domain packages register their operations once while the
// program starts; afterwards the registry is only read (the `api` command
// lists it and invokes entries by name).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "base/reflect/record.h"

namespace zarn::apis {

// The request of an operation that has no fields of its own: the empty
// JSON object.
struct EmptyRequest {};
inline reflect::Value ZarnEncode(const EmptyRequest&) { return reflect::Value::Object({}); }
inline Error ZarnDecode(const nlohmann::json&, EmptyRequest&) { return {}; }

// The road an operation takes through the platform client.
using Protocol = std::string;
inline constexpr std::string_view kZarnAction = "zarn_action";          // control-plane open-API action
inline constexpr std::string_view kZarnRuntime = "zarn_runtime";        // data-plane model call
inline constexpr std::string_view kHalvIAMAction = "halv_iam_action";   // identity-and-access action
inline constexpr std::string_view kZarnBFFAction = "zarn_bff_action";   // always refused by the client
inline constexpr std::string_view kNodeBFFAction = "node_bff_action";   // always refused by the client

// One registry entry. Name is "<domain>.<action_in_snake_case>"; Target is
// the platform's own action or data-plane target name.
struct Descriptor {
  std::string Name;
  std::string Protocol;  // a Protocol value
  std::string Target;
};
ZARN_RECORD(Descriptor, ZARN_FIELD(Name, "name"), ZARN_FIELD(Protocol, "protocol"), ZARN_FIELD(Target, "target"));

// Stores the entry under `name`, replacing an earlier one of that name.
void Register(std::string name, Protocol protocol, std::string target);
// The entry registered under exactly `name`, or false (and an empty entry).
bool Lookup(std::string_view name, Descriptor* out);
// Copies of every entry, in no particular order.
std::vector<Descriptor> ListRegistered();

// Runs one operation and returns its decoded JSON answer (an object).
class RawInvoker {
 public:
  virtual ~RawInvoker() = default;
  virtual Result<nlohmann::json> Invoke(const Ctx& ctx, const Protocol& protocol, const std::string& target,
                                        const nlohmann::json& body) = 0;
};

// One chunk of an event stream. The platform client leaves Event empty and
// puts the chunk's JSON text into Data; an output-text delta it hands over
// as the delta itself in TextDelta, with Data left empty and WriteData
// writing the JSON text when asked, so that a reader after the text alone
// never has it written. DataText() is the JSON text either way.
struct StreamEvent {
  std::string Event;
  std::string Data;
  std::optional<std::string> TextDelta;
  std::function<std::string()> WriteData;  // valid while the callback runs

  std::string DataText() const { return WriteData ? WriteData() : Data; }
};
using StreamCallback = std::function<Error(const StreamEvent&)>;

// An invoker that can also stream. Services that stream find it by a run-time
// test on their RawInvoker (dynamic_cast).
class StreamingIterInvoker : public RawInvoker {
 public:
  // Hands each chunk to `callback`; a callback error ends the stream and is
  // returned unchanged.
  virtual Error InvokeStreamIter(const Ctx& ctx, const Protocol& protocol, const std::string& target,
                                 const nlohmann::json& body, const StreamCallback& callback) = 0;
};

// The typed handle of one registered operation: the three registry values
// plus the request and response record types. Immutable, copied by value.
template <class Req, class Resp>
struct Operation {
  std::string Name;
  std::string Protocol;  // a Protocol value
  std::string Target;
};

// Registers the operation and returns its handle. Domain packages call it
// once per operation from their table's registration function.
template <class Req, class Resp>
Operation<Req, Resp> NewOperation(std::string name, Protocol protocol, std::string target) {
  Register(name, protocol, target);
  return Operation<Req, Resp>{std::move(name), std::move(protocol), std::move(target)};
}

}  // namespace zarn::apis
