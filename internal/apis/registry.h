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
#include "internal/apiclient/types/types.h"

namespace zarn::apis {

namespace zarnruntime {
enum class Target;  // targets.h
struct Request;     // record_invoker.h
}  // namespace zarnruntime

// The request of an operation that has no fields of its own: the empty
// JSON object.
struct EmptyRequest {};
inline reflect::Value ZarnEncode(const EmptyRequest&) { return reflect::Value::Object({}); }
inline Error ZarnDecode(const nlohmann::json&, EmptyRequest&) { return {}; }

// The road an operation takes through the platform client. The registry
// and the `api` command show it by its name (RoadName).
enum class Road {
  kZarnAction,      // control-plane open-API action: "zarn_action"
  kZarnRuntime,     // data-plane model call: "zarn_runtime"
  kHalvIAMAction,   // identity-and-access action: "halv_iam_action"
  kZarnBFFAction,   // always refused by the client: "zarn_bff_action"
  kNodeBFFAction,   // always refused by the client: "node_bff_action"
};
std::string_view RoadName(Road road);
// The road of exactly that name, or nothing.
std::optional<Road> RoadOf(std::string_view name);
// A road is written and read as its name.
reflect::Value ZarnEncode(const Road& road);
Error ZarnDecode(const nlohmann::json& j, Road& out);

// One registry entry. Name is "<domain>.<action_in_snake_case>"; Target is
// the platform's own action or data-plane target name.
struct Descriptor {
  std::string Name;
  Road Protocol = Road::kZarnAction;
  std::string Target;
};
ZARN_RECORD(Descriptor, ZARN_FIELD(Name, "name"), ZARN_FIELD(Protocol, "protocol"), ZARN_FIELD(Target, "target"));

// Stores the entry under `name`, replacing an earlier one of that name.
void Register(std::string name, Road protocol, std::string target);
// The entry registered under exactly `name`, or false (and an empty entry).
bool Lookup(std::string_view name, Descriptor* out);
// Copies of every entry, in no particular order.
std::vector<Descriptor> ListRegistered();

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

struct AnswerText;  // text_invoker.h

// The platform client's seam, the one object every service calls through.
// Its roads are its members: a call, a call for the answer's text, a
// stream, a data-plane call with the runtime's own request record, and the
// object-storage pre-sign the upload service needs (its narrow view of this
// object). The platform client serves them all; a test double
// (ScriptedInvoker) too.
class RawInvoker : public apiclient::types::OBXPreSigner {
 public:
  ~RawInvoker() override = default;

  // Runs one operation and returns its decoded JSON answer (an object).
  virtual Result<nlohmann::json> Invoke(const Ctx& ctx, Road road, const std::string& target,
                                        const nlohmann::json& body) = 0;

  // Runs the operation as Invoke does, with the same errors, for a service
  // that reads a large answer straight into its records instead of building
  // a JSON tree first. A Text comes back only after every check Invoke makes
  // on the answer passed: it is one JSON document whose object, read, is
  // what Invoke would give. An invoker that keeps no text gives Invoke's
  // object (the default).
  virtual Result<AnswerText> InvokeText(const Ctx& ctx, Road road, const std::string& target,
                                        const nlohmann::json& body);

  // Whether InvokeStreamIter serves streams; the services that stream
  // refuse an invoker that does not, each with its own message.
  virtual bool Streams() const { return false; }
  // Hands each chunk to `callback`; a callback error ends the stream and is
  // returned unchanged. The default refuses every stream.
  virtual Error InvokeStreamIter(const Ctx& ctx, Road road, const std::string& target, const nlohmann::json& body,
                                 const StreamCallback& callback);

  // A data-plane call of `target` with the runtime's own request record.
  // The platform client sends the record as it is; a double hands the
  // record's JSON object to its generic road (zarnruntime::InvokeAsJSON),
  // so it sees the body the wire carries. The answer is the answer record's
  // JSON object, as on the generic road. The default refuses every record.
  virtual Result<nlohmann::json> InvokeRecord(const Ctx& ctx, zarnruntime::Target target,
                                              const zarnruntime::Request& request);
  virtual Error InvokeRecordStream(const Ctx& ctx, zarnruntime::Target target, const zarnruntime::Request& request,
                                   const StreamCallback& callback);

  // Presigns an object-storage request with the signed-in user's token.
  // The default refuses, as an upload service without a pre-signer does.
  Result<apiclient::types::OBXPreSignOutput> PreSignOBX(const Ctx& ctx,
                                                        const apiclient::types::OBXPreSignInput& in) override;
};

// The typed handle of one registered operation: the three registry values
// plus the request and response record types. Immutable, copied by value.
template <class Req, class Resp>
struct Operation {
  std::string Name;
  Road Protocol = Road::kZarnAction;
  std::string Target;
};

// Registers the operation and returns its handle. Domain packages call it
// once per operation from their table's registration function.
template <class Req, class Resp>
Operation<Req, Resp> NewOperation(std::string name, Road protocol, std::string target) {
  Register(name, protocol, target);
  return Operation<Req, Resp>{std::move(name), protocol, std::move(target)};
}

}  // namespace zarn::apis
