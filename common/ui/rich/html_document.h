// The HTML view's document helpers that need no view: the command ids and group of its editing commands,
// the class-attribute quoting, and the pictures embedded into an edited page as data URLs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/hresult.h"
#include "platform/base/types.h"
#include "platform/com/data_object.h"

namespace vrn::html {

// The editing command group and the command ids the view's operations send.
inline constexpr GUID kCgidMshtml{0xDE4BA900, 0x59CA, 0x11CF, {0x95, 0x92, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline constexpr DWORD IDM_COPY = 15, IDM_CUT = 16, IDM_DELETE = 17, IDM_FONTSIZE = 19, IDM_PASTE = 26,
                       IDM_REDO = 29, IDM_SELECTALL = 31, IDM_UNDO = 43, IDM_BACKCOLOR = 51, IDM_BOLD = 52,
                       IDM_FORECOLOR = 55, IDM_ITALIC = 56, IDM_JUSTIFYCENTER = 57, IDM_JUSTIFYLEFT = 59,
                       IDM_JUSTIFYRIGHT = 60, IDM_HORIZONTALLINE = 2150, IDM_ORDERLIST = 2184,
                       IDM_UNORDERLIST = 2185, IDM_INDENT = 2186, IDM_OUTDENT = 2187, IDM_REMOVEFORMAT = 2230,
                       IDM_GETBLOCKFMTS = 2233, IDM_BLOCKFMT = 2234, IDM_SUPERSCRIPT = 2247,
                       IDM_SUBSCRIPT = 2248, IDM_OVERWRITE = 2314;
inline constexpr DWORD OLECMDID_PRINT = 6, OLECMDID_PRINTPREVIEW = 7;
inline constexpr DWORD OLECMDEXECOPT_DODEFAULT = 0, OLECMDEXECOPT_PROMPTUSER = 1;
inline constexpr HRESULT OLECMDERR_E_NOTSUPPORTED = HRESULT(0x80040100u);
inline constexpr HRESULT OLECMDERR_E_UNKNOWNGROUP = HRESULT(0x80040104u);

// The engine's script name of an editing command id (empty: none); the block formats a page offers.
std::wstring EditCommandScriptName(DWORD id);
const std::vector<std::wstring>& BlockFormatNames();
// A colour as the engine reads it: "#rrggbb".
std::wstring ColorText(COLORREF color);

// Puts unquoted class attribute values in double quotes: each "<", then up to the first "class=" before
// the tag's ">", a value up to a space, ">" or '"' is quoted; left to right, without overlap, on UTF-8.
std::string QuoteClassAttributesUtf8(const std::string& html);

// Pictures embedded into a page: png, gif, jpeg and jpg files (lower-case extension) of at most
// kMaxPictureBytes bytes.
inline constexpr std::uint64_t kMaxPictureBytes = 0x7FFF;
// The size of the named file; -1 when there is none.
std::int64_t GetFileLength(const std::wstring& path);
bool GetImageMimeType(const std::wstring& path, std::wstring& mime);
// "<img src=\"data:TYPE;base64,...\"></img>" appended to out.
bool BuildImageTag(const std::vector<std::uint8_t>& bytes, const std::wstring& mime, std::wstring& out);
// GetImageMimeType, the file's bytes (a regular file only, its size checked again on what was read),
// BuildImageTag.
bool MakeImageTag(const std::wstring& path, std::wstring& out);

// The names of the data's CF_HDROP entries (its formats for DATADIR_GET), canonicalised; true when any.
bool GetDroppedFiles(IDataObject* data, std::vector<std::wstring>& files);

}  // namespace vrn::html
