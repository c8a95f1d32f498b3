/*
 * Packs a LOGFONTW into 92 fixed bytes and back, field by field, so the result does not depend on
 * the host's byte order or wchar_t size. The five integers fill bytes 0 to 19, the byte fields 20
 * to 27 and the face 28 to 91.
 */
#include "platform/base/logfont.h"

#include <algorithm>
#include <string>

#include "platform/base/unicode.h"

namespace plat {

namespace {

constexpr std::size_t kFaceOffset = 28;

void PutInt32(std::uint8_t* p, LONG v) {
  // Shifting the unsigned form keeps negative heights exact: -12 is stored as F4 FF FF FF.
  auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(u >> (8 * i));
}

LONG GetInt32(const std::uint8_t* p) {
  std::uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= std::uint32_t{p[i]} << (8 * i);
  return static_cast<LONG>(u);
}

}  // namespace

LogFontBytes EncodeLogFont(const LOGFONTW& f) {
  LogFontBytes out{};
  const LONG longs[5] = {f.lfHeight, f.lfWidth, f.lfEscapement, f.lfOrientation, f.lfWeight};
  for (int i = 0; i < 5; ++i) PutInt32(out.data() + 4 * i, longs[i]);
  // This order fixes offsets 20 to 27 and must match b[0] to b[7] in DecodeLogFont.
  const BYTE bytes[8] = {f.lfItalic,       f.lfUnderline,     f.lfStrikeOut, f.lfCharSet,
                         f.lfOutPrecision, f.lfClipPrecision, f.lfQuality,   f.lfPitchAndFamily};
  std::copy(std::begin(bytes), std::end(bytes), out.begin() + 20);
  std::size_t len = 0;
  while (len < LF_FACESIZE && f.lfFaceName[len]) ++len;
  std::string face = WideToUtf16Le(std::wstring_view(f.lfFaceName, len));
  // A character outside the BMP takes two UTF-16 units, so the encoded face can exceed 64 bytes
  // and is cut to fit.
  std::copy_n(face.begin(), std::min(face.size(), kLogFontBytes - kFaceOffset), out.begin() + kFaceOffset);
  return out;
}

LOGFONTW DecodeLogFont(const LogFontBytes& bytes) {
  LOGFONTW f{};
  const std::uint8_t* p = bytes.data();
  f.lfHeight = GetInt32(p);
  f.lfWidth = GetInt32(p + 4);
  f.lfEscapement = GetInt32(p + 8);
  f.lfOrientation = GetInt32(p + 12);
  f.lfWeight = GetInt32(p + 16);
  const std::uint8_t* b = p + 20;
  f.lfItalic = b[0];
  f.lfUnderline = b[1];
  f.lfStrikeOut = b[2];
  f.lfCharSet = b[3];
  f.lfOutPrecision = b[4];
  f.lfClipPrecision = b[5];
  f.lfQuality = b[6];
  f.lfPitchAndFamily = b[7];
  // Counts units up to the first one whose two bytes are both zero; "A" is 41 00, so one zero byte
  // ends nothing.
  std::size_t units = 0;
  const std::uint8_t* face = p + kFaceOffset;
  while (units < LF_FACESIZE && (face[2 * units] || face[2 * units + 1])) ++units;
  std::wstring wide = Utf16LeToWide(face, units * 2);
  // Copies at most 31 characters; the zero-initialised f supplies the terminator.
  std::copy_n(wide.begin(), std::min<std::size_t>(wide.size(), LF_FACESIZE - 1), f.lfFaceName);
  return f;
}

}  // namespace plat
