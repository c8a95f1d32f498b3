/*
 * Puts elliptic-curve keys through generation, DER export and import, files, XML storage, copying
 * and moving, and through the engine's encrypting and signing. Many of the tests start from one
 * shared private key, derive a public-only key by exporting and re-importing it, and compare keys
 * by their id rather than by their bytes. Where an outside program can judge the result, files are
 * handed to it, so that an error made the same way in writing and reading still shows. The last
 * test covers the holders of symmetric key bytes and passwords.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "common/app/byte_text.h"
#include "common/app/conversion.h"
#include "common/storage/chunk.h"
#include "common/stream/src/crypto_engine.h"
#include "common/stream/src/tests/crypto_peer.h"
#include "common/stream/src/tomcrypt_setup.h"

using namespace vrn::stream;
using namespace crypto_test;
namespace fs = std::filesystem;

namespace {

CCryptoEngine& Engine() { return CCryptoEngine::Instance(); }

unsigned Mode(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // The mask drops the file type but keeps setuid, setgid and sticky along with the permission
  // bits, so a comparison with 0600 also proves that none of those three is set.
  return st.st_mode & 07777;
}

// The umask belongs to the whole process, so the old value, which ::umask returns when it sets the
// new one, must come back even when a failed ASSERT leaves the test early.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : m_old(::umask(mask)) {}
  ~ScopedUmask() { ::umask(m_old); }

 private:
  mode_t m_old;
};

// Exporting with kKeyPublic leaves the private part out, so the key imported from those bytes
// cannot sign or decrypt even though it came from a private key. The checks are EXPECT because
// ASSERT works only in functions that return void.
CKey PublicCopy(const CKey& key) {
  Bytes exported;
  EXPECT_TRUE(key.Export(exported, kKeyPublic));
  CKey pub("public");
  EXPECT_TRUE(pub.Import(exported));
  return pub;
}

// ECC-521 keys take a while to make; the tests share one.
const CKey& Key521() {
  // Built on first use and kept until the process ends. 66 is the size in bytes: 521 bits need
  // 65.1 bytes, rounded up. The key is const, so a test that wants to alter it has to make its own
  // copy.
  static const CKey key = [] {
    CKey k("vehicle-7");
    EXPECT_TRUE(k.Generate(66));
    return k;
  }();
  return key;
}

std::string WriteKeyChunk(const CKey& key) {
  std::string text;
  IChunkWriter* root = nullptr;
  EXPECT_TRUE(Storage::CreateXMLStringWriter(text, &root));
  // The key adds its own "Key" chunk below the chunk it is given, which is why ReadKeyChunk goes
  // down one level from "Owner" before reading.
  key.WriteTo(root->AddChild("Owner"));
  root->Destroy();
  return text;
}

// Reads the key chunk below the document's "Owner" chunk.
bool ReadKeyChunk(const std::string& document, CKey& key) {
  IChunkReader* root = nullptr;
  if (!Storage::CreateXMLMemoryReader(document.data(), document.size(), &root)) return false;
  IChunkReader* owner = root->FirstChild();
  IChunkReader* chunk = owner ? owner->FirstChild() : nullptr;
  // Evaluated before root->Destroy(), because chunk is reached through root. A missing "Owner" or
  // "Key" chunk gives false without touching the key.
  const bool ok = chunk && chunk->IsName("Key") && key.ReadFrom(chunk);
  root->Destroy();
  return ok;
}

// Both arguments are pasted in unescaped and unchecked, which lets a test leave out the Id or
// supply broken hex that WriteKeyChunk would not produce.
std::string KeyDocument(const std::string& attributes, const std::string& content) {
  return "<?xml version=\"1.0\"?>\n<Owner><Key " + attributes + ">" + content + "</Key></Owner>\n";
}

}  // namespace

TEST(Key, EmptyKeyRefusesEverything) {
  CKey key("none");
  EXPECT_FALSE(key.IsValid());
  EXPECT_EQ(key.GetType(), kKeyPublic);
  Bytes out, data = Pattern(8), wrapped;
  EXPECT_FALSE(key.Export(out, kKeyPublic));
  EXPECT_FALSE(key.GetId(out));
  EXPECT_FALSE(Engine().EncryptWithKey(key, data, wrapped));
  // EncryptWithKey works in place, so a refusal has to leave the caller's plaintext as it was.
  EXPECT_EQ(data, Pattern(8));
  EXPECT_FALSE(Engine().Sign(key, data, out));
  EXPECT_FALSE(key.Import(Bytes{}));
  EXPECT_FALSE(key.Import(Of("not a key at all")));
  EXPECT_FALSE(key.IsValid());
  // The two failed imports did not touch the name: it is independent of whether key material is
  // present.
  EXPECT_EQ(key.GetName(), "none");
}

// Sizes are in bytes. A request that falls between two curves is rounded up: 15 gives the 16-byte
// curve, and 33 goes past the 32-byte one to 48.
TEST(Key, GenerateChoosesTheSmallestCurveOfAtLeastTheSize) {
  struct {
    int request;
    int curveBytes;
  } cases[] = {{1, 14}, {14, 14}, {15, 16}, {24, 24}, {33, 48}};
  for (const auto& c : cases) {
    CKey key;
    ASSERT_TRUE(key.Generate(c.request)) << c.request;
    EXPECT_TRUE(key.IsValid());
    EXPECT_EQ(key.GetType(), kKeyPrivate);
    // The handle is a libtomcrypt ecc_key, and ecc_get_size gives the size of its curve in bytes,
    // so this checks the curve really used and not the number asked for.
    EXPECT_EQ(ecc_get_size(static_cast<ecc_key*>(key.Handle())), c.curveBytes) << c.request;
  }
  CKey tooBig;
  // 66 bytes is the largest size that works, as Key521 shows. One more has no curve to round up
  // to, so it fails and leaves the key empty.
  EXPECT_FALSE(tooBig.Generate(67));
  EXPECT_FALSE(tooBig.IsValid());
}

TEST(Key, ExportFileIsPrivateDerThatOpenSslParses) {
  q7test::TempDir dir;
  const CKey& key = Key521();
  const fs::path priv = dir / "private.der", pub = dir / "public.der";
  {
    ScopedUmask open(0);  // the mode must not come from the umask
    ASSERT_TRUE(key.ExportToFile(priv.wstring(), kKeyPrivate));
    q7test::WriteFile(pub, "old");
    // The old public file is made open to everybody first. An export that merely rewrote its
    // contents would keep that mode and fail the check below.
    fs::permissions(pub, fs::perms::all);
    ASSERT_TRUE(key.ExportToFile(pub.wstring(), kKeyPublic));
  }
  EXPECT_EQ(Mode(priv), 0600u);
  EXPECT_EQ(Mode(pub), 0600u) << "a replaced file does not keep a wider mode";
  Bytes exported;
  ASSERT_TRUE(key.Export(exported, kKeyPrivate));
  // The file holds exactly the bytes Export gives, with no header or text encoding around them.
  EXPECT_EQ(Get(priv), exported);

  // Stands after the mode and content checks, which need no outside tool.
  REQUIRE_PEER(RunPeer("openssl version >/dev/null 2>&1") == 0, "openssl");
  struct {
    fs::path file;
    // A libtomcrypt key is a sequence of a flag bit string, the size, and the public point's x and
    // y, which makes three integers. A private key adds its secret number as the fourth.
    std::size_t integers;
  } cases[] = {{priv, 4}, {pub, 3}};
  for (const auto& c : cases) {
    std::string out;
    ASSERT_EQ(RunPeer("openssl asn1parse -inform DER -in " + c.file.string(), &out), 0) << out;
    EXPECT_NE(out.find("BIT STRING"), std::string::npos) << out;
    std::size_t integers = 0;
    bool size66 = false;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("INTEGER") == std::string::npos) continue;
      ++integers;
      // asn1parse prints integers in hex after a colon, so the size field, 66 bytes, appears as
      // ":42". The coordinates are far longer, and the colon keeps one that merely ends in 42 from
      // matching.
      size66 = size66 || line.substr(line.size() - 3) == ":42";
    }
    EXPECT_TRUE(size66) << out;
    EXPECT_EQ(integers, c.integers) << out;
  }
}

TEST(Key, FilesOpenByUtf8PathAndFailuresLeaveOldFiles) {
  q7test::TempDir dir;
  const CKey& key = Key521();
  // The name reaches the file system as these UTF-8 bytes.
  const fs::path file = dir.path() / "Schl\xC3\xBCssel \xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87.der";
  const std::wstring wide = Utf8ToWide(file.string());
  ASSERT_TRUE(key.ExportToFile(wide, kKeyPrivate));
  // Looks the file up by its UTF-8 name, so a wide path converted back to different bytes would be
  // noticed here, although the import below would still find the file.
  ASSERT_TRUE(fs::exists(file));
  CKey loaded("file");
  ASSERT_TRUE(loaded.ImportFromFile(wide));
  EXPECT_EQ(loaded.GetType(), kKeyPrivate);
  Bytes id1, id2;
  ASSERT_TRUE(key.GetId(id1));
  ASSERT_TRUE(loaded.GetId(id2));
  EXPECT_EQ(id1, id2);

  // Taken before three exports that must fail: an empty key, a private export from a public-only
  // key, and a missing directory. The first two aim at this existing file, which must survive them
  // unchanged.
  const Bytes before = Get(file);
  CKey empty;
  EXPECT_FALSE(empty.ExportToFile(wide, kKeyPublic));
  EXPECT_FALSE(PublicCopy(key).ExportToFile(wide, kKeyPrivate));
  EXPECT_FALSE(key.ExportToFile((dir / "missing" / "k.der").wstring(), kKeyPrivate));
  EXPECT_EQ(Get(file), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << "no temporary left";

  // loaded held a valid key until now. A failed import empties it instead of keeping the earlier
  // key, so callers cannot fall back on the old one.
  EXPECT_FALSE(loaded.ImportFromFile((dir / "absent.der").wstring()));
  EXPECT_FALSE(loaded.IsValid());
  q7test::WriteFile(dir / "garbage.der", "0123456789");
  EXPECT_FALSE(loaded.ImportFromFile((dir / "garbage.der").wstring()));
  // A directory can be opened for reading on Linux, yet it must count as a failed import.
  EXPECT_FALSE(loaded.ImportFromFile(dir.path().wstring()));
}

TEST(Key, PublicOnlyKeyEncryptsAndVerifiesButNeverDecryptsOrSigns) {
  const CKey& key = Key521();
  const CKey pub = PublicCopy(key);
  EXPECT_EQ(pub.GetType(), kKeyPublic);
  Bytes out;
  EXPECT_FALSE(pub.Export(out, kKeyPrivate));
  EXPECT_FALSE(pub.Export(out, 2));

  const Bytes plain = Pattern(33);
  Bytes data = plain, wrapped, signature;
  ASSERT_TRUE(Engine().EncryptWithKey(pub, data, wrapped));
  Bytes copy = data;
  EXPECT_FALSE(Engine().DecryptWithKey(pub, copy, wrapped));
  // Uses the same buffer as the refused call above, so it also proves that the refusal left the
  // ciphertext intact.
  ASSERT_TRUE(Engine().DecryptWithKey(key, copy.data(), copy.size(), wrapped));
  EXPECT_EQ(copy, plain);

  EXPECT_FALSE(Engine().Sign(pub, plain, signature));
  EXPECT_FALSE(Engine().SignDigest(pub, Pattern(64), signature));
  ASSERT_TRUE(Engine().Sign(key, plain, signature));
  EXPECT_TRUE(Engine().Verify(pub, plain, signature));
  Bytes changed = plain;
  // Flipping a single bit of the data must be enough to make the signature fail.
  changed[10] ^= 0x01;
  EXPECT_FALSE(Engine().Verify(pub, changed, signature));
  EXPECT_FALSE(Engine().Verify(pub, plain, Bytes{}));

  // SignDigest signs what it is given: a signature over the digest verifies as one over the data.
  Bytes digest, overDigest;
  ASSERT_TRUE(Engine().Hash(plain, digest));
  ASSERT_TRUE(Engine().SignDigest(key, digest, overDigest));
  EXPECT_TRUE(Engine().Verify(pub, plain.data(), plain.size(), overDigest));

  // The pointer form signs empty data.
  ASSERT_TRUE(Engine().Sign(key, plain.data(), 0, signature));
  // The length argument decides what is covered: plain holds 33 bytes, but none of them is signed
  // or verified here.
  EXPECT_TRUE(Engine().Verify(pub, plain.data(), 0, signature));
}

TEST(Key, SignaturesAndKeyTransportCheckOutWithAnIndependentPeer) {
  REQUIRE_PEER(HavePythonCryptography(), "python3 cryptography");
  REQUIRE_PEER(HaveOpenSslWhirlpool(), "openssl with the legacy provider's whirlpool");
  REQUIRE_PEER(HavePerlTwofish(), "perl Crypt::Twofish");
  q7test::TempDir dir;
  const CKey& key = Key521();
  const std::string py = "python3 " + PeerScript("ecc_peer.py");
  const fs::path keyFile = dir / "key.der", pubFile = dir / "pub.der";
  ASSERT_TRUE(key.ExportToFile(keyFile.wstring(), kKeyPrivate));
  ASSERT_TRUE(key.ExportToFile(pubFile.wstring(), kKeyPublic));

  const Bytes plain = Of("lap 12, sector 2: 1:32.417");
  Bytes signature;
  ASSERT_TRUE(Engine().Sign(key, plain, signature));
  Put(dir / "data", plain);
  Put(dir / "sig", signature);
  // The peer answers through its exit status: 0 when the signature fits the data, and 1 below,
  // where the last byte of the data has one bit changed.
  EXPECT_EQ(RunPeer(py + " verify " + pubFile.string() + " " + (dir / "data").string() + " " + (dir / "sig").string()), 0);
  Bytes changed = plain;
  changed.back() ^= 0x01;
  Put(dir / "changed", changed);
  EXPECT_EQ(RunPeer(py + " verify " + pubFile.string() + " " + (dir / "changed").string() + " " + (dir / "sig").string()),
            1);

  // 300 bytes are 18 whole 16-byte Twofish blocks and 12 bytes more, so the peer must also agree
  // on how a partial last block is handled.
  Bytes data = Pattern(300), wrapped;
  ASSERT_TRUE(Engine().EncryptWithKey(key, data, wrapped));
  Put(dir / "wrapped", wrapped);
  std::string blockHex;
  // The peer unwraps with the exported private key file and prints the recovered block as hex.
  ASSERT_EQ(RunPeer(py + " unwrap " + keyFile.string() + " " + (dir / "wrapped").string(), &blockHex), 0);
  const Bytes blockKey = FromHex(blockHex);
  ASSERT_EQ(blockKey.size(), 64u);
  Put(dir / "cipher", data);
  // Of the 64 unwrapped bytes, 0 to 31 are the Twofish key and 32 to 47 the starting counter. The
  // last 16 are not needed for decrypting. Changing this layout would make data encrypted earlier
  // unreadable.
  ASSERT_EQ(RunPeer("perl " + PeerScript("twofish_ctr.pl") + " ctr " + Hex(Bytes(blockKey.begin(), blockKey.begin() + 32)) +
                " " + Hex(Bytes(blockKey.begin() + 32, blockKey.begin() + 48)) + " " + (dir / "cipher").string() +
                " " + (dir / "plain").string()),
            0);
  EXPECT_EQ(Get(dir / "plain"), Pattern(300));
}

TEST(Key, AssignmentCopiesNameAndKey) {
  const CKey& key = Key521();
  CKey copy("other");
  ASSERT_TRUE(copy.Assign(key));
  EXPECT_EQ(copy.GetName(), "vehicle-7");
  EXPECT_EQ(copy.GetType(), kKeyPrivate);
  Bytes id, copyId;
  ASSERT_TRUE(key.GetId(id));
  ASSERT_TRUE(copy.GetId(copyId));
  EXPECT_EQ(id.size(), 64u);
  EXPECT_EQ(copyId, id);
  // Self-assignment must not clear the key before copying from it.
  EXPECT_TRUE(copy.Assign(copy));
  EXPECT_TRUE(copy.IsValid());

  CKey constructed(PublicCopy(key));
  ASSERT_TRUE(constructed.GetId(copyId));
  EXPECT_EQ(copyId, id) << "the id is the public part's";
  EXPECT_EQ(constructed.GetType(), kKeyPublic);

  CKey other;
  ASSERT_TRUE(other.Generate(20));
  ASSERT_TRUE(other.GetId(copyId));
  EXPECT_NE(copyId, id);
  // Assigning an empty key returns false but still takes effect: the target loses its own key and
  // takes over the name. A false result therefore does not mean "unchanged".
  EXPECT_FALSE(other.Assign(CKey("empty")));
  EXPECT_FALSE(other.IsValid());
  EXPECT_EQ(other.GetName(), "empty");
  other.Clear();
  EXPECT_FALSE(other.IsValid());

  CKey moved(std::move(copy));
  // Reading the moved-from key is intended: it must be left empty, so that two objects never share
  // one handle.
  EXPECT_FALSE(copy.IsValid());
  ASSERT_TRUE(moved.GetId(copyId));
  EXPECT_EQ(copyId, id);
  other = std::move(moved);
  ASSERT_TRUE(other.GetId(copyId));
  EXPECT_EQ(copyId, id);
  EXPECT_EQ(other.GetName(), "vehicle-7");
}

TEST(Key, StorageFormWritesUpperCaseHexAndReadsEitherCase) {
  const CKey& key = Key521();
  const std::string document = WriteKeyChunk(key);
  Bytes exported;
  ASSERT_TRUE(key.Export(exported, kKeyPublic));
  std::string hex;
  ASSERT_TRUE(HexEncodeBytes(exported, hex));
  EXPECT_NE(document.find("Id=\"vehicle-7\""), std::string::npos) << document;
  // The search is case-sensitive, so the stored digits must match those of HexEncodeBytes in case
  // as well as in value.
  EXPECT_NE(document.find(hex), std::string::npos) << document;

  CKey read;
  ASSERT_TRUE(ReadKeyChunk(document, read));
  EXPECT_EQ(read.GetName(), "vehicle-7");
  // The source key is private, but the storage form carries its public part alone, so a stored
  // document does not give away the secret.
  EXPECT_EQ(read.GetType(), kKeyPublic);
  Bytes id, readId;
  ASSERT_TRUE(key.GetId(id));
  ASSERT_TRUE(read.GetId(readId));
  EXPECT_EQ(readId, id);

  std::string lower = hex;
  // The cast to unsigned char is needed because std::tolower is undefined for negative values
  // other than EOF.
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  CKey fromLower;
  ASSERT_TRUE(ReadKeyChunk(KeyDocument("Id=\"x\"", lower), fromLower));
  ASSERT_TRUE(fromLower.GetId(readId));
  EXPECT_EQ(readId, id);

  // A private export in that place is accepted too.
  Bytes priv;
  ASSERT_TRUE(key.Export(priv, kKeyPrivate));
  std::string privHex;
  HexEncodeBytes(priv, privHex);
  CKey fromPrivate;
  ASSERT_TRUE(ReadKeyChunk(KeyDocument("Id=\"p\"", privHex), fromPrivate));
  EXPECT_EQ(fromPrivate.GetType(), kKeyPrivate);

  // Each document has one fault. The "g" and the space replace a digit rather than add one (10 + 1
  // + size - 11 = size), so the length stays even and the bad character alone must cause the
  // refusal.
  struct {
    const char* what;
    std::string document;
  } bad[] = {
      {"odd length", KeyDocument("Id=\"x\"", hex.substr(1))},
      {"a g", KeyDocument("Id=\"x\"", "g" + hex.substr(1))},
      {"a separator", KeyDocument("Id=\"x\"", hex.substr(0, 10) + " " + hex.substr(10, hex.size() - 11))},
      {"no Id", KeyDocument("", hex)},
      {"no content", KeyDocument("Id=\"x\"", "")},
  };
  for (const auto& c : bad) {
    CKey k;
    EXPECT_FALSE(ReadKeyChunk(c.document, k)) << c.what;
    EXPECT_FALSE(k.IsValid()) << c.what;
  }
  // Hex that decodes but is no key: read, with no key resulting.
  CKey notAKey;
  // True here means only that the chunk was well formed, so a caller has to ask IsValid() before
  // using the key.
  EXPECT_TRUE(ReadKeyChunk(KeyDocument("Id=\"n\"", "00112233"), notAKey));
  EXPECT_FALSE(notAKey.IsValid());
  EXPECT_EQ(notAKey.GetName(), "n");

  // An empty key writes only its Id.
  const std::string emptyDoc = WriteKeyChunk(CKey("blank"));
  EXPECT_NE(emptyDoc.find("Id=\"blank\""), std::string::npos);
  CKey blank;
  // With no key there is no content to write, and a chunk without content is refused, so an empty
  // key does not survive a round trip.
  EXPECT_FALSE(ReadKeyChunk(emptyDoc, blank));
}

TEST(SymmetricKeyAndPassword, CarryTheirBytes) {
  CSymmetricKey key("sk");
  key.SetBytes(Pattern(20));
  CSymmetricKey copy;
  // Assignment replaces the name as well as the bytes, here in a default-constructed target.
  copy = key;
  Bytes out;
  copy.GetBytes(out);
  EXPECT_EQ(out, Pattern(20));
  EXPECT_EQ(copy.GetName(), "sk");

  CPassword password("pw");
  EXPECT_FALSE(password.HasPassword());
  password.SetPassword("hunter2");
  CPassword other;
  other = password;
  std::string text;
  other.GetPassword(text);
  EXPECT_EQ(text, "hunter2");
  EXPECT_EQ(other.GetName(), "pw");
  EXPECT_TRUE(other.HasPassword());
  // The bytes are read together with their length, which must be 7 here, without a terminator.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(other.PasswordBytes()), other.PasswordLength()), "hunter2");
}
