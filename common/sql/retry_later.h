// A catalogue write that did not land, tried again later: one small thread per owner waits for the due
// time and runs the attempt there. An armed wait on the I/O pool would hold the pool's stop, and a
// catalogue with nothing else running (no folder monitor, no scan) still needs its write brought in.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace q7 {

class CRetryLater {
 public:
  // kernelName: the retry thread's name for the kernel (at most 15 bytes).
  explicit CRetryLater(std::string kernelName);
  // No attempt starts after this; one that is running finishes on its thread, so the attempt holds what
  // it needs (a weak reference to its owner, as a rule).
  ~CRetryLater();
  CRetryLater(const CRetryLater&) = delete;
  CRetryLater& operator=(const CRetryLater&) = delete;

  // Milliseconds: the period after the first failure and the longest one.
  void SetPeriods(int first, int longest);
  // Runs attempt once, on the retry thread, after the period: the first one, doubled with each Arm since
  // the last Landed up to the longest. An Arm before the attempt ran replaces it and its due time. False
  // when no thread could be made (the attempt then waits for the owner's next write).
  bool Arm(std::function<void()> attempt);
  // The write landed: the next failure waits the first period again.
  void Landed();

 private:
  struct CState;
  std::shared_ptr<CState> m_state;
};

}  // namespace q7
