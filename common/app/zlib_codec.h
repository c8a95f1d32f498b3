// zlib-format (RFC 1950) compression at zlib's default level, and inflation of
// one zlib stream. Stateless: any thread may use the one process-wide object.
#pragma once

#include <cstdint>

#include "common/app/byte_buffer.h"
#include "common/app/byte_stream_reader.h"

class ZlibCodec {
 public:
  static ZlibCodec& Get();

  // Append the zlib stream of the source to out; false on failure (out may then hold part of it),
  // also when a source stops delivering (reads 0) before its end: a cut stream is no success.
  bool Compress(const void* data, std::uint64_t size, ByteBuffer& out) const;
  bool Compress(const ByteBuffer& source, ByteBuffer& out) const;
  bool Compress(vrn::IByteStreamReader& source, ByteBuffer& out) const;
  // Appends the inflated bytes of one zlib stream (bytes after it are ignored);
  // false when the stream is damaged, cut short or not zlib (raw deflate, gzip),
  // or would inflate to more than maxSize bytes (pass the stored length when it
  // is known: a few bytes can claim gigabytes), with the bytes decoded before the
  // fault (at most maxSize) left in out.
  bool Decompress(const void* data, std::uint64_t size, ByteBuffer& out, std::uint64_t maxSize) const;
  bool Decompress(const ByteBuffer& source, ByteBuffer& out, std::uint64_t maxSize) const;
};
