// The picture button ("CVrnBitmapButton"): one image of an image list,
// centred, with hot, pressed, focused, default and disabled looks; without a
// disabled image it makes a grey, lighter one from the normal image. Two
// objects share the window: the inner CVrnBitmapButtonImpl creates it, keeps
// the images and the state bits and paints; the outer CVrnBitmapButton, which
// layout and properties see, subclasses it and reports clicks through
// ClickEvent. It offers IVrnPushButton, and while it has the focus inside a
// dialog it is the dialog's default button, so Return clicks it (on key-up)
// rather than OK. UI thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "common/app/event.h"
#include "common/ui/controls/button.h"
#include "common/ui/core/event_args.h"
#include "common/ui/core/vrn_window_impl.h"
#include "platform/comctl/bitmap_button.h"

class CVrnBitmapButton;
struct HTHEME__;

class CVrnBitmapButtonImpl : public CBitmapButtonImpl<CVrnBitmapButtonImpl, CButton,
                                                      CWinTraits<WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS |
                                                                 WS_CLIPCHILDREN, 0>> {
 public:
  using Kit = CBitmapButtonImpl<CVrnBitmapButtonImpl, CButton,
                                CWinTraits<WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0>>;

  DECLARE_WND_SUPERCLASS(L"CVrnBitmapButtonImpl", WC_BUTTONW)

  CVrnBitmapButtonImpl(CVrnBitmapButton* owner, DWORD extendedStyle);
  ~CVrnBitmapButtonImpl() override;

  BEGIN_MSG_MAP(CVrnBitmapButtonImpl)
    MESSAGE_HANDLER(WM_MOUSEMOVE, OnMouseMove)
    MESSAGE_HANDLER(BM_SETSTYLE, OnSetStyle)
    MESSAGE_HANDLER(WM_GETDLGCODE, OnGetDlgCode)
    MESSAGE_HANDLER(WM_SETFOCUS, OnSetFocus)
    MESSAGE_HANDLER(WM_KILLFOCUS, OnKillFocus)
    MESSAGE_HANDLER(WM_KEYDOWN, OnKeyDown)
    MESSAGE_HANDLER(WM_KEYUP, OnKeyUp)
    MESSAGE_HANDLER(kWmThemeChanged, OnThemeChanged)
    CHAIN_MSG_MAP(Kit)
  END_MSG_MAP()

  void DoPaint(HDC dc);
  // Once per request (SetImages with no disabled index): a grey, lighter copy of the normal image on the cyan
  // key. A later copy replaces the earlier one in the list, so toggling the normal image never grows it.
  void MakeDisabledImage();
  void RequestDisabledImage(bool on) { m_makeDisabledImage = on; }
  void ForgetGeneratedImage() { m_generatedIndex = -1; }
  int GetOverlay() const { return m_overlay; }
  void SetOverlay(int overlay) { m_overlay = overlay; }
  void Detach() { m_owner = nullptr; }

  static constexpr UINT kWmThemeChanged = 0x031A;

 private:
  LRESULT OnMouseMove(UINT, WPARAM, LPARAM lParam, BOOL& handled);
  LRESULT OnSetStyle(UINT, WPARAM, LPARAM, BOOL&) { return 0; }
  LRESULT OnGetDlgCode(UINT, WPARAM wParam, LPARAM, BOOL&);
  LRESULT OnSetFocus(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnKillFocus(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnKeyDown(UINT, WPARAM wParam, LPARAM, BOOL& handled);
  LRESULT OnKeyUp(UINT, WPARAM wParam, LPARAM, BOOL& handled);
  LRESULT OnThemeChanged(UINT, WPARAM, LPARAM, BOOL&);
  void PaintThemed(HDC dc, RECT r, int image, int x, int y, UINT flags);
  void PaintClassic(HDC dc, RECT r, int image, int x, int y, UINT flags);

  CVrnBitmapButton* m_owner;
  HTHEME__* m_theme = nullptr;
  int m_overlay = -1;
  bool m_makeDisabledImage = false;
  int m_generatedIndex = -1;  // the list's slot of the generated disabled image
};

class CVrnBitmapButton : public CVrnWindowImpl<CVrnBitmapButton>, public IVrnPushButton {
 public:
  using ImplBase = CVrnWindowImpl<CVrnBitmapButton>;

  vrn::CEvent<CWin32Args> ClickEvent;

  // The factory and the program pass BMPBTN_AUTO3D_DOUBLE.
  explicit CVrnBitmapButton(DWORD extendedStyle = BMPBTN_AUTO3D_DOUBLE);
  ~CVrnBitmapButton() override;

  BEGIN_MSG_MAP(CVrnBitmapButton)
    MESSAGE_HANDLER(OCM_COMMAND, OnReflectedCommand)
    MESSAGE_HANDLER(WM_STYLECHANGED, OnStyleChanged)
    CHAIN_MSG_MAP(ImplBase)
    REFLECT_NOTIFICATIONS()
  END_MSG_MAP()

  bool GetIntProperty(int id, std::int32_t& value) override;
  bool SetIntProperty(int id, std::int32_t value) override;
  void GetPropertyList(std::vector<VrnPropertyEntry>& list) override;
  HWND CreateWindowHandle(HWND parent) override;
  void ResetMeasure() override;

  virtual void SetFlat(bool flat);
  // Nothing when unchanged; a live window takes the new id.
  virtual void SetControlId(std::int32_t id);
  // For the next image list made on demand and the next icon loaded.
  virtual void SetImageSize(int cx, int cy);
  // Bit 0 of the stored style; repaints, sends no BM_SETSTYLE.
  virtual void SetDefault(bool on);
  virtual void SetCheck(bool checked);

  bool IsFlat() const { return m_flat; }
  SIZE GetImageSize() const { return m_imageSize; }
  bool GetCheck() const;
  // The inner list, made on first use (the image size, masked 32-bit, growing by one); null when it cannot be made.
  HIMAGELIST GetImageList();
  // The program's bitmap resource, cyan (or the mask colour) transparent; the new index or -1.
  int AddBitmap(UINT resourceId, COLORREF mask);
  // The program's icon resource at the image size; the new index or -1.
  int AddIcon(UINT resourceId);
  // -1 keeps an index; no disabled index (-1) asks for a generated one.
  void SetImages(int normal, int pushed, int focusOrHover, int disabled);
  // The button destroys the list it held before unless that one was shared.
  void SetImageList(HIMAGELIST list, bool shared);
  // Below 0: none; else the list's overlay 1 becomes that image.
  void SetOverlayImage(int image);
  // Null switches the tip off.
  void SetToolTipText(const wchar_t* text);
  CVrnBitmapButtonImpl& Inner() { return *m_inner; }

  // IVrnPushButton.
  bool IsDefault() override { return (m_style & BS_DEFPUSHBUTTON) != 0; }
  void SetDefault(std::int32_t on) override { SetDefault(on == 1); }
  std::int32_t GetControlId() override;
  bool HasClickHandlers() override { return ClickEvent.HasHandlers(); }
  void Click(WPARAM wParam, LPARAM lParam) override;
  ISubject* GetSubject() override { return &m_subject; }

 private:
  LRESULT OnReflectedCommand(UINT, WPARAM wParam, LPARAM, BOOL& handled);
  // The window's type is owner drawn; the stored type bits keep the default bit.
  LRESULT OnStyleChanged(UINT, WPARAM wParam, LPARAM lParam, BOOL&);
  void RepaintLive();

  bool m_flat = false;
  std::int32_t m_controlId = 0;
  SIZE m_imageSize{16, 16};
  CVrnBitmapButtonImpl* m_inner;
  CPushButtonSubject m_subject;
};
