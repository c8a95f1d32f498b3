// The reader library as a client loads it: registered in a temporary home, made by its ProgID from
// the registry, reading values images that this test writes into real shared memory.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "memmap/tests/image_builder.h"
#include "memmap/named_output.h"
#include "platform/base/unicode.h"
#include "platform/com/activation.h"
#include "platform/ipc/shared_object.h"
#include "tests/child_process.h"
#include "tests/command.h"
#include "tests/temp_home.h"
#include "typelib/gen/binary.h"
#include "typelib/memmap.h"

namespace {

using namespace memmaptest;

// The path is fixed by the build. Every test goes through this one path, so the loads in
// CallEntry, in Loaded and in COM activation all concern the same module.
const std::string kLibrary = Q7_MEMMAP_LIBRARY;
const std::string kHoldMutex = std::string(Q7_TEST_SOURCE_DIR) + "/memmap/tests/peers/hold_mutex.py";

// Runs one exported entry point as a registration tool would: load, look up by name, call, close.
// A missing library and a missing symbol both give E_FAIL, so a caller that expects S_OK notices
// either. The close gives up only this call's own hold, so a library that COM has loaded stays
// loaded.
HRESULT CallEntry(const char* name) {
  void* handle = ::dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return E_FAIL;
  auto entry = reinterpret_cast<HRESULT (*)()>(::dlsym(handle, name));
  const HRESULT hr = entry ? entry() : E_FAIL;
  ::dlclose(handle);
  return hr;
}

// RTLD_NOLOAD yields a handle only when the library is already in the process, so asking never
// loads it. A handle that is found still counts as one more hold and must be closed, or the
// question itself would keep the library in memory.
bool Loaded() {
  void* handle = ::dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle) ::dlclose(handle);
  return handle != nullptr;
}

// The server's side: the output's mutex and values mapping, written as the export writes them.
class Writer {
 public:
  // Opens both objects under the names the reader is bound to. The mapping is 0x100000 bytes, 1
  // MiB, which is the upper limit for an image passed to Write.
  Writer(const std::wstring& mutex, const std::wstring& values) {
    EXPECT_EQ(m_mutex.Open(mutex), 0);
    EXPECT_EQ(m_mapping.Open(values, 0x100000), 0);
  }
  // Copies the image in while holding the mutex, so a reader that takes the same mutex never meets
  // half an image. A failed ASSERT leaves only this function, not the test that called it, and
  // then the previous image is still in place.
  void Write(const Bytes& image) {
    ASSERT_EQ(m_mutex.Lock(1000), plat::NamedMutex::LockResult::kAcquired);
    // Only the first field header is cleared. Whatever an earlier, longer image left behind the
    // new one's end stays there, so a reader has to stop where the length fields say and not where
    // the data seems to end.
    std::memset(m_mapping.View(), 0, 4);
    std::memcpy(m_mapping.View(), image.data(), image.size());
    m_mutex.Unlock();
  }

 private:
  plat::NamedMutex m_mutex;
  plat::NamedMapping m_mapping;
};

// Each test gets its own registration, its own reader and its own pair of object names. The
// temporary home is a member and so exists before SetUp registers the library.
class MemMapReader : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CallEntry("DllRegisterServer"), S_OK);
    CLSID clsid{};
    // The class is found through the registry by its ProgID, as a client would do it, and then
    // compared with the compiled-in CLSID. This way a wrong registration fails here and not
    // somewhere inside a test.
    ASSERT_EQ(CLSIDFromProgID(L"Voren.Q7MemMap", &clsid), S_OK);
    ASSERT_EQ(clsid, CLSID_Reader);
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, &m_reader), S_OK);
    // The process id separates test runs that go on at the same time, and the counter separates
    // the tests within one run. The second test of process 4711 gets the stem q7mmtest-4711-2.
    static int serial = 0;
    const std::wstring stem = L"q7mmtest-" + std::to_wstring(::getpid()) + L"-" + std::to_wstring(++serial);
    // The prefix is six characters long. The tests that need the object's file under /dev/shm cut
    // it off with substr(6), so a change of prefix must be carried over to them.
    m_mutexName = L"Local\\" + stem + L"-mutex";
    m_valuesName = L"Local\\" + stem + L"-values";
  }
  void TearDown() override {
    // The reader has to go before CoFreeUnusedLibraries, because a live object keeps its library
    // loaded. Values objects held by the test body are already released by now, since the body has
    // returned.
    m_reader.Release();
    // Named shared memory outlives the process that made it, so without the unlinking each run
    // would leave two objects behind per test.
    plat::UnlinkSharedObject(m_mutexName);
    plat::UnlinkSharedObject(m_valuesName);
    CoFreeUnusedLibraries();
  }

  // Binds through an output that lives only for this call. The count of 1 afterwards shows that
  // Bind kept no reference to it, so the returned values object must work from the two names
  // alone.
  CComPtr<IVrnQ7Values> Bind() {
    q7::memmap::CNamedOutput output(m_mutexName, m_valuesName);
    CComPtr<IVrnQ7Values> values;
    EXPECT_EQ(m_reader->Bind(&output, &values), S_OK);
    EXPECT_EQ(output.metaDataAsked, 0);
    EXPECT_EQ(output.refs, 1);
    return values;
  }

  // Members are destroyed in reverse order, so the home is declared first in order to outlast the
  // reader pointer.
  q7test::TempHome m_home;
  CComPtr<IVrnQ7MemMapReader> m_reader;
  std::wstring m_mutexName, m_valuesName;
};

// Collects the outs of one Get call and frees its arrays. The time starts at -1, so a test can
// tell a call that left it alone from one that stored 0, which is what an image without a time
// field gives. SafeArrayDestroy accepts null, so a read that gave nothing needs no special case.
struct Read {
  HRESULT hr = E_FAIL;
  std::wstring id;
  LONG time = -1;
  SAFEARRAY* numeric = nullptr;
  SAFEARRAY* text = nullptr;
  ~Read() {
    SafeArrayDestroy(numeric);
    SafeArrayDestroy(text);
  }
};

