// The process-wide application context: how every part reaches the log,
// error and preference managers and the few facts about the desktop window.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/app/services_fwd.h"
#include "platform/base/sync.h"
#include "platform/base/types.h"

struct ILogMgr;
struct IErrorMgr;
struct IPrefsMgr;
struct IVrnPrinter;

// The destructor is protected and not virtual, so nobody can delete the context through this
// interface; the context ends through DestroyAppContext.
class IAppContext {
 public:
  class IEvents {
   public:
    // CAppContext calls this with its lock held and the new dialog already stored. The argument is
    // null when the modal dialog is cleared. Setting the dialog that is already held raises no
    // call.
    virtual void OnModalDialogChanged(IVrnDialog* dialog) = 0;

   protected:
    ~IEvents() = default;
  };

  // The sink is kept as a plain pointer and not owned, so it must be removed before it dies. A
  // sink added twice is called twice.
  virtual void AddEventSink(IEvents* sink) = 0;
  // Removes every occurrence of the sink, so one call undoes repeated additions; an unknown sink
  // is ignored.
  virtual void RemoveEventSink(IEvents* sink) = 0;
  virtual LCID GetLocale() = 0;
  virtual IErrorMgr* GetErrorMgr() = 0;
  // Takes ownership: the manager is ended with Destroy when another one, or null, replaces it or
  // when the context ends. Setting the held one again does nothing.
  virtual void SetErrorMgr(IErrorMgr* mgr) = 0;
  virtual ILogMgr* GetLogMgr() = 0;
  // Shares ownership: the context adds its own reference, so the caller still has to release the
  // one it holds. SetPrefsMgr works the same way.
  virtual void SetLogMgr(ILogMgr* mgr) = 0;
  virtual IPrefsMgr* GetPrefsMgr() = 0;
  virtual void SetPrefsMgr(IPrefsMgr* mgr) = 0;
  virtual IFontMgr* GetFontMgr() = 0;
  // Takes over the caller's reference: there is no AddRef here, yet the manager is released on
  // replacement, unlike the log and preference managers.
  virtual void SetFontMgr(IFontMgr* mgr) = 0;
  virtual IQuantityMgr* GetUnits() = 0;
  // Owned and ended with Destroy, by the same rules as the error manager.
  virtual void SetUnits(IQuantityMgr* units) = 0;
  virtual HWND GetMainWnd() = 0;
  // The window, help, command bar, rebar and status bar are only remembered: replacing them or
  // ending the context destroys none of them.
  virtual void SetMainWnd(HWND wnd) = 0;
  virtual IVrnHelp* GetHelp() = 0;
  virtual void SetHelp(IVrnHelp* help) = 0;
  virtual CVrnCommandBar* GetCommandBar() = 0;
  virtual void SetCommandBar(CVrnCommandBar* bar) = 0;
  virtual IVrnReBar* GetReBar() = 0;
  virtual void SetReBar(IVrnReBar* bar) = 0;
  virtual IVrnStatusBar* GetStatusBar() = 0;
  virtual void SetStatusBar(IVrnStatusBar* bar) = 0;
  virtual IVrnPrinter* GetPrinter() = 0;
  // Owned like the error manager and the units.
  virtual void SetPrinter(IVrnPrinter* printer) = 0;
  // The text belongs to the context, so the pointer may dangle after the next SetLayoutKey; copy
  // it to keep it. It is never null: a null key is stored as empty text.
  virtual const wchar_t* GetLayoutKey() = 0;
  virtual void SetLayoutKey(const wchar_t* key) = 0;
  virtual IVrnDialog* GetModalDialog() = 0;
  virtual void SetModalDialog(IVrnDialog* dialog) = 0;
  // An empty url removes the key, so the map holds no empty entries.
  virtual void SetUrl(std::int32_t key, const std::wstring& url) = 0;
  // Fills out and returns that same object; a key that was never set gives empty text and adds
  // nothing to the map.
  virtual std::wstring& GetUrl(std::wstring& out, std::int32_t key) = 0;
  virtual bool IsAppActive() = 0;
  virtual void SetAppActive(bool active) = 0;
  virtual const std::wstring& GetExtraText() = 0;
  virtual void SetExtraText(const std::wstring& text) = 0;
  virtual bool GetExtraFlag() = 0;
  virtual void SetExtraFlag(bool flag) = 0;

 protected:
  ~IAppContext() = default;
};

