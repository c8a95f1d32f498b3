/*
 * Checks the credential store: named passwords and key files, kept in memory and written to an XML
 * element encrypted under a master password. The store asks for that password through handlers,
 * which Dialogue answers from a script and records, so it has to be installed before a save or
 * load that needs one. SaveDocument and LoadDocument wrap a single element in a document, and most
 * tests load the result into a second store to compare. The fixture registers the crypto
 * algorithms before every test and counts the store's change notifications.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/app/conversion.h"
#include "common/app/file_digest.h"
#include "common/storage/chunk.h"
#include "common/stream/src/tests/crypto_peer.h"
#include "server/pipeline/credentials.h"
#include "tests/alloc/alloc_counter.h"
#include "tests/log_capture/log_capture.h"
#include "tests/temp_home.h"

using namespace q7;
using crypto_test::RunPeer;

namespace {

// The master-password dialogue as a script: each request takes the next answer.
struct Dialogue {
  // given is what the handler returns and cancel what it sets in the arguments. They differ in
  // effect: a cancelled load stops at once, an unanswered one counts as a failed attempt.
  struct Answer {
    bool given = true;
    std::string password;
    bool cancel = false;
  };
  explicit Dialogue(std::vector<Answer> script = {}, bool retryAfterFailure = true)
      : answers(std::move(script)), retry(retryAfterFailure) {}
  std::vector<Answer> answers;
  bool retry;
  // Copied before the answer is filled in, so each entry shows what the store asked and not what
  // it was told.
  std::vector<CCredentials::CPasswordGetArgs> requests;
  // The count passed with each failure, so its size is also the number of failures reported.
  std::vector<int> attemptsLeft;

  void Install(CCredentials& store) {
    // The handlers keep a pointer to this object, so it must stay in place for as long as the
    // store may ask.
    store.PasswordGetHandler = [this](CCredentials::CPasswordGetArgs& args) {
      requests.push_back(args);
      // The request is already recorded, so its answer is at size - 1. Once the script has run
      // out, the reply is neither given nor cancelled.
      const Answer answer = requests.size() <= answers.size() ? answers[requests.size() - 1] : Answer{false, "", false};
      args.Cancelled = answer.cancel;
      if (answer.given) args.Password = answer.password;
      return answer.given;
    };
    store.PasswordFailedHandler = [this](CCredentials::CPasswordFailedArgs& args) {
      attemptsLeft.push_back(args.AttemptsLeft);
      args.Retry = retry;
      return true;
    };
  }
};

// A configuration document holding what Save wrote.
std::string SaveDocument(CCredentials& store, bool* result = nullptr) {
  std::string xml;
  IChunkWriter* root = nullptr;
  EXPECT_TRUE(Storage::CreateXMLStringWriter(xml, &root));
  const bool saved = store.Save(root);
  if (result != nullptr) *result = saved;
  // The writer is bound to the local string, so it has to go before that string is returned.
  root->Destroy();
  return xml;
}

bool LoadDocument(CCredentials& store, const std::string& xml) {
  IChunkReader* root = nullptr;
  // A document that cannot be parsed and one the store refuses both give false, so tests expecting
  // false also look at the store's state.
  if (!Storage::CreateXMLMemoryReader(xml.data(), xml.size(), &root)) return false;
  const bool loaded = store.Load(root->FirstChild());
  // The chunks are gone once this returns, so nothing the store keeps may point into them.
  root->Destroy();
  return loaded;
}

std::vector<std::string> Names(CCredentials& store) {
  std::vector<std::string> names;
  store.ForEach([&](CCredential* c) { names.push_back(c->GetName()); });
  return names;
}

std::string Attribute(const std::string& xml, const std::string& name) {
  // The leading space keeps a name from matching the end of a longer one. Entities are not
  // decoded, which is enough for the hexadecimal and Base64 values read here.
  const std::string key = " " + name + "=\"";
  const auto at = xml.find(key);
  if (at == std::string::npos) return {};
  const auto start = at + key.size();
  return xml.substr(start, xml.find('"', start) - start);
}

// Whether the text has at least `least` characters and each is one of the set.
bool Only(const std::string& text, const std::string& set, std::size_t least) {
  // The minimum length matters because an empty text contains no foreign character and would pass.
  return text.size() >= least && text.find_first_not_of(set) == std::string::npos;
}
// Has no padding sign, so a padded text does not pass as Base64 here.
const std::string kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

struct CredentialsTest : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(RegisterCryptoAlgorithms());
    store.ChangedHandler = [this] { ++changes; };
  }
  q7::testing::CLogCapture log;
  q7test::TempDir dir;
  CCredentials store;
  int changes = 0;
};

TEST_F(CredentialsTest, CapabilitiesOfEveryKind) {
  std::wstring pair = Utf8ToWide((dir / "k.q7key").string());
  // Writes the private key file and, beside it, the k-Public file used further down.
  ASSERT_TRUE(CKeyCredential::CreateKeyPair(pair, 28));
  const std::string xml =
      "<Credentials><Credential Name=\"empty\" Password=\"\"/></Credentials>";
  // Comes first because a load replaces the whole set. An explicit empty password can only come
  // from a document here, since AddPassword with an empty text makes an entry without any
  // implementation.
  ASSERT_TRUE(LoadDocument(store, "<Voren.Storage>" + xml + "</Voren.Storage>"));
  store.AddPassword("unset", "");
  store.AddPassword("pwd", "hunter2");
  store.AddKey("none", Utf8ToWide((dir / "absent.q7key").string()));
  store.AddKey("public", Utf8ToWide((dir / "k-Public.q7key").string()));
  store.AddKey("private", pair);
  const struct {
    const char* name;
    // In these rows the high byte follows the kind, 0x01 for a password and 0x02 for a key. Bit
    // 0x0002 is set exactly in the valid rows, and 0x0004 is absent from the public key but
    // present in the password and the private key.
    std::uint16_t caps;
    const wchar_t* type;
    bool valid;
  } cases[] = {
      {"unset", 0x0001, L"", false},     {"empty", 0x0100, L"Password", false}, {"pwd", 0x0106, L"Password", true},
      {"none", 0x0200, L"Key", false},   {"public", 0x0202, L"Key", true},      {"private", 0x0206, L"Key", true},
  };
  for (const auto& c : cases) {
    CredentialPtr found = store.Find(c.name);
    ASSERT_TRUE(found) << c.name;
    EXPECT_EQ(found->GetCapabilities(), c.caps) << c.name;
    EXPECT_EQ(found->GetTypeName(), c.type) << c.name;
    EXPECT_EQ(found->IsValid(), c.valid) << c.name;
    CryptBytes block;
    ICrypt* crypt = nullptr;
    // Encryption must work exactly when the credential is valid, so a public key alone is enough
    // for it.
    EXPECT_EQ(found->CreateEncryptor(block, crypt), c.valid) << c.name;
    if (crypt != nullptr) crypt->Release();
  }
  EXPECT_EQ(store.Find("unset")->GetImpl(), nullptr);
  EXPECT_FALSE(store.AreAllValid());
}

TEST_F(CredentialsTest, EntriesInByteOrderAndChangesNotified) {
  for (const char* name : {"alpha", "Bravo", "\xc3\xa9lan", "zulu", "Alpha"}) store.AddPassword(name, "p");
  // Plain byte comparison: capitals sort before small letters, and the name starting with byte
  // 0xC3 comes after zulu.
  EXPECT_EQ(Names(store), (std::vector<std::string>{"Alpha", "Bravo", "alpha", "zulu", "\xc3\xa9lan"}));
  EXPECT_EQ(changes, 5);
  EXPECT_TRUE(store.GetFlags() & CCredentials::kModified);
  EXPECT_TRUE(store.AreAllValid());

  // Names are case-sensitive, so this matches nothing, and a removal without effect is not
  // notified.
  store.Remove("ALPHA");
  EXPECT_EQ(changes, 5);
  CredentialPtr old = store.Find("zulu");
  store.AddPassword("zulu", "new");  // replaces; the old object stays usable by its holder
  // Replacing an entry counts as one change, not as a removal and an insertion.
  EXPECT_EQ(changes, 6);
  EXPECT_EQ(static_cast<CPwdCredential*>(old->GetImpl())->GetPassword(), "p");
  EXPECT_NE(store.Find("zulu"), old);
  store.Erase(old);  // another object of the name: the present entry goes
  EXPECT_EQ(changes, 7);
  EXPECT_FALSE(store.Find("zulu"));
  store.Erase(old);  // no entry of the name: still notified
  EXPECT_EQ(changes, 8);
  store.Remove("Bravo");
  EXPECT_EQ(changes, 9);
  store.Erase(nullptr);
  store.Insert(nullptr);
  // Empties the store without a notification, unlike Remove and Erase.
  store.Clear();
  EXPECT_EQ(changes, 9);
  EXPECT_EQ(store.GetCount(), 0u);
  EXPECT_TRUE(store.AreAllValid());
}

TEST_F(CredentialsTest, EncryptedRoundTrip) {
  std::wstring pair = Utf8ToWide((dir / "team.q7key").string());
  ASSERT_TRUE(CKeyCredential::CreateKeyPair(pair, 28));
  // Mixes UTF-8 with characters that XML must escape, so a fault in either step would change the
  // password read back below.
  store.AddPassword("Car 7", "p\xc3\xa4ss \"<&>\"");
  store.AddKey("team", pair);
  store.AddPassword("later", "");
  store.SetFileName(L"Race Day");
  Dialogue save{{{true, "master"}}};
  save.Install(store);
  bool saved = false;
  const std::string xml = SaveDocument(store, &saved);
  ASSERT_TRUE(saved);
  // A successful save clears the modified mark.
  EXPECT_FALSE(store.GetFlags() & CCredentials::kModified);
  ASSERT_EQ(save.requests.size(), 1u);
  EXPECT_EQ(save.requests[0].FileName, L"Race Day");
  EXPECT_TRUE(save.requests[0].FirstAttempt);
  EXPECT_EQ(save.requests[0].ForLoad, 0);
  EXPECT_EQ(xml.find("p\xc3\xa4ss"), std::string::npos) << "password in the clear";
  EXPECT_EQ(xml.find("team.q7key"), std::string::npos);

  // The element as another reader sees it.
  const auto file = dir / "c.q7pwd";
  q7test::WriteFile(file, xml);
  const auto xpath = [&](const std::string& expression) {
    std::string out;
    // Runs an external parser, so the check does not depend on the project's own XML reader. The
    // expression is put in single quotes for the shell and must not contain any.
    EXPECT_EQ(RunPeer("xmllint --xpath '" + expression + "' " + file.string(), &out), 0) << expression;
    const auto first = out.find_first_not_of(" \t\r\n");
    // Trims the line end that the tool adds to its output.
    return first == std::string::npos ? std::string() : out.substr(first, out.find_last_not_of(" \t\r\n") - first + 1);
  };
  const std::string md5 = xpath("string(//Credentials/@MD5)");
  const std::string digest = xpath("string(//Credentials/@Digest)");
  const std::string text = xpath("string(//Credentials)");
  EXPECT_TRUE(md5.size() == 32 && Only(md5, "0123456789abcdef", 32)) << md5;
  EXPECT_TRUE(digest.size() == 128 && Only(digest, kBase64, 128)) << digest;  // 96 bytes, no padding
  EXPECT_TRUE(Only(text, kBase64, 20)) << text;

  CCredentials loaded;
  loaded.SetFileName(L"Race Day");
  Dialogue open{{{true, "master"}}};
  open.Install(loaded);
  ASSERT_TRUE(LoadDocument(loaded, xml));
  ASSERT_EQ(open.requests.size(), 1u);
  EXPECT_EQ(open.requests[0].ForLoad, 1);
  EXPECT_TRUE(open.requests[0].FirstAttempt);
  EXPECT_TRUE(open.attemptsLeft.empty());
  EXPECT_EQ(Names(loaded), (std::vector<std::string>{"Car 7", "team"}));  // the unset one is only a name
  EXPECT_EQ(static_cast<CPwdCredential*>(loaded.Find("Car 7")->GetImpl())->GetPassword(), "p\xc3\xa4ss \"<&>\"");
  // The same capabilities as a private key has elsewhere, so the stored path still leads to the
  // key file in the temporary directory.
  EXPECT_EQ(loaded.Find("team")->GetCapabilities(), 0x0206);
  EXPECT_EQ(static_cast<CKeyCredential*>(loaded.Find("team")->GetImpl())->GetKeyFile(), pair);
  // Neither loading nor modified remains set after a load.
  EXPECT_EQ(loaded.GetFlags(), 0u);

  // Padding and line breaks in the stored Base64 are skipped.
  std::string wrapped = xml;
  const std::size_t at = wrapped.find(text);
  // Puts a line break and spaces after the tenth character and two padding signs at the end, none
  // of which the writer produced.
  wrapped.replace(at, text.size(), text.substr(0, 10) + "\n  " + text.substr(10) + "==");
  CCredentials again;
  Dialogue reopen{{{true, "master"}}};
  reopen.Install(again);
  EXPECT_TRUE(LoadDocument(again, wrapped));
  EXPECT_EQ(again.GetCount(), 2u);
}

// Neither a password nor its MD5 (from which the cipher keys derive) is left in a heap block that
// saving, loading or a cipher's life gives back: the decrypted document, the chunk trees over it and
// the cipher's identity are zeroed first.
TEST_F(CredentialsTest, SecretsAreWipedBeforeTheirBlocksAreFreed) {
  static constexpr char kSecret[] = "left-in-freed-memory:7Qz1x9";  // past the short-string buffer
  // The view refers to static storage and not to the heap, so looking for the secret cannot itself
  // leave it in a freed block.
  const std::string_view secret(kSecret, sizeof kSecret - 1);
  GUID md5 = Md5OfBuffer(secret.data(), secret.size());
  const std::string_view md5Bytes(reinterpret_cast<const char*>(GuidBytes(md5)), 16);

  store.AddPassword("stream", std::string(secret));
  // Two answers because the store is saved twice, once here for the load case and once under the
  // watch.
  Dialogue save{{{true, "master"}, {true, "master"}}};
  save.Install(store);
  const std::string stored = SaveDocument(store);
  const CredentialPtr credential = store.Find("stream");
  ASSERT_TRUE(credential);

  CCredentials loaded;
  Dialogue open{{{true, "master"}}};
  open.Install(loaded);
  bool done = false;
  std::string saved;
  const struct {
    const char* what;
    std::function<void()> run;
    // The number of freed blocks that may still hold the password or its MD5. The first row frees
    // a plain copy on purpose and must give 1, which proves that the zeros after it mean
    // something.
    std::size_t found;
  } cases[] = {
      {"an unwiped copy (the watch itself)", [&] { done = std::string(secret).size() == secret.size(); }, 1},
      {"save", [&] { saved = SaveDocument(store, &done); }, 0},
      {"load", [&] { done = LoadDocument(loaded, stored); }, 0},
      {"cipher made, matched and released",
       [&] {
         CryptBytes keyBlock;
         ICrypt* encryptor = nullptr;
         ICrypt* decryptor = nullptr;
         // The key block is local to the lambda, so it too is freed while the watch is still
         // running.
         done = credential->CreateEncryptor(keyBlock, encryptor) && credential->Matches(encryptor) &&
                credential->CreateDecryptor(keyBlock, decryptor) && credential->Matches(decryptor);
         if (encryptor != nullptr) encryptor->Release();
         if (decryptor != nullptr) decryptor->Release();
       },
       0},
  };
  for (const auto& c : cases) {
    // Reset for each case, so a step that fails early cannot pass on the success of the one before
    // and report zero blocks for work not done.
    done = false;
    q7test::StartWatchingFreedBlocks({secret, md5Bytes});
    c.run();
    EXPECT_EQ(q7test::StopWatchingFreedBlocks(), c.found) << c.what;
    EXPECT_TRUE(done) << c.what;
  }
  ASSERT_TRUE(loaded.Find("stream"));
  // The store's own copy must still be intact: wiping is for what is given back, not for what is
  // kept.
  EXPECT_EQ(static_cast<CPwdCredential*>(loaded.Find("stream")->GetImpl())->GetPassword(), secret);
  EXPECT_EQ(saved.find(kSecret), std::string::npos);
}

TEST_F(CredentialsTest, FailedAndCancelledMasterPasswords) {
  store.AddPassword("car", "pw");
  Dialogue save{{{true, "right"}}};
  save.Install(store);
  const std::string xml = SaveDocument(store);
  const std::string md5 = Attribute(xml, "MD5");
  ASSERT_EQ(md5.size(), 32u);
  std::string upper = md5;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string capitals = xml;
  // Only the stored MD5 changes. It is compared as exact text, so even the right password fails
  // against capitals.
  capitals.replace(capitals.find(md5), md5.size(), upper);

  // A load asks at most twice, reporting 2 and then 1 attempts left, so the third answer under
  // "wrong twice" is not used. Refusing the retry ends it after one request, and cancelling ends
  // it without a failure report.
  const struct {
    const char* what;
    std::string document;
    std::vector<Dialogue::Answer> answers;
    bool retry;
    std::size_t requests;
    std::vector<int> attemptsLeft;
    bool loaded;
  } cases[] = {
      {"right at once", xml, {{true, "right"}}, true, 1, {}, true},
      {"right second time", xml, {{true, "wrong"}, {true, "right"}}, true, 2, {2}, true},
      {"wrong twice", xml, {{true, "wrong"}, {true, "Right"}, {true, "right"}}, true, 2, {2, 1}, false},
      {"no retry", xml, {{true, "wrong"}, {true, "right"}}, false, 1, {2}, false},
      {"cancelled", xml, {{false, "", true}, {true, "right"}}, true, 1, {}, false},
      {"no answer", xml, {{false, ""}, {true, "right"}}, true, 2, {2}, true},
      {"MD5 in capitals", capitals, {{true, "right"}, {true, "right"}}, true, 2, {2, 1}, false},
  };
  for (const auto& c : cases) {
    CCredentials target;
    // Must be gone after every case: a failed load empties the store too.
    target.AddPassword("stale", "x");
    Dialogue dialogue{c.answers, c.retry};
    dialogue.Install(target);
    EXPECT_EQ(LoadDocument(target, c.document), c.loaded) << c.what;
    EXPECT_EQ(dialogue.requests.size(), c.requests) << c.what;
    EXPECT_EQ(dialogue.attemptsLeft, c.attemptsLeft) << c.what;
    for (std::size_t i = 0; i < dialogue.requests.size(); ++i)
      EXPECT_EQ(dialogue.requests[i].FirstAttempt, i == 0) << c.what;
    EXPECT_EQ(Names(target), c.loaded ? std::vector<std::string>{"car"} : std::vector<std::string>{}) << c.what;
    // A failed load keeps the encrypted element, which the next save relies on.
    EXPECT_EQ(target.HoldsUnopened(), !c.loaded) << c.what;
  }
}

TEST_F(CredentialsTest, UnopenedCredentialsSurviveTheNextSave) {
  store.AddPassword("car", "pw");
  Dialogue save{{{true, "right"}}};
  save.Install(store);
  const std::string xml = SaveDocument(store);

  CCredentials target;
  target.AddPassword("edited before", "x");  // the load replaces this set, changed or not
  Dialogue cancel{{{false, "", true}}};
  cancel.Install(target);
  EXPECT_FALSE(LoadDocument(target, xml));
  EXPECT_EQ(target.GetCount(), 0u);
  EXPECT_FALSE(target.GetFlags() & CCredentials::kModified);

  // Unchanged: the same element goes back without a password request.
  const std::string back = SaveDocument(target);
  // Still the single request from the load, so the save did not ask.
  EXPECT_EQ(cancel.requests.size(), 1u);
  for (const char* name : {"MD5", "Digest"}) EXPECT_EQ(Attribute(back, name), Attribute(xml, name)) << name;
  // Takes the text between the opening and the closing tag; the attributes are compared separately
  // above.
  const auto content = [](const std::string& doc) {
    const auto open = doc.find('>', doc.find("<Credentials"));
    return doc.substr(open, doc.find("</Credentials>") - open);
  };
  EXPECT_EQ(content(back), content(xml));
  CCredentials reread;
  Dialogue right{{{true, "right"}}};
  right.Install(reread);
  EXPECT_TRUE(LoadDocument(reread, back));
  EXPECT_EQ(Names(reread), std::vector<std::string>{"car"});

  // Changed: the new set is saved and the replacement is logged.
  ASSERT_TRUE(LoadDocument(target, back) == false);
  // The load before this put the unopened element back in place: the cancel script was used up, so
  // its requests went unanswered. Adding an entry now marks the set as modified, and the new set
  // wins over the kept element.
  target.AddPassword("new", "pw2");
  Dialogue protect{{{true, "other"}}};
  protect.Install(target);
  const std::string changed = SaveDocument(target);
  EXPECT_EQ(protect.requests.size(), 1u);
  // Another master password gives another MD5, which shows that the old element was not written
  // back.
  EXPECT_NE(Attribute(changed, "MD5"), Attribute(xml, "MD5"));
  EXPECT_FALSE(target.HoldsUnopened());
  ASSERT_EQ(q7::testing::CountLogLines(log, "could not be opened were replaced"), 1u);
  EXPECT_EQ(log.Lines().back().level, 0);
  CCredentials fresh;
  Dialogue other{{{true, "other"}}};
  other.Install(fresh);
  EXPECT_TRUE(LoadDocument(fresh, changed));
  EXPECT_EQ(Names(fresh), std::vector<std::string>{"new"});
}

TEST_F(CredentialsTest, PlainFormAndEdgesOfTheElement) {
  // The element named Other is skipped, the second entry named a replaces the first, and b adds
  // nothing because it has neither a password nor a key. A missing name is stored as the empty
  // name.
  const std::string doc =
      "<Voren.Storage><Credentials>"
      "<Credential Name=\"a\" Password=\"1\"/><Other Name=\"x\" Password=\"2\"/>"
      "<Credential Password=\"nameless\"/><Credential Name=\"a\" Password=\"3\"/>"
      "<Credential Key=\"/tmp/../tmp/nokey.q7key\"/>"
      "<Credential Name=\"b\"/></Credentials></Voren.Storage>";
  store.AddPassword("gone", "x");
  // Adding the entry above was already counted.
  changes = 0;
  store.ChangedHandler = [this] {
    ++changes;
    EXPECT_TRUE(store.GetFlags() & CCredentials::kLoading);
  };
  ASSERT_TRUE(LoadDocument(store, doc));
  EXPECT_EQ(Names(store), (std::vector<std::string>{"", "a"}));
  EXPECT_EQ(static_cast<CPwdCredential*>(store.Find("a")->GetImpl())->GetPassword(), "3");
  // The path is normalised on loading: /tmp/../tmp/ becomes /tmp/.
  EXPECT_EQ(static_cast<CKeyCredential*>(store.Find("")->GetImpl())->GetKeyFile(), L"/tmp/nokey.q7key");
  EXPECT_EQ(changes, 3);  // notified while loading ...
  EXPECT_EQ(store.GetFlags(), 0u);  // ... but not marked modified
  // Replaced because the handler above expects the loading flag, which is not set during the
  // direct changes that follow.
  store.ChangedHandler = [this] { ++changes; };

  store.AddPassword("c", "x");
  // An element without entries counts as a failed load but still empties the store, and the
  // modified mark from the line before stays.
  EXPECT_FALSE(LoadDocument(store, "<Voren.Storage><Credentials/></Voren.Storage>"));
  EXPECT_EQ(store.GetCount(), 0u);
  EXPECT_TRUE(store.GetFlags() & CCredentials::kModified);

  store.AddPassword("d", "x");
  // Without a Credentials element, or with a null one, the load fails before it touches the store,
  // so d remains.
  EXPECT_FALSE(LoadDocument(store, "<Voren.Storage><Filters/></Voren.Storage>"));
  EXPECT_FALSE(store.Load(nullptr));
  EXPECT_EQ(store.GetCount(), 1u);
  EXPECT_FALSE(LoadDocument(store, "<Voren.Storage><Credentials MD5=\"00\" Digest=\"AAAA\"/></Voren.Storage>"));
  // The element has the attributes but no content, so there is nothing to keep for a later save.
  EXPECT_FALSE(store.HoldsUnopened());

  // An empty store writes nothing and succeeds without asking.
  CCredentials empty;
  Dialogue none;
  none.Install(empty);
  bool saved = false;
  const std::string xml = SaveDocument(empty, &saved);
  EXPECT_TRUE(saved);
  EXPECT_EQ(xml.find("Credentials"), std::string::npos);
  EXPECT_TRUE(none.requests.empty());
  // A refused save request writes nothing and fails.
  store.AddPassword("e", "x");
  Dialogue refuse{{{false, ""}}};
  refuse.Install(store);
  EXPECT_EQ(SaveDocument(store, &saved).find("Credentials"), std::string::npos);
  EXPECT_FALSE(saved);
  // A failed save leaves the mark set, so the change still counts as unsaved.
  EXPECT_TRUE(store.GetFlags() & CCredentials::kModified);
}

}  // namespace
