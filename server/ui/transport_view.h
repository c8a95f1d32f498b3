// The transport views of the Details panel: ITransportView is what the item details view hands the selected
// item, the colour theme and two notifications through; CDefaultTransportView is the terminal every view
// shows or extends: the raw bytes the item's transport sends (dark red) and receives (green on black), live
// once "Enable Live Update" is ticked, 64 columns wide, the last 250 lines kept, a run of which bytes were
// dropped in orange. The byte observers run on the transport's thread and only append under a short lock;
// everything else runs on the UI thread, which empties the list on a 250 ms timer.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "common/ui/controls/panel.h"
#include "common/ui/controls/vrn_rich_edit.h"
#include "common/ui/core/action.h"
#include "common/ui/core/event_args.h"
#include "platform/base/sync.h"

class CDefaultUIBuilder;
class CVrnCheckBox;
class CVrnPopupMenu;

namespace q7 {

class CItem;
class CTransport;

class ITransportView {
 public:
  // After each repaint of the item details view.
  virtual void Update() = 0;
  // The item whose input the view shows; an empty reference lets go.
  virtual void SetItem(std::weak_ptr<CItem> item) = 0;
  // 0 light, 1 dark: the column of the context's colour palette.
  virtual void SetColorTheme(int theme) = 0;
  // After the options dialog was accepted.
  virtual void OnPreferencesChanged() = 0;

 protected:
  ~ITransportView() = default;  // never destroyed through the interface
};

class CDefaultTransportView : public CVrnPanel, public CActionHandler, public ITransportView {
 public:
  static constexpr int kCopyAction = 12468;
  static constexpr int kClearAction = 12469;
  static constexpr int kCopyTextId = 96;
  static constexpr int kCopyImageId = 1021;
  static constexpr UINT_PTR kTimerId = 5000;
  static constexpr UINT kTimerPeriodMs = 250;
  static constexpr int kColumns = 64;
  static constexpr int kKeptLines = 250;
  static constexpr std::size_t kRunCap = 0x3FFF;
  static constexpr COLORREF kReceivedColor = RGB(0, 192, 0);
  static constexpr COLORREF kSentColor = RGB(192, 0, 0);
  static constexpr COLORREF kOverflowColor = RGB(255, 128, 42);

  struct CTerminalChunk {
    std::string text;  // the captured bytes, 32 to 126 kept, every other one '.'
    bool received = false;
    bool overflow = false;  // bytes of this run were dropped: it was full
  };

  // The UI description's resource name; null is the terminal's own, "Q7_DEFAULT.UI".
  explicit CDefaultTransportView(const wchar_t* description = nullptr);
  // Detaches first: a view destroyed while attached would otherwise be called into freed memory.
  ~CDefaultTransportView() override;

  BEGIN_MSG_MAP(CDefaultTransportView)
    MESSAGE_HANDLER(WM_TIMER, OnTimerMessage)
    CHAIN_MSG_MAP(CVrnPanelBase)
  END_MSG_MAP()

  void GetTypeName(std::string& name) override { name = "CDefaultTransportView"; }
  HWND GetHwnd() override { return m_hWnd; }
  void OnCreated() override;

  // ITransportView
  void Update() override {}
  void SetItem(std::weak_ptr<CItem> item) override;
  void SetColorTheme(int theme) override;
  void OnPreferencesChanged() override {}

  virtual void DetachTransport();
  virtual void AttachTransport();
  virtual void ResetView();

  // On the transport's thread: the block, filtered, joins the pending list.
  void OnTransportBytes(bool received, const std::uint8_t* bytes, std::uint64_t length);
  // On the UI thread: the pending chunks into the terminal.
  void FlushTerminal();

  CVrnCheckBox* GetLiveUpdate() const { return m_liveUpdate; }
  CVrnRichEdit* GetTerminal() const { return m_terminal; }
  CVrnPopupMenu* GetContextMenu() const { return m_contextMenu.get(); }
  CDefaultUIBuilder* GetBuilder() const { return m_builder.get(); }
  std::int32_t GetTxObserverId() const { return m_txObserverId; }
  std::int32_t GetRxObserverId() const { return m_rxObserverId; }
  const CHARFORMAT2W& GetReceivedFormat() const { return m_receivedFormat; }
  const CHARFORMAT2W& GetSentFormat() const { return m_sentFormat; }
  const CHARFORMAT2W& GetOverflowFormat() const { return m_overflowFormat; }
  // A copy of what waits for the next flush.
  std::list<CTerminalChunk> GetPending();
  // Both actions enabled exactly when the terminal holds text.
  void UpdateActions();
  void OnCopy(CVrnAction* = nullptr);
  void OnClear(CVrnAction* = nullptr);

 protected:
  // The item's transport: none when the item is gone or has no input.
  virtual CTransport* GetTransport(const std::shared_ptr<CItem>& item);
  void ConnectObservers(CTransport* transport);
  void DisconnectObservers(CTransport* transport);

  std::unique_ptr<CDefaultUIBuilder> m_builder;
  CVrnCheckBox* m_liveUpdate = nullptr;  // owned by the window tree
  CVrnRichEdit* m_terminal = nullptr;    // owned by the window tree
  std::weak_ptr<CItem> m_item;

 private:
  void CreateActions();
  void CreateControls(const wchar_t* description);
  void InitCharFormats();
  void OnLiveUpdateClicked(CWin32Args*);
  void OnTerminalContextMenu(CWin32PosArgs*);
  LRESULT OnTimerMessage(UINT, WPARAM wParam, LPARAM, BOOL&);
  void Append(const std::wstring& piece, const CHARFORMAT2W& format);

  std::unique_ptr<CVrnPopupMenu> m_contextMenu;
  CHARFORMAT2W m_receivedFormat{};
  CHARFORMAT2W m_sentFormat{};
  CHARFORMAT2W m_overflowFormat{};
  plat::CriticalSection m_pendingLock;  // guards m_pending
  std::list<CTerminalChunk> m_pending;
  std::int32_t m_txObserverId = 0;
  std::int32_t m_rxObserverId = 0;
};

}  // namespace q7
