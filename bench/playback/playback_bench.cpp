// The image player's pace on the real clock: a recording of 1000 irregular gaps over 60 s (or the
// seconds in Q7_BENCH_PLAYBACK_SECONDS) played at speed indexes 0, 7 and 1. For each it prints the
// played span over the recorded span divided by the factor (1.0 is exact), and the 99th percentile of
// each record's lateness or earliness against its due time, over that of a bare clock_nanosleep loop
// that sleeps to the same absolute times in the same run.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/core/memory_map_chunked_stream.h"
#include "server/playback/image_items.h"
#include "server/playback/image_player.h"
#include "server/runtime/io_service.h"

namespace {

std::int64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

double P99(std::vector<double> errors) {
  if (errors.empty()) return 0.0;
  std::sort(errors.begin(), errors.end());
  return errors[std::min(errors.size() - 1, errors.size() * 99 / 100)];
}

struct Run {
  double spanRatio = 0.0;
  double p99Ms = 0.0;
};

// Arrivals of the records, in ns of the monotonic clock.
Run Play(const std::filesystem::path& file, int index, q7::CIOService& io, const std::vector<double>& recordedMs) {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::int64_t> arrivals;
  bool ended = false;
  auto player = std::make_shared<q7::CImagePlayer>(L"", q7::CImagePlayerOptions{&io, nullptr});
  player->Open(file.wstring());
  player->MarkOpen();
  player->SetSpeed(index);
  player->SetDataCallback([&](const std::uint8_t* bytes, std::size_t count) {
    const std::int64_t now = NowNs();
    std::lock_guard lock(mutex);
    if (count > 2 && (bytes[2] & 0x1F) == 2) arrivals.push_back(now);
    if (count > 2 && (bytes[2] & 0x1F) == 4) {
      ended = true;
      cv.notify_all();
    }
  });
  player->Play();
  {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return ended; });
  }
  player->Stop();
  const double factor = q7::CImagePlayer::SpeedFactor(index);
  Run run;
  if (arrivals.size() != recordedMs.size() || arrivals.size() < 2) {
    std::fprintf(stderr, "index %d: %zu records arrived of %zu\n", index, arrivals.size(), recordedMs.size());
    return run;
  }
  const double played = static_cast<double>(arrivals.back() - arrivals.front()) / 1e6;
  run.spanRatio = played / ((recordedMs.back() - recordedMs.front()) / factor);
  std::vector<double> errors;
  for (std::size_t i = 0; i < arrivals.size(); ++i) {
    const double due = (recordedMs[i] - recordedMs.front()) / factor;
    errors.push_back(std::abs(static_cast<double>(arrivals[i] - arrivals.front()) / 1e6 - due));
  }
  run.p99Ms = P99(errors);
  return run;
}

// The same due times, slept to with clock_nanosleep on absolute times.
double BareLoop(int index, const std::vector<double>& recordedMs) {
  const double factor = q7::CImagePlayer::SpeedFactor(index);
  const std::int64_t start = NowNs();
  std::vector<double> errors;
  for (double at : recordedMs) {
    const std::int64_t due = start + static_cast<std::int64_t>((at - recordedMs.front()) / factor * 1e6);
    timespec ts{static_cast<time_t>(due / 1000000000), static_cast<long>(due % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
    }
    errors.push_back(std::abs(static_cast<double>(NowNs() - due)) / 1e6);
  }
  return P99(errors);
}

// The records' times in ms from the first, as the reader delivers them.
std::vector<double> RecordedTimes(const std::filesystem::path& file) {
  q7::CMemoryMapChunkedStream stream;
  std::vector<double> out;
  if (!stream.Open(file.wstring())) return out;
  auto* root = new q7::stream::CImageItem();
  root->AddRef();
  std::uint64_t first = 0;
  root->packetCallback = [&](const CSystemTime& time, const std::uint8_t*, std::size_t) {
    const std::uint64_t ft = time.ToFileTime();
    if (out.empty()) first = ft;
    out.push_back(static_cast<double>(ft - first) / 10000.0);
  };
  root->CheckHeader(&stream);
  root->Release();
  return out;
}

}  // namespace

int main() {
  const char* seconds = std::getenv("Q7_BENCH_PLAYBACK_SECONDS");
  const int span = seconds != nullptr && std::atoi(seconds) > 0 ? std::atoi(seconds) : 60;
  char pattern[] = "/tmp/q7-playback-bench-XXXXXX";
  const char* made = ::mkdtemp(pattern);
  if (made == nullptr) return 1;
  const std::filesystem::path file = std::filesystem::path(made) / "irregular.q7img";
  const std::string command = "python3 '" + std::string(Q7_SOURCE_DIR) + "/tests/q7img.py' fixture irregular '" +
                              file.string() + "' " + std::to_string(span * 1000);
  if (std::system(command.c_str()) != 0) return 1;
  q7::stream::RegisterImageFileItems();
  const std::vector<double> recorded = RecordedTimes(file);
  q7::CIOService io(4);
  io.Start();
  std::printf("image playback of %zu records over %d s (1000 irregular gaps), real clock\n", recorded.size(), span);
  std::printf("%-6s %-7s %-32s %-34s\n", "index", "factor", "played / (recorded / factor)", "p99 error / bare clock_nanosleep");
  int status = 0;
  for (int index : {0, 7, 1}) {
    const Run run = Play(file, index, io, recorded);
    const double bare = BareLoop(index, recorded);
    if (run.spanRatio == 0.0) status = 1;
    std::printf("%-6d %-7.1f %-32.4f %.1f (%.3f ms / %.3f ms)\n", index, q7::CImagePlayer::SpeedFactor(index),
                run.spanRatio, bare > 0 ? run.p99Ms / bare : 0.0, run.p99Ms, bare);
  }
  io.Stop();
  std::filesystem::remove_all(made);
  return status;
}
