/*
 * Defines the shared constants; initialisers of globals in other files must not count on them
 * being ready.
 */
#include "common/ui/core/startup_values.h"

#include "platform/gdi/gdi.h"

const std::wstring g_strAutoCredential = L"--Auto--";
const COLORREF g_clrMissingAdapterText = RGB(255, 0, 0);
const CComBSTR g_bstrCharacterUnit(L"Character");
const CComBSTR g_bstrTexteditUnit(L"Textedit");
const COLORREF g_clrSplitterBar = ColorAdjustLuma(GetSysColor(COLOR_BTNFACE), -80, TRUE);
