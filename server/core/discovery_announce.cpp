/*
 * Turns announce and revoke requests into posted handlers, which then call the announcer and keep
 * its registration in the caller's handle. The handle's atomic cookie is the meeting point:
 * whoever exchanges a nonzero value out of it owns that registration and must both revoke and
 * release it. The list of handles, guarded by the lock, serves the destructor, which withdraws
 * whatever is still registered.
 */
#include "server/core/discovery_announce.h"

#include <algorithm>

#include "common/app/notifier.h"
#include "platform/discovery/announcer.h"
#include "platform/base/unicode.h"

namespace q7 {
namespace {

IUnknown* Registration(std::uint64_t cookie) { return reinterpret_cast<IUnknown*>(static_cast<std::uintptr_t>(cookie)); }

}  // namespace

CDiscoveryAnnounce::CDiscoveryAnnounce(IVrnAnnouncer* announcer) : m_announcer(announcer) {
  if (m_announcer) m_announcer->AddRef();
}

CDiscoveryAnnounce::~CDiscoveryAnnounce() {
  // Cancelled first, so that no posted handler runs on a destroyed object or registers something
  // after the loop below.
  vrn::notifier::CancelPendingHandlers(new vrn::notifier::CClosureT<CDiscoveryAnnounce>(this));
  if (m_announcer) {
    plat::CriticalSectionLock lock(m_lock);
    for (const auto& handle : m_handles) {
      // The exchange yields a cookie once: a handle listed twice gives 0 the second time and is
      // skipped.
      const std::uint64_t cookie = handle->exchange(0);
      if (cookie == 0) continue;
      m_announcer->Revoke(Registration(cookie));
      Registration(cookie)->Release();
    }
    m_announcer->Release();
  }
}

void CDiscoveryAnnounce::Announce(const std::string& serviceType, const std::string& serviceName, std::uint16_t port,
                                  std::int32_t interfaceIndex, const Handle& handle) {
  if (!handle) return;
  {
    plat::CriticalSectionLock lock(m_lock);
    m_handles.push_back(handle);
  }
  using Handler = vrn::notifier::CPendingEventHandlerWithArgsT<CDiscoveryAnnounce, CAnnounceArgs>;
  vrn::notifier::PostPendingHandler(
      new Handler(this, &CDiscoveryAnnounce::OnAnnounce, CAnnounceArgs{serviceType, serviceName, port, interfaceIndex, handle}));
}

void CDiscoveryAnnounce::Revoke(const Handle& handle) {
  if (handle) {
    using Handler = vrn::notifier::CPendingEventHandlerWithArgsT<CDiscoveryAnnounce, CRevokeArgs>;
    vrn::notifier::PostPendingHandler(new Handler(this, &CDiscoveryAnnounce::OnRevoke, CRevokeArgs{handle}));
  }
  plat::CriticalSectionLock lock(m_lock);
  // Sweeps out what earlier revokes emptied. This handle may still have its cookie here, because
  // OnRevoke has only been posted; a later Revoke then removes it.
  std::erase_if(m_handles, [](const Handle& h) { return h->load() == 0; });
}

std::size_t CDiscoveryAnnounce::GetHandleCount() const {
  plat::CriticalSectionLock lock(m_lock);
  return m_handles.size();
}

void CDiscoveryAnnounce::OnAnnounce(const CAnnounceArgs& args) {
  if (!m_announcer || !args.handle) return;
  const std::wstring name = plat::Utf8ToWideString(args.serviceName);
  const std::wstring type = plat::Utf8ToWideString(args.serviceType);
  IUnknown* registration = nullptr;
  if (FAILED(m_announcer->Announce(name.c_str(), type.c_str(), args.port, args.interfaceIndex, 1, &registration)) ||
      !registration)
    return;
  // A handle announced twice keeps one registration: the older one is withdrawn, not leaked.
  const std::uint64_t old = args.handle->exchange(reinterpret_cast<std::uintptr_t>(registration));
  {
    // A Revoke of another handle may have purged this one while its announcement waited: remember it
    // again, so that the destructor withdraws it if nobody else does.
    plat::CriticalSectionLock lock(m_lock);
    if (std::find(m_handles.begin(), m_handles.end(), args.handle) == m_handles.end()) m_handles.push_back(args.handle);
  }
  if (old != 0) {
    // The new registration is stored before the old one is withdrawn: with A and then B, the
    // handle already holds B while A is revoked and released.
    m_announcer->Revoke(Registration(old));
    Registration(old)->Release();
  }
}

void CDiscoveryAnnounce::OnRevoke(const CRevokeArgs& args) {
  if (!args.handle) return;
  // A second revoke, or one before any registration, finds 0 and stops.
  const std::uint64_t cookie = args.handle->exchange(0);
  if (cookie == 0) return;
  if (m_announcer) m_announcer->Revoke(Registration(cookie));
  Registration(cookie)->Release();
}

}  // namespace q7