// The mode is a plain int so that tests can also pass numbers outside the enumeration. The id is
// copied into the wide string before its BSTR is freed; when the call gives no id, out.id keeps
// what it had.
void ReadAll(IVrnQ7Values* values, int mode, Read& out) {
  BSTR id = nullptr;
  out.hr = values->Get(static_cast<EComSampleMode>(mode), &id, &out.time, &out.numeric, &out.text);
  if (id) out.id = BstrView(id);
  SysFreeString(id);
}

// One sound image written and read back through the bound reader.
bool WriteOneAndReadIt(IVrnQ7Values* values, Writer& writer) {
  // Both kinds are written because Get answers S_FALSE when one of them is missing. There is no
  // time field, and the read is still expected to succeed.
  writer.Write(Image(Cat({Numbers({Channel({5})}), Texts({TextChannel({Text(u"5")})})})));
  Read ok;
  ReadAll(values, ePoint, ok);
  return ok.hr == S_OK;
}

// Gives a view into the array and no copy, so the reference ends with the array. The index counts
// from 0 and is not checked against the bounds; callers assert the element count first where it
// matters.
const VARIANT& At(SAFEARRAY* array, LONG i) { return static_cast<const VARIANT*>(array->pvData)[i]; }

// One values object is used for the whole test. It is bound before any writer has opened the
// objects and then reads two different images, so it must look at the shared memory anew on each
// call and keep nothing from the last one.
TEST_F(MemMapReader, BindsBeforeTheServerWritesThenReadsEachImageAfresh) {
  CComPtr<IVrnQ7Values> values = Bind();
  ASSERT_TRUE(values);
  Read before;
  ReadAll(values, ePoint, before);
  EXPECT_EQ(before.hr, S_FALSE);
  // A read that finds nothing leaves the caller's outs as they were: the array is still null and
  // the time still -1.
  EXPECT_EQ(before.numeric, nullptr);
  EXPECT_EQ(before.time, -1);

  Writer writer(m_mutexName, m_valuesName);
  // Three channels of each kind, the middle one without samples. An empty channel must keep its
  // place, or the third channel's values would move to index 1.
  writer.Write(Image(Cat({Time(4242), Numbers({Channel({1.5, 2.5, 3.5}), Channel({}), Channel({-7})}),
                          Texts({TextChannel({Text(u"1.5"), Text(u"2.5"), Text(u"3.5")}), TextChannel({}),
                                 TextChannel({Text(u"-7 \u00b0C")})})})));
  Read point;
  ReadAll(values, ePoint, point);
  ASSERT_EQ(point.hr, S_OK);
  // The 16 bytes of the stream id come back as 32 lowercase hexadecimal digits in stored order, so
  // 0x00, 0x11, 0x22 begin the text as 001122.
  EXPECT_EQ(point.id, std::wstring(kStreamIdText, kStreamIdText + 32));
  EXPECT_EQ(point.time, 4242);
  ASSERT_EQ(point.numeric->rgsabound[0].cElements, 3u);
  ASSERT_EQ(point.text->rgsabound[0].cElements, 3u);
  // The last sample of each channel; none for a channel without samples.
  EXPECT_EQ(At(point.numeric, 0).vt, VT_R8);
  EXPECT_EQ(At(point.numeric, 0).dblVal, 3.5);
  EXPECT_EQ(At(point.numeric, 1).vt, VT_EMPTY);
  EXPECT_EQ(At(point.numeric, 2).dblVal, -7);
  EXPECT_EQ(BstrView(At(point.text, 0).bstrVal), L"3.5");
  EXPECT_EQ(At(point.text, 1).vt, VT_EMPTY);
  EXPECT_EQ(BstrView(At(point.text, 2).bstrVal), L"-7 \u00b0C");
  // An index past the last channel.
  VARIANT v;
  VariantInit(&v);
  const LONG past = 3;
  // Three channels make 0, 1 and 2 the valid indexes, so 3 is the first one refused.
  EXPECT_EQ(SafeArrayGetElement(point.numeric, &past, &v), DISP_E_BADINDEX);

  Read all;
  ReadAll(values, eArray, all);
  ASSERT_EQ(all.hr, S_OK);
  // In this mode each channel's VARIANT holds an array of its own, so the doubles sit two levels
  // down: the outer element first, then its parray.
  ASSERT_EQ(At(all.numeric, 0).vt, VT_ARRAY | VT_R8);
  const SAFEARRAY* first = At(all.numeric, 0).parray;
  ASSERT_EQ(first->rgsabound[0].cElements, 3u);
  EXPECT_EQ(static_cast<const double*>(first->pvData)[0], 1.5);
  EXPECT_EQ(static_cast<const double*>(first->pvData)[2], 3.5);
  // A channel without samples gives a zero-length array here, where ePoint gives VT_EMPTY. A
  // client can therefore take parray in this mode without testing the type first.
  EXPECT_EQ(At(all.numeric, 1).vt, VT_ARRAY | VT_R8);
  EXPECT_EQ(At(all.numeric, 1).parray->rgsabound[0].cElements, 0u);
  ASSERT_EQ(At(all.text, 0).vt, VT_ARRAY | VT_BSTR);
  EXPECT_EQ(BstrView(static_cast<BSTR*>(At(all.text, 0).parray->pvData)[1]), L"2.5");
  EXPECT_EQ(At(all.text, 1).parray->rgsabound[0].cElements, 0u);

  // Any other mode: one empty element per channel.
  Read other;
  ReadAll(values, 7, other);
  ASSERT_EQ(other.hr, S_OK);
  for (LONG i = 0; i < 3; ++i) {
    EXPECT_EQ(At(other.numeric, i).vt, VT_EMPTY);
    EXPECT_EQ(At(other.text, i).vt, VT_EMPTY);
  }

  // GetNumeric and GetText each need only their own kind; no time field reads as 0.
  writer.Write(Image(Numbers({Channel({9})})));
  BSTR id = nullptr;
  LONG time = -1;
  SAFEARRAY* numbers = nullptr;
  ASSERT_EQ(values->GetNumeric(ePoint, &id, &time, &numbers), S_OK);
  EXPECT_EQ(time, 0);
  EXPECT_EQ(At(numbers, 0).dblVal, 9);
  SysFreeString(id);
  SafeArrayDestroy(numbers);
  numbers = nullptr;
  EXPECT_EQ(values->GetText(ePoint, &id, &time, &numbers), S_FALSE);
  EXPECT_EQ(numbers, nullptr);
  // Get wants both kinds at once. The image has numbers but no texts, so it gives nothing,
  // although GetNumeric has just succeeded on the same image.
  Read none;
  ReadAll(values, ePoint, none);
  EXPECT_EQ(none.hr, S_FALSE);
  // The missing array out is reported as E_POINTER even though the image holds numbers, so it is
  // not mixed up with the S_FALSE that means no data.
  EXPECT_EQ(values->GetNumeric(ePoint, &id, &time, nullptr), E_POINTER);
}

