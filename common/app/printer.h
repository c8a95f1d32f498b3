// The printer service: the process's printer choice and page geometry. The
// server never prints; it keeps the choice and answers questions about the
// page from the capabilities that the print system reports.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/types.h"

struct HDC__;
using HDC = HDC__*;

inline constexpr std::int32_t DMORIENT_PORTRAIT = 1;
inline constexpr std::int32_t DMORIENT_LANDSCAPE = 2;

namespace vrn::print {

// The driver settings of a printer (the part of the device-mode record the service uses).
struct DevMode {
  std::wstring deviceName;
  std::int32_t orientation = DMORIENT_PORTRAIT;
};

// Driver, device and port names of a printer.
struct DevNames {
  std::wstring driver;
  std::wstring device;
  std::wstring port;
};

// What an information context of a printer reports, in device units.
struct DeviceCaps {
  LONG physicalWidth = 0;    // whole page
  LONG physicalHeight = 0;
  LONG physicalOffsetX = 0;  // from the page edge to the printable area
  LONG physicalOffsetY = 0;
  LONG horzRes = 0;          // printable area
  LONG vertRes = 0;
  LONG logPixelsX = 0;       // dots per inch
  LONG logPixelsY = 0;
};

enum class DialogOutcome { Failed, Cancel, Print, Apply };

struct DialogRequest {
  HWND owner = nullptr;
  const DevMode* devMode = nullptr;    // starting choice, may be null
  const DevNames* devNames = nullptr;
  DWORD flags = 0;
  DWORD minPage = 1;
  DWORD maxPage = 1000;
  DWORD copies = 1;
  bool generalPageFirst = true;
};

struct DialogResult {
  DialogOutcome outcome = DialogOutcome::Failed;
  DevMode devMode;
  DevNames devNames;
  HDC dc = nullptr;  // owned by whoever receives it
};

// The system's printing facilities; the service asks only these.
class IPrintSystem {
 public:
  virtual ~IPrintSystem() = default;
  // The default printer without showing anything; false when there is none.
  virtual bool GetDefaultPrinter(DevMode& mode, DevNames& names) = 0;
  virtual DialogResult ShowPrintDialog(const DialogRequest& request) = 0;
  // The capabilities of an information context made from the names and settings; nullopt when none can be made.
  virtual std::optional<DeviceCaps> GetDeviceCaps(const DevNames& names, const DevMode& mode) = 0;
  virtual void DeleteDC(HDC dc) = 0;
};

// A system without printers: no default printer, and the dialog fails.
std::shared_ptr<IPrintSystem> NoPrintSystem();

}  // namespace vrn::print

struct IVrnPrinter {
  virtual bool ShowPrintDialog(HWND owner, HDC* dc, DWORD flags) = 0;
  virtual vrn::print::DevNames* GetDevNames() = 0;
  virtual vrn::print::DevMode* GetDevMode() = 0;
  virtual void SetOrientation(std::int32_t orientation) = 0;
  virtual std::int32_t GetOrientation() = 0;
  virtual void SetPrintOption(std::int32_t option) = 0;
  virtual std::int32_t GetPrintOption() = 0;
  virtual bool GetPaperRect(RECT* rect) = 0;
  virtual bool GetPrintableRect(RECT* rect) = 0;
  virtual bool GetMarginRect(RECT* rect) = 0;
  virtual bool GetResolution(SIZE* dpi) = 0;
  virtual void Destroy() = 0;

 protected:
  ~IVrnPrinter() = default;
};

class CVrnPrinter final : public IVrnPrinter {
 public:
  explicit CVrnPrinter(std::shared_ptr<vrn::print::IPrintSystem> system = vrn::print::NoPrintSystem());

  bool ShowPrintDialog(HWND owner, HDC* dc, DWORD flags) override;
  vrn::print::DevNames* GetDevNames() override;
  vrn::print::DevMode* GetDevMode() override;
  void SetOrientation(std::int32_t orientation) override;
  std::int32_t GetOrientation() override;
  void SetPrintOption(std::int32_t option) override { m_printOption = option; }
  std::int32_t GetPrintOption() override { return m_printOption; }
  bool GetPaperRect(RECT* rect) override;
  bool GetPrintableRect(RECT* rect) override;
  bool GetMarginRect(RECT* rect) override;
  bool GetResolution(SIZE* dpi) override;
  void Destroy() override { delete this; }

 private:
  ~CVrnPrinter() = default;
  void EnsureDefaultPrinter();
  std::optional<vrn::print::DeviceCaps> Caps();

  std::shared_ptr<vrn::print::IPrintSystem> m_system;
  bool m_initialised = false;
  std::int32_t m_orientation = DMORIENT_LANDSCAPE;
  std::int32_t m_printOption = 1;
  std::unique_ptr<vrn::print::DevMode> m_devMode;
  std::unique_ptr<vrn::print::DevNames> m_devNames;
};
