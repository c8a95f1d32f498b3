// The discovery service's announcement object as tests see it: it records every call and hands out
// registration objects that count their references.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "platform/discovery/announcer.h"

namespace q7::testing {

class CRegistration final : public IUnknown {
 public:
  CRegistration(int id, std::vector<CRegistration*>* live) : id(id), m_live(live) { m_live->push_back(this); }
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override;
  const int id;

 private:
  std::atomic<ULONG> m_refs{1};
  std::vector<CRegistration*>* m_live;
};

// Calls read "announce <name> <type> <port> <index> <flag>" and "revoke <registration id>".
class CFakeAnnouncer final : public IVrnAnnouncer {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT Announce(const wchar_t* name, const wchar_t* type, std::uint16_t port, std::int32_t index, std::int32_t flag,
                   IUnknown** registration) override;
  HRESULT Revoke(IUnknown* registration) override;

  std::vector<std::wstring> calls;
  std::vector<CRegistration*> live;
  std::atomic<ULONG> refs{1};
  bool fail = false;
  int next = 0;
};

}  // namespace q7::testing