TEST_F(MemMapReader, ImagesThatAreNotWhatTheServerWritesReadAsNothingOrAsWhatIsSound) {
  CComPtr<IVrnQ7Values> values = Bind();
  Writer writer(m_mutexName, m_valuesName);
  // The sound body that the header cases wrap. Only the magic or the version differs there, so a
  // refusal can come from nothing else.
  const Bytes good = Cat({Time(1), Numbers({Channel({1, 2})}), Texts({TextChannel({Text(u"1"), Text(u"2")})})});
  struct Case {
    const char* what;
    Bytes image;
    HRESULT hr;
    // The two counts are compared only for S_OK; rows that expect S_FALSE carry zeros.
    std::size_t numericChannels;  // when S_OK
    std::size_t textsOfFirst;
  };
  // Some lengths worked out: an image needs 4 bytes of field header and 21 of magic, version and
  // stream id, 25 in all, while the one shorter than its header has 8. In the case of the element
  // past its parent, the container is 28 bytes long and the second element starts at 16, so a
  // length of 200 would end at 216; the first channel is kept. A text body of 3 bytes cannot be
  // whole 16-bit units, so its channel stays but holds no texts.
  const Case cases[] = {
      {"length 0", Bytes{0, 0, 2, 1}, S_FALSE, 0, 0},
      {"bad magic", Image(good, 0x71376D6A), S_FALSE, 0, 0},
      {"version 2", Image(good, 0x71376D69, 2), S_FALSE, 0, 0},
      {"shorter than its header", Field(2, 1, Int32(0x71376D69)), S_FALSE, 0, 0},
      {"no channels", Image(Cat({Time(1), Numbers({}), Texts({})})), S_FALSE, 0, 0},
      {"the server's", Image(good), S_OK, 1, 2},
      // A double array that is no whole number of doubles is skipped, the next one read.
      {"odd double array",
       Image(Cat({Numbers({Field(17, 15, Bytes(12, 1)), Channel({3})}), Texts({TextChannel({Text(u"3")})})})), S_OK,
       1, 1},
      // An element length under its header or past its parent ends the container.
      {"element length 3", Image(Cat({Numbers({Field(17, 15, Bytes(8, 0), 3), Channel({3})}), Texts({TextChannel({})})})),
       S_FALSE, 0, 0},
      {"element past its parent",
       Image(Cat({Numbers({Channel({1}), Field(17, 15, Bytes(8, 0), 200)}), Texts({TextChannel({Text(u"x")})})})),
       S_OK, 1, 1},
      // A text without its terminator, or of an odd length, ends that channel's texts.
      {"text without terminator",
       Image(Cat({Numbers({Channel({1})}), Texts({TextChannel({Text(u"a"), Field(8, 3, Wide(u"bc", false)), Text(u"d")})})})),
       S_OK, 1, 1},
      {"text of odd length",
       Image(Cat({Numbers({Channel({1})}), Texts({TextChannel({Field(8, 3, Bytes{'a', 0, 0})})})})), S_OK, 1, 0},
  };
  // All images pass through one mapping and one values object. The sound image comes after five
  // refused ones, which shows that a refusal does not stick to the object.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writer.Write(c.image);
    Read r;
    // Whole arrays are read because the counts are what is checked; ePoint would show only the
    // last sample of each channel.
    ReadAll(values, eArray, r);
    ASSERT_EQ(r.hr, c.hr);
    if (c.hr != S_OK) {
      EXPECT_EQ(r.numeric, nullptr);
      EXPECT_TRUE(r.id.empty());
      continue;
    }
    EXPECT_EQ(r.numeric->rgsabound[0].cElements, c.numericChannels);
    EXPECT_EQ(At(r.text, 0).parray->rgsabound[0].cElements, c.textsOfFirst);
  }
}

// A missing output and an output that fails to give its names are both answered with S_FALSE and
// no object. Only a missing place for the result is an error, E_POINTER.
TEST_F(MemMapReader, BindRefusesWhatGivesNoNamesAndEmptyNamesReadNothing) {
  CComPtr<IVrnQ7Values> values;
  EXPECT_EQ(m_reader->Bind(nullptr, &values), S_FALSE);
  EXPECT_FALSE(values);
  struct Case {
    const char* what;
    HRESULT mutexResult, valuesResult;
  } cases[] = {{"mutex name fails", E_ACCESSDENIED, S_OK},
               {"values name fails", S_OK, E_FAIL},
               {"null mutex name", S_FALSE, S_OK},
               {"null values name", S_OK, S_FALSE}};
  // S_FALSE counts as success for SUCCEEDED, yet its two rows must be refused just as the failures
  // are. The rows that spoil only the values name reach Bind with a good mutex name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    q7::memmap::CNamedOutput output(m_mutexName, m_valuesName);
    output.mutexResult = c.mutexResult;
    output.valuesResult = c.valuesResult;
    EXPECT_EQ(m_reader->Bind(&output, &values), S_FALSE);
    EXPECT_FALSE(values);
    // The refusing paths must leave the output's count balanced too, whichever of the two names
    // was the bad one.
    EXPECT_EQ(output.refs, 1);
  }
  q7::memmap::CNamedOutput output(m_mutexName, m_valuesName);
  EXPECT_EQ(m_reader->Bind(&output, nullptr), E_POINTER);

  // Empty names: private objects of its own, which nobody writes.
  q7::memmap::CNamedOutput unnamed(L"", L"");
  ASSERT_EQ(m_reader->Bind(&unnamed, &values), S_OK);
  Read r;
  ReadAll(values, ePoint, r);
  EXPECT_EQ(r.hr, S_FALSE);
}

