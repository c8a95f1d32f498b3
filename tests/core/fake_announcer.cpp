/*
 * Logs announcements and revocations as text and hands out counted registrations, which stay in
 * live until their last reference is released.
 */
#include "tests/core/fake_announcer.h"

#include <algorithm>

namespace q7::testing {

ULONG CRegistration::Release() {
  const ULONG n = --m_refs;
  if (n == 0) {
    // The list belongs to the announcer, which must therefore outlive its registrations.
    std::erase(*m_live, this);
    delete this;
  }
  return n;
}

HRESULT CFakeAnnouncer::Announce(const wchar_t* name, const wchar_t* type, std::uint16_t port, std::int32_t index,
                                 std::int32_t flag, IUnknown** registration) {
  calls.push_back(L"announce " + std::wstring(name) + L" " + type + L" " + std::to_wstring(port) + L" " +
                  std::to_wstring(index) + L" " + std::to_wstring(flag));
  // The call is logged by now, so a refused one shows too; registration is left untouched.
  if (fail) return E_FAIL;
  *registration = new CRegistration(++next, &live);
  return S_OK;
}

HRESULT CFakeAnnouncer::Revoke(IUnknown* registration) {
  calls.push_back(L"revoke " + std::to_wstring(static_cast<CRegistration*>(registration)->id));
  return S_OK;
}

}  // namespace q7::testing
