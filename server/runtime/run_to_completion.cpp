/*
 * Keeps a small queue of function and target pairs for each thread, run when the thread's
 * outermost scope ends or earlier through RunDeferred. Scope objects hold no data: they raise and
 * lower a thread-local depth that sits beside the queue, so no lock is needed.
 */
#include "server/runtime/run_to_completion.h"

#include <array>
#include <utility>

namespace q7 {

namespace {

struct Deferred {
  CCompletionScope::Run run = nullptr;
  void* target = nullptr;
  std::shared_ptr<void> keep;
};

struct ThreadScope {
  int depth = 0;
  std::size_t count = 0;
  std::array<Deferred, CCompletionScope::kCapacity> work;
};

thread_local ThreadScope t_scope;

}  // namespace

CCompletionScope::CCompletionScope() { ++t_scope.depth; }

CCompletionScope::~CCompletionScope() {
  // The depth is still 1 during the run, so work that defers more is accepted and served by the
  // same loop.
  if (t_scope.depth == 1) RunDeferred();
  --t_scope.depth;
}

bool CCompletionScope::Defer(Run run, void* target, std::shared_ptr<void> keep) {
  ThreadScope& scope = t_scope;
  if (scope.depth == 0) return false;
  for (std::size_t i = 0; i < scope.count; ++i)
    if (scope.work[i].target == target && scope.work[i].run == run) return true;
  if (scope.count == scope.work.size()) return false;
  scope.work[scope.count++] = Deferred{run, target, std::move(keep)};
  return true;
}

bool CCompletionScope::HasDeferred() { return t_scope.count != 0; }

void CCompletionScope::RunDeferred() {
  ThreadScope& scope = t_scope;
  // One at a time from the front: a run may defer more (it then goes at the end) or be deferred again.
  while (scope.count != 0) {
    // Taken out of the queue before it runs, so work that defers itself again is not dropped as a
    // duplicate.
    Deferred next = std::move(scope.work[0]);
    for (std::size_t i = 1; i < scope.count; ++i) scope.work[i - 1] = std::move(scope.work[i]);
    scope.work[--scope.count] = Deferred{};
    next.run(next.target);
  }
}

}  // namespace q7
