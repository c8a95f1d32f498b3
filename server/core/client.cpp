#include "server/core/client.h"

#include <limits.h>

#include <boost/asio/post.hpp>
#include <algorithm>
#include <stdexcept>

#include "common/app/app_context.h"
#include "common/app/error_mgr.h"
#include "common/app/file_digest.h"
#include "common/app/log_mgr.h"
#include "common/app/path_utils.h"
#include "common/storage/chunk.h"
#include "server/core/core_context.h"
#include "server/runtime/deadline_timer.h"
#include "server/runtime/io_service.h"
#include "server/runtime/server_context.h"
#include "server/pipeline/crypt_actions.h"

namespace q7 {
namespace {

constexpr const wchar_t* kNotSupportedText = L"The configuration is not supported. Please create a new configuration.";
constexpr const wchar_t* kNewerVersionText = L"The configuration is from a newer version of Q7 Server.";
constexpr std::int32_t kConfigVersion = 1;

CIOService& ContextPool() {
  IServerContext* context = GetServerContext();
  if (!context) throw std::logic_error("a client needs the server context");
  return context->GetIOService();
}

void QueueUserError(const wchar_t* text) {
  IAppContext* app = GetAppContext();
  if (IErrorMgr* errors = app ? app->GetErrorMgr() : nullptr) errors->AddError(2, 0, text);
}

ILogMgr* Log() {
  IAppContext* app = GetAppContext();
  return app ? app->GetLogMgr() : nullptr;
}

bool ContextUsesAliases() {
  IServerContext* context = GetServerContext();
  return context && context->UseAliases();
}

void SetContextUsesAliases(bool on) {
  if (ICoreContext* context = GetCoreContext()) context->SetUseAliases(on);
}

}  // namespace

CClient::CClient(std::uint32_t restartPeriodMs)
    : m_items("Items", "Item", [] { return CItem::Create(); }),
      m_credentials(std::make_unique<CCredentials>()),
      m_restartPeriodMs(restartPeriodMs),
      m_strand(std::make_shared<Strand>(ContextPool())) {
  m_items.OnChanged = [this](CItem& item, bool added) { OnItemsChanged(item, added); };
  // A password request that nobody answers counts as refused.
  m_credentials->PasswordGetHandler = [this](CCredentials::CPasswordGetArgs& args) {
    return OnPasswordGet ? OnPasswordGet(args) : false;
  };
  m_credentials->PasswordFailedHandler = [this](CCredentials::CPasswordFailedArgs& args) {
    return OnPasswordFailed ? OnPasswordFailed(args) : false;
  };
  m_credentials->ChangedHandler = [this] { OnCredentialsChanged(); };
}

CClient::~CClient() {
  // Work posted to the strand points at this client: a client still started is stopped first.
  if (HasFlags(Started)) CClient::Stop();
  // No crypt action may keep the store while it goes: they are told of none first, then it is deleted.
  std::unique_ptr<CCredentials> store = std::move(m_credentials);
  UpdateCredentials();
  store.reset();
  m_items.Clear();
  if (m_timer) m_timer->Cancel();
  m_timer.reset();
  m_strand.reset();
}

void CClient::Start() {
  if (HasFlags(Started)) return;
  SetFlags(Started);  // before the first pass, which looks for it
  boost::asio::post(*m_strand, [this] { RestartItems(); });
  m_timer = std::make_shared<CDeadlineTimer>(m_strand);
  m_timer->Start(m_restartPeriodMs, [this] { Tick(); });
  if (OnStarted) OnStarted();
}

void CClient::Tick() {
  if (!HasFlags(Started)) return;
  boost::asio::post(*m_strand, WithMemory(m_restartMemory, [this] { RestartItems(); }));
  OnTimer();
}

void CClient::RestartItems() {
  // A tick that saw the client started can post its pass just after Stop posted the stop step: on the
  // strand the flag, cleared before that step was posted, tells such a late pass to start nothing.
  if (!HasFlags(Started)) return;
  plat::CriticalSectionLock lock(m_lock);
  for (const auto& [name, item] : m_attached) {
    const CItem::State state = item->GetState();
    if (state == CItem::kStopped || state == CItem::kInputDown) m_pending.insert(item.get());
  }
  for (CItem* item : m_pending) item->Start();
  m_pending.clear();
}

void CClient::Stop() {
  if (!HasFlags(Started)) return;
  auto stepped = std::make_shared<plat::Event>(true, false);
  ClearFlags(Started);
  if (m_timer) m_timer->Cancel();
  m_timer.reset();
  boost::asio::post(*m_strand, [this, stepped] {
    {
      plat::CriticalSectionLock lock(m_lock);
      m_pending.clear();
      for (const auto& [name, item] : m_attached) item->Stop();
    }
    stepped->Set();
  });
  // The strand first: a restart pass queued ahead of the stop step may still start an item that is
  // stopped now, and a wait begun before that start would end at once, with the item still starting.
  stepped->Wait(kStopWaitMs);
  for (const auto& item : GetAttachedItems()) item->WaitUntilStopped(kStopWaitMs);
  if (OnStopped) OnStopped();
}

std::vector<std::shared_ptr<CItem>> CClient::GetAttachedItems() {
  plat::CriticalSectionLock lock(m_lock);
  std::vector<std::shared_ptr<CItem>> items;
  items.reserve(m_attached.size());
  for (const auto& [name, item] : m_attached) items.push_back(item);
  return items;
}

void CClient::OnItemsChanged(CItem& item, bool added) {
  {
    plat::CriticalSectionLock lock(m_lock);
    if (added) {
      item.SetClient(this);
      m_attached[item.GetName()] = item.shared_from_this();
      m_pending.insert(&item);
    } else {
      item.Stop();
      m_pending.erase(&item);
      // Found by itself, not by its name: a re-key reports an item that was renamed since it came.
      auto it = m_attached.find(item.GetName());
      if (it == m_attached.end() || it->second.get() != &item)
        it = std::find_if(m_attached.begin(), m_attached.end(), [&](const auto& entry) { return entry.second.get() == &item; });
      if (it != m_attached.end()) m_attached.erase(it);
      item.SetClient(nullptr);
    }
  }
  MarkModified();
}

void CClient::RekeyItems() {
  m_items.Rekey();
  plat::CriticalSectionLock lock(m_lock);
  m_attached.clear();
  m_items.ForEach([this](const std::shared_ptr<CItem>& item) { m_attached[item->GetName()] = item; });
}

void CClient::OnCredentialsChanged() {
  if (HasFlags(Loading)) return;
  UpdateCredentials();
  SetFlags(Modified);
}

void CClient::VisitActionTrees(IPacketActionVisitor& visitor) {
  m_items.ForEach([&](const std::shared_ptr<CItem>& item) { item->GetRoot().Accept(visitor); });
}

void CClient::UpdateCredentials() {
  CCredentialsUpdateVisitor visitor(m_credentials.get());
  VisitActionTrees(visitor);
}

void CClient::SetFlags(std::uint32_t bits) {
  std::uint32_t old = m_flags.load();
  do {
    if (old & bits) return;
  } while (!m_flags.compare_exchange_weak(old, old | bits));
  if (OnChanged) OnChanged(*this);
}

void CClient::ClearFlags(std::uint32_t bits) {
  std::uint32_t old = m_flags.load();
  do {
    if (!(old & bits)) return;
  } while (!m_flags.compare_exchange_weak(old, old & ~bits));
  if (OnChanged) OnChanged(*this);
}

void CClient::MarkModified() {
  if (!HasFlags(Loading)) SetFlags(Modified);
}

void CClient::SetModified(bool modified) {
  if (HasFlags(Loading)) return;
  if (modified)
    SetFlags(Modified);
  else
    ClearFlags(Modified);
}

CClient::ClusterStateE CClient::GetClusterState() { return Master; }

bool CClient::GetClusterName(std::wstring&) { return false; }

bool CClient::GetClusterStreamPrefix(std::wstring&) { return false; }

void CClient::BeginLoad() { SetFlags(Loading); }

void CClient::EndLoad(bool ok) {
  ClearFlags(Loading);
  if (ok) UpdateCredentials();
}

void CClient::OnTimer() {}

void CClient::OnItemNotify(const std::wstring& itemName, const std::wstring& text) {
  if (ILogMgr* log = Log()) log->Log(kLogInfo, itemName + L": " + text);
}

void CClient::RaiseItemDataArrived(const std::wstring& itemName, const std::wstring& outputName) {
  if (OnItemDataArrived) OnItemDataArrived(itemName, outputName);
}

bool CClient::Load(const Bytes& bytes) {
  BeginLoad();
  bool ok = false;
  IChunkReader* root = nullptr;
  if (Storage::CreateXMLMemoryReader(bytes.data(), bytes.size(), &root) && root) {
    for (IChunkReader* node = root->FirstChild(); node; node = root->NextChild()) {
      if (!node->IsName("Telemetry")) continue;
      std::int32_t version = 0;
      if (!node->ReadInt("Version", &version, 10)) {
        QueueUserError(kNotSupportedText);
        ok = false;
      } else if (version > kConfigVersion) {
        QueueUserError(kNewerVersionText);
        ok = false;
      } else {
        ok = LoadTelemetry(node);
      }
    }
  }
  if (root) root->Destroy();
  EndLoad(ok);
  return ok;
}

bool CClient::LoadTelemetry(IChunkReader* node) {
  std::int32_t aliases = 0;
  node->ReadInt("APIUseAliases", &aliases, 10);
  SetContextUsesAliases(aliases != 0);
  // Every child is read even after one failed, so that a later save keeps what did load.
  bool ok = true;
  for (IChunkReader* child = node->FirstChild(); child; child = node->NextChild()) {
    if (child->IsName("Items")) {
      if (!m_items.Load(child)) ok = false;
    } else if (child->IsName("Credentials")) {
      m_credentials->Load(child);  // its own failures leave the result alone
    }
  }
  return ok;
}

bool CClient::Save(Bytes& bytes) {
  SetFlags(Saving);
  std::string text;
  IChunkWriter* root = nullptr;
  bool ok = false;
  if (Storage::CreateXMLStringWriter(text, &root) && root) {
    if (IChunkWriter* node = root->AddChild("Telemetry")) {
      node->WriteInt("Version", kConfigVersion);
      ok = SaveTelemetry(node);
    }
    root->Destroy();
  }
  bytes.assign(text.begin(), text.end());
  ClearFlags(ok ? Saving | Modified : Saving);
  return ok;
}

bool CClient::SaveTelemetry(IChunkWriter* node) {
  if (ContextUsesAliases()) node->WriteInt("APIUseAliases", 1);
  // A store that could not be written (its master password refused) fails the save: a configuration
  // written without it would lose the credentials.
  if (!m_credentials->Save(node)) return false;
  m_items.Save(node);
  return true;
}

void CClient::NameCredentials(const std::wstring& path) {
  std::wstring full = path;
  CanonicalizePath(full);
  m_credentialsName = full.size() < PATH_MAX ? GetFileName(full, false) : std::wstring();
  m_credentials->SetFileName(m_credentialsName);
}

bool CClient::LoadFile(const std::wstring& path) {
  NameCredentials(path);
  ByteBuffer bytes;
  if (!ReadFileContents(bytes, path)) return false;
  return Load(bytes);
}

bool CClient::SaveFile(const std::wstring& path) {
  NameCredentials(path);
  Bytes bytes;
  if (!Save(bytes)) return false;
  if (WriteBufferToFile(bytes, path)) return true;
  // Save took the mark away, but nothing reached the file.
  SetFlags(Modified);
  return false;
}

bool CClient::LoadCredentials(const std::wstring& path, bool rename) {
  IChunkReader* root = nullptr;
  if (!Storage::CreateXMLFileReader(path, &root) || !root) return false;
  if (rename) NameCredentials(path);
  IChunkReader* first = root->FirstChild();
  const bool ok = first && m_credentials->Load(first);
  root->Destroy();
  return ok;
}

bool CClient::SaveCredentials(const std::wstring& path, bool rename) {
  IChunkWriter* root = nullptr;
  if (!Storage::CreateXMLFileWriter(path, &root) || !root) return false;
  if (rename) NameCredentials(path);
  const bool ok = m_credentials->Save(root) && root->Commit();
  root->Destroy();
  return ok;
}

}  // namespace q7
