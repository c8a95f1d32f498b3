// Strand hops per second on the I/O pool at its default size (one thread per processor) and at
// 4 threads, which is the baseline each figure is printed against. Many strands each pass a
// chain of short handlers along, as items, transports and connections do.
#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/io_context_strand.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "server/runtime/io_service.h"

namespace {

constexpr int kStrands = 256;
constexpr int kHops = 4000;

struct Chain {
  explicit Chain(boost::asio::io_context& io) : strand(io) {}
  boost::asio::io_context::strand strand;
  int left = kHops;
  unsigned sum = 0;
};

// Seconds for every chain to make its hops.
double Run(std::uint8_t threads) {
  q7::CIOService pool(threads);
  pool.Start();
  std::vector<std::unique_ptr<Chain>> chains;
  for (int i = 0; i < kStrands; ++i) chains.push_back(std::make_unique<Chain>(pool));
  std::mutex m;
  std::condition_variable cv;
  int finished = 0;
  std::function<void(Chain*)> hop = [&](Chain* c) {
    for (unsigned i = 0; i < 64; ++i) c->sum = c->sum * 31 + i;  // a packet's worth of work
    if (--c->left > 0) {
      boost::asio::post(c->strand, [&hop, c] { hop(c); });
      return;
    }
    std::lock_guard lock(m);
    if (++finished == kStrands) cv.notify_one();
  };
  const auto start = std::chrono::steady_clock::now();
  for (auto& c : chains) boost::asio::post(c->strand, [&hop, c = c.get()] { hop(c); });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return finished == kStrands; });
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  pool.Stop();
  return secs;
}

}  // namespace

int main() {
  const unsigned full = q7::CIOService::PoolSize(0, q7::CIOService::ProcessorCount());
  const double hops = double(kStrands) * kHops;
  Run(4);  // warm up
  const double base = Run(4);
  std::printf("io_pool: baseline 4 threads: %.0f strand hops/s\n", hops / base);
  for (unsigned threads : {full, 8u, 2u * full})
    if (threads <= 255)
      std::printf("io_pool: %u threads: %.2f x the baseline's hops/s\n", threads, base / Run(std::uint8_t(threads)));
  return 0;
}
