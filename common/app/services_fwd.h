// Services the application context holds but that other parts implement. The
// context only stores them and, for those it owns, calls their destroy
// operation; each interface grows in the part that implements it.
#pragma once

// The table of quantities and units loaded from "units.xml". Its first operation deletes the table.
struct IQuantityMgr {
  virtual void Destroy() = 0;

 protected:
  ~IQuantityMgr() = default;
};

// The font manager of the UI framework; the context only destroys it.
struct IFontMgr {
  virtual void DestroyFontMgr() = 0;

 protected:
  ~IFontMgr() = default;
};

// A framework dialog object (modal dialogs and message boxes). Its first operation gives its window.
struct HWND__;
struct IVrnDialog {
  virtual HWND__* GetHwnd() = 0;

 protected:
  ~IVrnDialog() = default;
};

// Bars of the main frame; the context only stores them.
class CVrnCommandBar;
struct IVrnReBar;
struct IVrnStatusBar;

// A help service; nothing in the server implements it.
struct IVrnHelp {
  virtual void ShowTopic(int topic) = 0;

 protected:
  ~IVrnHelp() = default;
};
