// Classes found through the registry and loaded from their in-process servers, with the registration
// scripts that put them there.
#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "platform/base/last_error.h"
#include "platform/com/activation.h"
#include "platform/com/guid_text.h"
#include "platform/com/registrar.h"
#include "platform/com/tests/module/test_interfaces.h"
#include "platform/registry/registry.h"
#include "tests/temp_home.h"

namespace {

using plat::RegHive;
using plat::RegKey;

const std::string kModule = Q7_COM_TEST_MODULE;
const std::string kPlain = Q7_COM_TEST_PLAIN;
const std::wstring kClassKey = L"CLSID\\{7D3C1B52-64A1-4E0B-9C7F-2B5E8A41D901}";

// Calls one of the module's registration entry points, as q7_regsvr does.
HRESULT CallEntry(const std::string& path, const char* name) {
  // RTLD_LOCAL keeps the module's symbols from resolving those of libraries loaded later.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return E_FAIL;
  auto entry = reinterpret_cast<HRESULT (*)()>(::dlsym(handle, name));
  // A missing entry point also gives E_FAIL, but still reaches the dlclose below, so no handle is
  // left to keep the module loaded.
  const HRESULT hr = entry ? entry() : E_FAIL;
  ::dlclose(handle);
  return hr;
}

// Reads a string value, the key's default one when no name is given. Failures come back as marker
// texts, so a failed comparison shows whether the key or the value was missing.
std::wstring Text(const std::wstring& path, const std::wstring& name = L"") {
  RegKey key;
  std::wstring text;
  if (key.Open(RegHive::ClassesRoot, path) != ERROR_SUCCESS) return L"<no key>";
  if (key.QueryString(name, text, 4096) != ERROR_SUCCESS) return L"<no value>";
  return text;
}

bool Exists(const std::wstring& path) {
  RegKey key;
  return key.Open(RegHive::ClassesRoot, path) == ERROR_SUCCESS;
}

bool Loaded(const std::string& path) {
  // RTLD_NOLOAD never loads the library, but gives a counted handle when it is already there;
  // closing that handle keeps the probe from holding the library itself.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle) ::dlclose(handle);
  return handle != nullptr;
}

// An outer object that aggregates the counter: it answers ITestCounter from its inner object.
class COuter final : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    // The outer object answers IUnknown itself, which makes it the identity of the whole
    // aggregate; every other interface is left to the inner object.
    if (riid == uuidof<IUnknown>()) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    return inner ? inner->QueryInterface(riid, ppv) : E_NOINTERFACE;
  }
  // A bare count the tests can read. Release deletes nothing, because the tests keep this object
  // on the stack.
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  long refs = 1;
  IUnknown* inner = nullptr;
};

class Activation : public ::testing::Test {
 protected:
  // Runs before the fixture's members are destroyed, so unused libraries are let go while m_home
  // still exists.
  void TearDown() override { CoFreeUnusedLibraries(); }
  q7test::TempHome m_home;
};

