// Reads arbitrary bytes as an image file with every hook of the reader set, then appends a segment to
// what was read and reads the result again: no input may crash the reader, make it read outside what
// it was given, or leave a tree that cannot take an append.
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/stream/src/stream.h"
#include "server/playback/image_items.h"

namespace {

using namespace q7::stream;

struct Counts {
  std::size_t packets = 0, bytes = 0, documents = 0, ids = 0, segments = 0, asked = 0;
};

void SetHooks(CImageItem& root, Counts& counts, std::uint8_t mode) {
  root.packetCallback = [&counts](const CSystemTime& time, const std::uint8_t* bytes, std::size_t count) {
    ++counts.packets;
    for (std::size_t i = 0; i < count; ++i) counts.bytes += bytes[i];  // touches every delivered byte
    counts.bytes += time.GetMilliseconds();
  };
  root.metaDataCallback = [&counts](const Bytes& bytes) { counts.documents += bytes.size(); };
  root.streamIdCallback = [&counts](const Bytes& bytes) { counts.ids += bytes.at(15); };
  root.segmentCallback = [&counts](const CSystemTime& begin, const CSystemTime& end) {
    counts.segments += begin.IsSet() + end.IsSet();
  };
  // The mode byte picks which filters are set, so that every path of the reader is reached.
  if (mode & 1) root.timeFilter = [](const CSystemTime& t) { return t.GetSecond() % 2 == 0; };
  if (mode & 2) root.stopPredicate = [&counts] { return ++counts.asked > 64; };
  root.SetSkipData((mode & 4) != 0);
}

void ReadOnce(const std::uint8_t* data, std::size_t size, std::uint8_t mode, bool append) {
  vrn::stream::Bytes bytes(data, data + size);
  vrn::stream::CMemoryStream stream(bytes);
  auto* root = new CImageItem();
  root->AddRef();
  Counts counts;
  SetHooks(*root, counts, mode);
  root->CheckHeader(&stream);
  if (append && root->WasLoaded()) {
    stream.Seek(root->GetAppendPosition(), true);
    auto* segment = new CImageDataSegmentItem();
    segment->AddRef();
    const std::uint8_t packet[8] = {0x71, 0x37, 2, 0, 1, 0, 0, 0x5A};
    segment->GetPackets()->AddPacket(7, packet, sizeof packet);
    root->AppendSegment(&stream, segment);
    segment->Release();
    vrn::stream::Bytes written;
    stream.GetBuffer(written);
    root->Release();
    ReadOnce(written.data(), written.size(), mode & ~4, false);
    return;
  }
  root->Release();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  RegisterImageFileItems();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  ReadOnce(data + 1, size - 1, data[0], true);
  return 0;
}
