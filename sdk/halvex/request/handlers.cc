/*
 * Keeps handlers in an ordered vector and edits or runs them by name. Names need not be unique, so
 * removal and swapping act on every match, and the Set methods add a handler only when the swap
 * found none. A run works on a copy of the vector, which lets a handler change the list that is
 * running it.
 */
#include "sdk/halvex/request/handlers.h"

#include "sdk/halvex/request/request.h"

namespace halvex::request {

void HandlerList::Reserve() {
  if (list_.capacity() == 0) list_.reserve(5);
}

// Handlers pushed without a name share this one, so removing it by name drops them all together.
void HandlerList::PushBack(HandlerFn fn) { PushBackNamed({"__anonymous", std::move(fn)}); }

void HandlerList::PushBackNamed(NamedHandler h) {
  Reserve();
  list_.push_back(std::move(h));
}

void HandlerList::PushFront(HandlerFn fn) { PushFrontNamed({"__anonymous", std::move(fn)}); }

void HandlerList::PushFrontNamed(NamedHandler h) {
  Reserve();
  list_.insert(list_.begin(), std::move(h));
}

void HandlerList::RemoveByName(std::string_view name) {
  std::erase_if(list_, [&](const NamedHandler& h) { return h.Name == name; });
}

bool HandlerList::SwapNamed(const NamedHandler& h) {
  bool swapped = false;
  for (auto& item : list_) {
    if (item.Name == h.Name) {
      // Name and place stay as they are, so the handler keeps its turn in the order.
      item.Fn = h.Fn;
      swapped = true;
    }
  }
  return swapped;
}

bool HandlerList::Swap(std::string_view name, const NamedHandler& replacement) {
  bool swapped = false;
  for (auto& item : list_) {
    if (item.Name == name) {
      // The name changes too, so a later lookup must use the replacement's.
      item = replacement;
      swapped = true;
    }
  }
  return swapped;
}

void HandlerList::SetBackNamed(NamedHandler h) {
  if (!SwapNamed(h)) PushBackNamed(std::move(h));
}

void HandlerList::SetFrontNamed(NamedHandler h) {
  if (!SwapNamed(h)) PushFrontNamed(std::move(h));
}

void HandlerList::Run(Request& r) const {
  // A handler that edits this list does not change the run in progress.
  const std::vector<NamedHandler> snapshot = list_;
  for (size_t i = 0; i < snapshot.size(); i++) {
    snapshot[i].Fn(r);
    // Checked after the handler has run, so one that sets an error still completes and only those
    // behind it are skipped.
    if (AfterEachFn) {
      HandlerListRunItem item{static_cast<int>(i), &snapshot[i], &r};
      if (!AfterEachFn(item)) return;
    }
  }
}

bool HandlerListStopOnError(const HandlerListRunItem& item) { return !item.Request->Error; }

void Handlers::Clear() {
  for (HandlerList* l : {&Validate, &Build, &Sign, &Send, &ValidateResponse, &Unmarshal, &UnmarshalStream,
                         &UnmarshalMeta, &UnmarshalError, &Retry, &AfterRetry, &CompleteAttempt, &Complete}) {
    l->Clear();
  }
}

bool Handlers::IsEmpty() const {
  for (const HandlerList* l : {&Validate, &Build, &Sign, &Send, &ValidateResponse, &Unmarshal, &UnmarshalStream,
                               &UnmarshalMeta, &UnmarshalError, &Retry, &AfterRetry, &CompleteAttempt, &Complete}) {
    if (l->Len() != 0) return false;
  }
  return true;
}

}  // namespace halvex::request