// Follows one class through its whole life: unknown, registered, created, unloaded, loaded again,
// held by a server lock and unregistered. Each step builds on the state the one before it left, so
// the order matters.
TEST_F(Activation, RegisteredClassesAreMadeByClassIdAndProgIdAndTheirLibraryComesAndGoes) {
  CComPtr<ITestCounter> counter;
  EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, &counter), REGDB_E_CLASSNOTREG);
  ASSERT_EQ(CallEntry(kModule, "DllRegisterServer"), S_OK);
  // Registering loaded the module only for the call, so the later checks of Loaded start from an
  // unloaded library.
  EXPECT_FALSE(Loaded(kModule));

  // What the script wrote: %MODULE% is the library's own path.
  char real[PATH_MAX];
  // The registered path is compared with the resolved one, since the build's path may run through
  // symbolic links.
  ASSERT_NE(::realpath(kModule.c_str(), real), nullptr);
  EXPECT_EQ(Text(kClassKey + L"\\InprocServer32"), std::wstring(real, real + std::strlen(real)));
  EXPECT_EQ(Text(kClassKey + L"\\InprocServer32", L"ThreadingModel"), L"Apartment");
  EXPECT_EQ(Text(kClassKey), L"Test Counter Class");
  RegKey classKey;
  ASSERT_EQ(classKey.Open(RegHive::ClassesRoot, kClassKey), ERROR_SUCCESS);
  DWORD type = 0, order = 0, size = sizeof order;
  EXPECT_EQ(classKey.QueryValue(L"Order", &type, &order, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(order, 7u);

  // The version-independent ProgID leads through CurVer.
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(L"Q7Test.Counter", &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_TestCounter);
  // Written in lower case on purpose: the lookup has to ignore case.
  ASSERT_EQ(CLSIDFromProgID(L"q7test.counter.1", &clsid), S_OK);
  EXPECT_EQ(CLSIDFromProgID(L"Q7Test.Nothing", &clsid), CO_E_CLASSSTRING);

  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, &counter), S_OK);
  CComPtr<ITestCounter> second;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, &second), S_OK);
  LONG n = 0;
  EXPECT_EQ(counter->Increment(&n), S_OK);
  EXPECT_EQ(counter->Increment(&n), S_OK);
  EXPECT_EQ(n, 2);
  // The second object starts its own count at 1, although the first has already reached 2.
  EXPECT_EQ(second->Increment(&n), S_OK);
  EXPECT_EQ(n, 1);
  EXPECT_TRUE(Loaded(kModule));

  // The library stays while an object of it lives, and goes with the last one.
  second.Release();
  // One object still lives, so this call must leave the library loaded.
  CoFreeUnusedLibraries();
  EXPECT_TRUE(Loaded(kModule));
  counter.Release();
  CoFreeUnusedLibraries();
  EXPECT_FALSE(Loaded(kModule));
  // After the unload, creating an object has to load the library again; its count starts anew at
  // 1.
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, &counter), S_OK);
  EXPECT_TRUE(Loaded(kModule));
  EXPECT_EQ(counter->Increment(&n), S_OK);
  EXPECT_EQ(n, 1);
  counter.Release();

  // A server lock keeps it too.
  CComPtr<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, uuidof<IClassFactory>(),
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  // With the factory released, the server lock is the only thing left that can keep the library in
  // memory.
  factory.Release();
  CoFreeUnusedLibraries();
  EXPECT_TRUE(Loaded(kModule));
  // The lock belongs to the server, not to the factory that took it, so a newly fetched factory
  // can undo it.
  ASSERT_EQ(CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, uuidof<IClassFactory>(),
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  factory.Release();
  CoFreeUnusedLibraries();
  EXPECT_FALSE(Loaded(kModule));

  // Unregistering removes the class and its ProgIDs and keeps the CLSID key.
  ASSERT_EQ(CallEntry(kModule, "DllUnregisterServer"), S_OK);
  EXPECT_FALSE(Exists(kClassKey));
  EXPECT_FALSE(Exists(L"Q7Test.Counter"));
  EXPECT_FALSE(Exists(L"Q7Test.Counter.1"));
  // The CLSID key is shared by all classes, so unregistering one must not take it away.
  EXPECT_TRUE(Exists(L"CLSID"));
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, &counter), REGDB_E_CLASSNOTREG);
}

