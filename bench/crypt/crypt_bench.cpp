// Packet cipher and credential-store costs, each printed as a ratio to the bare LibTomCrypt work it
// wraps, measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/ratio_report.h"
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

// The bare CTR call (ctr_encrypt or ctr_decrypt) on a full packet's values.
using CtrOp = int (*)(const unsigned char*, unsigned char*, unsigned long, symmetric_CTR*);

void TomCtr(benchmark::State& state, CtrOp op) {
  const auto key = Pattern(32);
  symmetric_CTR ctr;
  ctr_start(find_cipher("aes"), key.data() + 16, key.data(), 16, 0, CTR_COUNTER_BIG_ENDIAN, &ctr);
  auto data = Pattern(kPayload);
  const auto counter = Pattern(16);
  for (auto _ : state) {
    ctr_setiv(counter.data(), counter.size(), &ctr);  // each packet starts on a fresh block, as ours do
    op(data.data(), data.data(), data.size(), &ctr);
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

// Medians of five: the machine is shared, and one slow repetition should not decide a figure.
BENCHMARK_CAPTURE(TomCtr, Encrypt, &ctr_encrypt)->Name("TomCtrEncrypt")->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(CipherEncrypt)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(TomCtr, Decrypt, &ctr_decrypt)->Name("TomCtrDecrypt")->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(CipherDecrypt)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(TomPasswordEncrypt)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(StoreSave)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

int main(int argc, char** argv) {
  RegisterCryptoAlgorithms();
  // Baselines and ours take turns, so a load change on the shared machine hits both alike.
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  q7bench::CCollector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  // Each figure has its own baseline: the LibTomCrypt work it wraps, on the same bytes.
  int missing = 0;
  missing += q7bench::PrintRatios(
      collector, "TomCtrEncrypt/repeats:5_median",
      "\nRatio to LibTomCrypt's ctr_setiv + ctr_encrypt of 1009 bytes (%.2f ns), medians of 5:\n",
      {{"CipherEncrypt/repeats:5_median", "CCryptImpl::Encrypt, 1009 bytes", "<= 1.2x"}});
  missing += q7bench::PrintRatios(
      collector, "TomCtrDecrypt/repeats:5_median",
      "Ratio to LibTomCrypt's ctr_setiv + ctr_decrypt of 1009 bytes (%.2f ns), medians of 5:\n",
      {{"CipherDecrypt/repeats:5_median", "CCryptImpl::Decrypt, 1009 bytes", "<= 1.2x"}});
  missing += q7bench::PrintRatios(
      collector, "TomPasswordEncrypt/repeats:5_median",
      "Ratio to LibTomCrypt's PBKDF2 + Twofish CTR of the inner document (%.0f ns), medians of 5:\n",
      {{"StoreSave/repeats:5_median", "Save of 50 credentials", "<= 1.2x"}});
  benchmark::Shutdown();
  return missing == 0 ? 0 : 1;
}