TEST_F(MemMapReader, AHeldMutexGivesNothingWithinASecondAndItsDeadHolderLeavesItUsable) {
  CComPtr<IVrnQ7Values> values = Bind();
  Writer writer(m_mutexName, m_valuesName);
  writer.Write(Image(Cat({Numbers({Channel({5})}), Texts({TextChannel({Text(u"5")})})})));
  q7test::ScopedChild holder;
  // The mutex is held by a separate process, because the test needs an owner that it can kill
  // while the lock is taken. The script gets the name without its six-character prefix.
  holder.process = q7test::StartWithOutput(
      "/usr/bin/env", {"python3", kHoldMutex, plat::WideToUtf8String(m_mutexName).substr(6)});
  // The clock starts only after the child has reported the lock. Otherwise the read could get in
  // first and succeed.
  ASSERT_TRUE(q7test::ReadOutputUntil(holder.process.fd, holder.text, "LOCKED")) << holder.text;
  const auto start = std::chrono::steady_clock::now();
  Read busy;
  ReadAll(values, ePoint, busy);
  EXPECT_EQ(busy.hr, S_FALSE);
  // The reader's wait for the mutex has a limit, so a client is not stuck behind a stalled owner.
  // The whole call must return within a second.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  // The child dies while it still owns the mutex. The next read must get past the abandoned lock
  // and find the image that was written before the child started.
  q7test::KillChild(holder.process.pid);
  holder.process.pid = -1;
  Read after;
  ReadAll(values, ePoint, after);
  EXPECT_EQ(after.hr, S_OK);
}

TEST_F(MemMapReader, AnObjectShrunkAfterBindReadsNothing) {
  CComPtr<IVrnQ7Values> values = Bind();
  Writer writer(m_mutexName, m_valuesName);
  // A good read first, so that the S_FALSE results below can only come from the shrinking.
  ASSERT_TRUE(WriteOneAndReadIt(values, writer));
  // Maps the object's name to its file: Local\q7mmtest-4711-2-values becomes
  // /dev/shm/q7.q7mmtest-4711-2-values.
  const std::string values_path = "/dev/shm/q7." + plat::WideToUtf8String(m_valuesName).substr(6);
  // Two bytes are less than one 4-byte field header. The rest of that first page can still be read
  // and gives zeros, so this step alone would not raise a fault.
  ASSERT_EQ(::truncate(values_path.c_str(), 2), 0);
  Read shrunk;
  ReadAll(values, ePoint, shrunk);
  EXPECT_EQ(shrunk.hr, S_FALSE);
  // With size 0 no page stands behind the mapping any more, and touching it raises SIGBUS, which
  // would end the whole test process. Getting an answer at all is therefore part of what is
  // tested.
  ASSERT_EQ(::truncate(values_path.c_str(), 0), 0);
  ReadAll(values, ePoint, shrunk);
  EXPECT_EQ(shrunk.hr, S_FALSE);
  // The mutex's segment shrunk too: refused, no fault.
  const std::string mutex_path = "/dev/shm/q7." + plat::WideToUtf8String(m_mutexName).substr(6);
  ASSERT_EQ(::truncate(mutex_path.c_str(), 0), 0);
  ReadAll(values, ePoint, shrunk);
  EXPECT_EQ(shrunk.hr, S_FALSE);
}

// Another process of the user rewrites the mutex's kind word to a priority protocol the server never
// makes, with a lock word that names no thread, keeping the segment's magic and ready mark: the C
// library would assert inside the lock. The read answers "false" instead, and the process goes on.
TEST_F(MemMapReader, AMutexOfAnotherKindReadsNothingAndNeverReachesTheLock) {
  CComPtr<IVrnQ7Values> values = Bind();
  Writer writer(m_mutexName, m_valuesName);
  // Proves the mutex and the image usable before the damage, so the later refusals are due to the
  // rewritten words.
  ASSERT_TRUE(WriteOneAndReadIt(values, writer));
  const std::string mutex_path = "/dev/shm/q7." + plat::WideToUtf8String(m_mutexName).substr(6);
  const int fd = ::open(mutex_path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  // The first 8 bytes of the segment, two 32-bit words. They are kept here in order to show later
  // that the damage did not touch them.
  std::int32_t kept[2] = {};
  ASSERT_EQ(::pread(fd, kept, sizeof kept, 0), static_cast<ssize_t>(sizeof kept));  // magic and mark
  const struct {
    const char* what;
    std::int32_t kind;
  } kinds[] = {{"priority-protect", 0x41}, {"priority-inherit robust", 0x31}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.what);
    const std::int32_t lockWord = 0x3ffffff0;  // no thread has this id; as a ceiling it is past every priority
    // The mutex begins at offset 8, right behind the two words kept above, and its lock word comes
    // first. The kind word lies 16 bytes into the mutex, so the next write goes to offset 24.
    ASSERT_EQ(::pwrite(fd, &lockWord, 4, 8), 4);
    ASSERT_EQ(::pwrite(fd, &k.kind, 4, 8 + 16), 4);
    std::int32_t now[2] = {};
    // With the first two words unchanged, a reader that looked only at them would go on to lock
    // the mutex. The refusal has to come from a check of the mutex itself.
    ASSERT_EQ(::pread(fd, now, sizeof now, 0), static_cast<ssize_t>(sizeof now));
    ASSERT_EQ(std::memcmp(now, kept, sizeof now), 0);
    Read damaged;
    ReadAll(values, ePoint, damaged);
    EXPECT_EQ(damaged.hr, S_FALSE);
  }
  ::close(fd);
}

