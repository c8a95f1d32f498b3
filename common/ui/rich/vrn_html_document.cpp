// CVrnHTML's operations on the loaded document: program-written text, the body, script calls, find and
// highlight (the engine's injected find script), design mode with its editing commands, and pictures.
#include <cwctype>
#include <string>
#include <utility>

#include "common/app/log_mgr.h"
#include "common/app/app_context.h"
#include "common/ui/rich/html_document.h"
#include "common/ui/rich/vrn_html.h"
#include "platform/base/unicode.h"
#include "platform/com/bstr.h"
#include "platform/com/com_error.h"
#include "platform/com/safearray.h"
#include "platform/ui/drop_files.h"
#include "platform/web/document_script.h"
#include "platform/web/url.h"

using namespace vrn::html;

namespace {

// The message is dropped when the application has no log manager.
void LogWarning(const std::wstring& text) {
  if (ILogMgr* log = GetAppContext()->GetLogMgr()) log->Log(kLogWarning, text, 0);
}

// Accepts ASCII letters, digits, underscore and dollar sign, so no quote, bracket or dot can reach
// the script text that CallScript builds: "page$1" passes, "a.b" does not. Null and empty names
// are refused.
bool IsScriptIdentifier(const wchar_t* name) {
  if (!name || !*name) return false;
  auto part = [](wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_' || c == L'$';
  };
  // The lambda lets digits through, so the first character needs this test of its own: "a1"
  // passes, "1a" does not.
  if (*name >= L'0' && *name <= L'9') return false;
  for (const wchar_t* p = name; *p; ++p)
    if (!part(*p)) return false;
  return true;
}

// A command's input value as the engine's script command takes it.
std::optional<std::wstring> ValueText(const VARIANT* in) {
  // No variant and a variant of an unlisted type both give nullopt, meaning no value at all. A
  // null BSTR is different: it gives a value that is the empty string.
  if (!in) return std::nullopt;
  switch (in->vt) {
    case VT_BSTR: return std::wstring(in->bstrVal ? in->bstrVal : L"");
    // VARIANT_TRUE is -1, so a boolVal of 1 gives "false".
    case VT_BOOL: return std::wstring(in->boolVal == VARIANT_TRUE ? L"true" : L"false");
    case VT_I2: return std::to_wstring(in->iVal);
    case VT_I4: return std::to_wstring(in->lVal);
    case VT_INT: return std::to_wstring(in->intVal);
    default: return std::nullopt;
  }
}

}  // namespace

// ---- text and script

void CVrnHTML::SetHtml(const std::wstring& html) {
  // Without a live window the text is neither loaded nor kept for later.
  if (!m_hWnd || !::IsWindow(m_hWnd)) return;
  // Dropped on both paths, so that older waiting text cannot outlive the newer text.
  m_pendingHtml.reset();
  if (IsReady())
    LoadHtml(html);
  else
    m_pendingHtml = html;
}

// Disables the view for the time of the load and notes that in m_disabledForLoad. When the load
// has been handed to the engine, the view leaves here still disabled; it is enabled again here
// only if there was nothing to load into. The result tells whether the text went to the engine.
bool CVrnHTML::LoadHtml(const std::wstring& html) {
  // A view that is already disabled leaves the flag as it stands, so a disabling that did not come
  // from a load is not undone below.
  if (IsEnabled()) {
    SetEnabled(false);
    m_disabledForLoad = true;
  }
  // The bytes stop at a first zero, like a zero-terminated string's.
  const std::size_t zero = html.find(L'\0');
  // An engine with an empty URL counts as having no document to load into.
  const bool loaded = m_engine && !m_engine->GetUrl().empty();
  if (loaded) m_engine->LoadHtml(zero == std::wstring::npos ? html : html.substr(0, zero));
  if (!loaded && m_disabledForLoad) {
    SetEnabled(true);
    m_disabledForLoad = false;
  }
  return loaded;
}

