// The test class "Q7Test.Echo": its class id and members, shared by its server and the tests.
#pragma once

#include "platform/com/dispatch.h"

namespace echo {

inline constexpr CLSID kClsid{0x3e9a52c4, 0x1b7d, 0x4c55, {0x9f, 0x20, 0x6a, 0x44, 0x8d, 0x13, 0xe7, 0x01}};
inline constexpr const wchar_t* kProgId = L"Q7Test.Echo";

enum : DISPID {
  kEcho = 1,      // Echo(v): v back
  kSwap,          // Swap([in, out] VARIANT* a, [in, out] VARIANT* b)
  kGetOut,        // GetOut([out] BSTR* text, [out] long* number)
  kRefuse,        // Refuse([out] BSTR* text): writes it, answers S_FALSE
  kIsMissing,     // IsMissing([optional] v): whether v was left out
  kChild,         // Child: a new object
  kSelf,          // Self: this object
  kItems,         // Items(n): an enumerator of n new objects
  kFire,          // Fire(sink, level): calls the sink's member 1 with level, answers what it answers
  kBlock,         // Block: waits, serving, until Unblock
  kUnblock,
  kLiveObjects,   // LiveObjects: the server's count of live objects
  kTicks,         // Ticks: how often the server's 10 ms timer fired
  kKeep,          // Keep(sink): holds it
  kCallKept,      // CallKept: calls the held sink, answers the HRESULT
  kName,          // Name: a text property
  kSum,           // Sum(double array)
  kFail,          // Fail: DISP_E_EXCEPTION with a description
  kQuit,          // Quit: ends the server's loop
};

// The member a sink answers.
inline constexpr DISPID kSinkEvent = 1;

struct Member {
  const wchar_t* name;
  DISPID id;
};
inline constexpr Member kMembers[] = {
    {L"Echo", kEcho},   {L"Swap", kSwap},     {L"GetOut", kGetOut},   {L"Refuse", kRefuse},
    {L"IsMissing", kIsMissing}, {L"Child", kChild}, {L"Self", kSelf}, {L"Items", kItems},
    {L"Fire", kFire},   {L"Block", kBlock},   {L"Unblock", kUnblock}, {L"LiveObjects", kLiveObjects},
    {L"Ticks", kTicks}, {L"Keep", kKeep},     {L"CallKept", kCallKept}, {L"Name", kName},
    {L"Sum", kSum},     {L"Fail", kFail},     {L"Quit", kQuit},
};

}  // namespace echo
