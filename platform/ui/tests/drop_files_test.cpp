// Dropped-file blocks: DragQueryFileW's count, lengths, copies and cuts on a block the layer makes, ANSI
// (UTF-8) names, and malformed blocks (bad offsets, unended names or lists) that must yield no files and
// never read past the block; the file-drop data object's one format and medium.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/ui/drop_files.h"

namespace {

// A block of the header and the raw list bytes.
HGLOBAL Block(DWORD offset, bool wide, const std::string& list, std::size_t extra = 0) {
  // GHND gives zeroed, movable memory: any extra bytes read as zeros, and the block must be locked
  // before it is written. The caller frees it.
  HGLOBAL block = GlobalAlloc(GHND, sizeof(DROPFILES) + list.size() + extra);
  auto* base = static_cast<unsigned char*>(GlobalLock(block));
  // The offset is stored unchecked, so that cases can point it inside the header or past the
  // block.
  DROPFILES head{offset, POINT{0, 0}, FALSE, wide ? TRUE : FALSE};
  std::memcpy(base, &head, sizeof head);
  std::memcpy(base + sizeof head, list.data(), list.size());
  GlobalUnlock(block);
  return block;
}

// The text's raw bytes, zeros within it included. No ending zero is added, so a list has just the
// terminators its case spells out.
std::string Wide(const std::wstring& text) {
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

TEST(DropFiles, DragQueryFileReadsCountsLengthsAndCopies) {
  HDROP drop = plat::ui::MakeDropFiles({L"/tmp/a.png", L"/tmp/long name.jpg"});
  ASSERT_NE(drop, nullptr);
  // The index 0xFFFFFFFF asks for the number of files; a real index with a null buffer asks for
  // that name's length without its zero.
  EXPECT_EQ(DragQueryFileW(drop, 0xFFFFFFFFu, nullptr, 0), 2u);
  EXPECT_EQ(DragQueryFileW(drop, 0, nullptr, 0), 10u);
  EXPECT_EQ(DragQueryFileW(drop, 1, nullptr, 0), 18u);
  EXPECT_EQ(DragQueryFileW(drop, 2, nullptr, 0), 0u) << "past the last";
  wchar_t buffer[32];
  EXPECT_EQ(DragQueryFileW(drop, 1, buffer, 32), 18u);
  EXPECT_EQ(std::wstring(buffer), L"/tmp/long name.jpg");
  // Five characters hold "/tmp" and the zero, and the result counts only the 4 copied.
  EXPECT_EQ(DragQueryFileW(drop, 1, buffer, 5), 4u) << "cut to the buffer, zero-ended";
  EXPECT_EQ(std::wstring(buffer), L"/tmp");
  EXPECT_EQ(DragQueryFileW(drop, 0, buffer, 0), 0u);
  GlobalFree(drop);

  HDROP none = plat::ui::MakeDropFiles({});
  EXPECT_EQ(DragQueryFileW(none, 0xFFFFFFFFu, nullptr, 0), 0u);
  GlobalFree(none);

  // The length is given because the literal holds zeros: 16 bytes of name, its zero, "/b", its
  // zero and the list's end make 21. The literal is split so that the "e" is not taken into the
  // hex escape.
  HGLOBAL ansi = Block(sizeof(DROPFILES), false, std::string("/tmp/gr\xc3\xbc\xc3\x9f" "e.png\0/b\0\0", 21));
  EXPECT_EQ(DragQueryFileW(ansi, 0xFFFFFFFFu, nullptr, 0), 2u);
  // The 16 bytes become 14 characters, as the two accented letters take two bytes each.
  EXPECT_EQ(DragQueryFileW(ansi, 0, buffer, 32), 14u);
  EXPECT_EQ(std::wstring(buffer), L"/tmp/gr\u00fc\u00dfe.png");
  GlobalFree(ansi);
}

TEST(DropFiles, MalformedBlocksGiveNoFiles) {
  // A well-formed list, so the cases that use it can fail only through their offset.
  const std::string good = Wide(std::wstring(L"/a\0/b\0\0", 7));
  struct Case {
    const char* what;
    HGLOBAL block;
  } cases[] = {
      {"offset inside the header", Block(4, true, good)},
      {"offset past the block", Block(4096, true, good)},
      {"offset at the block's end", Block(static_cast<DWORD>(sizeof(DROPFILES) + good.size()), true, good)},
      {"a name without its zero", Block(sizeof(DROPFILES), true, Wide(L"/a/b/c"))},
      {"names without the list's end", Block(sizeof(DROPFILES), true, Wide(std::wstring(L"/a\0/b\0", 6)))},
      {"half a wide character at the end", Block(sizeof(DROPFILES), true, Wide(std::wstring(L"/a\0", 3)) + "x")},
      {"an ANSI list without its end", Block(sizeof(DROPFILES), false, std::string("/a\0/b", 5))},
      {"a block smaller than its header", GlobalAlloc(GHND, 8)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DragQueryFileW(c.block, 0xFFFFFFFFu, nullptr, 0), 0u) << c.what;
    wchar_t buffer[8] = {L'x'};
    // Some of these lists start with a complete "/a", yet asking for file 0 gives nothing: one
    // fault later in the list refuses all of it.
    EXPECT_EQ(DragQueryFileW(c.block, 0, buffer, 8), 0u) << c.what;
    GlobalFree(c.block);
  }
  EXPECT_EQ(DragQueryFileW(nullptr, 0xFFFFFFFFu, nullptr, 0), 0u);
}

TEST(DropFiles, TheDataObjectOffersOneFileDropEntry) {
  IDataObject* data = plat::ui::MakeFileDropData({L"/x/one.png"});
  IEnumFORMATETC* formats = nullptr;
  EXPECT_EQ(data->EnumFormatEtc(DATADIR_SET, &formats), E_NOTIMPL);
  ASSERT_EQ(data->EnumFormatEtc(DATADIR_GET, &formats), S_OK);
  FORMATETC format{};
  ULONG got = 0;
  ASSERT_EQ(formats->Next(1, &format, &got), S_OK);
  EXPECT_EQ(format.cfFormat, CF_HDROP);
  // The call that finds no more entries sets the count to 0 but must leave the format usable, as
  // GetData is asked with it below.
  EXPECT_EQ(formats->Next(1, &format, &got), S_FALSE);
  EXPECT_EQ(got, 0u);
  formats->Release();
  STGMEDIUM medium{};
  ASSERT_EQ(data->GetData(&format, &medium), S_OK);
  // Taken after GetData, so the medium's block is in the count and its release must lower it by
  // exactly one.
  const std::size_t live = plat::ui::GlobalLiveCount();
  EXPECT_EQ(DragQueryFileW(medium.hGlobal, 0xFFFFFFFFu, nullptr, 0), 1u);
  ReleaseStgMedium(&medium);
  EXPECT_EQ(plat::ui::GlobalLiveCount(), live - 1) << "the medium's memory freed";
  EXPECT_EQ(medium.hGlobal, nullptr);
  FORMATETC text{1, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  EXPECT_EQ(data->GetData(&text, &medium), DV_E_FORMATETC);
  // A count of 0 shows that neither the enumerator nor the medium still holds a reference.
  EXPECT_EQ(data->Release(), 0u);
}

}  // namespace