// Reading can change the document: if the engine gives no body, an empty one is written and the
// read is tried once more.
HRESULT CVrnHTML::GetBody(std::wstring& outerHtml) {
  if (!m_engine) return E_FAIL;
  if (m_engine->GetBodyHtml(outerHtml)) return S_OK;
  if (!m_engine->WriteEmptyDocument(L"<BODY></BODY>")) return E_FAIL;
  return m_engine->GetBodyHtml(outerHtml) ? S_OK : E_FAIL;
}

// Text still waiting to be loaded wins over the document, which does not show it yet. If the body
// cannot be read, out keeps what the caller passed in and that text is processed instead. The
// detour through UTF-8 is needed because the quoting helper works on UTF-8.
void CVrnHTML::QuoteClassAttributes(std::wstring& out) {
  if (m_pendingHtml) {
    out = *m_pendingHtml;
  } else {
    std::wstring body;
    if (SUCCEEDED(GetBody(body))) out = std::move(body);
  }
  out = plat::Utf8ToWideString(QuoteClassAttributesUtf8(plat::WideToUtf8String(out)));
}

void CVrnHTML::CallScript(const wchar_t* name) {
  // The name becomes script text: only an identifier is called, as a global function of the page.
  if (!m_engine || !IsScriptIdentifier(name)) return;
  const std::wstring fn(name);
  // For "refresh" the script is (typeof window["refresh"] === "function") && void
  // window["refresh"](). The typeof test makes a missing function a no-op instead of a script
  // error, and void discards what the function returns.
  Evaluate(L"(typeof window[\"" + fn + L"\"] === \"function\") && void window[\"" + fn + L"\"]()", nullptr);
}

// ---- find and highlight

HRESULT CVrnHTML::Evaluate(const std::wstring& script, std::wstring* result) {
  // A timeout and a busy engine are logged here, so callers need not do it. Other failures pass
  // through unlogged, and the result code is returned unchanged in each case.
  if (!m_engine) return E_FAIL;
  const HRESULT hr = m_engine->Evaluate(script, result);
  if (hr == plat::web::kEvaluateTimeout)
    LogWarning(L"A script call of the HTML view was given up after " +
               std::to_wstring(plat::web::kEvaluateLimitMs / 1000) + L" s: the page did not answer.");
  else if (hr == plat::web::kEvaluateBusy)
    LogWarning(L"A script call of the HTML view was refused: another one is still waiting for the page.");
  return hr;
}

// Builds a call on the injected object; "clear" without arguments becomes window.__vrnHtml ?
// String(window.__vrnHtml.clear()) : "". The arguments go in as script source, so text must
// already be a script literal. True means that the evaluation worked, not that the object was
// there: without it the result is an empty string.
bool CVrnHTML::CallFindScript(const char* function, const std::string& args, std::wstring* result) {
  const std::string script =
      std::string("window.__vrnHtml ? String(window.__vrnHtml.") + function + "(" + args + ")) : \"\"";
  return SUCCEEDED(Evaluate(plat::Utf8ToWideString(script), result));
}

// Moves to the next or previous match of text. m_searchBookmark records that a match was found
// before, so the script can go on from it: the first search for a text passes false, and the one
// after a hit passes true. A direction of 0 counts as backwards.
void CVrnHTML::FindText(const std::wstring& text, int direction, bool wrap) {
  // New text invalidates the bookmark on both sides, here and in the page. Highlighting is renewed
  // here too, so repeated searches for the same text leave the marks alone.
  if (text != m_searchText) {
    m_searchText = text;
    m_searchBookmark = false;
    CallFindScript("dropBookmark", "");
    if (!text.empty()) HighlightText(text);
  }
  // Empty text ends the search. This also runs when the stored text was empty already, so marks
  // set by a direct HighlightText call go away as well.
  if (text.empty()) {
    m_searchText.clear();
    m_searchBookmark = false;
    ClearHighlights();
    return;
  }
  std::wstring found;
  const std::string args = plat::web::ScriptStringLiteral(text) + (direction > 0 ? ",1," : ",-1,") +
                           (m_searchBookmark ? "true" : "false");
  // The script's boolean arrives as text through String(). A page without the find object gives
  // "", which counts as not found.
  if (CallFindScript("find", args, &found) && found == L"true") {
    m_searchBookmark = true;
    return;
  }
  // Without a bookmark the search starts afresh. The second call passes wrap as false, so it goes
  // one level deep at most, and since the text equals m_searchText by then, it does not highlight
  // again.
  if (wrap) {
    m_searchBookmark = false;
    CallFindScript("dropBookmark", "");
    FindText(text, direction, false);
  }
}

