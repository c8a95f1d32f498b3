// The exception that carries a failed HRESULT out of an automation object's
// own code; the dispatch layer turns it back into that HRESULT.
#pragma once

#include <exception>
#include <string>
#include <utility>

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

// What a failing automation member says about its failure, for the caller's EXCEPINFO (the part of
// SetErrorInfo that travels): set just before the member returns its failure, taken by the dispatch
// layer, which then answers DISP_E_EXCEPTION with the member's HRESULT as scode. One per thread.
struct ErrorDescription {
  bool set = false;
  std::wstring source, description;
};
inline thread_local ErrorDescription t_errorDescription;
inline void SetErrorDescription(std::wstring source, std::wstring description) {
  t_errorDescription = ErrorDescription{true, std::move(source), std::move(description)};
}
inline ErrorDescription TakeErrorDescription() { return std::exchange(t_errorDescription, ErrorDescription{}); }

}  // namespace com
