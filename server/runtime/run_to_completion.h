// Work that a pool thread reading a socket does itself once the datagrams of one read are delivered,
// instead of posting it for another thread to wake for: an item's drain after a push, run on the reading
// thread when the item's strand is free ("run to completion"). Within a CCompletionScope on the thread,
// Defer keeps the work (at most kCapacity items, deduplicated by target); RunDeferred runs it, with no
// lock of the caller held. Outside a scope, or when full, Defer refuses and the caller posts as before.
// A UDP socket defers the flush of the sends made within a scope, so that they leave in one system call.
#pragma once

#include <cstddef>
#include <memory>

namespace q7 {

class CCompletionScope {
 public:
  static constexpr std::size_t kCapacity = 16;
  using Run = void (*)(void* target);

  // Opens the thread's scope (nested scopes share the outermost one).
  CCompletionScope();
  // Runs what is still deferred, then closes the scope.
  ~CCompletionScope();
  CCompletionScope(const CCompletionScope&) = delete;
  CCompletionScope& operator=(const CCompletionScope&) = delete;

  // Keeps run(target) for RunDeferred of this thread's scope; `keep` holds its owner until then. True when
  // kept or already kept for this target; false outside a scope or when the scope is full.
  static bool Defer(Run run, void* target, std::shared_ptr<void> keep);
  // Whether this thread has deferred work.
  static bool HasDeferred();
  // Runs and clears the deferred work of this thread, in the order it was deferred; work deferred while
  // it runs runs too.
  static void RunDeferred();
};

}  // namespace q7