// Earlier marks go first, so those of two texts never mix; empty text just clears.
void CVrnHTML::HighlightText(const std::wstring& text) {
  ClearHighlights();
  if (!text.empty()) CallFindScript("highlight", plat::web::ScriptStringLiteral(text));
}

void CVrnHTML::ClearHighlights() { CallFindScript("clear", ""); }

// ---- edit mode

void CVrnHTML::SetEditMode(bool edit) {
  // The flag follows the engine: it changes only once the engine has accepted the mode. Pasting,
  // pictures and file drops all test the flag, so it must not run ahead.
  if (edit == m_editMode || !m_engine || !m_engine->SetDesignMode(edit)) return;
  m_editMode = edit;
}

void CVrnHTML::PasteHtml(const std::wstring& html, bool clearFirst) {
  if (m_editMode && m_engine) m_engine->PasteHtml(html, clearFirst);
}

void CVrnHTML::InsertPicture(const std::wstring& path) {
  if (!m_editMode) return;
  std::wstring tag;
  // A file that cannot be turned into an image tag is skipped without notice.
  if (MakeImageTag(path, tag)) PasteHtml(tag, false);
}

// ---- drops

void CVrnHTML::SetDropTarget(IDropTarget* target) { m_dropHandler.SetForward(target); }

// Gives back the reference that SetForward took.
CVrnHTML::CDropHandler::~CDropHandler() { SetForward(nullptr); }

void CVrnHTML::CDropHandler::SetForward(IDropTarget* target) {
  // AddRef comes before Release, so setting the same target again cannot drop its last reference
  // in between.
  if (target) target->AddRef();
  if (m_forward) m_forward->Release();
  m_forward = target;
}

HRESULT CVrnHTML::CDropHandler::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = (riid == uuidof<IUnknown>() || riid == uuidof<IDropTarget>()) ? static_cast<IDropTarget*>(this) : nullptr;
  return *ppv ? S_OK : E_NOINTERFACE;
}

// In edit mode a drag of files is handled here and the forward target does not hear of it;
// anything else goes to that target. With no target the call succeeds and *effect keeps the
// caller's value.
HRESULT CVrnHTML::CDropHandler::DragEnter(IDataObject* data, DWORD keys, POINTL at, DWORD* effect) {
  std::vector<std::wstring> files;
  // Remembered for the rest of the drag, because DragOver and DragLeave get no data object to look
  // at.
  m_files = m_view->m_editMode && GetDroppedFiles(data, files);
  if (m_files) {
    if (effect) *effect = DROPEFFECT_COPY;
    return S_OK;
  }
  return m_forward ? m_forward->DragEnter(data, keys, at, effect) : S_OK;
}

HRESULT CVrnHTML::CDropHandler::DragOver(DWORD keys, POINTL at, DWORD* effect) {
  if (m_files) {
    if (effect) *effect = DROPEFFECT_COPY;
    return S_OK;
  }
  return m_forward ? m_forward->DragOver(keys, at, effect) : S_OK;
}

HRESULT CVrnHTML::CDropHandler::DragLeave() {
  // Clears the flag for the next drag but uses its old value: the forward target is told of the
  // leave only if the drag was not kept from it.
  const bool files = std::exchange(m_files, false);
  return !files && m_forward ? m_forward->DragLeave() : S_OK;
}

// Decides again from the data and the current edit mode instead of relying on the answer given in
// DragEnter. The flag is cleared first because the drag ends here either way.
HRESULT CVrnHTML::CDropHandler::Drop(IDataObject* data, DWORD keys, POINTL at, DWORD* effect) {
  m_files = false;
  std::vector<std::wstring> files;
  if (m_view->m_editMode && GetDroppedFiles(data, files)) {
    // File by file: what can be embedded is, the rest left out.
    for (const std::wstring& file : files) m_view->InsertPicture(file);
    return S_OK;
  }
  return m_forward ? m_forward->Drop(data, keys, at, effect) : S_OK;
}

