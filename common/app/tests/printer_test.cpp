/*
 * Drives CVrnPrinter through a scripted print system, so no real printer or dialog takes part. A
 * test sets the fake's capabilities, default printer or next dialog result, calls the printer,
 * then compares the answer with what the fake recorded. Fake and printer share one object through
 * a shared_ptr, which lets a test change the fake between calls and see the printer react. The
 * cases cover page geometry, the default printer lookup, orientation, and who deletes the device
 * context after the dialog.
 */
#include "common/app/printer.h"

#include <gtest/gtest.h>

namespace {

using namespace vrn::print;

class FakePrintSystem final : public IPrintSystem {
 public:
  bool hasDefault = true;
  DeviceCaps caps{};
  DialogResult next;
  int defaultAsked = 0;
  std::vector<HDC> deleted;
  DialogRequest lastRequest;
  DevMode lastRequestMode;

  bool GetDefaultPrinter(DevMode& mode, DevNames& names) override {
    ++defaultAsked;
    if (!hasDefault) return false;
    mode = {L"Office", DMORIENT_PORTRAIT};
    names = {L"drv", L"Office", L"lp0"};
    return true;
  }
  DialogResult ShowPrintDialog(const DialogRequest& request) override {
    lastRequest = request;
    // The request only points at its mode, so the contents are copied during the call; a test then
    // never has to follow the pointer kept in lastRequest.
    if (request.devMode) lastRequestMode = *request.devMode;
    return next;
  }
  std::optional<DeviceCaps> GetDeviceCaps(const DevNames&, const DevMode&) override { return caps; }
  void DeleteDC(HDC dc) override { deleted.push_back(dc); }
};

struct PrinterDeleter {
  void operator()(CVrnPrinter* p) const { p->Destroy(); }
};
using PrinterPtr = std::unique_ptr<CVrnPrinter, PrinterDeleter>;

// A page of 8.5 x 11 inches at the given resolution whose printable area starts `offset` dots in.
DeviceCaps Page(LONG dpi, LONG offset, LONG printableMargin) {
  DeviceCaps c;
  c.logPixelsX = c.logPixelsY = dpi;
  // Multiplying before dividing keeps the half inch: 600 * 85 / 10 = 5100 dots.
  c.physicalWidth = dpi * 85 / 10;
  c.physicalHeight = dpi * 11;
  c.physicalOffsetX = c.physicalOffsetY = offset;
  c.horzRes = c.physicalWidth - offset - printableMargin;
  c.vertRes = c.physicalHeight - offset - printableMargin;
  return c;
}

TEST(Printer, MarginGeometry) {
  auto system = std::make_shared<FakePrintSystem>();
  PrinterPtr printer(new CVrnPrinter(system));
  RECT r{};

  system->caps = Page(600, 100, 100);  // 5100 x 6600 dots, printable 4900 x 6400
  ASSERT_TRUE(printer->GetPaperRect(&r));
  // The origin is the corner of the printable area, not of the paper, so the paper starts at -100
  // and ends at 5100 - 100 = 5000.
  EXPECT_EQ(r, (RECT{-100, -100, 5000, 6500}));
  ASSERT_TRUE(printer->GetPrintableRect(&r));
  EXPECT_EQ(r, (RECT{0, 0, 4900, 6400}));
  ASSERT_TRUE(printer->GetMarginRect(&r));
  EXPECT_EQ(r, (RECT{140, 140, 5000 - 240, 6500 - 240}));  // 0.4 inch = 240 dots from the paper edge
  SIZE dpi{};
  ASSERT_TRUE(printer->GetResolution(&dpi));
  EXPECT_EQ(dpi, (SIZE{600, 600}));

  // The same printer must follow the new capabilities. At 300 DPI 0.4 inch is 120 dots, less than
  // the 150 the hardware needs, so the margin rectangle shrinks no further than the printable
  // area.
  system->caps = Page(300, 150, 150);  // half an inch of hardware margin on every side
  ASSERT_TRUE(printer->GetMarginRect(&r));
  RECT printable{};
  printer->GetPrintableRect(&printable);
  EXPECT_EQ(r, printable);

  system->caps = Page(203, 0, 0);  // 0.4 * 203 = 81.2: cut towards zero
  ASSERT_TRUE(printer->GetMarginRect(&r));
  EXPECT_EQ(r.left, 81);
  EXPECT_EQ(r.right, system->caps.horzRes - 81);
}

TEST(Printer, NoPrinterGivesEmptyResults) {
  auto system = std::make_shared<FakePrintSystem>();
  system->hasDefault = false;
  PrinterPtr printer(new CVrnPrinter(system));
  // The nonzero start values show that a failed query clears its output instead of leaving it
  // alone.
  RECT r{1, 2, 3, 4};
  SIZE dpi{5, 6};
  EXPECT_FALSE(printer->GetPaperRect(&r));
  EXPECT_EQ(r, RECT{});
  r = {1, 2, 3, 4};
  EXPECT_FALSE(printer->GetMarginRect(&r));
  EXPECT_EQ(r, RECT{});
  EXPECT_FALSE(printer->GetPrintableRect(&r));
  EXPECT_FALSE(printer->GetResolution(&dpi));
  EXPECT_EQ(dpi, SIZE{});
  EXPECT_EQ(printer->GetDevMode(), nullptr);
  EXPECT_EQ(printer->GetDevNames(), nullptr);
  EXPECT_EQ(system->defaultAsked, 1) << "the default printer is asked for once";

  // Without any print system the queries and the dialog return false.
  PrinterPtr headless(new CVrnPrinter());
  EXPECT_FALSE(headless->GetPrintableRect(&r));
  EXPECT_FALSE(headless->ShowPrintDialog(nullptr, nullptr, 0));
}

TEST(Printer, OrientationIsWrittenIntoTheDefaultPrinter) {
  auto system = std::make_shared<FakePrintSystem>();
  PrinterPtr printer(new CVrnPrinter(system));
  EXPECT_EQ(printer->GetOrientation(), DMORIENT_LANDSCAPE);
  printer->SetOrientation(DMORIENT_PORTRAIT);
  EXPECT_EQ(system->defaultAsked, 0) << "before any printer is known the value is only stored";
  printer->SetOrientation(DMORIENT_LANDSCAPE);
  // The fake's default printer is portrait, so landscape here shows that the stored orientation
  // was written over the printer's own when it was loaded.
  ASSERT_NE(printer->GetDevMode(), nullptr);
  EXPECT_EQ(printer->GetDevMode()->orientation, DMORIENT_LANDSCAPE);
  EXPECT_EQ(printer->GetDevNames()->port, L"lp0");
  printer->SetOrientation(DMORIENT_PORTRAIT);
  EXPECT_EQ(printer->GetDevMode()->orientation, DMORIENT_PORTRAIT);
  printer->GetDevMode()->orientation = DMORIENT_LANDSCAPE;  // as a driver dialog would
  EXPECT_EQ(printer->GetOrientation(), DMORIENT_LANDSCAPE);
  printer->SetPrintOption(7);
  EXPECT_EQ(printer->GetPrintOption(), 7);
}

TEST(Printer, DialogOutcomes) {
  auto system = std::make_shared<FakePrintSystem>();
  PrinterPtr printer(new CVrnPrinter(system));
  HDC dc = reinterpret_cast<HDC>(0x1);
  HDC given = reinterpret_cast<HDC>(0x99);

  // The fake hands over a device context even on cancel. The printer has to delete it and set dc
  // to null, which the start value 0x1 makes visible.
  system->next = {DialogOutcome::Cancel, {L"Other", DMORIENT_PORTRAIT}, {L"d", L"Other", L"p"}, given};
  EXPECT_FALSE(printer->ShowPrintDialog(nullptr, &dc, 0x40));
  EXPECT_EQ(dc, nullptr);
  EXPECT_EQ(printer->GetDevNames()->device, L"Office") << "cancel keeps the previous choice";
  EXPECT_EQ(system->lastRequestMode.orientation, DMORIENT_LANDSCAPE);
  EXPECT_EQ(system->lastRequest.flags, 0x40u);
  EXPECT_EQ(system->lastRequest.maxPage, 1000u);
  EXPECT_EQ(system->deleted, std::vector<HDC>{given});

  // Apply adopts the chosen printer but still returns false, and its context is deleted like the
  // cancelled one.
  system->next = {DialogOutcome::Apply, {L"Other", DMORIENT_PORTRAIT}, {L"d", L"Other", L"p"}, given};
  EXPECT_FALSE(printer->ShowPrintDialog(nullptr, &dc, 0));
  EXPECT_EQ(printer->GetDevNames()->device, L"Other");
  EXPECT_EQ(printer->GetOrientation(), DMORIENT_PORTRAIT);
  EXPECT_EQ(dc, nullptr);
  EXPECT_EQ(system->deleted.size(), 2u);

  system->next = {DialogOutcome::Print, {L"Third", DMORIENT_LANDSCAPE}, {L"d", L"Third", L"p"}, given};
  EXPECT_TRUE(printer->ShowPrintDialog(nullptr, &dc, 0));
  EXPECT_EQ(dc, given) << "the caller owns the device context";
  EXPECT_EQ(system->deleted.size(), 2u);
  EXPECT_EQ(printer->GetOrientation(), DMORIENT_LANDSCAPE);

  // The fake still answers with Print, so the call succeeds although no place for the context is
  // given.
  EXPECT_TRUE(printer->ShowPrintDialog(nullptr, nullptr, 0));
  EXPECT_EQ(system->deleted.size(), 3u) << "a context nobody asked for is deleted";

  system->next = {};
  EXPECT_FALSE(printer->ShowPrintDialog(nullptr, &dc, 0));
  EXPECT_EQ(printer->GetDevNames()->device, L"Third");
}

}  // namespace
