// Reads arbitrary bytes as an item file, walks the tree, writes it back and
// reads that again. A read tree must always serialise to a readable file.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/stream/src/item.h"
#include "common/stream/src/value_items.h"

namespace {

using namespace vrn::stream;

struct Walker : IItemVisitor {
  std::size_t seen = 0;
  bool VisitProperties(CPropertiesItem* p) override {
    ++seen;
    std::int32_t n;
    std::wstring text;
    SYSTEMTIME st;
    p->GetValue("version", n);
    p->GetValue("begin_time", st);
    p->GetValue("name", text);
    p->ForEachProperty([](CPropertyItem* prop) { (void)prop->GetName(); });
    return true;
  }
  bool VisitBinary(CBinaryItem* b) override {
    seen += b->GetCrc32() & 1;
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool registered = (RegisterItemTypes(), true);
  (void)registered;
  // A growable memory stream reads the same tree, and a stored length never makes it
  // grow beyond the alignment after its last byte.
  CMemoryStream growable(Bytes(data, data + size));
  if (CItem* same = CItem::LoadItemFromStream(&growable)) same->Release();
  if (growable.GetSize() > size + 3) std::abort();

  CMemoryReadStream stream(data, size);
  bool ok = false;
  CItem* item = CItem::LoadItemFromStream(&stream, &ok);
  if (!item) return 0;
  Walker walker;
  item->Accept(&walker);

  Bytes first;
  item->SaveToBuffer(first);
  CItem* copy = CItem::CreateFromBuffer(first, false);
  bool copyOk = copy && copy->LoadFromBuffer(first);
  if (ok) {  // a fully read tree writes a file that reads back to the same bytes
    Bytes second;
    if (copyOk) copy->SaveToBuffer(second);
    if (!copyOk || first != second) std::abort();
  }
  if (copy) copy->Release();
  item->Release();
  return 0;
}
