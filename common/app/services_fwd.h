// Services the application context holds but that other parts implement. The
// context only stores them and, for those it owns, calls their destroy
// operation; each interface grows in the part that implements it.
#pragma once

#include <cstddef>
#include <string>

// The table of quantities and units loaded from "units.xml" (implemented in
// common/units, which declares the quantity, unit and walk interfaces). Its
// first operation deletes the table. Symbols are UTF-8 and compare byte by byte.
struct IQuantity;
struct IUnit;
struct IUnitsAction;
struct IQuantityMgr {
  virtual void Destroy() = 0;
  // Null when the symbol is taken or the SI expression does not resolve.
  virtual IQuantity* AddQuantity(const std::string& symbol, const std::wstring& name, const std::string& si) = 0;
  // Takes the quantity out without deleting it: it belongs to the caller from then on.
  virtual void RemoveQuantity(IQuantity* quantity) = 0;
  // By quantity symbol, else by the symbol or alias of one of its indexed units.
  virtual IQuantity* FindQuantity(const std::string& symbol) = 0;
  virtual IQuantity* FindQuantityByName(const std::wstring& name) = 0;
  virtual std::size_t GetQuantityCount() = 0;
  // An indexed unit, else a placeholder in the catch-all quantity (empty symbol).
  virtual IUnit* FindUnit(const std::string& symbol) = 0;
  virtual void Accept(IUnitsAction& action) = 0;
  // Rebuilds the index of unit symbols and aliases.
  virtual void Optimise() = 0;

 protected:
  ~IQuantityMgr() = default;
};

// The program's named fonts (implemented by the UI framework's font manager).
// Names are narrow and compare exactly; every setter notifies the fonts'
// change to the subject's observers. The context releases it.
struct HFONT__;
struct ISubject;
struct LOGFONTW;
struct IFontMgr {
  // Switches the notifications off until EndUpdate, which sends one.
  virtual void BeginUpdate() = 0;
  virtual void EndUpdate() = 0;
  // The named font takes the description of the given font.
  virtual void SetFontFromHandle(const std::string& name, HFONT__* font) = 0;
  virtual void SetFont(const std::string& name, int pointSize, const std::wstring& faceName) = 0;
  // A copy of the description; null only removes the name.
  virtual void SetLogFont(const std::string& name, const LOGFONTW* font) = 0;
  // The number of names removed (0 or 1); notifies nobody.
  virtual std::size_t RemoveFont(const std::string& name) = 0;
  // The named font's handle (shared, never deleted by the caller); an absent name is added.
  virtual HFONT__* GetFont(const std::string& name) = 0;
  virtual ISubject* GetSubject() = 0;
  // Deletes the font manager.
  virtual void Release() = 0;

 protected:
  ~IFontMgr() = default;
};

// A framework dialog object (modal dialogs and message boxes), reached without its class: by the
// context's modal-dialog record, message boxes and the windows inside a dialog.
struct HWND__;
struct IVrnWindow;
class IVrnPushButton;
struct IVrnDialog {
  virtual HWND__* GetHwnd() = 0;
  virtual IVrnWindow* GetWindow() = 0;
  // Deletes the object (through its virtual destructor).
  virtual void Delete() = 0;
  // Makes the button the one Enter presses.
  virtual void SetDefaultButton(IVrnPushButton* button) = 0;
  // Runs it modally under the current modal dialog, or the main window without one; the result is dropped.
  virtual void RunModal() = 0;
  virtual void Hook() = 0;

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
