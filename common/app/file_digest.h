// MD5 digests of files and buffers, 16-byte identifiers and whole-file reads
// and writes. One GUID type carries GUIDs, stream identifiers and MD5 digests
// (byte 0 of the digest first), so a digest can serve as an identity. Nothing
// here throws or logs; failures come back as false or the null identifier.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/app/byte_buffer.h"
#include "platform/base/types.h"
#include "platform/fs/file_system.h"

// ---- Identifiers ---------------------------------------------------------------

GUID& ClearGuid(GUID& id);
// A copy of *id, or the null identifier when id is null.
GUID CopyGuid(const GUID* id);
bool IsGuidNull(const GUID& id);
bool GuidEquals(const GUID& a, const GUID& b);
bool GuidDiffers(const GUID& a, const GUID& b);
// The 16 bytes in memory order.
const std::uint8_t* GuidBytes(const GUID& id);
std::uint8_t* GuidBytes(GUID& id);
// 32 lowercase hex digits, the bytes in memory order (for a digest, the usual MD5 text).
std::string GuidToHexText(const GUID& id);
// Exactly 32 hex digits of either case; otherwise false and id all zero.
bool GuidFromHexText(const std::string& text, GUID& id);
// The 16 bytes into the buffer (replacing its content); returns 16.
std::size_t GuidToBytes(const GUID& id, ByteBuffer& out);

// ---- Digests ---------------------------------------------------------------------
//
// Files are hashed in blocks with 64-bit sizes, so any size works in little memory.

// The digest of the bytes; the null identifier (not the digest of empty input)
// for a null pointer or a length of 0.
GUID Md5OfBuffer(const void* data, std::size_t length);
GUID Md5OfBuffer(const std::string& bytes);
GUID Md5OfBuffer(const ByteBuffer& bytes);

// The digest of what can be read from the descriptor's position to its end
// (an empty file gives the digest of empty input); size receives the byte
// count. False, the null digest and size 0 when reading fails. The descriptor
// stays open.
bool Md5OfOpenFile(int fd, GUID& digest, std::uint64_t* size = nullptr);
// The digest of a regular file's contents; false, the null digest and size 0
// when the path is missing, not a regular file, or unreadable. shareMode is
// accepted for the callers' sake; Linux enforces no sharing.
bool Md5OfFile(const std::wstring& path, DWORD shareMode, GUID& digest, std::uint64_t* size = nullptr);
GUID Md5OfFile(const std::wstring& path, std::uint64_t* size = nullptr);

// ---- Whole files -----------------------------------------------------------------

// Reads a regular file from its start: all of it, or the first maxBytes when
// maxBytes is not 0. False (and an empty buffer) when it cannot be opened or
// read completely.
bool ReadFileContents(ByteBuffer& out, const std::wstring& path, std::uint64_t maxBytes = 0,
                      DWORD shareMode = FILE_SHARE_READ | FILE_SHARE_WRITE);
// Reads from the descriptor's position to its end, or the first maxBytes; less
// than the size fstat reports is a failure (false, empty buffer), but that size
// is no limit: /proc files (size 0) and pipes are read to their end.
bool ReadHandleContents(ByteBuffer& out, int fd, std::uint64_t maxBytes = 0);
// Creates or replaces the file with the buffer's bytes, atomically (a failure
// leaves the old file as it was). An empty buffer gives an empty file.
bool WriteBufferToFile(const ByteBuffer& bytes, const std::wstring& path);
