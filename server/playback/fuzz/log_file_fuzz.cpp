// libFuzzer target: a logged-data file of arbitrary bytes opened for its summary and
// for playback, whose first seconds of slots are built. Every offset in it is hostile;
// none may lead a read outside the mapping. The same bytes, copied to a buffer of their
// size, give the channel chain whose channels then write a few seconds of samples.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/unicode.h"
#include "server/pipeline/packet.h"
#include "server/playback/channel_data.h"
#include "server/playback/log_file.h"
#include "server/playback/log_file_blocks.h"
#include "server/playback/log_file_summary.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = [] {
    char dir[] = "/tmp/q7_log_file_fuzz.XXXXXX";
    if (mkdtemp(dir) == nullptr) std::abort();
    return std::string(dir) + "/f.ld";
  }();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  std::vector<std::pair<std::wstring, std::wstring>> rows;
  q7::CLogFileSummary(plat::Utf8ToWideString(path)).GetSummary(rows);
  {
    q7::CLogFile file(plat::Utf8ToWideString(path));
    file.Reset(0);
    std::vector<q7::CPacket*> packets;
    const std::uint64_t step = file.GetSlotDuration();
    for (std::uint64_t t = 0; step != 0 && t < 3000; t += step) {
      file.GetPackets(packets, t, t);
      for (q7::CPacket* p : packets) {
        if (!p->IsValid()) std::abort();  // every built packet stays within its buffer
        q7::ReleasePacket(p);
      }
      packets.clear();
    }
  }

  const std::vector<std::uint8_t> file(data, data + size);
  const q7::LogFileBlocks blocks = q7::LocateBlocks(file.data(), file.size());
  if (blocks.header.empty()) return 0;
  std::uint16_t id = 0;
  const std::vector<q7::ChannelRecord> records = q7::ChannelRecords(file.data(), file.size(), blocks.firstChannel);
  for (const q7::ChannelRecord& record : records) {
    const q7::SampleData samples = q7::ChannelSamples(file.size(), record.data());
    const std::uint8_t* first = file.data() + samples.at;
    const std::size_t available = static_cast<std::size_t>(samples.available);
    std::unique_ptr<q7::IChanData> channel;
    if ((record[16] | record[17] << 8) == 110)
      channel = std::make_unique<q7::CBeaconChanData>(id, blocks.header.data(), record.data(), first, available);
    else
      channel = std::make_unique<q7::CChanData>(id, blocks.header.data(), record.data(), first, available);
    if (id++ % 2 == 1) channel = std::make_unique<q7::CChanDataIterator>(std::move(channel), 10);
    channel->SetDuration(2.0);
    channel->Reset(0);
    std::uint8_t out[8];
    for (std::uint64_t t = 0; t <= 3000; t += 100) channel->WriteSample(out, t, 100);
    if (id >= 64) break;
  }
  return 0;
}