// What the engine's drop of URIs gives the page's drop target: the local files as a drag of files would,
// DragEnter then Drop (DragLeave when the target takes none of the allowed effects).
DWORD CVrnHTML::DropUriList(const std::string& uriList, POINT client, DWORD keys, DWORD allowed) {
  const plat::web::DroppedUris dropped = plat::web::LocalFilesOfUriList(uriList);
  for (const plat::web::DroppedUris::Refused& r : dropped.refused)
    LogWarning(L"A drop on the HTML view refused \"" + r.entry + L"\": " + r.why + L".");
  // Refused entries do not stop the others; the drop ends here only when no local file is left.
  if (dropped.files.empty()) return DROPEFFECT_NONE;
  IDataObject* data = plat::ui::MakeFileDropData(dropped.files);
  if (!data) return DROPEFFECT_NONE;
  // IDropTarget expects screen coordinates, while the engine's point is relative to the client
  // area.
  POINT screen = client;
  ::ClientToScreen(m_hWnd, &screen);
  const POINTL at{screen.x, screen.y};
  // Goes in as the set of allowed effects and comes back as the target's choice. With copy and
  // move allowed (3), an answer of copy (1) leads to the drop. With only move allowed (2), the
  // same answer gives 1 & 2 = 0, and the drag is ended with DragLeave.
  DWORD effect = allowed;
  if (FAILED(m_dropHandler.DragEnter(data, keys, at, &effect)) || !(effect & allowed)) {
    m_dropHandler.DragLeave();
    effect = DROPEFFECT_NONE;
  } else {
    // Masked before and after Drop, since the target may write the effect again; the caller never
    // gets one it did not allow.
    effect &= allowed;
    if (FAILED(m_dropHandler.Drop(data, keys, at, &effect))) effect = DROPEFFECT_NONE;
    effect &= allowed;
  }
  // Both outcomes reach this point, so the data object's reference is given back once.
  data->Release();
  return effect;
}

// ---- commands

HRESULT CVrnHTML::SelectAll() { return ExecSimple(IDM_SELECTALL); }
HRESULT CVrnHTML::Cut() { return ExecSimple(IDM_CUT); }
HRESULT CVrnHTML::Copy() { return ExecSimple(IDM_COPY); }
HRESULT CVrnHTML::Paste() { return ExecSimple(IDM_PASTE); }
HRESULT CVrnHTML::DeleteText() { return ExecSimple(IDM_DELETE); }
HRESULT CVrnHTML::Undo() { return ExecSimple(IDM_UNDO); }
HRESULT CVrnHTML::Redo() { return ExecSimple(IDM_REDO); }
HRESULT CVrnHTML::Bold() { return ExecSimple(IDM_BOLD); }
HRESULT CVrnHTML::Italic() { return ExecSimple(IDM_ITALIC); }
HRESULT CVrnHTML::Superscript() { return ExecSimple(IDM_SUPERSCRIPT); }
HRESULT CVrnHTML::Subscript() { return ExecSimple(IDM_SUBSCRIPT); }
HRESULT CVrnHTML::Indent() { return ExecSimple(IDM_INDENT); }
HRESULT CVrnHTML::Outdent() { return ExecSimple(IDM_OUTDENT); }
HRESULT CVrnHTML::InsertOrderedList() { return ExecSimple(IDM_ORDERLIST); }
HRESULT CVrnHTML::InsertUnorderedList() { return ExecSimple(IDM_UNORDERLIST); }
HRESULT CVrnHTML::RemoveFormat() { return ExecSimple(IDM_REMOVEFORMAT); }
HRESULT CVrnHTML::InsertHorizontalLine() { return ExecSimple(IDM_HORIZONTALLINE); }
HRESULT CVrnHTML::ToggleOverwrite() { return ExecSimple(IDM_OVERWRITE); }
// The number travels as VT_INT and the text overload as VT_BSTR, but ValueText turns both into
// text: 3 and L"3" reach the engine as the same value.
HRESULT CVrnHTML::SetFontSize(int size) { return ExecWithInt(IDM_FONTSIZE, size); }
HRESULT CVrnHTML::SetFontSize(const std::wstring& size) { return ExecWithString(IDM_FONTSIZE, size); }
HRESULT CVrnHTML::SetTextBackColor(COLORREF color) { return ExecWithString(IDM_BACKCOLOR, ColorText(color)); }
HRESULT CVrnHTML::SetForeColor(COLORREF color) { return ExecWithString(IDM_FORECOLOR, ColorText(color)); }
HRESULT CVrnHTML::SetBlockFormat(const std::wstring& format) { return ExecWithString(IDM_BLOCKFMT, format); }

