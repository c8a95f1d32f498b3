/*
 * Wraps zlib's streaming calls so that whole buffers or a reader can be packed and unpacked
 * through fixed-size blocks. The Compress overloads end in the one that takes a reader, and the
 * Decompress overloads in the one that takes a pointer. Output is appended block by block, so a
 * failure can leave part of it behind.
 */
#include "common/app/zlib_codec.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace {

constexpr std::size_t kBlock = 65536;

// Relies on avail_out having been set to kBlock before the zlib call; the difference is what that
// call wrote.
void AppendProduced(ByteBuffer& out, const Bytef* block, const z_stream& zs) {
  out.insert(out.end(), block, block + (kBlock - zs.avail_out));
}

}  // namespace

ZlibCodec& ZlibCodec::Get() {
  static ZlibCodec codec;
  return codec;
}

bool ZlibCodec::Compress(const void* data, std::uint64_t size, ByteBuffer& out) const {
  vrn::CByteStreamReader reader(data, data ? size : 0);
  return Compress(reader, out);
}

bool ZlibCodec::Compress(const ByteBuffer& source, ByteBuffer& out) const {
  return Compress(source.empty() ? nullptr : source.data(), source.size(), out);
}

bool ZlibCodec::Compress(vrn::IByteStreamReader& source, ByteBuffer& out) const {
  z_stream zs{};
  if (deflateInit(&zs, Z_DEFAULT_COMPRESSION) != Z_OK) return false;
  ByteBuffer input(kBlock);
  ByteBuffer blockBuffer(kBlock);
  Bytef* block = blockBuffer.data();
  bool ended = false;
  int flush = Z_NO_FLUSH;
  do {
    std::uint64_t got = source.Read(input.data(), kBlock);
    // A source that gives nothing before its end would never finish, and what came so far is not all of it.
    if (got == 0 && !source.AtEnd()) {
      deflateEnd(&zs);
      return false;
    }
    // Asked after the read, so the last piece of data itself goes in with Z_FINISH and no extra
    // empty round is needed.
    flush = source.AtEnd() ? Z_FINISH : Z_NO_FLUSH;
    zs.next_in = input.data();
    zs.avail_in = static_cast<uInt>(got);
    int ret;
    do {
      zs.next_out = block;
      zs.avail_out = kBlock;
      ret = deflate(&zs, flush);
      // Leaves only the inner loop. When the output exactly filled the block before, a further
      // call may have nothing to do and returns Z_BUF_ERROR, which is harmless: the outer loop
      // goes on with the next input.
      if (ret < 0 || ret >= 2) break;
      AppendProduced(out, block, zs);
      ended = ret == Z_STREAM_END;
    } while (ret == Z_OK && zs.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&zs);
  return ended;
}

bool ZlibCodec::Decompress(const void* data, std::uint64_t size, ByteBuffer& out, std::uint64_t maxSize) const {
  z_stream zs{};
  const Bytef* next = static_cast<const Bytef*>(data);
  std::uint64_t left = data ? size : 0;
  // Inputs beyond what one call takes (32 bits) are fed in slices.
  auto feed = [&] {
    uInt n = static_cast<uInt>(std::min<std::uint64_t>(left, UINT_MAX));
    zs.next_in = const_cast<Bytef*>(next);
    zs.avail_in = n;
    next += n;
    left -= n;
  };
  // inflateInit expects next_in and avail_in to be set already, so the first slice is fed before
  // it.
  feed();
  if (inflateInit(&zs) != Z_OK) return false;
  ByteBuffer blockBuffer(kBlock);
  Bytef* block = blockBuffer.data();
  bool ended = false;
  std::uint64_t produced = 0;
  int ret;
  do {
    if (zs.avail_in == 0 && left > 0) feed();
    zs.next_out = block;
    zs.avail_out = kBlock;
    ret = inflate(&zs, Z_NO_FLUSH);
    // A stream cut short ends here too: with no input left inflate reports Z_BUF_ERROR, and ended
    // is still false.
    if (ret < 0 || ret >= 2) break;
    const std::uint64_t n = kBlock - zs.avail_out;
    // produced never exceeds maxSize, so the subtraction cannot wrap. With maxSize 100000 the
    // first full block leaves 34464; a second full block is over that, so 34464 of its bytes are
    // kept and the call fails.
    if (n > maxSize - produced) {
      // Beyond the limit: keep what fits and fail, before the rest is inflated.
      out.insert(out.end(), block, block + (maxSize - produced));
      ended = false;
      break;
    }
    produced += n;
    AppendProduced(out, block, zs);
    ended = ret == Z_STREAM_END;
  } while (ret == Z_OK);
  inflateEnd(&zs);
  return ended;
}

bool ZlibCodec::Decompress(const ByteBuffer& source, ByteBuffer& out, std::uint64_t maxSize) const {
  return Decompress(source.empty() ? nullptr : source.data(), source.size(), out, maxSize);
}