TEST_F(MemMapReader, TheModuleServesOnlyItsReaderAndGoesWhenItsLastObjectDoes) {
  // This handle is needed only to look up the two entry points. It is closed again before the
  // unloading checks, because it would keep the library loaded whatever those entry points
  // answered.
  void* handle = ::dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr);
  auto getClassObject =
      reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(::dlsym(handle, "DllGetClassObject"));
  auto canUnloadNow = reinterpret_cast<HRESULT (*)()>(::dlsym(handle, "DllCanUnloadNow"));
  ASSERT_TRUE(getClassObject && canUnloadNow);
  void* factory = nullptr;
  // The type library's id is a valid GUID but names no class here. The out pointer must be null
  // after the refusal, so a careless caller has nothing to release.
  EXPECT_EQ(getClassObject(LIBID_Q7MemMap, uuidof<IClassFactory>(), &factory), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(factory, nullptr);

  CComPtr<IVrnQ7Values> values = Bind();
  // With the reader gone, the values object alone must keep the module in use. If only readers
  // were counted, the library could be unmapped under a values object whose code is still needed.
  m_reader.Release();
  EXPECT_EQ(canUnloadNow(), S_FALSE);  // the values object lives
  ::dlclose(handle);
  // The test's own handle is closed by now, so COM's hold is the one that decides. COM asks
  // DllCanUnloadNow, gets S_FALSE and keeps the library.
  CoFreeUnusedLibraries();
  EXPECT_TRUE(Loaded());
  values.Release();
  // The function pointer still works after the dlclose because COM has the library loaded. This
  // call must come before the next CoFreeUnusedLibraries, which unmaps the code it points to.
  EXPECT_EQ(canUnloadNow(), S_OK);
  CoFreeUnusedLibraries();
  EXPECT_FALSE(Loaded());
  // Creating the class again after the unload must load the library afresh.
  ASSERT_EQ(CoCreateInstance(CLSID_Reader, nullptr, CLSCTX_INPROC_SERVER, &m_reader), S_OK);
  EXPECT_TRUE(Loaded());
}

TEST_F(MemMapReader, AnAggregatedReaderAnswersThroughItsOuterObject) {
  // The smallest outer object that aggregation needs: it answers IUnknown itself and passes other
  // interfaces on to the inner object. It lives on the stack, so Release only counts and deletes
  // nothing. The count starts at 1 for the test's own hold.
  struct COuter final : IUnknown {
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
      if (riid == uuidof<IUnknown>()) {
        *ppv = this;
        AddRef();
        return S_OK;
      }
      return inner->QueryInterface(riid, ppv);
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    long refs = 1;
    // Must be set before an interface other than IUnknown is asked for, since QueryInterface calls
    // through it without a check.
    IUnknown* inner = nullptr;
  } outer;
  void* p = nullptr;
  // COM lets an outer object ask only for IUnknown at creation, since it needs the inner object's
  // own unknown to control its lifetime. A request for another interface is refused.
  EXPECT_EQ(CoCreateInstance(CLSID_Reader, &outer, CLSCTX_INPROC_SERVER, uuidof<IVrnQ7MemMapReader>(), &p),
            CLASS_E_NOAGGREGATION);
  ASSERT_EQ(CoCreateInstance(CLSID_Reader, &outer, CLSCTX_INPROC_SERVER, uuidof<IUnknown>(), &p), S_OK);
  // This is the inner object's own unknown, the one pointer that does not pass its calls to the
  // outer object. The test owns the reference and gives it back in the last line.
  outer.inner = static_cast<IUnknown*>(p);
  IVrnQ7MemMapReader* reader = nullptr;
  ASSERT_EQ(outer.QueryInterface(uuidof<IVrnQ7MemMapReader>(), reinterpret_cast<void**>(&reader)), S_OK);
  // The reader's interface counts on the outer object: 1 for the test plus 1 for this pointer. A 1
  // here would mean that the inner object had counted it privately.
  EXPECT_EQ(outer.refs, 2);
  q7::memmap::CNamedOutput output(m_mutexName, m_valuesName);
  CComPtr<IVrnQ7Values> values;
  EXPECT_EQ(reader->Bind(&output, &values), S_OK);
  IUnknown* identity = nullptr;
  ASSERT_EQ(reader->QueryInterface(uuidof<IUnknown>(), reinterpret_cast<void**>(&identity)), S_OK);
  // Asking the inner interface for IUnknown must lead back to the outer object, because COM tells
  // objects apart by that pointer.
  EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
  identity->Release();
  reader->Release();
  EXPECT_EQ(outer.refs, 1);
  // No reference but the creating one was left on the inner object, so this release brings its
  // count to 0.
  EXPECT_EQ(outer.inner->Release(), 0u);
}