// Goes through the failures one at a time, so that a caller can tell a missing registration from a
// library that does not load or does not serve the class.
TEST_F(Activation, EachWayOfNotFindingAClassHasItsOwnError) {
  ASSERT_EQ(CallEntry(kModule, "DllRegisterServer"), S_OK);
  CComPtr<ITestCounter> counter;
  // Another context than in-process; an interface the class lacks.
  EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_LOCAL_SERVER, &counter), REGDB_E_CLASSNOTREG);
  CComPtr<IClassFactory> factory;
  // The class exists and loads, but its objects are not factories, so the failure comes from the
  // interface query.
  EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, uuidof<IClassFactory>(),
                             reinterpret_cast<void**>(&factory)),
            E_NOINTERFACE);
  // A null result pointer has its own error, even though the class itself could be created.
  EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, uuidof<ITestCounter>(), nullptr),
            E_POINTER);

  // A class the library does not serve, a path that does not load, a library without entry points.
  const struct {
    const char* path;
    HRESULT hr;
  } cases[] = {{"", REGDB_E_CLASSNOTREG},
               {"/nonexistent/libnothing.so", HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
               {Q7_COM_TEST_PLAIN, CO_E_ERRORINDLL},
               {Q7_COM_TEST_MODULE, CLASS_E_CLASSNOTAVAILABLE}};
  // Differs from the module's own class id in the last byte only (7F, not 01), so the module can
  // be asked for a class it does not serve.
  const CLSID other{0x7D3C1B52, 0x64A1, 0x4E0B, {0x9C, 0x7F, 0x2B, 0x5E, 0x8A, 0x41, 0xD9, 0x7F}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Each round overwrites the server path of the same class, so a result remembered from an
    // earlier round would show up as a wrong error.
    RegKey server;
    ASSERT_EQ(server.Create(RegHive::ClassesRoot, L"CLSID\\" + com::GuidText(other) + L"\\InprocServer32"),
              ERROR_SUCCESS);
    ASSERT_EQ(server.SetString(L"", std::wstring(c.path, c.path + std::strlen(c.path))), ERROR_SUCCESS);
    EXPECT_EQ(CoCreateInstance(other, nullptr, CLSCTX_INPROC_SERVER, &counter), c.hr);
  }
  // The library without entry points had to be opened to find that out; it must not stay loaded
  // after the refusal.
  EXPECT_FALSE(Loaded(kPlain));
}

// A counter served by the test binary itself.
class CBuiltinCounter : public com::CComObjectRootEx<com::MultiThreadModel>, public ITestCounter {
 public:
  // The interface table ends with a pair of nulls, which marks its end for whoever walks it.
  static const com::InterfaceEntry* GetEntries() {
    static const com::InterfaceEntry entries[] = {
        {&uuidof<ITestCounter>(), &com::CastTo<CBuiltinCounter, ITestCounter>}, {nullptr, nullptr}};
    return entries;
  }
  // Counts in steps of 100 where the module's counter counts in ones, so the value shows which of
  // the two answered.
  HRESULT Increment(LONG* value) override {
    *value = m_count += 100;
    return S_OK;
  }

 private:
  LONG m_count = 0;
};