// The numbering is left, right, centre, so 2 and not 1 means centre. Other values change nothing
// and give S_FALSE, which SUCCEEDED still accepts.
HRESULT CVrnHTML::Justify(int how) {
  switch (how) {
    case 0: return ExecSimple(IDM_JUSTIFYLEFT);
    case 1: return ExecSimple(IDM_JUSTIFYRIGHT);
    case 2: return ExecSimple(IDM_JUSTIFYCENTER);
    default: return S_FALSE;
  }
}

// The null group picks the general OLE commands. ExecCommand ignores the option, so PROMPTUSER has
// no influence here.
HRESULT CVrnHTML::Print() { return ExecCommand(nullptr, OLECMDID_PRINT, OLECMDEXECOPT_PROMPTUSER, nullptr, nullptr); }
HRESULT CVrnHTML::PrintPreview() {
  return ExecCommand(nullptr, OLECMDID_PRINTPREVIEW, OLECMDEXECOPT_PROMPTUSER, nullptr, nullptr);
}

// Entry point for the command helpers. The engine must exist and have a URL, which is checked
// before the command itself, so even an unknown command gives E_FAIL without a document. A null
// group serves printing, the MSHTML group serves editing, and other groups are refused.
HRESULT CVrnHTML::ExecCommand(const GUID* group, DWORD id, DWORD /*option*/, VARIANT* in, VARIANT* out) {
  if (!m_engine || m_engine->GetUrl().empty()) return E_FAIL;
  if (!group) {
    if (id == OLECMDID_PRINT || id == OLECMDID_PRINTPREVIEW) return m_engine->Print(id == OLECMDID_PRINTPREVIEW);
    return OLECMDERR_E_NOTSUPPORTED;
  }
  if (*group != kCgidMshtml) return OLECMDERR_E_UNKNOWNGROUP;
  if (id == IDM_OVERWRITE) return E_NOTIMPL;  // the engine has no overwrite mode
  // Answered from the local table without asking the engine. The caller receives a string array
  // and owns it.
  if (id == IDM_GETBLOCKFMTS) {
    if (!out) return E_INVALIDARG;
    const std::vector<std::wstring>& names = BlockFormatNames();
    SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(names.size()));
    if (!array) return E_OUTOFMEMORY;
    for (LONG i = 0; i < static_cast<LONG>(names.size()); ++i) {
      BSTR text = SysAllocString(names[static_cast<std::size_t>(i)].c_str());
      // The array stores its own copy of the string, so the local one is freed whether or not the
      // call succeeds.
      const HRESULT hr = SafeArrayPutElement(array, &i, text);
      SysFreeString(text);
      if (FAILED(hr)) {
        // Also frees the strings already stored.
        SafeArrayDestroy(array);
        return hr;
      }
    }
    // The caller's variant is touched only now that the array is complete, so a failure above
    // leaves it as it was.
    VariantClear(out);
    out->vt = VT_ARRAY | VT_BSTR;
    out->parray = array;
    return S_OK;
  }
  // An id without a script name cannot be run by the engine and is reported as unsupported.
  const std::wstring name = EditCommandScriptName(id);
  if (name.empty()) return OLECMDERR_E_NOTSUPPORTED;
  return m_engine->ExecEditCommand(name, ValueText(in), out);
}

HRESULT CVrnHTML::ExecHtmlCommand(DWORD id, DWORD option, VARIANT* in, VARIANT* out) {
  return ExecCommand(&kCgidMshtml, id, option, in, out);
}

