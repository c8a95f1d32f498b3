// The process-wide server context: the I/O pool, the metadata cache and its search of further folders,
// the servers that discovery found, the announcer of the output streams, the recordings catalogues, the
// palette of the server views and the folder of the configuration in use. Lower code reaches it through
// q7::IServerContext, the parts of the server through q7::ICoreContext.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/discovery/discovery_manager.h"
#include "common/discovery/ip_endpoint.h"
#include "platform/base/sync.h"
#include "platform/base/types.h"
#include "server/core/core_context.h"
#include "server/runtime/io_service.h"

struct IVrnAnnouncer;

namespace q7 {
namespace http {
class CServer;
}

class CMetaDataCache;
class CDiscoveryAnnounce;

// A recordings catalogue of one image folder; the catalogue layer implements it.
class IImageDB {
 public:
  virtual ~IImageDB() = default;
};

// Colours of the server views, each as a light (0) and a dark (1) theme value (0x00BBGGRR).
class CColorPalette {
 public:
  // The light theme's system colours.
  static constexpr COLORREF kButtonFace = 0xF0F0F0;
  static constexpr COLORREF kWindowText = 0x000000;
  static constexpr COLORREF kWindow = 0xFFFFFF;

  CColorPalette();
  COLORREF GetColor(int theme) const { return Pick(0, theme); }
  COLORREF GetTextColor(int theme) const { return Pick(1, theme); }
  COLORREF GetTransportViewColor(int theme) const { return Pick(2, theme); }
  COLORREF GetTrackBarBorderColor(int theme) const { return Pick(3, theme); }
  COLORREF GetTrackBarColor1(int theme) const { return Pick(4, theme); }
  COLORREF GetTrackBarColor2(int theme) const { return Pick(5, theme); }
  COLORREF GetTrackBarThumbBorderColor(int theme) const { return Pick(6, theme); }
  COLORREF GetTrackBarThumbColor1(int theme, bool flag) const { return Pick(flag ? 8 : 7, theme); }
  COLORREF GetTrackBarThumbColor2(int theme, bool flag) const { return Pick(flag ? 10 : 9, theme); }
  COLORREF GetPlaybackOnColor(int theme) const { return Pick(11, theme); }
  COLORREF GetPlaybackOffColor(int theme) const { return Pick(12, theme); }

 private:
  COLORREF Pick(int pair, int theme) const { return m_pairs[pair][theme == 1 ? 1 : 0]; }
  std::array<std::array<COLORREF, 2>, 13> m_pairs;
};

// The metadata detail names the item dialog and the recordings browser offer.
const std::set<std::string>& GetMetaDetailKeys();

// Registers the pluggable parts of the packet road; called once before anything else runs.
bool InitialisePipelineComponents();

class CContext final : public ICoreContext {
 public:
  // What the context is made with. Empty members take the path of a PC without that service.
  struct Services {
    // The discovery manager; none: nothing is browsed and no server is ever found.
    std::function<std::unique_ptr<vrn::discovery::IManager>()> makeManager;
    // The announcement object of the discovery service, with one reference for the context; none (or a null
    // answer): there is no announcer and outputs are not announced.
    std::function<IVrnAnnouncer*()> getAnnouncer;
    // The context's own discovery object, made after the manager and kept for the context's life (released
    // after the announcer), with its announcement object (one reference for the context, or null); when set,
    // it stands in for getAnnouncer.
    struct COwnDiscovery {
      std::shared_ptr<void> object;
      IVrnAnnouncer* announcer = nullptr;
    };
    std::function<COwnDiscovery()> openDiscovery;
    // Opens the recordings catalogue of a (canonical) image folder.
    std::function<std::shared_ptr<IImageDB>(const std::wstring& folder)> openImageDB;
  };

