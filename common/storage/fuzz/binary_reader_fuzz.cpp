// libFuzzer target: the binary and UTF-8 buffer readers over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/storage/chunk.h"
#include "common/storage/chunk_buffer.h"

namespace {

// Sends each attribute through several decoders, whatever type or length it was stored with. The
// recursion goes as deep as the tree the reader gives, so it also exercises the reader's depth
// limit.
void Walk(IChunkReader* r) {
  for (std::uint64_t i = 0; i < r->GetAttributeCount(); ++i) {
    const char* name = r->GetAttributeName(i);
    std::string s;
    std::wstring w;
    double d;
    LOGFONTW f;
    RECT rc;
    r->ReadString(name, &s);
    r->ReadWString(name, &w);
    r->ReadDouble(name, &d);
    r->ReadFont(name, &f);
    r->ReadRect(name, &rc);
  }
  for (IChunkReader* c = r->FirstChild(); c; c = r->NextChild()) Walk(c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Storage::CChunkBuffer buffer;
  buffer.Assign(data, size);
  IChunkReader* r = nullptr;
  Storage::CreateBinaryStreamReader(buffer, &r, true);
  Walk(r);
  r->Destroy();
  // The first walk moved the buffer's cursor; passing true makes this reader start again from the
  // first byte.
  Storage::CreateUTF8StreamReader(buffer, &r, true);
  Walk(r);
  r->Destroy();
  return 0;
}
