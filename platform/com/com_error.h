// The exception that carries a failed HRESULT out of an automation object's
// own code; the dispatch layer turns it back into that HRESULT.
#pragma once

#include <exception>

#include "platform/base/hresult.h"

namespace com {

class ComError : public std::exception {
 public:
  explicit ComError(HRESULT hr) noexcept : m_hr(hr) {}
  HRESULT Error() const noexcept { return m_hr; }
  const char* what() const noexcept override { return "COM error"; }

 private:
  HRESULT m_hr;
};

[[noreturn]] inline void Throw(HRESULT hr) { throw ComError(hr); }
inline void ThrowIfFailed(HRESULT hr) {
  if (FAILED(hr)) throw ComError(hr);
}

}  // namespace com
