// Packet cipher and credential-store costs, each printed as a ratio to the bare LibTomCrypt work it
// wraps, measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/time_collector.h"
#include "common/storage/chunk.h"
#include "common/storage/chunk_buffer.h"
#include "common/stream/src/crypto_engine.h"
#include "common/stream/src/tomcrypt_setup.h"
#include "server/pipeline/credentials.h"
#include "server/pipeline/crypt.h"

namespace {

using namespace q7;

constexpr std::size_t kPayload = 1009;  // the values of a full packet

std::vector<std::uint8_t> Pattern(std::size_t n) {
  std::vector<std::uint8_t> b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return b;
}

void TomCtrEncrypt(benchmark::State& state) {
  const auto key = Pattern(32);
  symmetric_CTR ctr;
  ctr_start(find_cipher("aes"), key.data() + 16, key.data(), 16, 0, CTR_COUNTER_BIG_ENDIAN, &ctr);
  auto data = Pattern(kPayload);
  for (auto _ : state) {
    ctr_encrypt(data.data(), data.data(), data.size(), &ctr);
    benchmark::ClobberMemory();
  }
  ctr_done(&ctr);
}

void TomCtrDecrypt(benchmark::State& state) {
  const auto key = Pattern(32);
  symmetric_CTR ctr;
  ctr_start(find_cipher("aes"), key.data() + 16, key.data(), 16, 0, CTR_COUNTER_BIG_ENDIAN, &ctr);
  auto data = Pattern(kPayload);
  for (auto _ : state) {
    ctr_decrypt(data.data(), data.data(), data.size(), &ctr);
    benchmark::ClobberMemory();
  }
  ctr_done(&ctr);
}

void CipherEncrypt(benchmark::State& state) {
  auto* cipher = new CCryptImpl(Pattern(32), {});
  cipher->Begin();
  auto data = Pattern(kPayload);
  std::uint8_t counter[16];
  for (auto _ : state) {
    cipher->Encrypt(data.data(), data.size(), counter);
    benchmark::ClobberMemory();
  }
  cipher->End();
  cipher->Release();
}

void CipherDecrypt(benchmark::State& state) {
  auto* cipher = new CCryptImpl(Pattern(32), {});
  cipher->Begin();
  auto data = Pattern(kPayload);
  const auto counter = Pattern(16);
  for (auto _ : state) {
    cipher->Decrypt(data.data(), data.size(), counter.data());
    benchmark::ClobberMemory();
  }
  cipher->End();
  cipher->Release();
}

void Fill(CCredentials& store) {
  for (int i = 0; i < 50; ++i) store.AddPassword("Car " + std::to_string(i), "password number " + std::to_string(i));
  store.PasswordGetHandler = [](CCredentials::CPasswordGetArgs& args) {
    args.Password = "master";
    return true;
  };
}

// What Save costs at the least: the store's password encryption of the same inner document.
void TomPasswordEncrypt(benchmark::State& state) {
  CCredentials store;
  Fill(store);
  Storage::CChunkBuffer buffer;
  IChunkWriter* root = nullptr;
  Storage::CreateBinaryStreamWriter("credentials", buffer, &root, true);
  store.SaveEntries(root);
  root->Destroy();
  const std::vector<std::uint8_t> inner = buffer.GetBytes();
  const int hash = find_hash("whirlpool");
  const int twofish = find_cipher("twofish");
  const std::string password = "master";
  for (auto _ : state) {
    std::vector<std::uint8_t> seed(96), key(64), data = inner;
    rng_get_bytes(seed.data(), seed.size(), nullptr);
    unsigned long length = key.size();
    pkcs_5_alg2(reinterpret_cast<const unsigned char*>(password.data()), password.size(), seed.data(), 64, 1000, hash,
                key.data(), &length);
    symmetric_CTR ctr;
    ctr_start(twofish, key.data() + 32, key.data(), 32, 0, CTR_COUNTER_BIG_ENDIAN, &ctr);
    ctr_encrypt(data.data(), data.data(), data.size(), &ctr);
    ctr_done(&ctr);
    benchmark::DoNotOptimize(data.data());
  }
}

void StoreSave(benchmark::State& state) {
  CCredentials store;
  Fill(store);
  for (auto _ : state) {
    std::string xml;
    IChunkWriter* root = nullptr;
    Storage::CreateXMLStringWriter(xml, &root);
    store.Save(root);
    root->Destroy();
    benchmark::DoNotOptimize(xml.data());
  }
}

}  // namespace

// Medians of three: the machine is shared, and one slow repetition should not decide a figure.
BENCHMARK(TomCtrEncrypt)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(CipherEncrypt)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(TomCtrDecrypt)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(CipherDecrypt)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(TomPasswordEncrypt)->Unit(benchmark::kMicrosecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(StoreSave)->Unit(benchmark::kMicrosecond)->Repetitions(3)->ReportAggregatesOnly(true);

int main(int argc, char** argv) {
  RegisterCryptoAlgorithms();
  benchmark::Initialize(&argc, argv);
  q7bench::CTimeCollector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  const struct {
    const char* name;
    const char* base;
    const char* label;
  } figures[] = {
      {"CipherEncrypt", "TomCtrEncrypt", "CCryptImpl::Encrypt, 1009 bytes / ctr_encrypt"},
      {"CipherDecrypt", "TomCtrDecrypt", "CCryptImpl::Decrypt, 1009 bytes / ctr_decrypt"},
      {"StoreSave", "TomPasswordEncrypt", "Save of 50 credentials / PBKDF2 + Twofish CTR"},
  };
  std::printf("\nRatios to LibTomCrypt's own work on the same bytes in this run (target <= 1.2x):\n");
  for (const auto& f : figures) {
    const double base = collector.times[std::string(f.base) + "/repeats:3_median"];
    const double time = collector.times[std::string(f.name) + "/repeats:3_median"];
    if (base <= 0 || time <= 0) continue;
    std::printf("  %-50s %6.2fx\n", f.label, time / base);
  }
  benchmark::Shutdown();
  return 0;
}
