// Values of the user interface made once, before main runs, and only read
// afterwards. They live until the process ends; the two COM strings are freed
// at exit.
#pragma once

#include <string>

#include "platform/base/types.h"
#include "platform/com/bstr.h"

// "--Auto--": the first entry of the output dialog's decryption credentials,
// which names no credential (compared whole and case-sensitively).
extern const std::wstring g_strAutoCredential;
// Pure red: the text colour of a network adapter that the adapter choice
// shows but the machine does not have.
extern const COLORREF g_clrMissingAdapterText;
// The text-range units of the HTML view's find-and-highlight: one character,
// and the whole editable text.
extern const CComBSTR g_bstrCharacterUnit;
extern const CComBSTR g_bstrTexteditUnit;
// The splitters' starting bar colour: the button face darkened by the scaled
// luminance step -80, as the system colours were at start-up.
extern const COLORREF g_clrSplitterBar;