  // The servers found, by instance name, each with the records of its instances.
  class CDiscoveryClient final : public vrn::discovery::IClient {
   public:
    using Record = vrn::discovery::CServiceInfo;
    void OnServiceAdded(const Record&) override {}
    void OnServiceRemoved(const char* type, const char* name) override;
    void OnInterfaceAdded(const Record& record) override;
    void OnInterfaceRemoved(const char* type, const char* name, const char* key) override;
    void OnInterfaceChanged(const Record& record) override;
    void OnClientEvent(std::uintptr_t) override {}
    void OnClientSignal() override {}
    // The UI thread's work-object window, while there is no main window.
    void* GetWindow() override;

    // Under the lock: fn(map of name -> records).
    template <class F>
    auto WithServers(F&& fn) {
      plat::CriticalSectionLock lock(m_lock);
      return fn(m_servers);
    }

   private:
    std::map<std::string, std::vector<Record>> m_servers;
    plat::CriticalSection m_lock;
  };

  // The process's context, made on the first call (on the UI thread, before any other thread can ask).
  static CContext& Instance();
  // Destroys it (shutdown); the next Instance would make a new one.
  static void Release();
  // Installs the services the next Instance makes its context with.
  static void SetServices(Services services);
  // The context that is alive (made by Instance or directly, as tests do), or null.
  static CContext* Current();

  explicit CContext(Services services = {});
  ~CContext() override;
  CContext(const CContext&) = delete;
  CContext& operator=(const CContext&) = delete;

  // IServerContext
  bool UseAliases() const override { return m_useAliases; }
  void StoreMetaData(const unsigned char* streamId16, const unsigned char* document, std::size_t size) override;
  // The HTTP server's port once it was started on one; 0 before.
  unsigned short GetControlPort() const override;
  CIOService& GetIOService() override { return *m_io; }

  // ICoreContext
  void SetUseAliases(bool on) override { m_useAliases = on; }
  // Made with the context on threads of its own; the main frame starts and stops it on the control port.
  http::CServer& GetHttpServer() override { return *m_http; }
  CDiscoveryAnnounce* GetAnnouncer() override { return m_announcer.get(); }
  bool LoadMetaData(const std::uint8_t* streamId16, std::vector<std::uint8_t>& document) override;
  void SearchMetaDataFile(const std::uint8_t* streamId16) override;
  void ResolveServer(const std::string& name, std::vector<vrn::CIPEndpoint>& endpoints, bool withScope) override;
  void DiscoverServer(const std::string& name) override;
  void RotateServer(const std::string& name) override;

  const CColorPalette& GetPalette() const { return m_palette; }
  static std::wstring GetComputerName() { return q7::GetComputerName(); }
  static void SetComputerNameOverride(std::wstring name) { q7::SetComputerNameOverride(std::move(name)); }
  std::wstring GetMetaDataFolder() const;
  std::wstring GetConfigFolder() const;
  void SetConfigFolder(const std::wstring& folder);

  void ReloadMetaDataSearchPath();
  std::vector<std::wstring> GetSearchFolders() const;

  // Opened on the first request for that very folder text.
  std::shared_ptr<IImageDB> GetImageDB(const std::wstring& folder);
  std::wstring GetTelemetryImageFolder() const;

  CDiscoveryClient& GetDiscoveryClient() { return *m_client; }

 private:
  void RunSearch(const GUID& identity, const std::wstring& fileName, const std::vector<std::wstring>& folders);

  Services m_services;
  std::unique_ptr<CIOService> m_io;
  std::unique_ptr<CIOService> m_httpIo;  // the control port's own threads
  std::shared_ptr<http::CServer> m_http;
  std::unique_ptr<CMetaDataCache> m_cache;
  std::vector<std::wstring> m_searchFolders;
  mutable plat::CriticalSection m_lock;  // the search folders and times
  std::map<std::wstring, std::uint32_t> m_searchTimes;
  std::shared_ptr<void> m_ownDiscovery;
  std::unique_ptr<CDiscoveryAnnounce> m_announcer;
  std::unique_ptr<vrn::discovery::IManager> m_manager;
  std::unique_ptr<CDiscoveryClient> m_client;
  CColorPalette m_palette;
  std::map<std::wstring, std::shared_ptr<IImageDB>> m_imageDBs;
  bool m_useAliases = false;
  std::wstring m_configFolder;
};

}  // namespace q7
