// Reads arbitrary bytes as an item file, walks the tree, writes it back and
// reads that again. A read tree must always serialise to a readable file.
// Envelopes found in the tree are opened with a key source that knows one
// secret of each kind, and what comes out gets the same treatment.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/stream/src/fs_items.h"
#include "common/stream/src/item.h"
#include "common/stream/src/tests/test_key_source.h"
#include "common/stream/src/value_items.h"

namespace {

using namespace vrn::stream;

// Opening costs key derivations and public-key operations: a few per input.
constexpr int kMaxOpened = 6;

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
  bool VisitFolder(CFolderItem* f) override {
    seen += f->FindEntry(L"a/b") != nullptr;
    seen += f->FindFile(L"/x") != nullptr;
    return true;
  }
  bool VisitFile(CFileItem* f) override {
    std::wstring name;
    seen += f->GetName(name);
    if (CItem* data = f->GetData(false)) data->Release();
    return true;
  }
};

// Writes the tree and reads it back; a fully read tree must give the same bytes.
void RoundTrip(CItem* item, bool fullyRead) {
  Bytes first;
  item->SaveToBuffer(first);
  CItem* copy = CItem::CreateFromBuffer(first, false);
  bool copyOk = copy && copy->LoadFromBuffer(first);
  if (fullyRead) {
    Bytes second;
    if (copyOk) copy->SaveToBuffer(second);
    if (!copyOk || first != second) std::abort();
  }
  if (copy) copy->Release();
}

// Opens the envelopes of the tree, breadth first, without recursion.
void OpenEnvelopes(CItem* root) {
  std::vector<CItem*> pending{root};
  int opened = 0;
  for (std::size_t i = 0; i < pending.size() && opened < kMaxOpened; ++i) {
    CItem* item = pending[i];
    for (std::size_t c = 0; c < item->GetChildCount(); ++c) pending.push_back(item->GetChild(c));
    if (item->GetKind() == kKindPlain) continue;
    for (bool require : {false, true}) {
      ++opened;
      CItem* plain = nullptr;
      const bool ok = item->Unwrap(plain, require);
      if (ok != (plain != nullptr)) std::abort();
      if (!plain) continue;
      Walker walker;
      plain->Accept(&walker);
      RoundTrip(plain, false);
      plain->Release();
    }
  }
}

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
  RoundTrip(item, ok);
  item->SetKeySource(new stream_test::CTestKeySource());
  OpenEnvelopes(item);
  item->Release();
  return 0;
}
