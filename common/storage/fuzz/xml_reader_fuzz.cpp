// libFuzzer target: the XML reader over arbitrary bytes. No document may crash
// it (deep nesting hidden behind declarations, comments or attributes
// included); every chunk it gives is walked, its content read both ways.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/storage/chunk.h"

namespace {

void Walk(IChunkReader* r) {
  for (std::uint64_t i = 0; i < r->GetAttributeCount(); ++i) {
    const char* name = r->GetAttributeName(i);
    std::string s;
    std::wstring w;
    double d;
    RECT rc;
    r->ReadString(name, &s);
    r->ReadWString(name, &w);
    r->ReadDouble(name, &d);
    r->ReadRect(name, &rc);
  }
  std::string content;
  r->ReadContent(&content, 0);
  r->ReadContent(&content, 1);  // the raw markup, printed by the parser's own printer
  for (IChunkReader* c = r->FirstChild(); c; c = r->NextChild()) Walk(c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  IChunkReader* r = nullptr;
  if (Storage::CreateXMLMemoryReader(data, size, &r)) {
    Walk(r);
    r->Destroy();
  }
  return 0;
}