HRESULT CVrnHTML::ExecWithString(DWORD id, const std::wstring& value, DWORD option) {
  CComVariant in(std::wstring_view{value});
  // Running out of memory is thrown as an exception here, not returned as a result code like the
  // other failures.
  if (in.vt != VT_BSTR || !in.bstrVal) throw com::ComError(E_OUTOFMEMORY);
  return ExecHtmlCommand(id, option, &in, nullptr);
}

HRESULT CVrnHTML::ExecWithBool(DWORD id, bool value, DWORD option) {
  CComVariant in(value);
  return ExecHtmlCommand(id, option, &in, nullptr);
}

HRESULT CVrnHTML::ExecWithShort(DWORD id, short value, DWORD option) {
  CComVariant in;
  in.vt = VT_I2;
  in.iVal = value;
  return ExecHtmlCommand(id, option, &in, nullptr);
}

HRESULT CVrnHTML::ExecWithInt(DWORD id, int value, DWORD option) {
  CComVariant in;
  // VT_INT is one of the types ValueText handles; 5 reaches the engine as "5".
  in.vt = VT_INT;
  in.intVal = value;
  return ExecHtmlCommand(id, option, &in, nullptr);
}

// The type of the returned variant decides the outcome. No value returns the command's own result
// with an empty string, so success does not promise text. An error variant replaces the result
// with its code, and any other type gives E_UNEXPECTED.
HRESULT CVrnHTML::ExecGetString(DWORD id, std::wstring& value, DWORD option) {
  value.clear();
  CComVariant out;
  HRESULT hr = ExecHtmlCommand(id, option, nullptr, &out);
  switch (out.vt) {
    case VT_EMPTY:
    case VT_NULL: return hr;
    case VT_BSTR:
      if (out.bstrVal) value = out.bstrVal;
      return hr;
    case VT_ERROR: return out.scode;
    default: return E_UNEXPECTED;
  }
}

// Unlike the string and integer versions, this one does not reset value first. When the command
// returns no boolean, the caller's value stays, so set it before the call.
HRESULT CVrnHTML::ExecGetBool(DWORD id, bool& value, DWORD option) {
  CComVariant out;
  HRESULT hr = ExecHtmlCommand(id, option, nullptr, &out);
  switch (out.vt) {
    case VT_EMPTY:
    case VT_NULL: return hr;
    case VT_BOOL:
      value = out.boolVal == VARIANT_TRUE;
      return hr;
    case VT_ERROR: return out.scode;
    default: return E_UNEXPECTED;
  }
}

// The value is 0 unless a 16-bit or 32-bit integer comes back. A boolean or a string gives
// E_UNEXPECTED and is not converted.
HRESULT CVrnHTML::ExecGetInt(DWORD id, int& value, DWORD option) {
  value = 0;
  CComVariant out;
  HRESULT hr = ExecHtmlCommand(id, option, nullptr, &out);
  switch (out.vt) {
    case VT_EMPTY:
    case VT_NULL: return hr;
    case VT_I2:
      value = out.iVal;  // sign-extended
      return hr;
    case VT_I4:
      value = out.lVal;
      return hr;
    case VT_ERROR: return out.scode;
    default: return E_UNEXPECTED;
  }
}

HRESULT CVrnHTML::ExecGetShort(DWORD id, short& value, DWORD option) {
  int full = 0;
  const HRESULT hr = ExecGetInt(id, full, option);
  // Keeps the low 16 bits: 70000 becomes 4464. On failure the caller's value is left alone.
  if (SUCCEEDED(hr)) value = static_cast<short>(full & 0xFFFF);
  return hr;
}

// ---- queries

std::wstring CVrnHTML::GetBlockFormat() {
  std::wstring format;
  // The result code is ignored; a failed query shows as an empty string.
  ExecGetString(IDM_BLOCKFMT, format);
  return format;
}

