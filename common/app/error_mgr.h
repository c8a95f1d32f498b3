// The error manager: errors meant for the user are queued where they are found
// and reported once, by the code that started the operation, through a handler
// that keeps the most severe one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/types.h"

struct IError {
  virtual std::int32_t GetSeverity() const = 0;
  virtual std::int32_t GetCode() const = 0;
  virtual const std::wstring& GetText() const = 0;

 protected:
  ~IError() = default;
};

class CError : public IError {
 public:
  CError(std::int32_t severity, std::int32_t code, std::wstring text)
      : m_severity(severity), m_code(code), m_text(std::move(text)) {}
  virtual ~CError() = default;
  std::int32_t GetSeverity() const override { return m_severity; }
  std::int32_t GetCode() const override { return m_code; }
  const std::wstring& GetText() const override { return m_text; }

 private:
  std::int32_t m_severity;
  std::int32_t m_code;
  std::wstring m_text;
};

struct IErrorHandler {
  virtual void Begin() = 0;
  virtual void Add(const IError* error) = 0;
  virtual bool End() = 0;
  virtual void SetQuiet(bool quiet) = 0;
  virtual ~IErrorHandler() = default;
};

struct IErrorMgr {
  // Deletes the manager with its errors and its handler.
  virtual void Destroy() = 0;
  // Takes over the handler (the caller's pointer is emptied); the old one is destroyed.
  virtual void SetHandler(IErrorHandler*& handler) = 0;
  virtual void AddError(std::int32_t severity, std::int32_t code, const std::wstring& text) = 0;
  virtual void AddError(std::int32_t severity, UINT stringId) = 0;
  virtual void RemoveLast() = 0;
  virtual bool HasErrors() const = 0;
  virtual std::size_t GetCount() const = 0;
  virtual bool Clear() = 0;
  // Hands the errors, newest first, to the handler and returns its verdict
  // (false without a handler, when the errors stay queued).
  virtual bool Report() = 0;
  virtual IError* GetLast() = 0;

 protected:
  ~IErrorMgr() = default;
};

class CErrMgr : public IErrorMgr {
 public:
  CErrMgr() = default;
  virtual ~CErrMgr();
  CErrMgr(const CErrMgr&) = delete;
  CErrMgr& operator=(const CErrMgr&) = delete;

  void Destroy() override { delete this; }
  void SetHandler(IErrorHandler*& handler) override;
  void AddError(std::int32_t severity, std::int32_t code, const std::wstring& text) override;
  void AddError(std::int32_t severity, UINT stringId) override;
  void RemoveLast() override;
  bool HasErrors() const override { return !m_errors.empty(); }
  std::size_t GetCount() const override { return m_errors.size(); }
  bool Clear() override;
  bool Report() override;
  IError* GetLast() override { return m_errors.empty() ? nullptr : m_errors.back().get(); }

 private:
  std::vector<std::unique_ptr<CError>> m_errors;  // back() is the top of the stack
  std::unique_ptr<IErrorHandler> m_handler;
};

namespace q7 {

// The server's handler: keeps the first error of the greatest severity it is
// handed, logs it, and shows it in a message box at severity 2.
class CErrorHandler : public IErrorHandler {
 public:
  void Begin() override { m_gathered = false; }
  void Add(const IError* error) override;
  bool End() override;
  void SetQuiet(bool quiet) override { m_quiet = quiet; }

 private:
  bool m_gathered = false;
  std::int32_t m_severity = 0;
  std::wstring m_text;
  bool m_quiet = false;
};

}  // namespace q7
