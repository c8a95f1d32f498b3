// The RTF reader behind the rich edit's EM_STREAMIN: groups; \par, \line and
// \tab; \b, \i, \ul and \ulnone; \cf over \colortbl; \fs; \f over \fonttbl;
// \'hh in the document's code page (1252 or 437); \uN with its \ucN fallback
// skipped; {\* ...}, \info, \stylesheet, \pict and the other tables skipped;
// \{ \} \\; the raw bytes of \binN passed over. Only the bytes given are read. At a fault (groups nested deeper
// than kMaxDepth, a control word longer than kMaxWordLetters, a number outside
// int32, a group left open or closed twice) reading stops and what was read
// so far is kept.
#pragma once

#include <string_view>

#include "platform/comctl/rich_text.h"

namespace plat::comctl::rtf {

inline constexpr int kMaxDepth = 256;
inline constexpr int kMaxWordLetters = 32;

struct Result {
  rich::Styled styled;
  bool faulted = false;
};

// Whether bytes open an RTF document ("{\rtf").
bool IsRtf(std::string_view bytes);
// Text starts in base; \plain goes back to it.
Result Read(std::string_view bytes, const rich::Format& base);

}  // namespace plat::comctl::rtf