// Names are appended to what the vector already holds, and the result tells whether it holds
// anything at the end, earlier entries included.
bool CVrnHTML::GetBlockFormats(std::vector<std::wstring>& formats) {
  CComVariant out;
  if (FAILED(ExecHtmlCommand(IDM_GETBLOCKFMTS, 0, nullptr, &out)) || !(out.vt & VT_ARRAY) || !out.parray)
    return false;
  // These starting bounds describe an empty array, so if neither bound can be read the loop does
  // not run.
  LONG lower = 0, upper = -1;
  SafeArrayGetLBound(out.parray, 1, &lower);
  SafeArrayGetUBound(out.parray, 1, &upper);
  for (LONG i = lower; i <= upper; ++i) {
    BSTR text = nullptr;
    // SafeArrayGetElement hands out a copy of the string, which must be freed here.
    if (SUCCEEDED(SafeArrayGetElement(out.parray, &i, &text)) && text) {
      formats.emplace_back(text);
      SysFreeString(text);
    }
  }
  return !formats.empty();
}

// Names for the state, enabled and value queries. ExecCommand takes its names from
// EditCommandScriptName instead, so an id must be listed here to be queried. An unlisted id such
// as IDM_FONTSIZE gives an empty name, and the queries then answer without asking the engine.
std::wstring CVrnHTML::GetCommandName(DWORD id) {
  switch (id) {
    case IDM_BOLD: return L"Bold";
    case IDM_ITALIC: return L"Italic";
    case IDM_CUT: return L"Cut";
    case IDM_COPY: return L"Copy";
    case IDM_PASTE: return L"Paste";
    case IDM_UNDO: return L"Undo";
    case IDM_REDO: return L"Redo";
    case IDM_INDENT: return L"Indent";
    case IDM_OUTDENT: return L"Outdent";
    case IDM_JUSTIFYLEFT: return L"JustifyLeft";
    case IDM_JUSTIFYRIGHT: return L"JustifyRight";
    case IDM_JUSTIFYCENTER: return L"JustifyCenter";
    case IDM_ORDERLIST: return L"InsertOrderedList";
    case IDM_UNORDERLIST: return L"InsertUnorderedList";
    default: return {};
  }
}

// False can mean that the state is off, the id is not listed or there is no engine.
bool CVrnHTML::QueryCommandState(DWORD id) {
  const std::wstring name = GetCommandName(id);
  return m_engine && !name.empty() && m_engine->QueryCommandState(name);
}

bool CVrnHTML::QueryCommandEnabled(DWORD id) {
  const std::wstring name = GetCommandName(id);
  return m_engine && !name.empty() && m_engine->QueryCommandEnabled(name);
}

std::wstring CVrnHTML::QueryCommandValue(DWORD id) {
  const std::wstring name = GetCommandName(id);
  std::wstring value;
  // Cleared on failure, so text the engine may have written before failing is not returned.
  if (!m_engine || name.empty() || !m_engine->QueryCommandValue(name, value)) value.clear();
  return value;
}

// The queries from here on ask the engine at each call; no state is cached.
bool CVrnHTML::IsBold() { return QueryCommandState(IDM_BOLD); }
bool CVrnHTML::IsItalic() { return QueryCommandState(IDM_ITALIC); }
bool CVrnHTML::IsOrderedList() { return QueryCommandState(IDM_ORDERLIST); }
bool CVrnHTML::IsUnorderedList() { return QueryCommandState(IDM_UNORDERLIST); }
bool CVrnHTML::IsJustifyLeft() { return QueryCommandState(IDM_JUSTIFYLEFT); }
bool CVrnHTML::IsJustifyCenter() { return QueryCommandState(IDM_JUSTIFYCENTER); }
bool CVrnHTML::IsJustifyRight() { return QueryCommandState(IDM_JUSTIFYRIGHT); }
bool CVrnHTML::CanCut() { return QueryCommandEnabled(IDM_CUT); }
bool CVrnHTML::CanCopy() { return QueryCommandEnabled(IDM_COPY); }
bool CVrnHTML::CanPaste() { return QueryCommandEnabled(IDM_PASTE); }
bool CVrnHTML::CanUndo() { return QueryCommandEnabled(IDM_UNDO); }
bool CVrnHTML::CanRedo() { return QueryCommandEnabled(IDM_REDO); }
