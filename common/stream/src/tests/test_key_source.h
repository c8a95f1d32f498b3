// A key source for tests and the item fuzzer that knows one secret of each kind:
// the password "pw", the elliptic-curve key "ecc" (private), the symmetric key
// "sym" and the block key of index 7. Test material only.
#pragma once

#include <string>

#include "common/stream/src/key_source.h"

namespace stream_test {

using vrn::stream::Bytes;

inline constexpr const char* kPasswordName = "pw";
inline constexpr const char* kPassword = "correct horse battery staple";
inline constexpr const char* kKeyName = "ecc";
inline constexpr const char* kSymmetricName = "sym";
inline constexpr std::uint32_t kIndex = 7;

inline Bytes TestKeyDer() {
  static const char* hex =
      "306d0302078002012002205b2f381880a96f2c45601a3e31e77b7becedac7186ac8c364951f4d1050dc34702207853a8786544cc"
      "08ff4f67356458464b7a79c11718dada520a1fbcf4a967c951022064f460d55a3365bf28f6d95008a9aba009a75454ff5966fcec"
      "8734bb0cb26dd8";
  Bytes out;
  for (const char* p = hex; p[0] && p[1]; p += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
  return out;
}

inline vrn::stream::CKey TestKey() {
  vrn::stream::CKey key(kKeyName);
  key.Import(TestKeyDer());
  return key;
}

inline Bytes TestSymmetricBytes() {
  Bytes b(32);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(0xA0 + i);
  return b;
}

inline Bytes TestIndexBytes() {
  Bytes b(vrn::stream::CBlockKey::kSize);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(3 * i + 1);
  return b;
}

class CTestKeySource : public vrn::stream::IKeySource {
 public:
  // counter, when given, counts the secrets handed out by this source and its duplicates.
  explicit CTestKeySource(int* counter = nullptr) : m_counter(counter) {}
  void Release() override { delete this; }
  IKeySource* Duplicate() override { return new CTestKeySource(m_counter); }
  bool GetPassword(vrn::stream::CPassword& password) override {
    if (password.GetName() != kPasswordName) return false;
    password.SetPassword(kPassword);
    return Count();
  }
  bool GetIndexKey(vrn::stream::CBlockKey& key) override {
    return key.GetIndex() == kIndex && key.SetBytes(TestIndexBytes()) && Count();
  }
  bool GetSymmetricKey(vrn::stream::CSymmetricKey& key) override {
    if (key.GetName() != kSymmetricName) return false;
    key.SetBytes(TestSymmetricBytes());
    return Count();
  }
  bool GetKey(vrn::stream::CKey& key) override {
    if (key.GetName() != kKeyName) return false;
    key = TestKey();
    return key.IsValid() && Count();
  }

 private:
  bool Count() {
    if (m_counter) ++*m_counter;
    return true;
  }
  int* m_counter;
};

}  // namespace stream_test
