// The font description that settings documents store, with the field order of
// the Windows structure. The face name is held as wide characters here; formats
// that fix its bytes (the binary chunk encoding) write it as UTF-16LE.
#pragma once

#include <array>
#include <cstdint>

#include "platform/base/types.h"

inline constexpr int LF_FACESIZE = 32;  // face name units, terminator included

struct LOGFONTW {
  LONG lfHeight;
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  WCHAR lfFaceName[LF_FACESIZE];
};

namespace plat {

// The description's bytes as the Windows structure holds them: the five
// 32-bit fields and the eight byte fields little-endian, then the face as 32
// UTF-16LE units, zero-filled (a longer face is cut).
inline constexpr std::size_t kLogFontBytes = 92;
using LogFontBytes = std::array<std::uint8_t, kLogFontBytes>;
LogFontBytes EncodeLogFont(const LOGFONTW& font);
// The other way; the face keeps at most 31 characters and its terminator.
LOGFONTW DecodeLogFont(const LogFontBytes& bytes);

}  // namespace plat
