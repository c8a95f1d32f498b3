// The preference tree, addressed by dotted keys ("Voren.QM.Preferences.ControlPort").
// Setters change memory only; a caller that wants a change kept saves that key.
// Text results are new IVrnString objects that the caller destroys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/app/pref.h"
#include "common/app/vrn_string.h"
#include "platform/base/sync.h"
#include "platform/base/thread.h"
#include "platform/base/types.h"
#include "platform/com/unknown.h"

struct IPrefsMgr : IUnknown {
  Q7_INTERFACE_ID(0x6b1e42c3, 0x3f0a, 0x4c55, 0x9d, 0x21, 0x5e, 0x7a, 0x10, 0xc3, 0x88, 0x03);
  // Resets every node, then loads it from the machine's hive and the user's (creating thread only).
  virtual void LoadAll() = 0;
  virtual void SaveAll() = 0;
  virtual const std::string& GetRootName() = 0;
  virtual void SetRootName(const std::string& name) = 0;
  virtual std::string JoinKey(const std::string& first, const std::string& second) = 0;
  virtual std::string MakeKey(const char* key) = 0;
  virtual IVrnString* GetString(const char* key, const std::wstring& defaultText) = 0;
  virtual std::int32_t GetInt(const char* key, std::int32_t defaultValue) = 0;
  virtual void GetRect(const char* key, RECT& rect) = 0;
  virtual void GetPoint(const char* key, POINT& point) = 0;
  virtual bool TryGetDefaultInt(const char* key, std::int32_t& out) = 0;
  virtual bool TryGetDefaultString(const char* key, IVrnString** out) = 0;
  virtual std::size_t GetBinary(const char* key, void* buffer, std::size_t size) = 0;
  virtual bool TryGetInt(const char* key, std::int32_t& out) = 0;
  virtual bool TryGetString(const char* key, IVrnString** out) = 0;
  // The value, or its expanded default when it is empty or (with the flag) lies under the program folder.
  virtual IVrnString* GetStringOrDefault(const char* key, bool replaceProgramFiles) = 0;
  virtual IVrnString* GetDefaultString(const char* key) = 0;
  virtual void SetBinary(const char* key, const void* bytes, std::size_t size) = 0;
  virtual void SetPoint(const char* key, const POINT& point) = 0;
  virtual void SetRect(const char* key, const RECT& rect) = 0;
  virtual void SetInt(const char* key, std::int32_t value) = 0;
  virtual void SetString(const char* key, const std::wstring& value) = 0;
  // Key path, "\" and value name, cut to size-1 characters and zero-filled.
  virtual void GetRegistryPath(const char* key, wchar_t* buffer, std::size_t size) = 0;
  virtual bool Save(const char* key, std::uint32_t hives) = 0;
  virtual bool Delete(const char* key, std::uint32_t hives) = 0;
  virtual void Load(const char* key, std::uint32_t hives) = 0;
  virtual void Accept(CPrefAction& action) = 0;
};

class CPrefsMgr : public com::CComObjectRootEx<com::SingleThreadModel>, public IPrefsMgr {
 public:
  CPrefsMgr();
  virtual ~CPrefsMgr();
  // Publishes the folder variables that the default texts refer to (creating thread only).
  virtual void RegisterDefaults();
  static const com::InterfaceEntry* GetEntries();

  void LoadAll() override;
  void SaveAll() override;
  const std::string& GetRootName() override { return m_rootName; }
  void SetRootName(const std::string& name) override;
  std::string JoinKey(const std::string& first, const std::string& second) override;
  std::string MakeKey(const char* key) override;
  IVrnString* GetString(const char* key, const std::wstring& defaultText) override;
  std::int32_t GetInt(const char* key, std::int32_t defaultValue) override;
  void GetRect(const char* key, RECT& rect) override;
  void GetPoint(const char* key, POINT& point) override;
  bool TryGetDefaultInt(const char* key, std::int32_t& out) override;
  bool TryGetDefaultString(const char* key, IVrnString** out) override;
  std::size_t GetBinary(const char* key, void* buffer, std::size_t size) override;
  bool TryGetInt(const char* key, std::int32_t& out) override;
  bool TryGetString(const char* key, IVrnString** out) override;
  IVrnString* GetStringOrDefault(const char* key, bool replaceProgramFiles) override;
  IVrnString* GetDefaultString(const char* key) override;
  void SetBinary(const char* key, const void* bytes, std::size_t size) override;
  void SetPoint(const char* key, const POINT& point) override;
  void SetRect(const char* key, const RECT& rect) override;
  void SetInt(const char* key, std::int32_t value) override;
  void SetString(const char* key, const std::wstring& value) override;
  void GetRegistryPath(const char* key, wchar_t* buffer, std::size_t size) override;
  bool Save(const char* key, std::uint32_t hives) override;
  bool Delete(const char* key, std::uint32_t hives) override;
  void Load(const char* key, std::uint32_t hives) override;
  void Accept(CPrefAction& action) override;

 protected:
  bool OnCreatingThread() const { return plat::CurrentThreadId() == m_creatingThread; }
  CPref* FindPref(const char* key);  // lock held
  CPref& Root() { return m_root; }
  bool IsUnderProgramFiles(const std::wstring& text);
  // Runs an action over the node of key under the lock; false when there is none.
  bool RunOn(const char* key, CPrefAction& action);

 private:
  plat::CriticalSection m_lock;  // declared first so the tree goes before it
  CPref m_root{"", nullptr};
  std::string m_rootName;
  plat::ThreadId m_creatingThread;
};
