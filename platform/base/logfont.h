// The font description that settings documents store, with the field order of
// the Windows structure. The face name is held as wide characters here; formats
// that fix its bytes (the binary chunk encoding) write it as UTF-16LE.
#pragma once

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