TEST_F(MemMapReader, LateBoundCallsTakeTheirOutsByReference) {
  Writer writer(m_mutexName, m_valuesName);
  writer.Write(Image(Cat({Time(77), Numbers({Channel({1, 2})}), Texts({TextChannel({Text(u"one"), Text(u"two")})})})));
  q7::memmap::CNamedOutput output(m_mutexName, m_valuesName);
  DISPID bind = 0;
  // Written in lower case on purpose, since names in late-bound calls are matched without regard
  // to case.
  const wchar_t* bindName = L"bind";
  ASSERT_EQ(m_reader->GetIDsOfNames(GUID_NULL, const_cast<LPOLESTR*>(&bindName), 1, 0, &bind), S_OK);
  // Method ids count up from 0x60020000 in order of declaration. Bind is the reader's first
  // method, and Get, the third of the values object, is expected at 0x60020002 below.
  EXPECT_EQ(bind, 0x60020000);
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_DISPATCH;
  arg.pdispVal = &output;
  DISPPARAMS params{&arg, nullptr, 1, 0};
  CComVariant bound;
  // The last out parameter, the values object, comes back as the call's result, so only the output
  // is passed as an argument.
  ASSERT_EQ(m_reader->Invoke(bind, GUID_NULL, 0, DISPATCH_METHOD, &params, &bound, nullptr, nullptr), S_OK);
  ASSERT_EQ(bound.vt, VT_DISPATCH);
  // A borrowed pointer: bound holds the reference, so values is good for as long as bound is.
  IDispatch* values = bound.pdispVal;

  DISPID ids[3] = {};
  const wchar_t* names[] = {L"GetNumeric", L"GetText", L"Get"};
  for (int i = 0; i < 3; ++i) ASSERT_EQ(values->GetIDsOfNames(GUID_NULL, const_cast<LPOLESTR*>(&names[i]), 1, 0, &ids[i]), S_OK);
  EXPECT_EQ(ids[2], 0x60020002);

  // GetText(mode, [out] BSTR by its own type, [out] long through a VARIANT) -> the array.
  BSTR id = SysAllocString(L"old");
  CComVariant time;
  // DISPPARAMS carries its arguments last to first. For GetText(mode, id, time), args[2] is the
  // mode, args[1] the id and args[0] the time.
  VARIANT args[3];
  for (VARIANT& a : args) VariantInit(&a);
  // A 16-bit integer and not the enumeration's own type, as a script may pass; the call has to
  // convert it.
  args[2].vt = VT_I2;
  args[2].iVal = eArray;
  args[1].vt = VT_BYREF | VT_BSTR;
  args[1].pbstrVal = &id;
  args[0].vt = VT_BYREF | VT_VARIANT;
  args[0].pvarVal = &time;
  DISPPARAMS three{args, nullptr, 3, 0};
  CComVariant result;
  ASSERT_EQ(values->Invoke(ids[1], GUID_NULL, 0, DISPATCH_METHOD, &three, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(BstrView(id), std::wstring(kStreamIdText, kStreamIdText + 32));
  EXPECT_EQ(time.vt, VT_I4);
  EXPECT_EQ(time.lVal, 77);
  ASSERT_EQ(result.vt, VT_ARRAY | VT_VARIANT);
  EXPECT_EQ(BstrView(static_cast<BSTR*>(At(result.parray, 0).parray->pvData)[1]), L"two");

  // Get(mode, id, time, [out] numbers, [out] texts), the arrays through their own by-reference type.
  SAFEARRAY* numbers = nullptr;
  SAFEARRAY* texts = nullptr;
  // Five arguments in reverse again: five[4] is the mode, five[3] the id, five[2] the time,
  // five[1] the numbers and five[0] the texts. The id and time entries are copies that still point
  // to the same variables, so this call writes over the results of the last one.
  VARIANT five[5];
  for (VARIANT& a : five) VariantInit(&a);
  five[4].vt = VT_I4;
  five[4].lVal = ePoint;
  five[3] = args[1];
  five[2] = args[0];
  five[1].vt = VT_BYREF | VT_ARRAY | VT_VARIANT;
  five[1].pparray = &numbers;
  five[0].vt = VT_BYREF | VT_ARRAY | VT_VARIANT;
  five[0].pparray = &texts;
  DISPPARAMS get{five, nullptr, 5, 0};
  // Get has no return value of its own, so no result is asked for and both arrays arrive through
  // their by-reference arguments.
  ASSERT_EQ(values->Invoke(ids[2], GUID_NULL, 0, DISPATCH_METHOD, &get, nullptr, nullptr, nullptr), S_OK);
  ASSERT_NE(numbers, nullptr);
  EXPECT_EQ(At(numbers, 0).dblVal, 2);
  EXPECT_EQ(BstrView(At(texts, 0).bstrVal), L"two");
  SafeArrayDestroy(numbers);
  SafeArrayDestroy(texts);

  // An out that is not by reference, a mode that is no number, a wrong count.
  VARIANT wrong[3];
  for (VARIANT& a : wrong) VariantInit(&a);
  // Two arguments are wrong at first: wrong[1] is a string that is not by reference, and wrong[0]
  // is still VT_EMPTY.
  wrong[2].vt = VT_I4;
  wrong[1].vt = VT_BSTR;
  DISPPARAMS bad{wrong, nullptr, 3, 0};
  UINT argErr = 99;
  EXPECT_EQ(values->Invoke(ids[0], GUID_NULL, 0, DISPATCH_METHOD, &bad, nullptr, nullptr, &argErr),
            DISP_E_TYPEMISMATCH);
  // The reported number is an index into the reversed array. Parameters are checked in declared
  // order, from the highest index down, so the id at index 1 is reported before the time at index
  // 0.
  EXPECT_EQ(argErr, 1u);
  wrong[2].vt = VT_BSTR;
  wrong[2].bstrVal = nullptr;
  EXPECT_EQ(values->Invoke(ids[0], GUID_NULL, 0, DISPATCH_METHOD, &bad, nullptr, nullptr, &argErr),
            DISP_E_TYPEMISMATCH);
  // Now the mode is bad as well. It is the first parameter, at index 2, so it is reported ahead of
  // the id.
  EXPECT_EQ(argErr, 2u);
  DISPPARAMS two{args, nullptr, 2, 0};
  EXPECT_EQ(values->Invoke(ids[0], GUID_NULL, 0, DISPATCH_METHOD, &two, nullptr, nullptr, nullptr),
            DISP_E_BADPARAMCOUNT);
  // The interface has three methods, 0x60020000 to 0x60020002, so this id belongs to none of them.
  // The arguments are good ones, which leaves the id as the only reason to refuse.
  EXPECT_EQ(values->Invoke(0x60020009, GUID_NULL, 0, DISPATCH_METHOD, &three, nullptr, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
  SysFreeString(id);
}

}  // namespace

namespace {

TEST(MemMapLibrary, ExportsTheFourEntryPointsOnlyAndLinksNoBoostCryptoSqliteOrSignalHandling) {
  // Each defined symbol is printed as address, type and name, hence the third column. Comparing
  // the whole sorted list also catches a symbol that is exported by accident.
  const std::string exports = q7test::RunCommand("nm -D --defined-only " + q7test::ShellQuote(kLibrary) +
                                                 " | awk '{print $3}' | sort");
  EXPECT_EQ(exports, "DllCanUnloadNow\nDllGetClassObject\nDllRegisterServer\nDllUnregisterServer");
  // ldd follows dependencies of dependencies too, so a library drawn in by another one is found as
  // well.
  const std::string libraries = q7test::RunCommand("ldd " + q7test::ShellQuote(kLibrary));
  for (const char* heavy : {"boost", "tomcrypt", "tommath", "crypto", "sqlite", "ssl"})
    EXPECT_EQ(libraries.find(heavy), std::string::npos) << heavy << " in\n" << libraries;
  // Inside a client it installs no signal handler: it does not even import the calls that would.
  const std::string imports = q7test::RunCommand("nm -D --undefined-only " + q7test::ShellQuote(kLibrary) +
                                                 " | awk '{print $2}'");
  // An undefined symbol has no address, so its name is in the second column, followed by @ and a
  // version. The newline in front and the @ behind make the search match whole names: a symbol
  // that merely ends in signal does not count.
  for (const char* call : {"sigaction", "signal", "sigaltstack"})
    EXPECT_EQ(("\n" + imports + "\n").find(std::string("\n") + call + "@"), std::string::npos) << call;
}

}  // namespace

namespace {

// Under the address sanitizer a leak of any call's texts or arrays fails the run at exit.
TEST_F(MemMapReader, ManyCallsGiveTheSameValuesEachTime) {
  CComPtr<IVrnQ7Values> values = Bind();
  Writer writer(m_mutexName, m_valuesName);
  writer.Write(Image(Cat({Time(9), Numbers({Channel({1, 2}), Channel({3})}),
                          Texts({TextChannel({Text(u"1"), Text(u"2")}), TextChannel({Text(u"3")})})})));
  // The modes rotate with the counter: i % 2 switches between ePoint and eArray, and i % 3 adds 2,
  // a mode outside the enumeration. The three counters' paths thus all build and free their arrays
  // many times.
  for (int i = 0; i < 25000; ++i) {
    BSTR id = nullptr;
    LONG time = 0;
    SAFEARRAY* a = nullptr;
    SAFEARRAY* b = nullptr;
    ASSERT_EQ(values->GetNumeric(EComSampleMode(i % 2), &id, &time, &a), S_OK);
    SysFreeString(id);
    SafeArrayDestroy(a);
    ASSERT_EQ(values->GetText(EComSampleMode(i % 2), &id, &time, &a), S_OK);
    SysFreeString(id);
    SafeArrayDestroy(a);
    ASSERT_EQ(values->Get(EComSampleMode(i % 3), &id, &time, &a, &b), S_OK);
    ASSERT_EQ(time, 9);
    SysFreeString(id);
    SafeArrayDestroy(a);
    SafeArrayDestroy(b);
    // A new values object on each round, released when the round ends, so opening and closing the
    // shared objects is repeated as often as the reads.
    CComPtr<IVrnQ7Values> again;
    q7::memmap::CNamedOutput output(m_mutexName, m_valuesName);
    ASSERT_EQ(m_reader->Bind(&output, &again), S_OK);
  }
}

}  // namespace

namespace {

TEST_F(MemMapReader, RegistrationWritesExactlyTheClassItsProgIdsAndItsLibraryAndUnregisteringKeepsTheClassKey) {
  const std::string keys = "timeout 30 python3 " +
                           q7test::ShellQuote(std::string(Q7_TEST_SOURCE_DIR) + "/tests/hive_keys.py") +
                           " " + q7test::ShellQuote(std::string(std::getenv("VOREN_REGISTRY_DIR")) + "/classes.reg");
  char real[PATH_MAX];
  // The registry is expected to hold the path with links resolved, so the build's path is resolved
  // before it is compared.
  ASSERT_NE(::realpath(kLibrary.c_str(), real), nullptr);
  const std::string folder = std::filesystem::path(real).parent_path().string();
  const std::string clsid = "CLSID\\{4C1149DF-6CC0-420E-93D0-954507DE064C}";
  const std::string lib = "TypeLib\\{4ACBA7C0-0C96-4610-8E78-B9744289D0EF}";
  // The interface keys are left out here and checked by name and by count further down.
  EXPECT_EQ(q7test::RunCommand(keys + " | grep -v '^Interface'"),
            "CLSID\n" + clsid + " @=\"Q7 Memory Map Reader Class\"\n" + clsid + "\\InprocServer32 @=\"" + real +
                "\" \"ThreadingModel\"=\"Apartment\"\n" + clsid +
                "\\TypeLib @=\"{4ACBA7C0-0C96-4610-8E78-B9744289D0EF}\"\n"
                "TypeLib\n" + lib + "\n" + lib + "\\1.0 @=\"Voren Q7 Memory Map Reader 1.0 Type Library\"\n" + lib +
                "\\1.0\\0\n" + lib + "\\1.0\\0\\linux @=\"" + real + "\"\n" + lib + "\\1.0\\FLAGS @=\"0\"\n" + lib +
                "\\1.0\\HELPDIR @=\"" + folder + "\"\n"
                "Voren.Q7MemMap @=\"Q7 Memory Map Reader Class\"\n"
                "Voren.Q7MemMap\\CLSID @=\"{4C1149DF-6CC0-420E-93D0-954507DE064C}\"\n"
                "Voren.Q7MemMap\\CurVer @=\"Voren.Q7MemMap.1\"\n"
                "Voren.Q7MemMap.1 @=\"Q7 Memory Map Reader Class\"\n"
                "Voren.Q7MemMap.1\\CLSID @=\"{4C1149DF-6CC0-420E-93D0-954507DE064C}\"");
  // Every interface the library carries, the copies of the product's included, points at it.
  const std::string names = keys + " | sed -n 's/^Interface\\\\{[^}]*} @=\"\\(.*\\)\"$/\\1/p' | sort";
  const std::string kInterfaces =
      "IVrnCollection\nIVrnQ7Channel\nIVrnQ7ChannelDisplay\nIVrnQ7ChannelEncoding\nIVrnQ7Channels\nIVrnQ7Detail\n"
      "IVrnQ7Details\nIVrnQ7Enumeration\nIVrnQ7EnumerationValue\nIVrnQ7Enumerations\nIVrnQ7MemMapReader\n"
      "IVrnQ7MetaData\nIVrnQ7Output\nIVrnQ7Values";
  EXPECT_EQ(q7test::RunCommand(names), kInterfaces);
  // One match for each of the 14 names in the list above, so no interface may point to another
  // type library or lack its version.
  EXPECT_EQ(q7test::RunCommand(keys + " | grep -c '^Interface.*\\\\TypeLib @=\"{4ACBA7C0-0C96-4610-8E78-B9744289D0EF}\" \"Version\"=\"1.0\"$'"),
            "14");
  // Registering again changes nothing.
  ASSERT_EQ(CallEntry("DllRegisterServer"), S_OK);
  // The dump is taken after one more registration and compared with the dump after the next, key
  // by key and value by value.
  const std::string once = q7test::RunCommand(keys);
  ASSERT_EQ(CallEntry("DllRegisterServer"), S_OK);
  EXPECT_EQ(q7test::RunCommand(keys), once);

  // With Voren.Common registered too, removing it keeps the collection's key that this library declares.
  const std::string regsvr = "timeout 30 " + q7test::ShellQuote(Q7_REGSVR) + " ";
  const std::string common = q7test::ShellQuote(Q7_VOREN_COMMON);
  ASSERT_EQ(q7test::RunCommand(regsvr + common), std::string(Q7_VOREN_COMMON) + ": DllRegisterServer succeeded");
  const std::string collection = keys + " | grep '^Interface\\\\{0C58F54C-F82A-485A-BC6C-B7106352150B}'";
  // Both libraries declare this interface under one key, and the one registered last owns its
  // TypeLib entry. That is now the common library.
  EXPECT_EQ(q7test::RunCommand(collection),
            "Interface\\{0C58F54C-F82A-485A-BC6C-B7106352150B} @=\"IVrnCollection\"\n"
            "Interface\\{0C58F54C-F82A-485A-BC6C-B7106352150B}\\TypeLib @=\"{6E375A0F-C601-4D60-ACC1-04CFDEE2401B}\" "
            "\"Version\"=\"1.0\"");
  ASSERT_EQ(q7test::RunCommand(regsvr + "-u " + common), std::string(Q7_VOREN_COMMON) + ": DllUnregisterServer succeeded");
  // Removing the common library hands the entry back to this one. If the key were simply deleted,
  // the interface would vanish although a registered library still declares it.
  EXPECT_EQ(q7test::RunCommand(collection),
            "Interface\\{0C58F54C-F82A-485A-BC6C-B7106352150B} @=\"IVrnCollection\"\n"
            "Interface\\{0C58F54C-F82A-485A-BC6C-B7106352150B}\\TypeLib @=\"{4ACBA7C0-0C96-4610-8E78-B9744289D0EF}\" "
            "\"Version\"=\"1.0\"");
  EXPECT_EQ(q7test::RunCommand(names), kInterfaces);
  // grep -c prints 0 but reports failure when nothing matches; the added true keeps that from
  // counting as a failed command.
  EXPECT_EQ(q7test::RunCommand(keys + " | grep -c 6E375A0F || true"), "0");

  ASSERT_EQ(CallEntry("DllUnregisterServer"), S_OK);
  EXPECT_EQ(q7test::RunCommand(keys), "CLSID\nInterface\nTypeLib");  // the top keys stay, as CLSID does
}

}  // namespace

namespace {

// One interface's lines of a dump, "interface ..." through "end".
std::string Block(const std::string& dump, const std::string& name) {
  // The space after the name ends the match there, so a search for IVrnQ7Channel does not stop at
  // IVrnQ7Channels.
  const std::size_t start = dump.find("interface " + name + " ");
  if (start == std::string::npos) return "(none)";
  // The 4 takes in the newline and the word end. With the block at 100 and its closing line found
  // at 250, the length is 250 + 4 - 100 = 154.
  return dump.substr(start, dump.find("\nend", start) + 4 - start);
}

TEST(MemMapLibrary, ItsFileCarriesItsTypeLibraryWithUnchangedCopiesAndItsVersionBlock) {
  const std::string tool = "timeout 30 " + q7test::ShellQuote(Q7_TLBDUMP) + " ";
  const std::string dump = q7test::RunCommand(tool + q7test::ShellQuote(kLibrary));
  // rfind with position 0 can match only at the very start, so this asks whether the dump begins
  // with the library's line.
  ASSERT_EQ(dump.rfind("library Q7MemMap {4ACBA7C0-0C96-4610-8E78-B9744289D0EF} 1.0 "
                       "\"Voren Q7 Memory Map Reader 1.0 Type Library\"\n",
                       0),
            0u)
      << dump;
  EXPECT_NE(dump.find("enum EComSampleMode\n  ePoint = 0\n  eArray = 1\nend\n"), std::string::npos);
  EXPECT_NE(dump.find("  0x60020000 method GetNumeric(EComSampleMode mode, out BSTR* pId, out long* TimeStamp) -> "
                      "SAFEARRAY(VARIANT)* pValues \"pId: md5, metadata id\"\n"),
            std::string::npos);
  EXPECT_NE(dump.find("coclass Reader : IVrnQ7MemMapReader {4C1149DF-6CC0-420E-93D0-954507DE064C} "
                      "\"Q7 Memory Map Reader Class\""),
            std::string::npos);
  // The shared interfaces dump as the libraries that declare them do.
  const std::string common = q7test::RunCommand(tool + q7test::ShellQuote(Q7_VOREN_COMMON));
  EXPECT_EQ(Block(dump, "IVrnCollection"), Block(common, "IVrnCollection"));
  // The description is parsed straight from its source, with a callback that supplies the files it
  // refers to. An empty text is reported as a failure, so an unreadable file does not pass for an
  // empty one.
  auto q7 = q7::typelib::ParseDescription(q7test::ReadFile(Q7_TEST_SOURCE_DIR "/typelib/q7.tld"),
                                          Q7_TEST_SOURCE_DIR "/typelib/q7.tld",
                                          [](const std::string& path, std::string& text) {
                                            text = q7test::ReadFile(path);
                                            return !text.empty();
                                          });
  const std::string product = q7::typelib::DumpLibrary(q7);
  for (const char* name : {"IVrnQ7Output", "IVrnQ7MetaData", "IVrnQ7Details", "IVrnQ7Detail", "IVrnQ7Channels",
                           "IVrnQ7Channel", "IVrnQ7ChannelDisplay", "IVrnQ7ChannelEncoding", "IVrnQ7Enumerations",
                           "IVrnQ7Enumeration", "IVrnQ7EnumerationValue"}) {
    // Block gives the same text for any interface it cannot find, so two missing ones would
    // compare equal. This check rules that out before the comparison.
    EXPECT_NE(Block(dump, name), "(none)") << name;
    EXPECT_EQ(Block(dump, name), Block(product, name)) << name;
  }
  EXPECT_NE(Block(product, "IVrnQ7Output").find("0x60020004 get MetaData() -> IVrnQ7MetaData** ppData"),
            std::string::npos);
  EXPECT_EQ(q7test::RunCommand(tool + "--version " + q7test::ShellQuote(kLibrary)),
            "FileDescription = Voren Q7 Memory Map Reader\nFileVersion = 1.1.2.127\nInternalName = Q7.MemMap");
}

}  // namespace
