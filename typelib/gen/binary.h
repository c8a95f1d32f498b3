// The binary form of a type library, as a module's file carries it: our own
// format, versioned, little-endian, every length counted, so a reader never
// trusts what it has not bounded.
//
//   library  "Q7TL" u16 format(2) u16 0, libid[16], u16 major, u16 minor, u32 lcid, str name, str help,
//            u32 types, type...
//   type     u8 kind (1 interface, 2 enumeration, 3 class, 4 dispatch-only interface), str name, then
//            interface:   iid[16], str base, u32 members, member...  (dispatch-only: base "IDispatch")
//            enumeration: str help, u32 values, (str name, i32 value, str help)...
//            class:       clsid[16], str default interface, str default source (empty: none), str help
//   Format 1, still read, has no lcid, no dispatch-only interface and no default source.
//   member   i32 id, u8 kind (1 get, 2 put, 3 method), str name, str help, u8 params, param..., u8 has result, [param]
//   param    str name, u8 direction (0 in, 1 in/out, 2 out), u8 flags (1 optional, 2 default, 4 text default),
//            [str default], str type name, u8 array, u8 pointers
//   str      u32 byte length, UTF-8
//
// A module's file carries it as record kRecordTypeLib 1 (platform/res/module_records.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "platform/res/module_records.h"
#include "typelib/gen/description.h"

namespace q7::typelib {

inline constexpr std::uint16_t kFormatVersion = 2;
using plat::res::kRecordTypeLib;
using plat::res::kRecordVersion;
using plat::res::FindRecord;
using plat::res::MakeRecord;
using plat::res::ReadModuleRecord;
using plat::res::ReadVersionBlock;
using plat::res::WriteVersionBlock;

std::vector<std::uint8_t> WriteBinary(const Library& lib);

enum class ReadResult { kOk, kCorrupt, kNewerFormat };
// Reads a whole library; on a fault says which in error. Member ids, bases and
// named types are checked against the library itself.
ReadResult ReadBinary(std::span<const std::uint8_t> bytes, Library& lib, std::string& error);

// The stable text of a library: one line per type, member and value, ids in
// hexadecimal; a type dumps the same in every library that carries it.
std::string DumpLibrary(const Library& lib);

}  // namespace q7::typelib