TEST_F(Activation, ABuiltInClassIsAskedBeforeTheHiveAndOnlyInProcess) {
  // The hive names the test library for the class, which does not serve it: asked, it would refuse.
  const CLSID own{0x1B7A7C10, 0x5D2E, 0x4C8B, {0x9E, 0x41, 0x6A, 0x0F, 0x33, 0xD2, 0x58, 0x17}};
  RegKey server;
  ASSERT_EQ(server.Create(RegHive::ClassesRoot, L"CLSID\\" + com::GuidText(own) + L"\\InprocServer32"), ERROR_SUCCESS);
  ASSERT_EQ(server.SetString(L"", std::wstring(kModule.begin(), kModule.end())), ERROR_SUCCESS);
  CComPtr<ITestCounter> counter;
  // Shows first that the hive entry really is used: the module is loaded and refuses the class.
  // The same request succeeds below only because of the built-in registration.
  ASSERT_EQ(CoCreateInstance(own, nullptr, CLSCTX_INPROC_SERVER, &counter), CLASS_E_CLASSNOTAVAILABLE);
  // Unloads the module again, so that the later check of Loaded can show the built-in class never
  // went to it.
  CoFreeUnusedLibraries();
  com::RegisterBuiltinClass(own, &com::CreateObject<CBuiltinCounter, com::Aggregation::kRefused>);
  ASSERT_EQ(CoCreateInstance(own, nullptr, CLSCTX_ALL, &counter), S_OK);
  LONG n = 0;
  ASSERT_EQ(counter->Increment(&n), S_OK);
  EXPECT_EQ(n, 100);
  EXPECT_FALSE(Loaded(kModule));
  CComPtr<IClassFactory> factory;
  EXPECT_EQ(CoGetClassObject(own, CLSCTX_INPROC_SERVER, nullptr, uuidof<IClassFactory>(),
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  // A built-in class serves in-process requests only; asked for a local server alone, it counts as
  // not registered.
  EXPECT_EQ(CoCreateInstance(own, nullptr, CLSCTX_LOCAL_SERVER, &counter), REGDB_E_CLASSNOTREG);
  COuter outer;
  IUnknown* inner = nullptr;
  // Asks for IUnknown, the one interface allowed with an outer object, so the refusal can only
  // come from the class not supporting aggregation.
  EXPECT_EQ(CoCreateInstance(own, &outer, CLSCTX_INPROC_SERVER, uuidof<IUnknown>(), reinterpret_cast<void**>(&inner)),
            CLASS_E_NOAGGREGATION);
}

// Traces the outer count through an aggregate's life: 1 at the start, 2 with the counter handed
// out, 3 with its IUnknown as well, then back to 1.
TEST_F(Activation, AnAggregatedObjectAnswersThroughItsOuterObject) {
  ASSERT_EQ(CallEntry(kModule, "DllRegisterServer"), S_OK);
  COuter outer;
  IUnknown* inner = nullptr;
  // With an outer object the first request must be for IUnknown, as only that pointer reaches the
  // inner object's own count; any other interface is refused.
  EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, &outer, CLSCTX_INPROC_SERVER, uuidof<ITestCounter>(),
                             reinterpret_cast<void**>(&inner)),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(inner, nullptr);
  ASSERT_EQ(CoCreateInstance(CLSID_TestCounter, &outer, CLSCTX_INPROC_SERVER, uuidof<IUnknown>(),
                             reinterpret_cast<void**>(&inner)),
            S_OK);
  // A borrowed pointer: the test keeps the only reference to the inner object and releases it
  // itself at the end.
  outer.inner = inner;
  EXPECT_EQ(outer.refs, 1);  // the inner object does not count on its outer one

  ITestCounter* counter = nullptr;
  // The outer object passes the query to the inner one, whose interfaces count on the outer
  // object.
  ASSERT_EQ(outer.QueryInterface(uuidof<ITestCounter>(), reinterpret_cast<void**>(&counter)), S_OK);
  EXPECT_EQ(outer.refs, 2);  // handed-out interfaces count on the outer object
  LONG n = 0;
  EXPECT_EQ(counter->Increment(&n), S_OK);
  EXPECT_EQ(n, 1);
  // Its IUnknown is the outer one's.
  IUnknown* identity = nullptr;
  ASSERT_EQ(counter->QueryInterface(uuidof<IUnknown>(), reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
  identity->Release();
  counter->Release();
  EXPECT_EQ(outer.refs, 1);
  // The inner object's own count drops to 0 here, whatever the outer count is, and that frees the
  // library for the unload below.
  EXPECT_EQ(inner->Release(), 0u);
  CoFreeUnusedLibraries();
  EXPECT_FALSE(Loaded(kModule));
}

TEST_F(Activation, AScriptThatFailsPartWayOrDoesNotParseChangesNothing) {
  RegKey keep;
  // Puts a key into the hive first, so there is a file to compare with and an unrelated key that
  // has to survive.
  ASSERT_EQ(keep.Create(RegHive::ClassesRoot, L"Kept"), ERROR_SUCCESS);
  const std::string file = q7test::ReadFile(plat::RegHiveFile(RegHive::ClassesRoot));
  const std::string tooLong(300, 'x');
  // A key name over the registry's limit fails at the registry, after First was made in the batch.
  const struct {
    std::string script;
    HRESULT hr;
  } cases[] = {
      {"HKCR { First = s 'one' { val V = d '1' } " + tooLong + " = s 'two' }", E_FAIL},
      {"HKCR { First = s 'one' { val V = d 'x' } }", E_INVALIDARG},
      {"HKCR { First = s 'unterminated }", E_INVALIDARG},
      {"HKCR { First = s 'one' ", E_INVALIDARG},
      {"HKXX { First }", E_INVALIDARG},
      {"HKCR { val V = s 'no key' }", E_INVALIDARG},
  };
  // Each script has to fail, report a text and leave the hive file byte for byte as it was,
  // including the one that fails after its first key was already made.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    std::string error;
    const HRESULT hr = com::RunRegistrationScript(c.script, {}, true, &error);
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    // E_FAIL in the table only stands for some registry error: the exact code is left open, and
    // just the upper half is compared with that of a Win32 error, 0x80070000.
    if (c.hr == E_INVALIDARG)
      EXPECT_EQ(hr, E_INVALIDARG);
    else
      EXPECT_EQ(hr & 0xFFFF0000, HRESULT_FROM_WIN32(1) & 0xFFFF0000) << std::hex << hr;
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(Exists(L"First"));
    EXPECT_EQ(q7test::ReadFile(plat::RegHiveFile(RegHive::ClassesRoot)), file);
  }
  // Quotes, numbers in hexadecimal, ForceRemove clearing what an earlier registration left.
  ASSERT_EQ(com::RunRegistrationScript("HKCR { ForceRemove A = s 'it''s' { Old { } } }", {}, true), S_OK);
  // Runs over the key A made above. %WHO% is replaced by ours and the doubled quote becomes one,
  // which gives ours's; ForceRemove takes the subkey Old away.
  ASSERT_EQ(com::RunRegistrationScript("HKCR { ForceRemove A = s '%WHO%''s' { val N = d '0x10' } }",
                                       {{L"WHO", L"ours"}}, true),
            S_OK);
  EXPECT_EQ(Text(L"A"), L"ours's");
  EXPECT_FALSE(Exists(L"A\\Old"));
  EXPECT_TRUE(Exists(L"Kept"));
}

// Ends the process at once, without exit handlers or destructors, as a kill would. Status 9 tells
// this end apart from the child's normal 0.
void Die() { ::_exit(9); }

TEST_F(Activation, ARegistrationKilledBeforeItsRenameLeavesTheOldHive) {
  // Registering and unregistering first leaves a hive file that exists and does not hold the
  // class, which is the state to compare with afterwards.
  ASSERT_EQ(CallEntry(kModule, "DllRegisterServer"), S_OK);
  ASSERT_EQ(CallEntry(kModule, "DllUnregisterServer"), S_OK);
  const std::string before = q7test::ReadFile(plat::RegHiveFile(RegHive::ClassesRoot));
  // The module carries its own copy of this layer, so the hook goes into ours, running a script of
  // the same shape.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Set in the child only: after the fork its memory is its own, so the parent's registry code
    // keeps running without the hook.
    plat::registry_testing::SetBeforeRenameHook(&Die);
    com::RunRegistrationScript("HKCR { NoRemove CLSID { ForceRemove {7D3C1B52-64A1-4E0B-9C7F-2B5E8A41D901} = "
                               "s 'x' { InprocServer32 = s '%MODULE%' } } Q7Test.Counter.1 = s 'x' }",
                               {{L"MODULE", L"/x.so"}}, true);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  // A 9 proves the hook was reached; a 0 would mean the script finished without it, and the
  // comparison below would test nothing.
  EXPECT_EQ(WEXITSTATUS(status), 9);
  EXPECT_EQ(q7test::ReadFile(plat::RegHiveFile(RegHive::ClassesRoot)), before);
  // Asks through the registry as well, so the old state must hold for lookups and not just for the
  // file's bytes.
  EXPECT_FALSE(Exists(kClassKey));
  EXPECT_FALSE(Exists(L"Q7Test.Counter.1"));
}

}  // namespace
