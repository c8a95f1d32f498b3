// The text object that services hand out: the receiver owns it and destroys
// it through the interface (it is not reference-counted).
#pragma once

#include <string>

struct IVrnString {
  virtual const wchar_t* GetText() = 0;  // valid until Destroy
  virtual void Destroy() = 0;

 protected:
  ~IVrnString() = default;
};

class CVrnString final : public IVrnString {
 public:
  CVrnString() = default;
  explicit CVrnString(std::wstring text) : m_text(std::move(text)) {}
  const wchar_t* GetText() override { return m_text.c_str(); }
  void Destroy() override { delete this; }

 private:
  ~CVrnString() = default;
  std::wstring m_text;
};
