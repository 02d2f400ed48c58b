// Named handler lists: everything that happens to a request is a handler in
// one of thirteen ordered lists, found, replaced and removed by name.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace halvex::request {

class Request;

using HandlerFn = std::function<void(Request&)>;

struct NamedHandler {
  std::string Name;
  HandlerFn Fn;
};

struct HandlerListRunItem {
  int Index = 0;
  const NamedHandler* Handler = nullptr;
  request::Request* Request = nullptr;
};

class HandlerList {
 public:
  // Consulted after every handler of a run; false ends the run.
  std::function<bool(const HandlerListRunItem&)> AfterEachFn;

  void PushBack(HandlerFn fn);
  void PushBackNamed(NamedHandler h);
  void PushFront(HandlerFn fn);
  void PushFrontNamed(NamedHandler h);
  void Remove(const NamedHandler& h) { RemoveByName(h.Name); }
  void RemoveByName(std::string_view name);
  // Every handler named like `h` gets h's function; true when one did.
  bool SwapNamed(const NamedHandler& h);
  // Every handler named `name` becomes `replacement`; true when one did.
  bool Swap(std::string_view name, const NamedHandler& replacement);
  void SetBackNamed(NamedHandler h);
  void SetFrontNamed(NamedHandler h);
  // Runs the handlers present when the run starts, in order.
  void Run(Request& r) const;
  size_t Len() const { return list_.size(); }
  void Clear() { list_.clear(); }
  const std::vector<NamedHandler>& Items() const { return list_; }

 private:
  void Reserve();
  std::vector<NamedHandler> list_;
};

// True while the request has no error; ends Validate and Build at the first.
bool HandlerListStopOnError(const HandlerListRunItem& item);

struct Handlers {
  HandlerList Validate;
  HandlerList Build;
  HandlerList Sign;
  HandlerList Send;
  HandlerList ValidateResponse;
  HandlerList Unmarshal;
  HandlerList UnmarshalStream;
  HandlerList UnmarshalMeta;
  HandlerList UnmarshalError;
  HandlerList Retry;
  HandlerList AfterRetry;
  HandlerList CompleteAttempt;
  HandlerList Complete;

  Handlers Copy() const { return *this; }
  void Clear();
  bool IsEmpty() const;
};

}  // namespace halvex::request