class CAppContext : public IAppContext {
 public:
  // The sinks that hear OnModalDialogChanged, in order of addition.
  class CEventList : public IAppContext::IEvents {
   public:
    void OnModalDialogChanged(IVrnDialog* dialog) override;
    std::vector<IAppContext::IEvents*> sinks;
  };

  CAppContext();
  virtual ~CAppContext();
  CAppContext(const CAppContext&) = delete;
  CAppContext& operator=(const CAppContext&) = delete;

  void AddEventSink(IEvents* sink) override;
  void RemoveEventSink(IEvents* sink) override;
  LCID GetLocale() override { return m_locale; }
  IErrorMgr* GetErrorMgr() override { return m_errorMgr; }
  void SetErrorMgr(IErrorMgr* mgr) override;
  ILogMgr* GetLogMgr() override { return m_logMgr; }
  void SetLogMgr(ILogMgr* mgr) override;
  IPrefsMgr* GetPrefsMgr() override { return m_prefsMgr; }
  void SetPrefsMgr(IPrefsMgr* mgr) override;
  IFontMgr* GetFontMgr() override { return m_fontMgr; }
  void SetFontMgr(IFontMgr* mgr) override;
  IQuantityMgr* GetUnits() override { return m_units; }
  void SetUnits(IQuantityMgr* units) override;
  HWND GetMainWnd() override { return m_mainWnd; }
  void SetMainWnd(HWND wnd) override { m_mainWnd = wnd; }
  IVrnHelp* GetHelp() override { return m_help; }
  void SetHelp(IVrnHelp* help) override { m_help = help; }
  CVrnCommandBar* GetCommandBar() override { return m_commandBar; }
  void SetCommandBar(CVrnCommandBar* bar) override { m_commandBar = bar; }
  IVrnReBar* GetReBar() override { return m_reBar; }
  void SetReBar(IVrnReBar* bar) override { m_reBar = bar; }
  IVrnStatusBar* GetStatusBar() override { return m_statusBar; }
  void SetStatusBar(IVrnStatusBar* bar) override { m_statusBar = bar; }
  IVrnPrinter* GetPrinter() override { return m_printer; }
  void SetPrinter(IVrnPrinter* printer) override;
  const wchar_t* GetLayoutKey() override { return m_layoutKey.c_str(); }
  void SetLayoutKey(const wchar_t* key) override { m_layoutKey = key ? key : L""; }
  IVrnDialog* GetModalDialog() override;
  void SetModalDialog(IVrnDialog* dialog) override;
  void SetUrl(std::int32_t key, const std::wstring& url) override;
  std::wstring& GetUrl(std::wstring& out, std::int32_t key) override;
  bool IsAppActive() override { return m_appActive; }
  void SetAppActive(bool active) override { m_appActive = active; }
  const std::wstring& GetExtraText() override { return m_extraText; }
  void SetExtraText(const std::wstring& text) override { m_extraText = text; }
  bool GetExtraFlag() override { return m_extraFlag; }
  void SetExtraFlag(bool flag) override { m_extraFlag = flag; }

 private:
  CEventList m_events;
  // Read once in the constructor; a later change of the user's locale is not picked up.
  LCID m_locale;
  IErrorMgr* m_errorMgr = nullptr;
  ILogMgr* m_logMgr = nullptr;
  IPrefsMgr* m_prefsMgr = nullptr;
  IFontMgr* m_fontMgr = nullptr;
  IQuantityMgr* m_units = nullptr;
  HWND m_mainWnd = nullptr;
  IVrnHelp* m_help = nullptr;
  CVrnCommandBar* m_commandBar = nullptr;
  IVrnReBar* m_reBar = nullptr;
  IVrnStatusBar* m_statusBar = nullptr;
  IVrnPrinter* m_printer = nullptr;
  std::wstring m_layoutKey;
  IVrnDialog* m_modalDialog = nullptr;
  std::map<std::int32_t, std::wstring> m_urls;
  bool m_appActive = false;
  std::wstring m_extraText;
  bool m_extraFlag = false;
  // Guards m_modalDialog only, in its getter and setter. The other members, the sink list and the
  // urls among them, are read and written without it.
  plat::CriticalSection m_lock;
};

// The process's context, made on first use; DestroyAppContext deletes it so
// that the next GetAppContext starts afresh.
CAppContext* GetAppContext();
// The global pointer is cleared only after the delete, so a service that calls GetAppContext while
// it ends reaches the dying context with its emptied slots instead of creating a new one.
void DestroyAppContext();
