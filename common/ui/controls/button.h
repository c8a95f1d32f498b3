// The push button ("VrnButton" over "BUTTON"): reports clicks through
// ClickEvent once its parent has offered the id to the command routing, can
// be the default button of its dialog, and measures itself as the system's
// ideal size (or its text) raised to its preferred size of 75 x 23 unless it
// is told to stay compact. UI thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "common/app/event.h"
#include "common/ui/core/event_args.h"
#include "common/ui/core/subject.h"
#include "common/ui/core/vrn_window_impl.h"
#include "platform/comctl/button.h"

// What dialog code needs of a button to move the default-button state between buttons.
class IVrnPushButton {
 public:
  virtual bool IsDefault() = 0;
  virtual void SetDefault(std::int32_t on) = 0;  // default only for 1
  virtual std::int32_t GetControlId() = 0;       // the window's id, 0 without one
  virtual bool HasClickHandlers() = 0;
  // Fires the click event with the two values when the button is enabled; sends nothing.
  virtual void Click(WPARAM wParam, LPARAM lParam) = 0;
  // Tells its observers kSubjectDestroyed when the button goes, so that whoever holds it lets go.
  virtual ISubject* GetSubject() = 0;

 protected:
  ~IVrnPushButton() = default;
};

// The subject a push button carries: its notifier is made only once someone holds the button.
class CPushButtonSubject final : public CSubject {
 public:
  CPushButtonSubject() = default;
  CPushButtonSubject(const CPushButtonSubject&) = delete;
  CPushButtonSubject& operator=(const CPushButtonSubject&) = delete;
  ~CPushButtonSubject();
  int GetKind() override { return kSubjectPushButton; }
  INotifier* GetNotifier() override { return m_notifier.Get(); }

 private:
  CSubjectNotifier m_notifier;
};

// A push button held but not owned (a dialog's or a list's default button): it reads null once the
// button is gone, so nothing calls into a deleted button. UI thread only.
class CPushButtonRef final : public IObserver {
 public:
  CPushButtonRef() = default;
  CPushButtonRef(const CPushButtonRef&) = delete;
  CPushButtonRef& operator=(const CPushButtonRef&) = delete;
  ~CPushButtonRef() { Reset(nullptr); }

  IVrnPushButton* Get() const { return m_button; }
  void Reset(IVrnPushButton* button);
  void OnNotify(void* subject, DWORD bits) override;

 private:
  IVrnPushButton* m_button = nullptr;
};

namespace vrn::ui::controls {
// The button's text extent in its own font (the window's DC, the screen's before the window exists).
SIZE MeasureButtonText(CVrnWindow& button);
// The brush for a reflected colour message of a button or label: the window's own background when it has
// one, else its parent's colour.
LRESULT ButtonBackground(CVrnWindow& button, HDC dc);
// The keyboard cues: the system's handling first, then a themed background repaints as a whole.
LRESULT UpdateButtonCues(CVrnWindow& button, LRESULT systemAnswer);
// A reflected BN_CLICKED fires the event (message data 0) and is consumed; other codes go on.
LRESULT FireButtonClicked(IVrnWindow* sender, vrn::CEvent<CWin32Args>& event, WPARAM wParam, BOOL& handled);
}  // namespace vrn::ui::controls

class CVrnButton : public CVrnWindowImpl<CVrnButton>, public IVrnPushButton {
 public:
  using ImplBase = CVrnWindowImpl<CVrnButton>;

  DECLARE_WND_SUPERCLASS(L"VrnButton", WC_BUTTONW)

  vrn::CEvent<CWin32Args> ClickEvent;

  CVrnButton();
  ~CVrnButton() override;

  BEGIN_MSG_MAP(CVrnButton)
    MESSAGE_HANDLER(OCM_CTLCOLORBTN, OnCtlColor)
    MESSAGE_HANDLER(OCM_CTLCOLORSTATIC, OnCtlColor)
    MESSAGE_HANDLER(WM_UPDATEUISTATE, OnUpdateUIState)
    MESSAGE_HANDLER(OCM_COMMAND, OnReflectedCommand)
    CHAIN_MSG_MAP(ImplBase)
  END_MSG_MAP()

  bool GetIntProperty(int id, std::int32_t& value) override;
  bool SetIntProperty(int id, std::int32_t value) override;
  void GetPropertyList(std::vector<VrnPropertyEntry>& list) override;
  HWND CreateWindowHandle(HWND parent) override;
  HWND CreateAndInit(HWND parent) override;
  void ResetMeasure() override;

  // Nothing when unchanged; a live window takes the new id.
  virtual void SetControlId(std::int32_t id);
  virtual void SetCompactWidth(bool compact);
  virtual void SetCompactHeight(bool compact);
  // The type bits become the default or the normal type of GetDefaultStyles.
  virtual void SetDefault(bool on);
  // The button's normal and default types (the low four style bits).
  virtual void GetDefaultStyles(DWORD& normal, DWORD& defaultType);

  // IVrnPushButton.
  bool IsDefault() override;
  void SetDefault(std::int32_t on) override { SetDefault(on == 1); }
  std::int32_t GetControlId() override;
  bool HasClickHandlers() override { return ClickEvent.HasHandlers(); }
  void Click(WPARAM wParam, LPARAM lParam) override;
  ISubject* GetSubject() override { return &m_subject; }

  bool IsCompactWidth() const { return m_compactWidth; }
  bool IsCompactHeight() const { return m_compactHeight; }

 private:
  LRESULT OnCtlColor(UINT, WPARAM wParam, LPARAM, BOOL&);
  LRESULT OnUpdateUIState(UINT message, WPARAM wParam, LPARAM lParam, BOOL&);
  LRESULT OnReflectedCommand(UINT, WPARAM wParam, LPARAM, BOOL& handled);

  std::int32_t m_controlId = 0;
  bool m_compactWidth = false;
  bool m_compactHeight = false;
  CPushButtonSubject m_subject;
};
