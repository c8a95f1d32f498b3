// Region combinations against a pixel model, the bands they are kept in, and
// offsets at the coordinate limits.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <vector>

#include "platform/gdi/gdi.h"

namespace {

std::vector<RECT> RectsOf(HRGN rgn) {
  const DWORD bytes = GetRegionData(rgn, 0, nullptr);
  EXPECT_GE(bytes, sizeof(RGNDATAHEADER));
  std::vector<char> buffer(bytes);
  auto* data = reinterpret_cast<RGNDATA*>(buffer.data());
  EXPECT_EQ(GetRegionData(rgn, bytes, data), bytes);
  EXPECT_EQ(GetRegionData(rgn, bytes - 1, data), 0u) << "a buffer too small is refused";
  std::vector<RECT> out(data->rdh.nCount);
  if (!out.empty()) std::memcpy(out.data(), buffer.data() + sizeof(RGNDATAHEADER), out.size() * sizeof(RECT));
  return out;
}

// The form every region keeps: no empty rectangle; bands of one top and bottom,
// top to bottom without overlap; spans in a band left to right, apart; no two
// bands meeting with the same spans.
void ExpectBands(HRGN rgn, const char* what) {
  const std::vector<RECT> rects = RectsOf(rgn);
  std::vector<std::pair<int, int>> previousSpans;
  int previousBottom = INT_MIN;
  for (std::size_t i = 0; i < rects.size();) {
    std::size_t j = i;
    std::vector<std::pair<int, int>> spans;
    while (j < rects.size() && rects[j].top == rects[i].top) {
      const RECT& r = rects[j];
      ASSERT_LT(r.left, r.right) << what;
      ASSERT_LT(r.top, r.bottom) << what;
      ASSERT_EQ(r.bottom, rects[i].bottom) << what << ": one band, one bottom";
      if (!spans.empty()) {
        ASSERT_GT(r.left, spans.back().second) << what << ": spans apart, in order";
      }
      spans.emplace_back(r.left, r.right);
      ++j;
    }
    ASSERT_GE(rects[i].top, previousBottom) << what << ": bands in order";
    if (rects[i].top == previousBottom) {
      ASSERT_NE(spans, previousSpans) << what << ": meeting bands with equal spans are one";
    }
    previousBottom = rects[i].bottom;
    previousSpans = std::move(spans);
    i = j;
  }
}

constexpr int kSide = 48;
using Model = std::vector<bool>;

HRGN RandomRegion(std::mt19937& rng, Model& model) {
  HRGN r = CreateRectRgn(0, 0, 0, 0);
  model.assign(kSide * kSide, false);
  std::uniform_int_distribution<int> pos(0, kSide), count(0, 12);
  for (int n = count(rng); n > 0; --n) {
    int l = pos(rng), t = pos(rng), rr = pos(rng), b = pos(rng);
    HRGN one = CreateRectRgn(l, t, rr, b);
    CombineRgn(r, r, one, RGN_OR);
    DeleteObject(one);
    for (int y = std::min(t, b); y < std::max(t, b); ++y) {
      for (int x = std::min(l, rr); x < std::max(l, rr); ++x) model[y * kSide + x] = true;
    }
  }
  return r;
}

TEST(GdiRegions, EveryCombinationMatchesThePixelsAndKeepsItsBands) {
  std::mt19937 rng(77);
  for (int round = 0; round < 300; ++round) {
    Model ma, mb;
    HRGN a = RandomRegion(rng, ma), b = RandomRegion(rng, mb), d = CreateRectRgn(0, 0, 0, 0);
    ExpectBands(a, "a union of rectangles");
    for (int mode : {RGN_AND, RGN_OR, RGN_XOR, RGN_DIFF}) {
      CombineRgn(d, a, b, mode);
      ExpectBands(d, "a combination");
      for (int y = -1; y <= kSide; ++y) {
        for (int x = -1; x <= kSide; ++x) {
          const bool inA = x >= 0 && y >= 0 && x < kSide && y < kSide && ma[y * kSide + x];
          const bool inB = x >= 0 && y >= 0 && x < kSide && y < kSide && mb[y * kSide + x];
          const bool expected = mode == RGN_AND ? inA && inB : mode == RGN_OR ? inA || inB : mode == RGN_XOR ? inA != inB : inA && !inB;
          ASSERT_EQ(PtInRegion(d, x, y) != FALSE, expected) << "round " << round << " mode " << mode << " at " << x << "," << y;
        }
      }
    }
    // Combining in place gives the same as into a third region.
    HRGN e = CreateRectRgn(0, 0, 0, 0);
    CombineRgn(e, a, nullptr, RGN_COPY);
    CombineRgn(e, e, b, RGN_XOR);
    CombineRgn(d, a, b, RGN_XOR);
    EXPECT_TRUE(EqualRgn(d, e));
    for (HRGN h : {a, b, d, e}) DeleteObject(h);
  }
}

// Offsets saturate at the limits: what is pushed past them is lost, what stays keeps its place, and
// nothing overflows.
TEST(GdiRegions, OffsetsSaturateAtTheLimits) {
  struct Case {
    RECT start;
    int dx, dy;
    RECT box;  // expected, empty when all is lost
  };
  const Case cases[] = {
      {{0, 0, 10, 10}, INT_MAX, 0, {0, 0, 0, 0}},
      {{-10, 0, 10, 10}, INT_MAX, 0, {INT_MAX - 10, 0, INT_MAX, 10}},
      {{INT_MIN + 1, INT_MIN + 1, INT_MIN + 11, INT_MIN + 11}, -5, -5, {INT_MIN, INT_MIN, INT_MIN + 6, INT_MIN + 6}},
      {{INT_MAX - 5, 0, INT_MAX, 4}, INT_MIN, INT_MAX - 4, {-6, INT_MAX - 4, -1, INT_MAX}},
      {{5, 5, 6, 6}, INT_MIN, INT_MIN, {INT_MIN + 5, INT_MIN + 5, INT_MIN + 6, INT_MIN + 6}},
      {{-3, -3, 3, 3}, INT_MIN, 0, {INT_MIN, -3, INT_MIN + 3, 3}},
      {{0, 0, 1, 1}, INT_MAX, INT_MAX, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    HRGN r = CreateRectRgnIndirect(&c.start);
    OffsetRgn(r, c.dx, c.dy);
    RECT box{};
    GetRgnBox(r, &box);
    ExpectBands(r, "an offset region");
    if (c.box.left >= c.box.right || c.box.top >= c.box.bottom) {
      EXPECT_EQ(GetRgnBox(r, &box), NULLREGION) << c.dx << "," << c.dy;
    } else {
      EXPECT_EQ(box.left, c.box.left) << c.dx << "," << c.dy;
      EXPECT_EQ(box.top, c.box.top) << c.dx << "," << c.dy;
      EXPECT_EQ(box.right, c.box.right) << c.dx << "," << c.dy;
      EXPECT_EQ(box.bottom, c.box.bottom) << c.dx << "," << c.dy;
    }
    DeleteObject(r);
  }
  // A band that loses a span to the limit meets the band below with the same spans: they become one.
  HRGN tall = CreateRectRgn(0, 0, 5, 20), right = CreateRectRgn(20, 0, 30, 10);
  CombineRgn(tall, tall, right, RGN_OR);
  ASSERT_EQ(RectsOf(tall).size(), 3u);
  OffsetRgn(tall, INT_MAX - 19, 0);
  ExpectBands(tall, "bands met at the limit");
  ASSERT_EQ(RectsOf(tall).size(), 1u);
  EXPECT_EQ(RectsOf(tall)[0].left, INT_MAX - 19);
  EXPECT_EQ(RectsOf(tall)[0].bottom, 20);
  for (HRGN h : {tall, right}) DeleteObject(h);
}

}  // namespace
