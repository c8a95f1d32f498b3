/*
 * Packs and unpacks XZ containers in memory by driving liblzma's streaming coder in a loop. Both
 * directions clear the output, hand over the whole input with LZMA_FINISH and call lzma_code while
 * it answers LZMA_OK, so LZMA_STREAM_END is the one good ending. The input must not lie in the
 * output vector, which is cleared before the input is read.
 */
#include "common/stream/src/stream_xz.h"

#include <lzma.h>

#include <algorithm>

#include "common/stream/src/stream_log.h"

namespace vrn::stream {
namespace {

constexpr std::wstring_view kSource = L"vrn_stream_xz";
constexpr std::size_t kBlock = 65536;

// Frees the coder's memory on each way out of a function; lzma_end also accepts a stream that was
// initialised but never given a coder.
struct LzmaStream {
  lzma_stream s = LZMA_STREAM_INIT;
  ~LzmaStream() { lzma_end(&s); }
};

}  // namespace

CStreamXZ& CStreamXZ::Instance() {
  static CStreamXZ instance;
  return instance;
}

bool CStreamXZ::Compress(const Bytes& input, Bytes& output, std::uint32_t flags) const {
  return Compress(input.data(), input.size(), output, flags);
}

bool CStreamXZ::Compress(const std::uint8_t* data, std::size_t length, Bytes& output, std::uint32_t flags) const {
  output.clear();
  if (!data) length = 0;
  lzma_options_lzma options;
  if (lzma_lzma_preset(&options, LZMA_PRESET_DEFAULT)) {
    detail::LogError(kSource, __LINE__, L"CStreamXZ::Compress - Failed to set archiver properties");
    return false;
  }
  options.dict_size = (flags & 3u) ? 1u << 12 : 1u << 24;
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  LzmaStream strm;
  // The single-threaded encoder: one block, the same bytes on every machine.
  lzma_ret ret = lzma_stream_encoder(&strm.s, filters, LZMA_CHECK_CRC64);
  if (ret == LZMA_OPTIONS_ERROR) {
    detail::LogError(kSource, __LINE__, L"CStreamXZ::Compress - Failed to set archiver properties");
    return false;
  }
  if (ret != LZMA_OK) {
    detail::LogError(kSource, __LINE__, L"CStreamXZ::Compress - Failed to create XZ 'InArchiver'");
    return false;
  }
  strm.s.next_in = data;
  strm.s.avail_in = length;
  std::size_t used = 0;
  do {
    // Grows only when full, from 65536 to 98304 to 147456 bytes; the output pointer is set again
    // each round because resize may move the buffer.
    if (used == output.size()) output.resize(std::max<std::size_t>(kBlock, output.size() + output.size() / 2));
    strm.s.next_out = output.data() + used;
    strm.s.avail_out = output.size() - used;
    ret = lzma_code(&strm.s, LZMA_FINISH);
    used = output.size() - strm.s.avail_out;
  } while (ret == LZMA_OK);
  output.resize(used);
  if (ret != LZMA_STREAM_END) {
    detail::LogError(kSource, __LINE__, L"CStreamXZ::Compress - UpdateItems failed");
    output.clear();
    return false;
  }
  return true;
}

bool CStreamXZ::Decompress(const Bytes& input, Bytes& output, std::uint64_t maxOutput) const {
  return Decompress(input.data(), input.size(), output, maxOutput);
}

bool CStreamXZ::Decompress(const std::uint8_t* data, std::size_t length, Bytes& output,
                           std::uint64_t maxOutput) const {
  output.clear();
  if (!data) length = 0;
  LzmaStream strm;
  // With LZMA_CONCATENATED the decoder reports the end only once LZMA_FINISH tells it that no
  // input follows.
  if (lzma_stream_decoder(&strm.s, kMemoryLimit, LZMA_CONCATENATED) != LZMA_OK) {
    detail::LogError(kSource, __LINE__, L"CStreamXZ::Decompress - Failed to create XZ 'InArchiver'.");
    return false;
  }
  // Input that is not XZ, damaged or cut short fails here without a log line, as
  // does a stream that needs more than the memory limit.
  strm.s.next_in = data;
  strm.s.avail_in = length;
  Bytes block(kBlock);
  lzma_ret ret;
  do {
    strm.s.next_out = block.data();
    strm.s.avail_out = block.size();
    ret = lzma_code(&strm.s, LZMA_FINISH);
    const std::size_t n = block.size() - strm.s.avail_out;
    // output never exceeds maxOutput, so the subtraction cannot wrap. With a limit of 100000, a
    // first full block leaves room for 34464 bytes and a second full block is cut to that; output
    // that exactly meets the limit still passes.
    if (n > maxOutput - output.size()) {
      // Past the limit: keep what fits and stop before decoding the rest.
      output.insert(output.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(maxOutput - output.size()));
      return false;
    }
    output.insert(output.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
  } while (ret == LZMA_OK);
  // Unlike in Compress, a failure here keeps the bytes decoded so far.
  return ret == LZMA_STREAM_END;
}

}  // namespace vrn::stream
