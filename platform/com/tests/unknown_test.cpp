/*
 * Checks the reference counting and interface lookup of the COM object base with two small
 * classes: one with two interfaces, and one that takes a reference to itself while it is being
 * destroyed. Each class counts its ends in a global, and both tests compare the module's lock
 * count before and after to see that no object is left over. Objects are created with no reference
 * held, so a test has to take one before a release can end them.
 */
#include <gtest/gtest.h>

#include "platform/com/unknown.h"

namespace {

struct IFoo : IUnknown {
  Q7_INTERFACE_ID(0x11111111, 0x2222, 0x3333, 1, 2, 3, 4, 5, 6, 7, 8);
  virtual int Foo() = 0;
};
struct IBar : IUnknown {
  Q7_INTERFACE_ID(0x11111111, 0x2222, 0x3333, 1, 2, 3, 4, 5, 6, 7, 9);
  virtual int Bar() = 0;
};

int g_destroyed = 0;

class CFooBar : public com::CComObjectRootEx<com::MultiThreadModel>, public IFoo, public IBar {
 public:
  static const com::InterfaceEntry* GetEntries() {
    static const com::InterfaceEntry e[] = {{&uuidof<IFoo>(), &com::CastTo<CFooBar, IFoo>},
                                            {&uuidof<IBar>(), &com::CastTo<CFooBar, IBar>},
                                            {nullptr, nullptr}};
    return e;
  }
  int Foo() override { return 1; }
  int Bar() override { return 2; }
  void FinalRelease() { ++g_destroyed; }
};

int g_selfReleasingEnds = 0;

// Hands itself out while it ends, as an object that unhooks itself from a peer would.
class CSelfReferencing : public com::CComObjectRootEx<com::SingleThreadModel>, public IFoo {
 public:
  static const com::InterfaceEntry* GetEntries() {
    static const com::InterfaceEntry e[] = {{&uuidof<IFoo>(), &com::CastTo<CSelfReferencing, IFoo>},
                                            {nullptr, nullptr}};
    return e;
  }
  ~CSelfReferencing() { ++g_selfReleasingEnds; }
  int Foo() override { return 3; }
  // Runs inside the destructor of CComObject, which has already set the count to a large negative
  // number. The query and the release move it up and down again without reaching zero, so no
  // second delete starts.
  void FinalRelease() {
    IFoo* self = nullptr;
    QueryInterface(uuidof<IFoo>(), reinterpret_cast<void**>(&self));
    self->Release();
  }
};

}  // namespace

TEST(Com, ReferencesTakenWhileEndingDoNotDeleteTwice) {
  long locks = com::ModuleLockCount();
  auto* obj = com::CComObject<CSelfReferencing>::CreateInstance();
  // CreateInstance returns the object with a count of zero; this makes it one, so that the Release
  // below is the one that ends it.
  obj->AddRef();
  obj->Release();
  EXPECT_EQ(g_selfReleasingEnds, 1);
  EXPECT_EQ(com::ModuleLockCount(), locks);
}

TEST(Com, QueryInterfaceReferenceCountAndModuleLock) {
  long locks = com::ModuleLockCount();
  auto* obj = com::CComObject<CFooBar>::CreateInstance();
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(com::ModuleLockCount(), locks + 1);
  CComPtr<IFoo> foo(static_cast<IFoo*>(obj));
  CComPtr<IBar> bar;
  ASSERT_EQ(foo.QueryInterface(&bar), S_OK);
  EXPECT_EQ(bar->Bar(), 2);
  // IUnknown from either interface is the same object identity.
  IUnknown* u1 = nullptr;
  IUnknown* u2 = nullptr;
  foo->QueryInterface(uuidof<IUnknown>(), reinterpret_cast<void**>(&u1));
  bar->QueryInterface(uuidof<IUnknown>(), reinterpret_cast<void**>(&u2));
  EXPECT_EQ(u1, u2);
  u1->Release();
  u2->Release();
  // Starts non-null so that the failed lookup is seen to clear it.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(foo->QueryInterface(IID{1, 2, 3, {}}, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(foo->QueryInterface(uuidof<IFoo>(), nullptr), E_POINTER);
  // bar still holds a reference, so the object has to outlive this.
  foo = nullptr;
  EXPECT_EQ(g_destroyed, 0);
  bar = nullptr;
  EXPECT_EQ(g_destroyed, 1);
  EXPECT_EQ(com::ModuleLockCount(), locks);
}
