// The guarded open of the named mutex, in a file of its own: a library that opens its mutexes
// unguarded never links the fault guard.
#include "platform/ipc/shared_object.h"
#include "platform/mmap/fault_guard.h"

namespace plat {

int NamedMutex::Open(const std::wstring& name) { return OpenWith(name, &GuardedCall); }

}  // namespace plat
