#include <memory>
#include <mutex>
#include <stdexcept>

#include "base/httpx/gate.h"

namespace zarn::httpx {
namespace {

// The live gate's check. Never destroyed, so that a background request at
// exit meets no destroyed mutex.
struct GateState {
  std::mutex mu;
  std::shared_ptr<const RequestCheck> check;
};

GateState& TheGate() {
  static GateState* state = new GateState;
  return *state;
}

}  // namespace

RequestGate::RequestGate(RequestCheck check) {
  GateState& g = TheGate();
  std::lock_guard lock(g.mu);
  if (g.check) throw std::logic_error("httpx: a request gate is already set");
  g.check = std::make_shared<const RequestCheck>(std::move(check));
}

RequestGate::~RequestGate() {
  GateState& g = TheGate();
  std::lock_guard lock(g.mu);
  g.check.reset();
}

Error CheckGate(const Request& req) {
  std::shared_ptr<const RequestCheck> check;
  {
    GateState& g = TheGate();
    std::lock_guard lock(g.mu);
    check = g.check;
  }
  if (!check || !*check) return {};
  return (*check)(req);
}

}  // namespace zarn::httpx
