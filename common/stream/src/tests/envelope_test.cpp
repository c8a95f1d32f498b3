/*
 * Tests the envelopes that wrap an item by encryption, signing or compression, and the way back
 * through Unwrap. Two tables drive many of the tests: one makes items of different shapes, the
 * other wraps an item and names the kind expected. A typical test serializes an item, wraps it,
 * reads the envelope back from its stored bytes, gives it a key source and compares the reopened
 * item with the first bytes. Others alter names, header bytes, lengths or signatures and expect
 * refusal, or watch freed heap blocks for plaintext.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/app/zlib_codec.h"
#include "common/stream/src/envelope.h"
#include "common/stream/src/fs_items.h"
#include "common/stream/src/security_items.h"
#include "common/stream/src/stream_xz.h"
#include "common/stream/src/tests/crypto_peer.h"
#include "common/stream/src/tests/item_helpers.h"
#include "common/stream/src/tests/test_key_source.h"
#include "common/stream/src/wrapper_items.h"
#include "tests/alloc/alloc_counter.h"
#include "tests/sanitizers.h"
#include "tests/temp_home.h"

using namespace vrn::stream;
using crypto_test::Get;
using crypto_test::Of;
using stream_test::ItemPtr;
using stream_test::Releaser;
using stream_test::Saved;
using crypto_test::Pattern;
using crypto_test::Put;
using crypto_test::RunPeer;
using stream_test::CTestKeySource;

namespace {


// ItemPtr gives back one reference when it goes but takes none itself, so the reference is added
// here. A null item stays null.
ItemPtr Held(CItem* item) {
  if (item) item->AddRef();
  return ItemPtr(item);
}


// Reads bytes back as the item file reader would.
ItemPtr Reload(const Bytes& bytes) {
  CMemoryReadStream stream(bytes);
  bool ok = false;
  ItemPtr item(CItem::ReadItem(&stream, &ok));
  EXPECT_TRUE(ok);
  return item;
}

// Returns null when the envelope does not open, so callers test the pointer alone. The check
// inside holds Unwrap to its contract: an item comes out exactly when it returns true.
ItemPtr UnwrapWithKeys(CItem* envelope, bool require) {
  envelope->SetKeySource(new CTestKeySource());
  CItem* out = nullptr;
  const bool ok = envelope->Unwrap(out, require);
  EXPECT_EQ(ok, out != nullptr);
  return ItemPtr(out);
}

// Passing through the public export leaves a key without its private half, as a sender would have.
// The name matters as much as the bytes: it is stored in the envelope, and the key source looks
// the private key up by it.
CKey PublicTestKey() {
  Bytes exported;
  EXPECT_TRUE(stream_test::TestKey().Export(exported, kKeyPublic));
  CKey key(stream_test::kKeyName);
  EXPECT_TRUE(key.Import(exported));
  return key;
}

CPassword TestPassword() {
  CPassword password(stream_test::kPasswordName);
  password.SetPassword(stream_test::kPassword);
  return password;
}

CSymmetricKey TestSymmetric() {
  CSymmetricKey key(stream_test::kSymmetricName);
  key.SetBytes(stream_test::TestSymmetricBytes());
  return key;
}

// Block keys are found by index number, where the other secrets are found by name.
CBlockKey TestBlockKey() {
  CBlockKey key(stream_test::kIndex);
  key.SetBytes(stream_test::TestIndexBytes());
  return key;
}

// Item shapes that every envelope must carry unchanged.
struct Shape {
  const char* what;
  // Returns a new item on which no reference has been taken yet; the caller adds one before
  // ItemPtr can rightly release it.
  std::function<CItem*()> make;
};

// The order matters: other tests pick [1] the properties, [2] the 5000-byte binary and [3] the
// folder tree by position, so new shapes belong at the end.
std::vector<Shape> Shapes() {
  return {
      {"string", [] { return static_cast<CItem*>(new CStringItem("abc")); }},
      {"properties",
       [] {
         auto* p = new CPropertiesItem(2);
         p->SetValue("laps", 57);
         p->SetValue("driver", std::wstring(L"K\u00e4rnten"));
         return static_cast<CItem*>(p);
       }},
      {"binary of 5000 bytes",
       [] {
         auto* b = new CBinaryItem(kBinaryItemType, 0);
         b->SetData(Pattern(5000));
         return static_cast<CItem*>(b);
       }},
      {"folder tree",
       [] {
         auto* f = new CFolderItem();
         f->CreateFile(L"a/b/c.txt");
         f->CreateFolder(L"a/d");
         return static_cast<CItem*>(f);
       }},
      {"unregistered type with version 3",
       [] {
         // The version is not zero, so a wrap that dropped it would be noticed, and the one-byte
         // body is not a multiple of four, so padding must not leak into the data.
         auto* b = new CBinaryItem(0x7E010000, 3);
         b->SetData(Of("x"));
         return static_cast<CItem*>(b);
       }},
      {"container without children", [] { return static_cast<CItem*>(new CByteCodeDataItem()); }},
  };
}

struct Wrap {
  const char* what;
  std::uint8_t kind;  // of the envelope; 0 where the item may come back as itself
  // On success the second argument receives an item with one reference, which the caller must
  // release; on failure it is set to null.
  std::function<bool(CItem*, CItem*&)> wrap;
};

// Public key and symmetric key envelopes share one kind, so tests select encryption by three
// kinds, not by position. The last entry may hand the item itself back, hence its kind 0.
std::vector<Wrap> Wraps() {
  return {
      {"for a public key", kKindEncrypted,
       [](CItem* i, CItem*& r) { return EncryptItemForKey(PublicTestKey(), i, r); }},
      {"for symmetric key bytes", kKindEncrypted,
       [](CItem* i, CItem*& r) { return EncryptItemForSymmetricKey(TestSymmetric(), i, r); }},
      {"with a password", kKindEncrypted2, [](CItem* i, CItem*& r) { return EncryptItemWithPassword(TestPassword(), i, r); }},
      {"signed", kKindSigned, [](CItem* i, CItem*& r) { return SignItem(stream_test::TestKey(), i, r); }},
      {"with a block key", kKindIndexEncrypted,
       [](CItem* i, CItem*& r) { return EncryptItemWithBlockKey(TestBlockKey(), i, r); }},
      {"with the index key of the item's source", kKindIndexEncrypted,
       [](CItem* i, CItem*& r) {
         // This wrap finds its key through the item's own source. The source is taken off again
         // because some tests wrap the same item repeatedly, and it would otherwise still be there
         // for the next wrap.
         i->SetKeySource(new CTestKeySource());
         const bool ok = EncryptItemWithIndexKey(stream_test::kIndex, i, r);
         i->SetKeySource(nullptr);
         return ok;
       }},
      {"zlib", kKindCompressed, [](CItem* i, CItem*& r) { return i->Compress(r); }},
      {"xz", kKindCompressedXz, [](CItem* i, CItem*& r) { return i->CompressXz(1, r); }},
      {"xz unless small", 0, [](CItem* i, CItem*& r) { return CompressItem(i, 2, r); }},
  };
}

// Builds a compressed envelope's stored form by hand, so that payloads made by other programs can
// be read as if they came from a file.
Bytes Envelope(std::uint8_t kind, std::uint32_t type, std::uint8_t version, std::uint32_t length, const Bytes& payload) {
  CItemHeader h;
  h.SetKind(kind);
  h.SetType(type);
  h.SetVersion(version);
  // The header's length counts the 4-byte field and the payload, but neither the header nor the
  // padding added at the end.
  h.SetLength(static_cast<std::uint32_t>(4 + payload.size()));
  Bytes out(h.bytes, h.bytes + kItemHeaderSize);
  // Writes the uncompressed length with the high byte first: 5012, or 0x1394, becomes 00 00 13 94.
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
  out.insert(out.end(), payload.begin(), payload.end());
  // Rounds the total up to a multiple of four with zero bytes: 21 becomes (21 + 3) / 4 * 4 = 24,
  // while 24 stays as it is.
  out.resize((out.size() + 3) / 4 * 4, 0);
  return out;
}

class EnvelopeTest : public testing::Test {
 protected:
  // Runs once ahead of the suite's first test, not before each one.
  static void SetUpTestSuite() { RegisterItemTypes(); }
};

}  // namespace

TEST_F(EnvelopeTest, EveryWrapUnwrapsToTheSameBytes) {
  for (const Shape& shape : Shapes()) {
    for (const Wrap& w : Wraps()) {
      SCOPED_TRACE(std::string(shape.what) + ", " + w.what);
      ItemPtr item(shape.make());
      // Supplies the reference that the ItemPtr above will release; without it the count would
      // drop below what was taken.
      item->AddRef();
      const Bytes original = Saved(item.get());
      CItem* raw = nullptr;
      ASSERT_TRUE(w.wrap(item.get(), raw));
      ItemPtr envelope(raw);
      // Kind 0 means the wrap may have returned the item itself, so there is no kind to insist on.
      if (w.kind) {
        EXPECT_EQ(envelope->GetKind(), w.kind);
      }
      // An envelope carries the type and version of what it holds, so a reader can tell what is
      // inside before opening it.
      EXPECT_EQ(envelope->GetType(), item->GetType());
      EXPECT_EQ(envelope->GetVersion(), item->GetVersion());
      // Through its stored form, as a file holds it.
      ItemPtr read = Reload(Saved(envelope.get()));
      ASSERT_TRUE(read);
      // With require set, the signed envelope opens only if its signature verifies against the
      // test key.
      ItemPtr plain = UnwrapWithKeys(read.get(), true);
      ASSERT_TRUE(plain);
      EXPECT_EQ(plain->GetKind(), kKindPlain);
      EXPECT_EQ(Saved(plain.get()), original);
      EXPECT_NE(plain->GetKeySource(), nullptr) << "the opened item keeps a key source";
    }
  }
}

// Opening an encrypted envelope zeroes its working copy of the plaintext: no heap block freed on
// the way holds the document; only the opened item does.
TEST_F(EnvelopeTest, OpeningLeavesNoPlaintextInFreedBlocks) {
  static constexpr char kDocument[] = "plaintext-that-must-not-linger:91c4";
  // The size leaves out the terminating zero, so the watch looks for the text alone. The view
  // refers to static storage and puts no copy of its own on the heap.
  const std::string_view document(kDocument, sizeof kDocument - 1);
  for (const Wrap& w : Wraps()) {
    // Just the encrypting wraps are meant to hide the content; signed and compressed envelopes
    // make no such promise.
    if (w.kind != kKindEncrypted && w.kind != kKindEncrypted2 && w.kind != kKindIndexEncrypted) continue;
    SCOPED_TRACE(w.what);
    ItemPtr item(new CBinaryItem(kBinaryItemType, 0));
    item->AddRef();
    static_cast<CBinaryItem*>(item.get())->SetData(Bytes(document.begin(), document.end()));
    CItem* raw = nullptr;
    ASSERT_TRUE(w.wrap(item.get(), raw));
    ItemPtr envelope(raw);
    ItemPtr read = Reload(Saved(envelope.get()));
    ASSERT_TRUE(read);
    // The watch starts after sealing and reloading, so it covers the opening alone. It must stop
    // before the comparison below, whose temporary buffers hold the plaintext and are freed
    // unwiped.
    q7test::StartWatchingFreedBlocks({document});
    ItemPtr plain = UnwrapWithKeys(read.get(), true);
    EXPECT_EQ(q7test::StopWatchingFreedBlocks(), 0u);
    ASSERT_TRUE(plain);
    EXPECT_EQ(Saved(plain.get()), Saved(item.get()));
  }
}

// Sealing zeroes every block its serialization outgrows or lets go of: no heap block freed on the way
// holds the document, larger than a memory stream's first block. An ordinary memory stream, which
// leaves its block as it is, shows that the watch sees it.
TEST_F(EnvelopeTest, SealingLeavesNoPlaintextInFreedBlocks) {
  static constexpr char kMarker[] = "plaintext-sealed-never-lingers:5e07";
  const std::string_view marker(kMarker, sizeof kMarker - 1);
  Bytes document(100000, 'x');
  // The marker sits at both ends. A block outgrown halfway holds just the front copy, while the
  // copy at the back reveals a final block that was wiped in part.
  std::copy(marker.begin(), marker.end(), document.begin());
  std::copy(marker.begin(), marker.end(), document.end() - static_cast<std::ptrdiff_t>(marker.size()));
  ItemPtr item(new CBinaryItem(kBinaryItemType, 0));
  item->AddRef();
  static_cast<CBinaryItem*>(item.get())->SetData(document);
  for (const Wrap& w : Wraps()) {
    if (w.kind != kKindEncrypted && w.kind != kKindEncrypted2 && w.kind != kKindIndexEncrypted) continue;
    SCOPED_TRACE(w.what);
    CItem* raw = nullptr;
    q7test::StartWatchingFreedBlocks({marker});
    // The result is kept and asserted later, because a failing ASSERT returns from the test at
    // once and would leave the watch running.
    const bool sealed = w.wrap(item.get(), raw);
    EXPECT_EQ(q7test::StopWatchingFreedBlocks(), 0u);
    ASSERT_TRUE(sealed);
    ItemPtr envelope(raw);
    // The reloaded envelope is a temporary that lives until the end of this statement, long enough
    // for the call that uses its pointer.
    ItemPtr plain = UnwrapWithKeys(Reload(Saved(envelope.get())).get(), true);
    ASSERT_TRUE(plain);
    EXPECT_EQ(Saved(plain.get()), Saved(item.get()));
  }
  // Last: the block it leaves unwiped would show in the unused room of a later block the heap hands out.
  q7test::StartWatchingFreedBlocks({marker});
  {
    // The inner scope destroys the stream, and so frees its block, while the watch is still on.
    // Without a hit here the zero counts above would prove nothing.
    CMemoryStream ordinary;
    item->Write(&ordinary);
  }
  EXPECT_GE(q7test::StopWatchingFreedBlocks(), 1u) << "an ordinary stream's block";
}

TEST_F(EnvelopeTest, CompressedBodiesAreWhatPeersInflateAndPeerPayloadsOpen) {
  REQUIRE_PEER(RunPeer("xz --version >/dev/null 2>&1 && python3 -c 'import zlib'") == 0, "xz and python3");
  q7test::TempDir dir;
  // The folder tree is the sample, and its serialized bytes are what both directions are compared
  // with.
  ItemPtr item(Shapes()[3].make());
  item->AddRef();
  const Bytes serialized = Saved(item.get());
  const std::string body = "'" + (dir / "body").string() + "'";
  const std::string inflate =
      "python3 -c 'import sys,zlib; sys.stdout.buffer.write(zlib.decompress(open(sys.argv[1],\"rb\").read()))' ";
  const std::string deflate9 =
      "python3 -c 'import sys,zlib; sys.stdout.buffer.write(zlib.compress(open(sys.argv[1],\"rb\").read(), 9))' ";
  struct Case {
    std::uint8_t kind;
    // Command prefixes: the quoted path of the body file is appended to them, and the result is
    // read from standard output.
    std::string unpack, pack;
  } cases[] = {{kKindCompressed, inflate, deflate9}, {kKindCompressedXz, "xz -dc ", "xz -9e -c "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.kind));
    CItem* raw = nullptr;
    ASSERT_TRUE(c.kind == kKindCompressed ? item->Compress(raw) : item->CompressXz(3, raw));
    ItemPtr envelope(raw);
    auto* packed = dynamic_cast<CCompressedDataItem*>(envelope.get());
    ASSERT_TRUE(packed);
    // The field holds the size of the item before compression, not the size of the payload.
    EXPECT_EQ(packed->GetField(), serialized.size());
    const Bytes stored = Saved(envelope.get());
    ASSERT_GT(stored.size(), kItemHeaderSize + 4);
    // The same number is checked as stored, right after the header and high byte first. The two
    // leading zeros hold because this item serializes to fewer than 65536 bytes.
    EXPECT_EQ(Bytes(stored.begin() + 12, stored.begin() + 16),
              (Bytes{0, 0, static_cast<std::uint8_t>(serialized.size() >> 8), static_cast<std::uint8_t>(serialized.size())}));
    Put(dir / "body", packed->Data());
    std::string out;
    EXPECT_EQ(RunPeer(c.unpack + body, &out), 0);
    EXPECT_EQ(Of(out), serialized);

    // Now the other way round: the peer compresses the same bytes, and the envelope built around
    // its output has to open here. Its settings differ from ours, so the reader may not depend on
    // one encoder.
    Put(dir / "body", serialized);
    // RunPeer appends, so the inflated text from before would otherwise stand in front of the
    // packed bytes.
    out.clear();
    ASSERT_EQ(RunPeer(c.pack + body, &out), 0);
    ItemPtr theirs = Reload(Envelope(c.kind, item->GetType(), 0, static_cast<std::uint32_t>(serialized.size()), Of(out)));
    ASSERT_TRUE(theirs);
    ItemPtr plain = UnwrapWithKeys(theirs.get(), false);
    ASSERT_TRUE(plain);
    EXPECT_EQ(Saved(plain.get()), serialized);
  }
}

TEST_F(EnvelopeTest, CompressEncryptSignOpensInThreeSteps) {
  ItemPtr item(Shapes()[1].make());
  item->AddRef();
  const Bytes original = Saved(item.get());
  // The layers are put on as compress, encrypt, sign, and come off in reverse: verify, decrypt,
  // decompress.
  CItem *c = nullptr, *e = nullptr, *s = nullptr;
  ASSERT_TRUE(item->Compress(c));
  ItemPtr compressed(c);
  ASSERT_TRUE(EncryptItemForKey(PublicTestKey(), compressed.get(), e));
  ItemPtr encrypted(e);
  ASSERT_TRUE(SignItem(stream_test::TestKey(), encrypted.get(), s));
  ItemPtr sealed = Reload(Saved(s));
  // The sealed item is a separate copy read from bytes, and no ItemPtr owns the first one, so its
  // reference is given back by hand.
  s->Release();

  std::string id;
  // Only the outermost layer answers, here with the name of the signing key.
  EXPECT_TRUE(sealed->GetSecurityEntityId(id));
  EXPECT_EQ(id, stream_test::kKeyName);
  // The key sources set below share this counter, so it adds up the lookups made by both steps.
  int asked = 0;
  sealed->SetKeySource(new CTestKeySource(&asked));
  CItem* step1 = nullptr;
  EXPECT_TRUE(sealed->VerifySignature(step1, true));
  ItemPtr one(step1);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->GetKind(), kKindEncrypted);
  one->SetKeySource(new CTestKeySource(&asked));
  CItem* step2 = nullptr;
  ASSERT_TRUE(one->Decrypt(step2));
  ItemPtr two(step2);
  EXPECT_EQ(two->GetKind(), kKindCompressed);
  // A compressed layer uses no secret, so it has no name to report.
  EXPECT_FALSE(two->GetSecurityEntityId(id));
  CItem* step3 = nullptr;
  ASSERT_TRUE(two->Decompress(step3));
  ItemPtr three(step3);
  EXPECT_EQ(Saved(three.get()), original);
  // Checked before the single call below, which goes through the layers again and may ask the
  // source anew.
  EXPECT_EQ(asked, 2);  // the verifying key, then the decrypting key

  CItem* all = nullptr;
  // Unwrap does the same three steps in one call and must end at the same bytes.
  ASSERT_TRUE(sealed->Unwrap(all, true));
  ItemPtr unwrapped(all);
  EXPECT_EQ(Saved(unwrapped.get()), original);
}

TEST_F(EnvelopeTest, ABrokenSignatureOpensOnlyWithoutRequire) {
  ItemPtr item(new CStringItem("lap 12"));
  item->AddRef();
  const Bytes original = Saved(item.get());
  CItem* raw = nullptr;
  ASSERT_TRUE(SignItem(stream_test::TestKey(), item.get(), raw));
  ItemPtr good(raw);
  ItemPtr bad = Reload(Saved(good.get()));
  auto* sig = dynamic_cast<CSigItem*>(bad->FindChild(kSigItemType, 0));
  ASSERT_TRUE(sig && !sig->Data().empty());
  Bytes changed = sig->Data();
  // Flips one bit and keeps the length, so the signature is still well formed and merely fails to
  // match.
  changed.back() ^= 1;
  sig->SetData(changed);

  // Without require the signature is not even checked; VerifySignature says so.
  CItem* delivered = nullptr;
  bad->SetKeySource(new CTestKeySource());
  EXPECT_FALSE(bad->VerifySignature(delivered, false));
  ASSERT_TRUE(delivered);
  delivered->Release();
  // The item is delivered even when the check was required and failed, so callers must go by the
  // return value and still release what they got. Unwrap, tested below, delivers nothing in that
  // case.
  EXPECT_FALSE(bad->VerifySignature(delivered, true));
  ASSERT_TRUE(delivered);
  delivered->Release();

  struct Case {
    const char* what;
    // A borrowed pointer; good and bad keep their owners through the whole table and appear in
    // several rows.
    CItem* signedItem;
    bool nested;
    bool require;
    bool opens;
  } cases[] = {{"good", good.get(), false, true, true},       {"bad", bad.get(), false, false, true},
               {"bad, require", bad.get(), false, true, false}, {"good in zlib", good.get(), true, true, true},
               {"bad in zlib", bad.get(), true, false, true},   {"bad in zlib, require", bad.get(), true, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Takes a second reference for this round, so releasing outer does not destroy an item that
    // later rows still use.
    ItemPtr outer = Held(c.signedItem);
    if (c.nested) {
      CItem* z = nullptr;
      ASSERT_TRUE(c.signedItem->Compress(z));
      // Releases the extra reference on the signed item and takes over the one that came with the
      // compressed envelope.
      outer.reset(z);
    }
    // In the nested rows the key source and the require flag are given to the outer layer, yet
    // must still govern the signature found inside it.
    ItemPtr plain = UnwrapWithKeys(outer.get(), c.require);
    EXPECT_EQ(plain != nullptr, c.opens);
    if (plain) {
      EXPECT_EQ(Saved(plain.get()), original);
    }
  }
}

TEST_F(EnvelopeTest, KeySourceComesFromTheTreeAndAnUnopenedInnerLayerIsTheResult) {
  ItemPtr item(new CStringItem("sector 2"));
  item->AddRef();
  CItem* raw = nullptr;
  ASSERT_TRUE(EncryptItemForSymmetricKey(TestSymmetric(), item.get(), raw));
  ItemPtr envelope(raw);
  CItem* out = nullptr;
  // Neither the envelope nor a parent has a key source, so the very first layer stays shut and the
  // call fails with no result.
  EXPECT_FALSE(envelope->Unwrap(out, false));
  EXPECT_EQ(out, nullptr);

  CFolderItem parent;
  // The folder lives on the stack. This reference is not released, so the count cannot reach zero
  // and make the item delete itself.
  parent.AddRef();
  parent.SetKeySource(new CTestKeySource());
  ASSERT_TRUE(parent.AddChild(envelope.get()));
  // The envelope has no source of its own; the one set on the folder above it is now found.
  ASSERT_TRUE(envelope->Unwrap(out, true));
  ItemPtr plain(out);
  EXPECT_EQ(Saved(plain.get()), Saved(item.get()));
  // Detaching the envelope takes the source away again, which the next part depends on.
  parent.RemoveChild(envelope.get());

  // A compressed layer around it opens; without keys the inner envelope is the result.
  ASSERT_TRUE(envelope->Compress(raw));
  ItemPtr packed(raw);
  // This succeeds although the encrypted layer stays shut, because one layer did open; compare the
  // failure above, where none did. The require flag is about signatures and does not turn a locked
  // layer into an error.
  ASSERT_TRUE(packed->Unwrap(out, true));
  ItemPtr inner(out);
  EXPECT_EQ(inner->GetKind(), kKindEncrypted);
  EXPECT_EQ(inner->GetKeySource(), nullptr);
  EXPECT_EQ(Saved(inner.get()), Saved(envelope.get()));
}

TEST_F(EnvelopeTest, WrongSecretsFailCleanly) {
  ItemPtr item(Shapes()[1].make());
  item->AddRef();
  CItem* raw = nullptr;
  ASSERT_TRUE(EncryptItemWithPassword(TestPassword(), item.get(), raw));
  ItemPtr envelope(raw);
  struct WrongPassword : CTestKeySource {
    explicit WrongPassword(int n) : n(n) {}
    // A duplicate must give the wrong password too; the inherited version would hand out a source
    // that knows the right one, and the envelope could open.
    IKeySource* Duplicate() override { return new WrongPassword(n); }
    // Reports the password as found, so the refusal has to come from the decryption and not from
    // the lookup.
    bool GetPassword(CPassword& p) override { return p.SetPassword("wrong " + std::to_string(n)), true; }
    int n;
  };
  // Each wrong password yields a different garbage plaintext. Two hundred of them give a check
  // that lets some garbage through by chance a fair opportunity to show it.
  for (int n = 0; n < 200; ++n) {
    envelope->SetKeySource(new WrongPassword(n));
    CItem* out = nullptr;
    EXPECT_FALSE(envelope->Unwrap(out, false)) << n;
    EXPECT_EQ(out, nullptr);
  }
  // Names the source does not know, and a source that knows nothing of the kind asked.
  struct Case {
    const char* what;
    std::function<bool(CItem*&)> wrap;
  } cases[] = {
      {"unknown password name", [&](CItem*& r) { CPassword p("other"); p.SetPassword("x"); return EncryptItemWithPassword(p, item.get(), r); }},
      {"unknown key name", [&](CItem*& r) { CKey k = PublicTestKey(); k.SetName("other"); return EncryptItemForKey(k, item.get(), r); }},
      {"unknown symmetric name", [&](CItem*& r) { CSymmetricKey k = TestSymmetric(); k.SetName("other"); return EncryptItemForSymmetricKey(k, item.get(), r); }},
      {"unknown index", [&](CItem*& r) { CBlockKey k = TestBlockKey(); k.SetIndex(8); return EncryptItemWithBlockKey(k, item.get(), r); }},
  };
  // In the key rows the secret itself is the right one and only its name or index differs, so
  // opening must fail because the lookup finds nothing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.wrap(raw));
    ItemPtr e(raw);
    EXPECT_FALSE(UnwrapWithKeys(e.get(), false));
  }
}

TEST_F(EnvelopeTest, DecryptedHeaderMustNameTheEnvelopesTypeAndVersion) {
  // The right secret, but the envelope claims another type code or version: the
  // plaintext parses, yet does not belong to this envelope.
  ItemPtr item(new CStringItem("pit window"));
  item->AddRef();
  struct Case {
    const char* what;
    std::function<bool(CItem*&)> wrap;
  } wraps[] = {
      {"symmetric", [&](CItem*& r) { return EncryptItemForSymmetricKey(TestSymmetric(), item.get(), r); }},
      {"password", [&](CItem*& r) { return EncryptItemWithPassword(TestPassword(), item.get(), r); }},
      {"block key", [&](CItem*& r) { return EncryptItemWithBlockKey(TestBlockKey(), item.get(), r); }},
  };
  for (const Case& c : wraps) {
    SCOPED_TRACE(c.what);
    CItem* raw = nullptr;
    ASSERT_TRUE(c.wrap(raw));
    ItemPtr envelope(raw);
    const Bytes stored = Saved(envelope.get());
    // The untouched copy opens, which ties the two refusals below to the one byte changed in each.
    EXPECT_TRUE(UnwrapWithKeys(Reload(stored).get(), false));
    Bytes otherType = stored;
    // The type code takes header bytes 4 to 7, high byte first, so this changes its lowest byte.
    otherType[7] = 0x07;  // 0x00010007
    Bytes otherVersion = stored;
    // Header byte 2 is the version.
    otherVersion[2] = 1;
    EXPECT_FALSE(UnwrapWithKeys(Reload(otherType).get(), false));
    EXPECT_FALSE(UnwrapWithKeys(Reload(otherVersion).get(), false));
  }
}

TEST_F(EnvelopeTest, InflatedLengthMustEqualTheLengthField) {
  ItemPtr item(Shapes()[2].make());
  item->AddRef();
  const std::uint32_t size = static_cast<std::uint32_t>(Saved(item.get()).size());
  for (std::uint8_t kind : {kKindCompressed, kKindCompressedXz}) {
    // One more than the true size means the data ends early, one less that it runs over, and 0
    // that there should be none. Each must be refused, not cut or padded to fit.
    for (std::uint32_t field : {size, size + 1, size - 1, 0u}) {
      SCOPED_TRACE(testing::Message() << int(kind) << " field " << field);
      CItem* raw = nullptr;
      ASSERT_TRUE(kind == kKindCompressed ? item->Compress(raw) : item->CompressXz(1, raw));
      ItemPtr envelope(raw);
      dynamic_cast<CCompressedDataItem*>(envelope.get())->SetField(field);
      EXPECT_EQ(UnwrapWithKeys(envelope.get(), false) != nullptr, field == size);
    }
  }
}

TEST_F(EnvelopeTest, CompressItemKeepsSmallItemsUnderTheSmallDictionary) {
  auto binaryOf = [](std::size_t serialized) {
    auto* b = new CBinaryItem(kBinaryItemType, 0);
    // Takes the header off the wanted size, so that the serialized item, and not its data, has
    // exactly the size given.
    b->SetData(Pattern(serialized - kItemHeaderSize));
    b->AddRef();
    return ItemPtr(b);
  };
  struct Case {
    std::size_t size;
    std::uint32_t flags;
    // True where the item itself is expected back. With flags 1 an item of 4092 bytes is kept and
    // one of 4096 is compressed; with flags 0 even 16 bytes are compressed.
    bool same;
  } cases[] = {{4092, 1, true}, {4096, 1, false}, {4092, 2, true}, {16, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " flags " << c.flags);
    ItemPtr item = binaryOf(c.size);
    ASSERT_EQ(Saved(item.get()).size(), c.size);
    CItem* raw = nullptr;
    ASSERT_TRUE(CompressItem(item.get(), c.flags, raw));
    ItemPtr result(raw);
    // Compares pointers, not content. When they are equal, both ItemPtrs release the same item, so
    // CompressItem must have added a reference for its result.
    EXPECT_EQ(result.get() == item.get(), c.same);
    if (!c.same) {
      EXPECT_EQ(result->GetKind(), kKindCompressedXz);
    }
  }
}

TEST_F(EnvelopeTest, CompressFromSourceStoresWhatItRead) {
  ItemPtr item(new CStringItem("from a source"));
  item->AddRef();
  const Bytes serialized = Saved(item.get());
  vrn::CByteStreamReader reader(serialized.data(), serialized.size());
  CItem* raw = nullptr;
  // The source delivers an item already serialized, so the envelope's type and version are passed
  // separately and have to agree with the header inside.
  ASSERT_TRUE(CompressFromSource(kStringItemType, 0, reader, raw));
  ItemPtr envelope(raw);
  ItemPtr plain = UnwrapWithKeys(envelope.get(), false);
  ASSERT_TRUE(plain);
  EXPECT_EQ(Saved(plain.get()), serialized);

  // A source whose size does not fit the 4-byte length field fails rather than being cut,
  // and so does one that ends before its size.
  struct Claiming : vrn::IByteStreamReader {
    std::uint64_t size, left;
    Claiming(std::uint64_t s, std::uint64_t l) : size(s), left(l) {}
    std::uint64_t Read(void* d, std::uint64_t max) override {
      // Hands out zeros until left is used up, whatever size claims, so a source can promise more
      // than it delivers.
      const std::uint64_t n = std::min(max, left);
      std::memset(d, 0, n);
      left -= n;
      return n;
    }
    std::uint64_t GetSize() override { return size; }
    bool AtEnd() override { return left == 0; }
  };
  // The first claims 4294967296 bytes, one more than 32 bits can hold; the second claims 1000 but
  // ends after 10.
  Claiming huge(1ull << 32, 1ull << 32), cut(1000, 10);
  EXPECT_FALSE(CompressFromSource(kStringItemType, 0, huge, raw));
  EXPECT_EQ(huge.left, 1ull << 32) << "refused before reading";
  EXPECT_FALSE(CompressFromSource(kStringItemType, 0, cut, raw));
  // raw still pointed at the first envelope before these calls, so null here shows that a failed
  // call clears its result.
  EXPECT_EQ(raw, nullptr);
}

TEST_F(EnvelopeTest, SecurityEntityIds) {
  ItemPtr item(new CStringItem("x"));
  item->AddRef();
  CItem* raw = nullptr;
  ASSERT_TRUE(EncryptItemWithPassword(TestPassword(), item.get(), raw));
  ItemPtr envelope(raw);
  std::string id;
  ASSERT_TRUE(envelope->GetSecurityEntityId(id));
  EXPECT_EQ(id, stream_test::kPasswordName);
  EXPECT_TRUE(envelope->SetSecurityEntityId("renamed"));
  EXPECT_TRUE(envelope->GetSecurityEntityId(id));
  EXPECT_EQ(id, "renamed");
  // A plain item has no place for a name: it can neither report one nor take one.
  EXPECT_FALSE(item->GetSecurityEntityId(id));
  EXPECT_FALSE(item->SetSecurityEntityId("x"));

  CSecurityEntityIDItem a, b, empty;
  a.SetId("ecc");
  b.SetId("ecC");
  EXPECT_TRUE(a.GetId(id));
  EXPECT_EQ(id, "ecc");
  // id still holds the name read above, so the empty string afterwards shows that a failed GetId
  // clears it.
  EXPECT_FALSE(empty.GetId(id));
  EXPECT_EQ(id, "");
  EXPECT_TRUE(a.Matches("ecc"));
  // The two names differ in the case of one letter, and that is enough to make them different.
  EXPECT_FALSE(a.Matches(&b));
  EXPECT_TRUE(a.Matches(&a));
  // The cast picks the overload for items; a bare nullptr could be meant for a string as well.
  EXPECT_FALSE(a.Matches(static_cast<const CSecurityEntityIDItem*>(nullptr)));
  // An item with no name set equals the empty string, even though GetId reports failure for it.
  EXPECT_TRUE(empty.Matches(""));
  b.SetId("ecc");
  EXPECT_TRUE(a.Matches(&b));
}

// Present when the AddressSanitizer runtime is linked in, whose shadow memory
// does not fit a limit on address space.
extern "C" void __asan_init() __attribute__((weak));

TEST_F(EnvelopeTest, InflationBombsStopAtTheLengthField) {
  if (&__asan_init != nullptr) GTEST_SKIP() << "AddressSanitizer covers allocations in this build";
  Q7_SKIP_UNDER_TSAN("its shadow memory does not fit under an address-space limit");
  // Each payload inflates to 1 GiB of zeros; the length field says 1 KiB.
  const std::string data = std::string(Q7_TEST_SOURCE_DIR) + "/common/stream/src/tests/data/";
  for (const char* name : {"zlib_zeros_1g.item", "xz_zeros_1g.item"}) {
    SCOPED_TRACE(name);
    const Bytes file = Get(data + name);
    ASSERT_GT(file.size(), 100000u);
    // The limit is set in a child process, so it does not bind the rest of the tests, and a crash
    // there shows up as a status here.
    pid_t pid = ::fork();
    if (pid == 0) {
      // 256 << 20 is 256 MiB, a quarter of the inflated size, so a decoder that unpacked the whole
      // payload would run out of address space.
      rlimit lim{256u << 20, 256u << 20};
      ::setrlimit(RLIMIT_AS, &lim);
      CMemoryReadStream stream(file);
      bool ok = false;
      CItem* envelope = CItem::ReadItem(&stream, &ok);
      // The exit codes 2 to 5 tell which step went wrong. _exit skips the exit handlers and the
      // output buffers copied from the parent.
      if (!envelope || !ok) ::_exit(2);
      CItem* out = nullptr;
      if (envelope->Unwrap(out, false) || out) ::_exit(3);
      auto* packed = dynamic_cast<CCompressedDataItem*>(envelope);
      if (!packed || packed->GetField() != 1024) ::_exit(4);
      // Unwrap shows just that it refused, so the decoder is also called directly to see how much
      // it wrote before stopping.
      Bytes inflated;
      const bool decoded = envelope->GetKind() == kKindCompressed
                               ? ZlibCodec::Get().Decompress(packed->Data(), inflated, 1024)
                               : CStreamXZ::Instance().Decompress(packed->Data(), inflated, 1024);
      // One byte beyond the limit of 1024 is tolerated, as a decoder can use it to notice that
      // more data follows; anything larger means it kept going.
      if (decoded || inflated.size() > 1025) ::_exit(5);
      envelope->Release();
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal has no exit status and fails here as well.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

TEST_F(EnvelopeTest, FuzzSeedsOpenWithTheTestKeys) {
  const std::string seeds = std::string(Q7_TEST_SOURCE_DIR) + "/common/stream/src/fuzz/seeds/";
  struct Case {
    const char* file;
    // The kind of the outermost layer. The plain row stands for a container file whose folder lies
    // deeper and is itself an envelope.
    std::uint8_t kind;
  } cases[] = {{"envelope_key", kKindEncrypted},        {"envelope_symmetric", kKindEncrypted},
               {"envelope_password", kKindEncrypted2},  {"envelope_signed", kKindSigned},
               {"envelope_zlib", kKindCompressed},      {"envelope_xz", kKindCompressedXz},
               {"envelope_index", kKindIndexEncrypted}, {"envelope_nested", kKindSigned},
               {"data_stores", kKindPlain}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    bool ok = false;
    ItemPtr item(CItem::LoadItemFromFile(std::filesystem::path(seeds + c.file).wstring(), &ok));
    ASSERT_TRUE(item && ok);
    CItem* sealed = item.get();
    // Goes down to the folder inside the first store. The search by folder type finds it although
    // it is compressed, since an envelope keeps the type of its content. The pointer is borrowed,
    // so item must outlive it.
    if (auto* stores = dynamic_cast<CDataStoresItem*>(sealed)) sealed = stores->GetChild(0)->FindChild(kFolderItemType, 0);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->GetKind(), c.kind == kKindPlain ? std::uint8_t{kKindCompressedXz} : c.kind);
    ItemPtr plain = UnwrapWithKeys(sealed, true);
    // The cast passes a null through, so a seed that does not open fails at the assertion below
    // instead of crashing.
    auto* folder = dynamic_cast<CFolderItem*>(plain.get());
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->FindFile(L"setup/front.txt"));
  }
}

TEST_F(EnvelopeTest, AnItemThatCannotBeWrittenWholeIsNotWrapped) {
  // A binary stream item without a root above it has no body writer: its write fails,
  // and an envelope of the half-written bytes would open to something else.
  for (const Wrap& w : Wraps()) {
    SCOPED_TRACE(w.what);
    auto* orphan = new CBinaryStreamItem();
    orphan->AddRef();
    ItemPtr item(orphan);
    // A non-null marker that is not dereferenced: the null expected below can come only from the
    // wrap clearing its result.
    CItem* raw = reinterpret_cast<CItem*>(1);
    // This holds for the last wrap as well, which hands small items back as they are: an item that
    // cannot be written must fail there too.
    EXPECT_FALSE(w.wrap(item.get(), raw));
    EXPECT_EQ(raw, nullptr);
  }
}
