// The frames a peer can send, under libFuzzer: a server connection gets a good start (hello, an
// object created) and then the input, and must answer or close without a fault.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/com/class_factory.h"
#include "platform/com/enum_variant.h"
#include "platform/com/remote/connection.h"
#include "platform/com/remote/wire.h"

namespace {

using com::remote::Connection;

// Echo (id 1) gives its first argument back, 2 a new object, 3 an enumerator of two objects, and
// member 4 writes every by-reference argument.
class CTarget : public com::CComObjectRootEx<com::SingleThreadModel>, public IDispatch {
 public:
  static const com::InterfaceEntry* GetEntries() {
    static const com::InterfaceEntry e[] = {{&uuidof<IDispatch>(), &com::CastTo<CTarget, IDispatch>}, {nullptr, nullptr}};
    return e;
  }
  // The reference added here goes to the caller, which hands it on in a result or in an
  // enumerator's vector.
  static IDispatch* Make() {
    auto* p = com::CComObject<CTarget>::CreateInstance();
    p->AddRef();
    return p;
  }
  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  // Names are ignored and ids go by position: three names get 1, 2 and 3, so a single name of any
  // spelling resolves to member 1.
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT count, LCID, DISPID* ids) override {
    for (UINT i = 0; i < count; ++i) ids[i] = static_cast<DISPID>(i + 1);
    return S_OK;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT* result, EXCEPINFO*, UINT*) override {
    switch (id) {
      case 1:
        // rgvarg holds the arguments last first, so of several the last one passed comes back.
        // With none, result stays as it came.
        return p->cArgs ? VariantCopy(result, &p->rgvarg[0]) : S_OK;
      case 2:
        result->vt = VT_DISPATCH;
        result->pdispVal = Make();
        return S_OK;
      case 3: {
        CComEnumVariant* e = CComEnumVariant::CreateInstance();
        e->Reset(std::vector<IDispatch*>{Make(), Make()});
        result->vt = VT_UNKNOWN;
        result->punkVal = e;
        return S_OK;
      }
      case 4:
        // Only a reference to a VARIANT is written; another type, such as VT_BYREF | VT_I4, is
        // passed over.
        for (UINT i = 0; i < p->cArgs; ++i)
          if (p->rgvarg[i].vt == (VT_BYREF | VT_VARIANT)) {
            // Lets go of the string or object the VARIANT held before its type is overwritten.
            VariantClear(p->rgvarg[i].pvarVal);
            p->rgvarg[i].pvarVal->vt = VT_I4;
            p->rgvarg[i].pvarVal->lVal = 1;
          }
        return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
  }
};

HRESULT MakeTarget(REFIID iid, void** ppv) {
  return com::CreateObject<CTarget, com::Aggregation::kRefused>(nullptr, iid, ppv);
}

// Throws away the answers that have arrived, without waiting: recv ends the loop with -1 when
// nothing is there and with 0 once the other end closed.
void Drain(int fd) {
  std::uint8_t buffer[65536];
  while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
  // Room for the whole input and the answers, so neither side waits on the other.
  int room = 4 << 20;
  for (int fd : pair) {
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  }
  // The connection takes over pair[0], so only pair[1] is closed below. This thread becomes its
  // owner, as OnReadable requires.
  auto server = Connection::Open(pair[0], Connection::Side::kServer, &MakeTarget);
  com::remote::Writer hello;
  com::remote::WriteHeader(hello, com::remote::Op::kHello, 0);
  hello.U32(com::remote::kMagic);
  hello.U16(com::remote::kProtocolVersion);
  com::remote::Writer create;
  com::remote::WriteHeader(create, com::remote::Op::kCreate, 1);
  create.Guid(uuidof<IDispatch>());
  // The input follows two whole frames, so its first byte is read as the start of a third.
  std::vector<std::uint8_t> bytes = hello.Frame();
  const auto& c = create.Frame();
  bytes.insert(bytes.end(), c.begin(), c.end());
  bytes.insert(bytes.end(), data, data + size);
  std::size_t sent = 0;
  // A full socket is no failure here: sent stays put, OnReadable and Drain make room, and the same
  // bytes are tried again. MSG_NOSIGNAL keeps a send to a closed end from killing the process with
  // SIGPIPE.
  while (sent < bytes.size() && !server->Closed()) {
    const ssize_t n = ::send(pair[1], bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) sent += static_cast<std::size_t>(n);
    server->OnReadable();
    Drain(pair[1]);
  }
  ::shutdown(pair[1], SHUT_WR);
  // After the shutdown the server still has to read what is left before it meets the end of the
  // stream. A connection that never closed would loop here until libFuzzer's time limit.
  while (!server->Closed()) {
    server->OnReadable();
    Drain(pair[1]);
  }
  ::close(pair[1]);
  return 0;
}
