// The reader library's calls on a values image in shared memory, each printed as a ratio to a bare
// memcpy of the same image measured in the same run: a small image shaped like the example's (nine
// channels, one sample each) and a large one (500 channels of 10 samples, the last one also as text:
// all ten texts would not fit an image's 16-bit length).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/ratio_report.h"
#include "memmap/reader.h"
#include "memmap/tests/image_builder.h"
#include "platform/ipc/shared_object.h"

namespace {

using namespace memmaptest;

// texts: how many of each channel's samples also come as texts (every one in the server's images, but
// 500 channels of 10 texts exceed the 16-bit image length the format allows).
Bytes ChannelsImage(int channels, int samples, int texts) {
  Bytes numbers, textFields;
  for (int c = 0; c < channels; ++c) {
    Bytes values, strings;
    for (int s = 0; s < samples; ++s) {
      const double v = c * 10.0 + s * 0.25;
      values.resize(values.size() + 8);
      std::memcpy(values.data() + values.size() - 8, &v, 8);
      if (s >= samples - texts) {
        const std::string text = std::to_string(v).substr(0, 7);
        const Bytes t = Text(std::u16string(text.begin(), text.end()));
        strings.insert(strings.end(), t.begin(), t.end());
      }
    }
    const Bytes n = Field(17, 15, values), t = Field(6, 1, strings);
    numbers.insert(numbers.end(), n.begin(), n.end());
    textFields.insert(textFields.end(), t.begin(), t.end());
  }
  return Image(Cat({Time(123456), Field(15, 1, numbers), Field(16, 1, textFields)}));
}

const Bytes& ImageOf(int which) {
  static const Bytes example = ChannelsImage(9, 1, 1);
  static const Bytes large = ChannelsImage(500, 10, 1);
  return which == 0 ? example : large;
}

// A values object bound to its own objects, holding the image.
class Bound {
 public:
  explicit Bound(int which) {
    const std::wstring stem = L"bench-memmap-" + std::to_wstring(::getpid()) + L"-" + std::to_wstring(which);
    m_mutexName = stem + L"-mutex";
    m_valuesName = stem + L"-values";
    m_mutex.Open(m_mutexName);
    m_mapping.Open(m_valuesName, 0x100000);
    const Bytes& image = ImageOf(which);
    if (m_mapping.View()) std::memcpy(m_mapping.View(), image.data(), image.size());
    values = com::CComObject<q7::memmap::CComQ7Values>::CreateInstance();
    values->AddRef();
    ok = m_mapping.View() && values->Open(m_mutexName, m_valuesName);
  }
  ~Bound() {
    values->Release();
    plat::UnlinkSharedObject(m_mutexName);
    plat::UnlinkSharedObject(m_valuesName);
  }
  q7::memmap::CComQ7Values* values = nullptr;
  bool ok = false;

 private:
  std::wstring m_mutexName, m_valuesName;
  plat::NamedMutex m_mutex;
  plat::NamedMapping m_mapping;
};

void BareMemcpy(benchmark::State& state) {
  const Bytes& image = ImageOf(int(state.range(0)));
  std::vector<std::uint8_t> copy(image.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), image.data(), image.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
}

// kind: 0 GetNumeric point, 1 GetNumeric array, 2 GetText point, 3 Get array.
template <int kKind>
void Call(benchmark::State& state) {
  Bound bound(int(state.range(0)));
  if (!bound.ok) {
    state.SkipWithError("shared memory");
    return;
  }
  for (auto _ : state) {
    BSTR id = nullptr;
    LONG time = 0;
    SAFEARRAY* a = nullptr;
    SAFEARRAY* b = nullptr;
    HRESULT hr = kKind == 0   ? bound.values->GetNumeric(ePoint, &id, &time, &a)
                 : kKind == 1 ? bound.values->GetNumeric(eArray, &id, &time, &a)
                 : kKind == 2 ? bound.values->GetText(ePoint, &id, &time, &a)
                              : bound.values->Get(eArray, &id, &time, &a, &b);
    if (hr != S_OK) {
      state.SkipWithError("no values");
      break;
    }
    SysFreeString(id);
    SafeArrayDestroy(a);
    SafeArrayDestroy(b);
  }
}

}  // namespace

BENCHMARK(BareMemcpy)->Arg(0)->Arg(1);
BENCHMARK(Call<0>)->Name("GetNumericPoint")->Arg(0)->Arg(1);
BENCHMARK(Call<1>)->Name("GetNumericArray")->Arg(0)->Arg(1);
BENCHMARK(Call<2>)->Name("GetTextPoint")->Arg(0)->Arg(1);
BENCHMARK(Call<3>)->Name("GetArray")->Arg(0)->Arg(1);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  q7bench::CCollector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  int missing = 0;
  const char* sizes[] = {"example-shaped image, 9 channels x 1 sample", "500 channels x 10 samples, 1 text"};
  for (int which = 0; which < 2; ++which) {
    auto named = [which](const char* benchmark) {
      std::string name = benchmark;
      name += '/';
      name += char('0' + which);
      return name;
    };
    const std::string base = named("BareMemcpy"), numericPoint = named("GetNumericPoint"),
                      numericArray = named("GetNumericArray"), textPoint = named("GetTextPoint"),
                      get = named("GetArray");
    std::string title = "\nRatios to a bare memcpy of the ";
    title += sizes[which];
    title += " (%.2f ns):\n";
    missing += q7bench::PrintRatios(collector, base.c_str(), title.c_str(),
                                    {
                                        {numericPoint.c_str(), "GetNumeric, ePoint", "reported"},
                                        {numericArray.c_str(), "GetNumeric, eArray", "reported"},
                                        {textPoint.c_str(), "GetText, ePoint", "reported"},
                                        {get.c_str(), "Get, eArray (numbers and texts)", "reported"},
                                    });
  }
  benchmark::Shutdown();
  return missing == 0 ? 0 : 1;
}
