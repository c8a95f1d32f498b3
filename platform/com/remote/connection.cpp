/*
 * Carries COM calls between two processes over a socket. An outgoing object gets a handle in
 * m_exports with a count of how often the peer received it; an incoming handle becomes a Proxy in
 * m_imports whose methods send frames. Call sends a request, then serves the thread's connections
 * and messages until the reply arrives, so the peer's requests can nest inside it. Event calls are
 * queued instead, go out one at a time and report through a callback. Handle dispatches the
 * incoming frames, the hello first; a malformed frame throws WireError, which closes the
 * connection.
 */
#include "platform/com/remote/connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "platform/base/clock.h"
#include "platform/com/disp_proxy.h"
#include "platform/com/guid_text.h"
#include "platform/com/safearray.h"
#include "platform/ui/input.h"
#include "platform/ui/window.h"

namespace com::remote {

namespace {

// Compared with, not counted down: WaitServingFrom skips its time check for this value.
constexpr std::uint32_t kForever = 0xFFFFFFFFu;
// How often a connection with a time check due looks at the clock (real time; the checks count on
// plat::Clock()).
constexpr long kTickMs = 250;
// Frames of one connection handled in one pass of the thread's loop.
constexpr int kFramesPerPass = 64;

// Guards g_logSink, which any thread may replace or use.
std::mutex g_logMutex;
std::function<void(const std::string&)> g_logSink;
// Summed over the connections of all threads, hence atomic; each connection also counts its own
// drops.
std::atomic<std::uint64_t> g_droppedCalls{0};

// Asked of an object to learn whether it is a proxy (the answer is the Proxy itself).
constexpr IID kProxyIid{0x6b1f3c2e, 0x93a4, 0x4f0e, {0x8a, 0x51, 0x2d, 0x7c, 0x40, 0x9e, 0x11, 0x5a}};

// Passed as the reserved interface argument of GetIDsOfNames and Invoke, which COM requires to be
// the null id.
const IID kNullIid{};

// A frame would give the peer more objects than it may hold: that frame is not sent.
class TooManyHandles : public WireError {
 public:
  TooManyHandles() : WireError("too many objects handed to one peer") {}
};

// What a call or answer that cannot be written gives instead.
HRESULT UnwritableResult(const WireError& e) {
  return dynamic_cast<const TooManyHandles*>(&e) ? E_OUTOFMEMORY : DISP_E_BADVARTYPE;
}

// The owning references to this thread's connections, oldest first. Open appends and Close erases,
// so code that may reach Close has to work on a copy of the list or of the pointer.
thread_local std::vector<std::shared_ptr<Connection>> t_connections;
// Requests being served on this thread, counted over its connections together, because they all
// nest on one stack.
thread_local int t_callDepth = 0;

// Vectors compare by content, which lets an interface id be one half of a key in m_exportIndex.
std::vector<std::uint8_t> IidKey(const IID& iid) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&iid);
  return std::vector<std::uint8_t>(p, p + sizeof(IID));
}

bool IsPlainInterface(const IID& iid) {
  return iid == uuidof<IUnknown>() || iid == uuidof<IDispatch>() || iid == uuidof<IEnumVARIANT>() ||
         iid == uuidof<IConnectionPointContainer>() || iid == uuidof<IConnectionPoint>();
}

// The interfaces with a proxy: those five, and each dual or dispatch-only interface whose generated
// proxy this process carries. Every other one travels as IDispatch only.
bool HasProxy(const IID& iid) { return IsPlainInterface(iid) || com::FindDispProxy(iid) != nullptr; }

// Clears what a typed by-reference argument points at, as the callee of an [in, out] would; numbers
// own nothing.
void ClearReferenced(VARIANT& arg) {
  const VARTYPE base = arg.vt & ~VT_BYREF;
  if (!(base & VT_ARRAY) && base != VT_BSTR && base != VT_DISPATCH && base != VT_UNKNOWN) return;
  // The pointer is copied into a VARIANT of the plain type, and clearing that frees the string,
  // array or object. The caller's variable still holds the old pointer afterwards, so it has to be
  // overwritten at once.
  VARIANT old;
  VariantInit(&old);
  old.vt = base;
  std::memcpy(&old.lVal, arg.byref, sizeof(void*));
  VariantClear(&old);
}

// The referenced value's size, so nothing past the caller's variable is written.
std::size_t ReferencedSize(VARTYPE base) {
  // An array variable is one pointer, whatever its elements are; a VT_I2 variable is 2 bytes.
  return base & VT_ARRAY ? sizeof(SAFEARRAY*) : SafeArrayElementSize(base);
}

}  // namespace

// The stand-in for an object of the peer: one per handle, answering the interface it was handed
// out as (IUnknown, IDispatch, IEnumVARIANT, IConnectionPointContainer or IConnectionPoint) and
// asking the peer for the others. A handle of a dual interface (kTyped) is the target of that
// interface's generated proxies, which the program holds instead.
class Proxy final : public IDispatch,
                    public IEnumVARIANT,
                    public IConnectionPointContainer,
                    public IConnectionPoint,
                    public com::IPeerBound {
 public:
  enum class Kind { kUnknown, kDispatch, kEnum, kContainer, kPoint, kTyped };
  Proxy(std::shared_ptr<Connection> connection, std::uint64_t handle, Kind kind, const IID& iid)
      : m_connection(std::move(connection)), m_handle(handle), m_kind(kind), m_iid(iid) {}

  // Each base interface brings its own IUnknown, so the cast has to name one. The one chosen
  // matches the kind, which makes the returned address usable as the interface the handle was
  // given as.
  IUnknown* Primary() {
    if (m_kind == Kind::kEnum) return static_cast<IEnumVARIANT*>(this);
    if (m_kind == Kind::kContainer) return static_cast<IConnectionPointContainer*>(this);
    if (m_kind == Kind::kPoint) return static_cast<IConnectionPoint*>(this);
    return static_cast<IDispatch*>(this);
  }

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // The address stored is that of the Proxy itself and not of one of its interfaces, so the
    // asker has to read it as a Proxy pointer, as WriteObject does.
    if (riid == kProxyIid) {
      AddRef();
      *ppv = this;
      return S_OK;
    }
    if (riid == uuidof<com::IPeerBound>()) {  // answered here: it never travels
      AddRef();
      *ppv = static_cast<com::IPeerBound*>(this);
      return S_OK;
    }
    // Only the interface the handle stands for is answered without a call. A kDispatch proxy asked
    // for IUnknown asks the peer, and a kTyped one has no entry here, so its queries travel as
    // well.
    const bool own = (m_kind == Kind::kUnknown && riid == uuidof<IUnknown>()) ||
                     (m_kind == Kind::kDispatch && riid == uuidof<IDispatch>()) ||
                     (m_kind == Kind::kEnum && riid == uuidof<IEnumVARIANT>()) ||
                     (m_kind == Kind::kContainer && riid == uuidof<IConnectionPointContainer>()) ||
                     (m_kind == Kind::kPoint && riid == uuidof<IConnectionPoint>());
    if (own) {
      AddRef();
      *ppv = Primary();
      return S_OK;
    }
    if (!HasProxy(riid)) return E_NOINTERFACE;
    return m_connection->Query(m_handle, riid, ppv);
  }
  // Counting goes through the connection because the count and the entry in m_imports have to
  // change under the same mutex.
  ULONG AddRef() override { return m_connection->AddRefProxy(this); }
  ULONG Release() override { return m_connection->ReleaseProxy(this); }

  // Type information does not travel, so a proxy reports none and GetTypeInfo refuses every index.
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (!info) return E_POINTER;
    *info = nullptr;
    return DISP_E_BADINDEX;
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
    return m_connection->GetIds(m_handle, names, count, lcid, ids);
  }
  HRESULT Invoke(DISPID id, REFIID, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                 UINT* argErr) override {
    return m_connection->Invoke(m_handle, id, lcid, flags, params, result, excepInfo, argErr);
  }

  HRESULT Next(ULONG count, VARIANT* values, ULONG* fetched) override {
    return m_connection->Enum(m_handle, EnumOp::kNext, count, values, fetched, nullptr);
  }
  HRESULT Skip(ULONG count) override { return m_connection->Enum(m_handle, EnumOp::kSkip, count, nullptr, nullptr, nullptr); }
  HRESULT Reset() override { return m_connection->Enum(m_handle, EnumOp::kReset, 0, nullptr, nullptr, nullptr); }
  HRESULT Clone(IEnumVARIANT** out) override {
    return m_connection->Enum(m_handle, EnumOp::kClone, 0, nullptr, nullptr, out);
  }

  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override {
    return m_connection->FindPoint(m_handle, iid, point);
  }
  // The enumerations of points and connections do not travel.
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetConnectionInterface(IID* iid) override { return m_connection->PointInterface(m_handle, iid); }
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override {
    return m_connection->PointContainer(m_handle, container);
  }
  HRESULT Advise(IUnknown* sink, DWORD* cookie) override { return m_connection->Advise(m_handle, sink, cookie); }
  HRESULT Unadvise(DWORD cookie) override { return m_connection->Unadvise(m_handle, cookie); }
  HRESULT EnumConnections(IEnumConnections** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }

  HRESULT WatchPeer(std::function<void()> gone, std::uint64_t* token) override {
    return m_connection->WatchClose(std::move(gone), token);
  }
  void UnwatchPeer(std::uint64_t token) override { m_connection->UnwatchClose(token); }
  HRESULT QueueInvoke(DISPID id, const VARIANT* args, UINT count, bool droppable,
                      std::function<void(HRESULT)> done) override {
    // Primary() goes along as the target so that the waiting call holds a reference to this proxy;
    // without it the handle could be released to the peer before the call is sent.
    return m_connection->QueueInvoke(Primary(), m_handle, id, args, count, droppable, std::move(done));
  }

  // Keeps the Connection object in memory as long as a proxy exists, even after Close; calls then
  // find m_closed set.
  const std::shared_ptr<Connection> m_connection;
  const std::uint64_t m_handle;
  const Kind m_kind;
  const IID m_iid;  // as the peer handed it out
  // Guarded by the connection's mutex.
  long m_refs = 0;
  std::int64_t m_remoteRefs = 0;  // how often the peer handed this handle over
};

// Collects the handles WriteObject counts while one frame is written (calls nest: each frame its own).
struct Connection::WrittenObjects {
  // slot is the connection's m_written, taken by reference. It points at this frame's list until
  // the destructor puts the outer frame's list back, so these objects have to end in reverse
  // order, as locals do.
  explicit WrittenObjects(std::vector<std::uint64_t>*& slot) : m_slot(slot), m_saved(slot) { slot = &handles; }
  ~WrittenObjects() { m_slot = m_saved; }
  std::vector<std::uint64_t> handles;
  std::vector<std::uint64_t>*& m_slot;
  std::vector<std::uint64_t>* m_saved;
};

// A decoded answer. outs pairs an argument's index with its new value, and the fields after
// hasExcep count only when it is set. hr is what the called object returned, apart from whether
// the call got through.
struct Connection::Reply {
  HRESULT hr = S_OK;
  UINT argErr = 0;
  CComVariant result;
  std::vector<std::pair<UINT, CComVariant>> outs;
  bool hasExcep = false;
  WORD wCode = 0;
  HRESULT scode = 0;
  std::wstring source;
  std::wstring description;
};

// Records the thread and the process it is made in. After a fork the child inherits the socket,
// and the comparisons with m_pid keep its copy from reading or writing the parent's stream.
Connection::Connection(int fd, Side side, Creator creator)
    : m_fd(fd),
      m_side(side),
      m_creator(std::move(creator)),
      m_thread(plat::CurrentThreadId()),
      m_pid(::getpid()),
      m_opened(plat::Clock().NowMs()) {
  struct ucred cred{};
  socklen_t size = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0) m_peerPid = static_cast<int>(cred.pid);
}

Connection::~Connection() {
  // Close has closed the descriptor already if m_closed is set; closing the number again could hit
  // a descriptor opened since.
  if (!m_closed) ::close(m_fd);
}

namespace {

// The thread's tick for the connections' time checks (the hello, a peer that takes nothing, a queued call
// unanswered): one timerfd per thread, running while a connection of the thread has a check due.
struct Tick {
  int fd = -1;
  bool armed = false;
  ~Tick() {
    if (fd >= 0) ::close(fd);
  }
};
thread_local Tick t_tick;

// The timer is created when it is first needed and then kept. A request for the state it is in
// already does nothing, so callers may ask freely.
void ArmTick(bool on) {
  if (on == t_tick.armed) return;
  if (t_tick.fd < 0) {
    if (!on) return;
    t_tick.fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (t_tick.fd < 0) return;
    plat::ui::WatchFd(t_tick.fd, [] {
      std::uint64_t expirations = 0;
      // The descriptor is readable until its count is read, so leaving it unread would wake the
      // loop again at once.
      while (::read(t_tick.fd, &expirations, sizeof expirations) > 0) {
      }
      bool due = false;
      // Works on a copy because OnTick may close a connection, which erases it from t_connections.
      // OnTick stands left of the || so that it runs for each connection even when due is already
      // true.
      for (auto& c : std::vector<std::shared_ptr<Connection>>(t_connections)) due = c->OnTick() || due;
      ArmTick(due);
    });
  }
  // A zeroed spec stops the timer; when switching on, 250 ms become 250,000,000 ns, which fits
  // tv_nsec because it is below a second.
  itimerspec spec{};
  if (on) {
    spec.it_value.tv_nsec = kTickMs * 1000000L;
    spec.it_interval.tv_nsec = kTickMs * 1000000L;
  }
  ::timerfd_settime(t_tick.fd, 0, &spec, nullptr);
  t_tick.armed = on;
}

}  // namespace

void SetLogSink(std::function<void(const std::string&)> sink) {
  std::lock_guard<std::mutex> lock(g_logMutex);
  g_logSink = std::move(sink);
}

void LogNote(const std::string& text) {
  std::function<void(const std::string&)> sink;
  {
    // The sink is copied under the lock and called outside it, so a sink that logs or replaces the
    // sink does not deadlock.
    std::lock_guard<std::mutex> lock(g_logMutex);
    sink = g_logSink;
  }
  if (sink)
    sink(text);
  else
    std::fprintf(stderr, "com: %s\n", text.c_str());
}

std::uint64_t DroppedCallsTotal() { return g_droppedCalls.load(); }

// Takes over fd in every case. Null means the connection could not be made; if only the hello
// could not be sent, the connection comes back already closed, so callers have to look at both.
std::shared_ptr<Connection> Connection::Open(int fd, Side side, Creator creator) {
  std::shared_ptr<Connection> c;
  try {
    // If the constructor throws, the destructor does not run, so the handler has to close the
    // descriptor.
    c.reset(new Connection(fd, side, std::move(creator)));
  } catch (const std::system_error&) {  // no descriptor for its event: the connection cannot be kept
    ::close(fd);
    return nullptr;
  }
  Writer hello;
  WriteHeader(hello, Op::kHello, 0);
  hello.U32(kMagic);
  hello.U16(kProtocolVersion);
  t_connections.push_back(c);
  // The watch callbacks hold weak references, so that a watch does not keep its connection alive.
  std::weak_ptr<Connection> weak = c;
  plat::ui::WatchFd(fd, [weak] {
    if (auto self = weak.lock()) self->OnReadable();
  });
  plat::ui::WatchFd(c->m_flush.Fd(), [weak] {
    if (auto self = weak.lock()) {
      // Waiting comes before the work, so a Set made during it, such as OnReadable's at its frame
      // limit, is left to wake the loop again.
      self->m_flush.Wait(0);
      self->FlushRefs();
      // Frames taken in while a send waited: the socket will not wake the loop for them again.
      self->OnReadable();
    }
  });
  // The hello has to be the first frame out: the peer's Handle refuses any other before it.
  if (!c->Send(hello)) {
    c->Close();
    return c;
  }
  c->UpdateWatches();
  return c;
}

std::size_t ThreadServerConnections(std::size_t* ungreeted) {
  std::size_t n = 0, quiet = 0;
  for (const auto& c : t_connections) {
    if (c->GetSide() != Connection::Side::kServer || c->Closed()) continue;
    ++n;
    if (!c->HelloSeen()) ++quiet;
  }
  if (ungreeted) *ungreeted = quiet;
  return n;
}

std::size_t ThreadQueuedCalls() {
  std::size_t n = 0;
  for (const auto& c : t_connections) n += c->QueuedCalls();
  return n;
}

bool CloseOldestUngreeted() {
  for (const auto& c : t_connections) {
    if (c->GetSide() == Connection::Side::kServer && !c->Closed() && !c->HelloSeen()) {
      // Close erases the entry that c refers to, so a copy is needed. The list is in opening
      // order, which makes the first match the oldest.
      auto keep = c;
      keep->Close();
      return true;
    }
  }
  return false;
}

std::size_t ThreadConnectionCount() { return t_connections.size(); }

void CloseThreadConnection() {
  if (t_connections.empty()) return;
  auto c = t_connections.front();
  c->Close();
}

namespace {

// Sends from data + *done on until the socket takes no more: false on an error (the peer gone).
bool SendWhatFits(int fd, const std::uint8_t* data, std::size_t size, std::size_t* done) {
  // True does not mean that everything was sent: a full socket also gives true, with *done below
  // size, so callers compare the two. MSG_NOSIGNAL turns a vanished peer into an error instead of
  // a SIGPIPE.
  while (*done < size) {
    const ssize_t n = ::send(fd, data + *done, size - *done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      *done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  return true;
}

}  // namespace

bool Connection::SendBytes(const std::vector<std::uint8_t>& bytes) {
  // A server thread may serve several clients, so it queues what one of them does not take rather
  // than block on it.
  if (m_side == Side::kServer) return QueueBytes(bytes);
  // A client waits on: its server may take long over a call, and its calls have no time-out either.
  std::size_t done = 0;
  for (;;) {
    if (!SendWhatFits(m_fd, bytes.data(), bytes.size(), &done)) return false;
    if (done == bytes.size()) break;
    {
      // The peer may be writing to us at the same time: keep taking its bytes (without handling
      // them yet) so neither side blocks on a full buffer, up to the read-ahead bound: our own peer
      // sends no more than a frame before it reads.
      const bool room = m_in.Buffered() < kMaxReadAhead;
      // With the read-ahead full, POLLIN is left out: the unread bytes would make poll return at
      // once, over and over, while the send makes no progress.
      pollfd p{m_fd, static_cast<short>(room ? POLLOUT | POLLIN : POLLOUT), 0};
      if (::poll(&p, 1, -1) < 0 && errno != EINTR) return false;
      if (p.revents & POLLIN) {
        // The end of the stream is only noted. OnReadable closes the connection later, after the
        // frames received before the end were handled.
        if (!ReadSome()) m_eof = true;
        m_flush.Set();  // handled from the loop once this send is done
      }
      // When the socket also reports itself writable, the next send is tried and brings the error
      // itself.
      if (p.revents & (POLLERR | POLLHUP | POLLNVAL) && !(p.revents & POLLOUT)) return false;
    }
  }
  return true;
}

// Sends at once what the socket takes and keeps the rest in m_out. True means sent or queued;
// false means that the connection is to be closed, which is left to the caller.
bool Connection::QueueBytes(const std::vector<std::uint8_t>& bytes) {
  // Older bytes go first, as a new frame written ahead of them would land in the middle of a
  // half-sent one.
  if (!m_out.empty() && !DrainQueue()) return false;
  if (m_out.empty()) {
    std::size_t done = 0;
    if (!SendWhatFits(m_fd, bytes.data(), bytes.size(), &done)) return false;
    if (done == bytes.size()) return true;
    // Only the unsent tail is kept: of a 100-byte frame with 60 bytes sent, 40 are stored, with
    // the offset at 0 and m_outBytes at 40.
    m_out.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(done), bytes.end());
    m_outOffset = 0;
    m_outBytes = bytes.size() - done;
    // The time-out counts from the moment bytes began to wait, not from some earlier send.
    m_outProgress = plat::Clock().NowMs();
    UpdateWatches();
    return true;
  }
  // Tested before the new frame is added, so one frame may go past the bound, and a single large
  // answer does not end a connection by itself.
  if (m_outBytes > kMaxQueuedSendBytes) {
    LogNote("a client (pid " + std::to_string(m_peerPid) + ") takes too little of what is sent to it: " +
            std::to_string(m_outBytes) + " bytes wait; its connection is closed");
    // Lets Call report RPC_E_TIMEOUT instead of RPC_E_DISCONNECTED for this closing.
    m_sendTimedOut = true;
    return false;
  }
  m_out.push_back(bytes);
  m_outBytes += bytes.size();
  return true;
}

// False means a broken socket only; a full one ends the loop with true and leaves the rest queued.
// m_outOffset belongs to the front frame and returns to 0 when that frame is done.
bool Connection::DrainQueue() {
  while (!m_out.empty()) {
    const std::vector<std::uint8_t>& front = m_out.front();
    const std::size_t before = m_outOffset;
    const bool ok = SendWhatFits(m_fd, front.data(), front.size(), &m_outOffset);
    if (m_outOffset != before) {
      m_outBytes -= m_outOffset - before;
      // Any byte taken restarts the time-out, so a slow reader is kept and only one that takes
      // nothing is closed.
      m_outProgress = plat::Clock().NowMs();
    }
    if (!ok) return false;
    if (m_outOffset < front.size()) return true;  // the socket is full
    m_out.pop_front();
    m_outOffset = 0;
  }
  return true;
}

void Connection::OnWritable() {
  if (m_closed || ::getpid() != m_pid) return;
  // Close drops the thread's reference, which may be the last one; this one keeps the object until
  // the method returns.
  auto self = shared_from_this();
  if (!DrainQueue()) {
    Close();
    return;
  }
  UpdateWatches();
}

// Deadlines exist on the server side only: for the hello, for queued bytes and for the event call
// in flight.
bool Connection::TickDue() const {
  return !m_closed && m_side == Side::kServer && (!m_helloSeen || m_outBytes > 0 || m_inFlight.has_value());
}

// Brings the write watch and the tick in line with the state, so it has to run after m_outBytes,
// m_inFlight or m_helloSeen changes. The tick is only started here; its own callback stops it when
// no connection needs it.
void Connection::UpdateWatches() {
  if (m_closed || m_side != Side::kServer || !OnOwnerThread()) return;
  // Watched only while bytes wait: a socket with room is writable all the time and would keep the
  // loop spinning.
  const bool write = m_outBytes > 0;
  if (write != m_writeArmed) {
    std::weak_ptr<Connection> weak = weak_from_this();
    if (write)
      plat::ui::WatchFdWritable(m_fd, [weak] {
        if (auto self = weak.lock()) self->OnWritable();
      });
    else
      plat::ui::UnwatchFdWritable(m_fd);
    m_writeArmed = write;
  }
  if (TickDue()) ArmTick(true);
}

// Returns whether a check is still due, which decides if the thread's timer keeps running. The
// hello and send deadlines close the connection; an overdue event call only fails the waiting
// events.
bool Connection::OnTick() {
  if (!TickDue() || ::getpid() != m_pid) return false;
  auto self = shared_from_this();
  const std::uint64_t now = plat::Clock().NowMs();
  const std::string who = "a client (pid " + std::to_string(m_peerPid) + ")";
  if (!m_helloSeen && now - m_opened >= kHelloDeadlineMs) {
    LogNote(who + " said no hello in " + std::to_string(kHelloDeadlineMs) + " ms; its connection is closed");
    Close();
    return false;
  }
  if (m_outBytes > 0 && now - m_outProgress >= kServerSendTimeoutMs) {
    LogNote(who + " took nothing of what is sent to it for " + std::to_string(kServerSendTimeoutMs) +
            " ms; its connection is closed");
    m_sendTimedOut = true;
    Close();
    return false;
  }
  if (m_inFlight && now - m_inFlight->start >= kServerCallTimeoutMs) {
    LogNote(who + " did not answer an event call in " + std::to_string(kServerCallTimeoutMs) +
            " ms; its waiting events fail");
    // A reply may still come; listed here, it is dropped by Handle instead of counting as a reply
    // to no call.
    m_abandoned.insert(m_inFlight->callId);
    // Makes QueueInvoke refuse further events at once, until Handle gets any frame from the peer.
    m_unresponsive = true;
    // Every waiting call fails with it: each would wait as long again.
    std::vector<std::function<void(HRESULT)>> failed;
    // The callbacks are gathered first and run after the queue is empty, since one of them may
    // come back and queue or close something.
    failed.push_back(std::move(m_inFlight->call.done));
    m_inFlight.reset();
    for (QueuedCall& call : std::exchange(m_calls, {})) failed.push_back(std::move(call.done));
    m_droppableCalls = 0;
    m_behind = false;
    for (auto& done : failed)
      if (done) done(RPC_E_TIMEOUT);
  }
  return TickDue();
}

// S_OK means only that the call was accepted; its outcome goes to done later. done is not run when
// an error is returned here, nor for a call that is dropped or still waiting when the connection
// closes.
HRESULT Connection::QueueInvoke(IUnknown* target, std::uint64_t handle, DISPID id, const VARIANT* args, UINT count,
                                bool droppable, std::function<void(HRESULT)> done) {
  if (!OnOwnerThread()) return RPC_E_WRONG_THREAD;
  if (m_closed) return RPC_E_DISCONNECTED;
  if (m_unresponsive) return RPC_E_TIMEOUT;
  if (count > kMaxArguments || (count && !args)) return E_INVALIDARG;
  // At most kMaxQueuedCalls of the waiting calls are droppable, so at four times that number at
  // least three quarters are calls that must arrive.
  if (m_calls.size() >= 4 * kMaxQueuedCalls) {
    // Calls that must arrive past any sensible backlog: the client is as good as gone.
    LogNote("a client (pid " + std::to_string(m_peerPid) + ") has " + std::to_string(m_calls.size()) +
            " calls waiting that must arrive; its connection is closed");
    Close();
    return RPC_E_DISCONNECTED;
  }
  QueuedCall call{CComPtr<IUnknown>(target), handle, id, {}, droppable, std::move(done)};
  call.args.reserve(count);
  // The arguments are copied because the call may be sent long after the caller's array is gone.
  for (UINT i = 0; i < count; ++i) call.args.emplace_back(args[i]);
  std::vector<QueuedCall> dropped;  // let go of once the queue is consistent
  const auto noteBehind = [this] {
    // Logs once per backlog: the flag stays set until PumpCalls finds nothing waiting.
    if (std::exchange(m_behind, true)) return;
    LogNote("a client (pid " + std::to_string(m_peerPid) +
            ") takes its events slower than they come; the oldest waiting ones are dropped until it catches up");
  };
  if (droppable) {
    if (m_droppableCalls >= kMaxQueuedCalls) {
      // The search has to succeed, as m_droppableCalls equals the number of droppable entries in
      // m_calls. Code that adds or removes an entry must keep the two in step.
      auto oldest = std::find_if(m_calls.begin(), m_calls.end(), [](const QueuedCall& c) { return c.droppable; });
      dropped.push_back(std::move(*oldest));
      m_calls.erase(oldest);
      --m_droppableCalls;
      ++m_droppedCalls;
      ++g_droppedCalls;
      noteBehind();
    }
    ++m_droppableCalls;
  } else if (m_behind) {
    // The peer is behind already: what waits ahead of a call that must arrive would hold it back.
    for (auto it = m_calls.begin(); it != m_calls.end();) {
      if (it->droppable) {
        dropped.push_back(std::move(*it));
        it = m_calls.erase(it);
        ++m_droppedCalls;
        ++g_droppedCalls;
      } else {
        ++it;
      }
    }
    m_droppableCalls = 0;
  }
  m_calls.push_back(std::move(call));
  PumpCalls();
  return S_OK;
}

// Sends the next waiting call unless one is unanswered. One at a time keeps the events in order
// and gives each its own time-out. The loop goes round again only after a call that could not be
// written, whose done has been told so.
void Connection::PumpCalls() {
  while (!m_closed && !m_inFlight && !m_calls.empty()) {
    QueuedCall call = std::move(m_calls.front());
    m_calls.pop_front();
    if (call.droppable) --m_droppableCalls;
    const std::uint32_t id = NextCallId();
    Writer w;
    WrittenObjects written(m_written);
    try {
      WriteHeader(w, Op::kInvoke, id);
      w.U64(call.handle);
      w.I32(call.id);
      w.U16(DISPATCH_METHOD);
      w.U32(0x0400);
      w.U32(static_cast<std::uint32_t>(call.args.size()));
      for (const CComVariant& arg : call.args) WriteValue(w, arg, *this);
      // The number of named arguments, which Serve expects after the values.
      w.U32(0);
    } catch (const WireError& e) {
      ForgetWritten(written.handles);
      if (call.done) call.done(UnwritableResult(e));
      continue;
    }
    // Waiting releases go out ahead of the call. Sending them can close the connection, hence the
    // check that follows.
    FlushRefs();
    if (m_closed) return;
    // Recorded before the send, so that after a failed one Close finds the call and lets go of it.
    m_inFlight = InFlight{id, plat::Clock().NowMs(), std::move(call)};
    if (!Send(w)) {
      Close();
      return;
    }
    UpdateWatches();
  }
  // The backlog is gone, so a later one is logged anew and calls that must arrive no longer push
  // out droppable ones.
  if (m_calls.empty() && !m_inFlight) m_behind = false;
}

// m_inFlight is emptied before done runs, so a call that done queues can be sent at once. The
// target is held until the end, which keeps its proxy alive through the callback.
void Connection::FinishCall(HRESULT hr) {
  std::function<void(HRESULT)> done = std::move(m_inFlight->call.done);
  CComPtr<IUnknown> target = std::move(m_inFlight->call.target);
  m_inFlight.reset();
  UpdateWatches();
  auto self = shared_from_this();
  if (done) done(hr);
  PumpCalls();
}

// A frame that cannot be built counts as a failed send. Callers answer false with Close, since the
// peer would otherwise wait for a frame that does not come.
bool Connection::Send(Writer& w) {
  if (m_closed) return false;
  try {
    return SendBytes(w.Frame());
  } catch (const WireError&) {
    return false;
  }
}

// False means the end of the stream or an error; an empty socket and a full read-ahead both give
// true.
bool Connection::ReadSome() {
  std::uint8_t buffer[65536];
  while (m_in.Buffered() < kMaxReadAhead) {
    const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      m_in.Append(buffer, static_cast<std::size_t>(n));
      // A read that did not fill the buffer has most likely emptied the socket, which saves
      // another call.
      if (static_cast<std::size_t>(n) < sizeof buffer) return true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
  return true;  // the rest waits in the socket until frames are handled
}

void Connection::OnReadable() {
  if (m_closed || ::getpid() != m_pid) return;
  auto self = shared_from_this();
  // Frames that arrived before the end of the stream are still handled: the close waits until the
  // loop below has run out of them.
  if (!m_eof && !ReadSome()) m_eof = true;
  try {
    // Handling a frame may close the connection, so the flag is looked at before each one.
    // Handlers may also wait and re-enter this method, which then takes the following frames from
    // the same m_in.
    for (int handled = 0; !m_closed; ++handled) {
      if (handled == kFramesPerPass) {
        // The rest after the thread's other work: one busy client does not keep the others waiting.
        m_flush.Set();
        return;
      }
      auto frame = m_in.Next();
      if (!frame) break;
      Handle(*frame);
    }
  } catch (const WireError& e) {
    LogNote(std::string("closing a connection after a bad frame: ") + e.what());
    Close();
    return;
  }
  if (m_eof) Close();
}

// Ends the connection once; later and nested calls return at the first line. The peer's sinks are
// unadvised first, then the close watches run, and last the exported objects are released. Each of
// these can run foreign code that comes back here.
void Connection::Close() {
  if (m_closed) return;
  auto self = shared_from_this();
  // Set before anything is let go, so that calls arriving from released objects fail with
  // RPC_E_DISCONNECTED and ReleaseProxy queues no more releases.
  m_closed = true;
  if (OnOwnerThread()) {
    // The watches have to go before the descriptor is closed, because its number may be given out
    // again at once.
    plat::ui::UnwatchFd(m_fd);
    plat::ui::UnwatchFd(m_flush.Fd());
  }
  if (OnOwnerThread() && m_writeArmed) plat::ui::UnwatchFdWritable(m_fd);
  m_writeArmed = false;
  ::shutdown(m_fd, SHUT_RDWR);
  ::close(m_fd);
  m_pending.clear();  // their waits see the connection closed
  // The queued calls go unanswered; their sinks are let go through the close watches below.
  auto calls = std::exchange(m_calls, {});
  std::optional<InFlight> inFlight = std::exchange(m_inFlight, std::nullopt);
  m_droppableCalls = 0;
  m_out.clear();
  m_outBytes = 0;
  m_advised.EndAll();  // the peer's sinks hear of nothing more, and their sources let go of them
  // Then the peer's objects this process's own code advised (or another peer did): one at a time, as
  // each may end a holder that unwatches the others.
  for (;;) {
    std::function<void()> gone;
    {
      // Held only while one entry is taken out: the callback may call UnwatchClose, which locks
      // the same mutex.
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_closeWatches.empty()) break;
      auto first = m_closeWatches.begin();
      gone = std::move(first->second);
      m_closeWatches.erase(first);
    }
    gone();
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queuedRefs.clear();
  }
  // Releasing may run the objects' own code, which may come back here: the tables are emptied first.
  auto exports = std::move(m_exports);
  // A moved-from container has no promised contents, so it is emptied explicitly.
  m_exports.clear();
  m_exportIndex.clear();
  exports.clear();
  std::erase(t_connections, self);
}

// A client's connection ends by itself when no call waits, neither side holds an object of the
// other and no release is still to be sent. A server's stays until its client goes.
void Connection::CloseWhenIdle() {
  if (m_side != Side::kClient || m_closed || !m_pending.empty() || !m_exports.empty()) return;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_imports.empty() || !m_queuedRefs.empty()) return;
  }
  Close();
}

// Registers a callback that Close runs once. On failure the token is 0 and the callback is
// dropped.
HRESULT Connection::WatchClose(std::function<void()> gone, std::uint64_t* token) {
  if (!token) return E_POINTER;
  *token = 0;
  if (!OnOwnerThread()) return RPC_E_WRONG_THREAD;
  if (m_closed) return RPC_E_DISCONNECTED;
  std::lock_guard<std::mutex> lock(m_mutex);
  *token = m_nextWatch++;
  m_closeWatches.emplace(*token, std::move(gone));
  return S_OK;
}

// A token that has been used up or was not given out is ignored, so a callback already taken out
// by Close may still be unwatched.
void Connection::UnwatchClose(std::uint64_t token) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_closeWatches.erase(token);
}

ULONG Connection::AddRefProxy(Proxy* proxy) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return static_cast<ULONG>(++proxy->m_refs);
}

// Removing the last reference also takes the proxy out of m_imports under the same lock, so
// ReadObject cannot hand out one that is about to be deleted. The release is sent for as many
// times as the handle arrived: after three arrivals of handle 7 the entry is (7, -3). If a fourth
// is on its way, the peer's count stays at 1 and the object lives on.
ULONG Connection::ReleaseProxy(Proxy* proxy) {
  long n;
  bool queued = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    n = --proxy->m_refs;
    if (n == 0) {
      m_imports.erase(proxy->m_handle);
      if (!m_closed && proxy->m_remoteRefs > 0) {
        m_queuedRefs.emplace_back(proxy->m_handle, static_cast<std::int32_t>(-proxy->m_remoteRefs));
        queued = true;
      }
    }
  }
  if (n == 0) {
    // Release may run on another thread, while only the owner thread writes frames; the event
    // wakes that thread to call FlushRefs.
    if (queued) m_flush.Set();
    auto keep = proxy->m_connection;  // the proxy may hold the last reference to this connection
    delete proxy;
  }
  return static_cast<ULONG>(n);
}

// Takes the list in one swap and sends without the lock. Other threads may add entries meanwhile;
// those go with the next flush.
void Connection::FlushRefs() {
  if (m_closed || !OnOwnerThread() || ::getpid() != m_pid) return;
  std::vector<std::pair<std::uint64_t, std::int32_t>> refs;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    refs.swap(m_queuedRefs);
  }
  if (refs.empty()) return;
  auto self = shared_from_this();
  // Split into several frames because ApplyRefs accepts at most kMaxRefEntries in one.
  for (std::size_t at = 0; at < refs.size(); at += kMaxRefEntries) {
    const std::size_t n = std::min<std::size_t>(kMaxRefEntries, refs.size() - at);
    Writer w;
    WriteHeader(w, Op::kRefs, 0);
    w.U32(static_cast<std::uint32_t>(n));
    for (std::size_t i = at; i < at + n; ++i) {
      w.U64(refs[i].first);
      w.I32(refs[i].second);
    }
    if (!Send(w)) {
      Close();
      return;
    }
  }
  CloseWhenIdle();
}

// Writes a null, a handle the peer owns, or a handle of ours with its interface id. An object that
// does not answer the interface it is to be sent as goes out as null, without an error.
void Connection::WriteObject(Writer& w, IUnknown* object, const IID& iid) {
  if (!object) {
    w.U8(static_cast<std::uint8_t>(ObjectKind::kNull));
    return;
  }
  Proxy* proxy = nullptr;
  // Tells a proxy from a local object. A proxy of this connection can go home as its handle; one
  // of another connection is exported like a local object, and calls on it are passed along.
  if (FAILED(object->QueryInterface(kProxyIid, reinterpret_cast<void**>(&proxy)))) proxy = nullptr;
  if (proxy) {
    const bool ours = proxy->m_connection.get() == this;
    const std::uint64_t handle = proxy->m_handle;
    proxy->Release();  // the caller's reference keeps it alive
    if (ours) {  // the peer's own object goes back as its handle
      w.U8(static_cast<std::uint8_t>(ObjectKind::kReceiverObject));
      w.U64(handle);
      return;
    }
  }
  // The receiver closes the connection over an interface it has no proxy for, so such objects
  // travel as IDispatch.
  const IID& sent = HasProxy(iid) ? iid : uuidof<IDispatch>();
  CComPtr<IUnknown> asked;
  CComPtr<IUnknown> identity;
  if (proxy) {
    identity = proxy->Primary();  // a proxy of another connection is its own identity: no call to learn it
  } else if (FAILED(object->QueryInterface(uuidof<IUnknown>(), reinterpret_cast<void**>(&identity)))) {
    identity = nullptr;
  }
  if (!identity || FAILED(object->QueryInterface(sent, reinterpret_cast<void**>(&asked))) || !asked) {
    w.U8(static_cast<std::uint8_t>(ObjectKind::kNull));
    return;
  }
  // The key is the object's identity and the interface, so sending an object again reuses its
  // handle, while the same object sent as another interface gets a second one.
  auto key = std::make_pair(identity.Get(), IidKey(sent));
  std::uint64_t handle;
  auto it = m_exportIndex.find(key);
  if (it != m_exportIndex.end()) {
    handle = it->second;
  } else {
    // Thrown before the tables change; the writer of the frame then takes back the objects already
    // counted for it.
    if (m_exports.size() >= kMaxHandles) throw TooManyHandles();
    handle = m_nextHandle++;
    m_exports.emplace(handle, Export{asked, identity.Get(), sent, 0});
    m_exportIndex.emplace(std::move(key), handle);
  }
  // Counted as the handle is written, before the frame leaves. The list in m_written is what lets
  // ForgetWritten undo this if the frame is given up.
  ++m_exports.at(handle).peerCount;
  if (m_written) m_written->push_back(handle);
  w.U8(static_cast<std::uint8_t>(ObjectKind::kSenderObject));
  w.U64(handle);
  w.Guid(sent);
}

// Returns one reference that the caller owns, or null. iid is the interface the caller will use
// the pointer as, so an object that cannot be used that way is a protocol error.
IUnknown* Connection::ReadObject(Reader& r, const IID& iid) {
  const std::uint8_t kind = r.U8();
  if (kind == static_cast<std::uint8_t>(ObjectKind::kNull)) return nullptr;
  if (kind == static_cast<std::uint8_t>(ObjectKind::kReceiverObject)) {
    Export& e = FindExport(r.U64());
    IUnknown* out = nullptr;
    if (FAILED(e.object->QueryInterface(iid, reinterpret_cast<void**>(&out))) || !out)
      throw WireError("an object handed back as an interface it does not answer");
    return out;
  }
  if (kind != static_cast<std::uint8_t>(ObjectKind::kSenderObject)) throw WireError("unknown object kind");
  const std::uint64_t handle = r.U64();
  const IID sent = r.Guid();
  Proxy::Kind pk;
  com::DispProxyFactory typed = nullptr;
  if (sent == uuidof<IDispatch>()) {
    pk = Proxy::Kind::kDispatch;
  } else if (sent == uuidof<IEnumVARIANT>()) {
    pk = Proxy::Kind::kEnum;
  } else if (sent == uuidof<IUnknown>()) {
    pk = Proxy::Kind::kUnknown;
  } else if (sent == uuidof<IConnectionPointContainer>()) {
    pk = Proxy::Kind::kContainer;
  } else if (sent == uuidof<IConnectionPoint>()) {
    pk = Proxy::Kind::kPoint;
  } else {
    pk = Proxy::Kind::kTyped;
    typed = com::FindDispProxy(sent);
    if (!typed) throw WireError("an interface without a proxy");
  }
  // The caller will use the pointer as IDispatch, which Primary() gives for this kind of proxy.
  if (iid == uuidof<IDispatch>() && pk != Proxy::Kind::kDispatch) throw WireError("a dispatch value of another interface");
  Proxy* proxy;
  {
    // The lock covers both the lookup and the new reference, as a release on another thread could
    // otherwise delete the proxy in between.
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_imports.find(handle);
    if (it != m_imports.end()) {
      proxy = it->second;
      // The kind decides which base Primary() returns, so one handle has to keep one interface.
      if (proxy->m_kind != pk || !(proxy->m_iid == sent)) throw WireError("a handle given again as another interface");
    } else {
      if (m_imports.size() >= kMaxHandles) throw WireError("too many objects of one peer");
      proxy = new Proxy(shared_from_this(), handle, pk, sent);
      m_imports.emplace(handle, proxy);
    }
    ++proxy->m_refs;  // the caller's, or while the typed proxy takes its own
    // Counts arrivals, not local references: this is the number ReleaseProxy gives back to the
    // peer.
    ++proxy->m_remoteRefs;
  }
  if (!typed) return proxy->Primary();
  IDispatch* view = typed(static_cast<IDispatch*>(proxy));
  // The typed proxy holds its own reference now. If the factory failed, this one may be the last,
  // and the handle is then given back to the peer.
  proxy->Release();
  if (!view) throw WireError("no memory for a proxy");
  return view;
}

// The IDispatch that name lookups and calls for this export go to, or null when it has none; Serve
// treats null as a protocol error.
CComPtr<IDispatch> Connection::DispatchOf(const Export& e) {
  CComPtr<IDispatch> target;
  if (e.iid == uuidof<IEnumVARIANT>()) return target;
  if (e.iid == uuidof<IUnknown>() || e.iid == uuidof<IConnectionPointContainer>() || e.iid == uuidof<IConnectionPoint>()) {
    if (FAILED(e.object.QueryInterface(&target))) target = nullptr;
    return target;
  }
  // IDispatch or a dual interface, whose own table the calls are meant for (an object's default
  // IDispatch may be another of its interfaces).
  target = reinterpret_cast<IDispatch*>(e.object.Get());
  return target;
}

// Takes back the counts of a frame that was not sent. A handle is listed once per writing, so an
// object written twice loses two. An export the peer already held from earlier frames keeps its
// older count and stays.
void Connection::ForgetWritten(const std::vector<std::uint64_t>& written) {
  std::vector<CComPtr<IUnknown>> released;  // let go once the tables are consistent
  for (const std::uint64_t handle : written) {
    auto it = m_exports.find(handle);
    if (it == m_exports.end() || --it->second.peerCount > 0) continue;
    released.push_back(it->second.object);
    m_exportIndex.erase(std::make_pair(it->second.identity, IidKey(it->second.iid)));
    m_exports.erase(it);
  }
}

// The reference is good only while the entry stays in the table.
Connection::Export& Connection::FindExport(std::uint64_t handle) {
  auto it = m_exports.find(handle);
  if (it == m_exports.end()) throw WireError("a handle never given");
  return it->second;
}

void Connection::ParseReply(const std::vector<std::uint8_t>& frame, Reply& reply, Connection& codec) {
  Reader r(frame.data(), frame.size());
  ReadHeader(r);
  reply.hr = r.I32();
  reply.argErr = r.U32();
  ReadValue(r, reply.result, codec);
  // An entry takes at least 6 bytes: a 4-byte index and a 2-byte type.
  const std::uint32_t outs = r.Count(kMaxArguments, 6);
  for (std::uint32_t i = 0; i < outs; ++i) {
    const UINT index = r.U32();
    reply.outs.emplace_back(index, CComVariant());
    if (ReadValue(r, reply.outs.back().second, codec) & VT_BYREF) throw WireError("an out value by reference");
  }
  reply.hasExcep = r.U8() != 0;
  if (reply.hasExcep) {
    reply.wCode = r.U16();
    reply.scode = r.I32();
    reply.source = r.WText();
    reply.description = r.WText();
  }
  r.End();
}

// Returns whether an answer came; what the object returned is in reply.hr, so callers check both.
// pending lives on this stack frame while m_pending points to it, so the entry has to be gone on
// every way out: Handle, Close or this method removes it.
HRESULT Connection::Call(std::uint32_t callId, Writer& w, Reply& reply) {
  auto self = shared_from_this();
  FlushRefs();
  if (m_closed) return RPC_E_DISCONNECTED;
  Pending pending;
  m_pending.emplace(callId, &pending);
  // The time-out counts from before the frame leaves: the peer may answer (or the clock move) at once.
  const std::uint64_t start = plat::Clock().NowMs();
  if (!Send(w)) {
    m_pending.erase(callId);
    Close();
    return m_sendTimedOut ? RPC_E_TIMEOUT : RPC_E_DISCONNECTED;
  }
  // A server's call ends when its loop is asked to quit: a client that does not answer holds no stop.
  bool quit = false;
  const bool answered = WaitServingFrom([&] { return pending.done || m_closed; },
                                        m_side == Side::kServer ? kServerCallTimeoutMs : kForever, start,
                                        m_side == Side::kServer ? &quit : nullptr);
  if (!answered) {
    m_pending.erase(callId);
    // Marks the id so that a late answer is ignored and does not close the connection.
    m_abandoned.insert(callId);
    return quit ? RPC_E_CALL_CANCELED : RPC_E_TIMEOUT;
  }
  // The wait also ends when the connection closes, and then there is no reply to read.
  if (!pending.done) return m_sendTimedOut ? RPC_E_TIMEOUT : RPC_E_DISCONNECTED;
  try {
    ParseReply(pending.reply, reply, *this);
  } catch (const WireError& e) {
    LogNote(std::string("closing a connection after a bad reply: ") + e.what());
    Close();
    return RPC_E_DISCONNECTED;
  }
  return S_OK;
}

namespace {

// The object a Create, Query or Clone reply carries, asked for iid.
HRESULT TakeObject(CComVariant& result, REFIID iid, void** ppv) {
  // The query gives the caller a reference of its own; the one in the reply goes when the reply is
  // cleared.
  if (result.vt != VT_UNKNOWN || !result.punkVal) return E_NOINTERFACE;
  return result.punkVal->QueryInterface(iid, ppv);
}

}  // namespace

// Asks the peer's creator for a new object. A client that gets none is left with an idle
// connection, which then closes itself.
HRESULT Connection::Create(REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!OnOwnerThread()) return RPC_E_WRONG_THREAD;
  if (!HasProxy(iid)) return E_NOINTERFACE;
  const std::uint32_t id = NextCallId();
  Writer w;
  WriteHeader(w, Op::kCreate, id);
  w.Guid(iid);
  Reply reply;
  HRESULT hr = Call(id, w, reply);
  if (SUCCEEDED(hr)) hr = FAILED(reply.hr) ? reply.hr : TakeObject(reply.result, iid, ppv);
  // Cleared before the idle check, because a proxy still held by the reply would count as an
  // object in use.
  reply.result.Clear();
  CloseWhenIdle();
  return hr;
}

HRESULT Connection::Query(std::uint64_t handle, REFIID iid, void** ppv) {
  if (!OnOwnerThread()) return RPC_E_WRONG_THREAD;
  if (m_closed) return RPC_E_DISCONNECTED;
  const std::uint32_t id = NextCallId();
  Writer w;
  WriteHeader(w, Op::kQuery, id);
  w.U64(handle);
  w.Guid(iid);
  Reply reply;
  HRESULT hr = Call(id, w, reply);
  if (SUCCEEDED(hr)) hr = FAILED(reply.hr) ? reply.hr : TakeObject(reply.result, iid, ppv);
  return hr;
}

HRESULT Connection::GetIds(std::uint64_t handle, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) {
  if (!OnOwnerThread()) return RPC_E_WRONG_THREAD;
  if (m_closed) return RPC_E_DISCONNECTED;
  if (!names || !ids) return E_POINTER;
  if (count == 0 || count > kMaxArguments) return E_INVALIDARG;
  const std::uint32_t id = NextCallId();
  Writer w;
  WriteHeader(w, Op::kGetIds, id);
  w.U64(handle);
  w.U32(lcid);
  w.U32(count);
  for (UINT i = 0; i < count; ++i) w.Text(names[i] ? std::wstring_view(names[i]) : std::wstring_view());
  Reply reply;
  HRESULT hr = Call(id, w, reply);
  if (FAILED(hr)) return hr;
  // The ids come as one array of VT_I4 with an element for each name. Any other shape breaks the
  // protocol, and checking the length keeps the copy inside both arrays.
  const SAFEARRAY* psa = reply.result.vt == (VT_ARRAY | VT_I4) ? reply.result.parray : nullptr;
  if (!psa || psa->rgsabound[0].cElements != count) {
    Close();
    return RPC_E_DISCONNECTED;
  }
  // Copied even when the lookup failed, as the server starts each id as DISPID_UNKNOWN and the
  // caller can see which names were missing.
  std::copy_n(static_cast<const LONG*>(psa->pvData), count, ids);
  return reply.hr;
}

HRESULT Connection::Invoke(std::uint64_t handle, DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params,
                           VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) {
  if (!OnOwnerThread()) return RPC_E_WRONG_THREAD;
  if (m_closed) return RPC_E_DISCONNECTED;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  if (!params) params = &none;
  if (params->cArgs > kMaxArguments || params->cNamedArgs > params->cArgs) return E_INVALIDARG;
  if ((params->cArgs && !params->rgvarg) || (params->cNamedArgs && !params->rgdispidNamedArgs)) return E_POINTER;
  const std::uint32_t id = NextCallId();
  Writer w;
  WriteHeader(w, Op::kInvoke, id);
  w.U64(handle);
  w.I32(dispid);
  w.U16(flags);
  w.U32(lcid);
  w.U32(params->cArgs);
  // Stays in place until the call returns; frames written by requests served meanwhile install
  // lists of their own.
  WrittenObjects written(m_written);
  for (UINT i = 0; i < params->cArgs; ++i) {
    try {
      WriteValue(w, params->rgvarg[i], *this);
    } catch (const WireError& e) {
      ForgetWritten(written.handles);  // the frame never leaves: the objects in it are not the peer's
      // The position in rgvarg as it is stored, which by COM convention runs from the last
      // argument to the first.
      if (argErr) *argErr = i;
      return UnwritableResult(e);
    }
  }
  w.U32(params->cNamedArgs);
  for (UINT i = 0; i < params->cNamedArgs; ++i) w.I32(params->rgdispidNamedArgs[i]);
  Reply reply;
  HRESULT hr = Call(id, w, reply);
  if (FAILED(hr)) return hr;
  // Outs only for a call that answered S_OK (or another success but S_FALSE), as in-process.
  if (SUCCEEDED(reply.hr) && reply.hr != S_FALSE) {
    for (auto& [index, value] : reply.outs) {
      // The index comes from the peer, so one outside the arguments, or of an argument not passed
      // by reference, is skipped.
      if (index >= params->cArgs || !(params->rgvarg[index].vt & VT_BYREF)) continue;
      VARIANT& arg = params->rgvarg[index];
      const VARTYPE base = arg.vt & ~VT_BYREF;
      if (base == VT_VARIANT) {
        VariantClear(arg.pvarVal);
        value.Detach(arg.pvarVal);
      } else if (value.vt == base) {
        ClearReferenced(arg);
        // Copies only the width of the variable: for a VT_I2 argument 2 bytes, not the whole
        // union.
        std::memcpy(arg.byref, &value.lVal, ReferencedSize(base));
        value.vt = VT_EMPTY;  // handed over
      }
    }
  }
  if (result) {
    // Initialised and not cleared, since a caller of Invoke may pass a result that was not set up
    // before.
    VariantInit(result);
    reply.result.Detach(result);
  }
  if (argErr) *argErr = reply.argErr;
  if (excepInfo && reply.hasExcep) {
    *excepInfo = EXCEPINFO{};
    excepInfo->wCode = reply.wCode;
    excepInfo->scode = reply.scode;
    // The strings become the caller's to free, as with a local Invoke; an empty text is passed as
    // null.
    excepInfo->bstrSource = reply.source.empty() ? nullptr : SysAllocString(reply.source.c_str());
    excepInfo->bstrDescription = reply.description.empty() ? nullptr : SysAllocString(reply.description.c_str());
  }
  return reply.hr;
}

// One method for the four enumerator operations. values and fetched matter for kNext, clone for
// kClone; the count is sent with each and means something to kNext and kSkip only.
HRESULT Connection::Enum(std::uint64_t handle, EnumOp op, ULONG count, VARIANT* values, ULONG* fetched,
                         IEnumVARIANT** clone) {
  if (!OnOwnerThread()) return RPC_E_WRONG_THREAD;
  if (m_closed) return RPC_E_DISCONNECTED;
  if (op == EnumOp::kNext && (!values || count > kMaxArrayElements)) return E_INVALIDARG;
  if (op == EnumOp::kClone && !clone) return E_POINTER;
  if (fetched) *fetched = 0;
  const std::uint32_t id = NextCallId();
  Writer w;
  WriteHeader(w, Op::kEnum, id);
  w.U64(handle);
  w.U8(static_cast<std::uint8_t>(op));
  w.U32(count);
  Reply reply;
  HRESULT hr = Call(id, w, reply);
  if (FAILED(hr)) return hr;
  if (op == EnumOp::kNext) {
    SAFEARRAY* psa = reply.result.vt == (VT_ARRAY | VT_VARIANT) ? reply.result.parray : nullptr;
    const ULONG got = psa ? psa->rgsabound[0].cElements : 0;
    // The caller's array has room for count items, so a longer answer must not be copied.
    if (got > count) {
      Close();
      return RPC_E_DISCONNECTED;
    }
    auto* items = psa ? static_cast<VARIANT*>(psa->pvData) : nullptr;
    for (ULONG i = 0; i < got; ++i) {
      values[i] = items[i];  // moved out: the array's copy is emptied
      VariantInit(&items[i]);
    }
    if (fetched) *fetched = got;
  } else if (op == EnumOp::kClone) {
    *clone = nullptr;
    if (SUCCEEDED(reply.hr)) {
      hr = TakeObject(reply.result, uuidof<IEnumVARIANT>(), reinterpret_cast<void**>(clone));
      if (FAILED(hr)) return hr;
    }
  }
  return reply.hr;
}

// Common path of the connection point calls: body writes what the operation needs after the handle
// and the code. Unlike Call, it folds a failure of the object into its return value, so success
// means that reply can be used.
HRESULT Connection::CallConnect(std::uint64_t handle, ConnectOp op, const std::function<void(Writer&)>& body,
                                Reply& reply) {
  if (!OnOwnerThread()) return RPC_E_WRONG_THREAD;
  if (m_closed) return RPC_E_DISCONNECTED;
  const std::uint32_t id = NextCallId();
  Writer w;
  WriteHeader(w, Op::kConnect, id);
  w.U64(handle);
  w.U8(static_cast<std::uint8_t>(op));
  WrittenObjects written(m_written);
  try {
    if (body) body(w);
  } catch (const WireError& e) {
    ForgetWritten(written.handles);  // the frame never leaves
    return UnwritableResult(e);
  }
  HRESULT hr = Call(id, w, reply);
  return FAILED(hr) ? hr : reply.hr;
}

HRESULT Connection::FindPoint(std::uint64_t handle, REFIID iid, IConnectionPoint** point) {
  if (!point) return E_POINTER;
  *point = nullptr;
  Reply reply;
  HRESULT hr = CallConnect(handle, ConnectOp::kFind, [&](Writer& w) { w.Guid(iid); }, reply);
  if (FAILED(hr)) return hr;
  return TakeObject(reply.result, uuidof<IConnectionPoint>(), reinterpret_cast<void**>(point));
}

HRESULT Connection::Advise(std::uint64_t handle, IUnknown* sink, DWORD* cookie) {
  if (!cookie) return E_POINTER;
  *cookie = 0;
  if (!sink) return E_POINTER;
  Reply reply;
  // The server asks the sink for its event interface while this call waits: that query is served here.
  HRESULT hr = CallConnect(handle, ConnectOp::kAdvise, [&](Writer& w) { WriteObject(w, sink, uuidof<IUnknown>()); }, reply);
  if (FAILED(hr)) return hr;
  // A cookie travels as a signed VT_I4, and the casts on both sides keep its 32 bits. Another type
  // is no valid answer, so the connection is closed.
  if (reply.result.vt != VT_I4) {
    Close();
    return RPC_E_DISCONNECTED;
  }
  *cookie = static_cast<DWORD>(reply.result.lVal);
  return hr;
}

HRESULT Connection::Unadvise(std::uint64_t handle, DWORD cookie) {
  Reply reply;
  return CallConnect(handle, ConnectOp::kUnadvise, [&](Writer& w) { w.U32(cookie); }, reply);
}

HRESULT Connection::PointInterface(std::uint64_t handle, IID* iid) {
  if (!iid) return E_POINTER;
  Reply reply;
  HRESULT hr = CallConnect(handle, ConnectOp::kInterface, nullptr, reply);
  if (FAILED(hr)) return hr;
  GUID got{};
  // The interface id travels as its braced text inside a string value.
  if (reply.result.vt != VT_BSTR || !ParseGuidText(std::wstring(BstrView(reply.result.bstrVal)), got)) {
    Close();
    return RPC_E_DISCONNECTED;
  }
  *iid = got;
  return hr;
}

HRESULT Connection::PointContainer(std::uint64_t handle, IConnectionPointContainer** container) {
  if (!container) return E_POINTER;
  *container = nullptr;
  Reply reply;
  HRESULT hr = CallConnect(handle, ConnectOp::kContainer, nullptr, reply);
  if (FAILED(hr)) return hr;
  return TakeObject(reply.result, uuidof<IConnectionPointContainer>(), reinterpret_cast<void**>(container));
}

// Serves the peer's connection point requests. kFind needs the export to be a container, the other
// operations a point. Each reads its frame to the end before it calls the object, so a malformed
// frame has no effect.
void Connection::ServeConnect(const Header& h, Reader& r) {
  Export& e = FindExport(r.U64());
  const auto op = static_cast<ConnectOp>(r.U8());
  const std::vector<std::pair<UINT, VARIANT*>> noOuts;
  if (op == ConnectOp::kFind) {
    CComPtr<IConnectionPointContainer> container;
    if (FAILED(e.object.QueryInterface(&container)) || !container) throw WireError("a point asked of a non-container");
    const IID iid = r.Guid();
    r.End();
    CComPtr<IConnectionPoint> point;
    const HRESULT hr = container->FindConnectionPoint(iid, &point);
    const IID& sent = uuidof<IConnectionPoint>();
    SendReply(h.callId, hr, nullptr, noOuts, 0, nullptr, SUCCEEDED(hr) ? point.Get() : nullptr, &sent);
    return;
  }
  CComPtr<IConnectionPoint> point;
  if (FAILED(e.object.QueryInterface(&point)) || !point) throw WireError("a connection call on a non-point");
  switch (op) {
    case ConnectOp::kAdvise: {
      CComPtr<IUnknown> sink;
      sink.Attach(ReadObject(r, uuidof<IUnknown>()));
      r.End();
      DWORD cookie = 0;
      // Goes through m_advised, which remembers the cookie: the peer can end only its own
      // connections, and Close ends those that are left.
      const HRESULT hr = sink ? m_advised.Advise(point, sink, &cookie) : E_POINTER;
      CComVariant result(static_cast<LONG>(cookie));
      SendReply(h.callId, hr, &result, noOuts, 0, nullptr);
      return;
    }
    case ConnectOp::kUnadvise: {
      const DWORD cookie = r.U32();
      r.End();
      SendReply(h.callId, m_advised.Unadvise(point, cookie), nullptr, noOuts, 0, nullptr);
      return;
    }
    case ConnectOp::kInterface: {
      r.End();
      IID iid{};
      const HRESULT hr = point->GetConnectionInterface(&iid);
      CComVariant result(SUCCEEDED(hr) ? std::wstring_view(GuidText(iid)) : std::wstring_view());
      SendReply(h.callId, hr, &result, noOuts, 0, nullptr);
      return;
    }
    case ConnectOp::kContainer: {
      r.End();
      CComPtr<IConnectionPointContainer> container;
      const HRESULT hr = point->GetConnectionPointContainer(&container);
      const IID& sent = uuidof<IConnectionPointContainer>();
      SendReply(h.callId, hr, nullptr, noOuts, 0, nullptr, SUCCEEDED(hr) ? container.Get() : nullptr, &sent);
      return;
    }
    default:
      throw WireError("unknown connection operation");
  }
}

// The answer's value is object if given, else result, else empty; an object needs objectIid with
// it. By this time the call has taken place, so an answer that cannot be written hides its result
// from the peer but does not undo it.
void Connection::SendReply(std::uint32_t callId, HRESULT hr, VARIANT* result,
                           const std::vector<std::pair<UINT, VARIANT*>>& outs, UINT argErr, const EXCEPINFO* excep,
                           IUnknown* object, const IID* objectIid) {
  Writer w;
  WrittenObjects written(m_written);
  try {
    WriteHeader(w, Op::kReply, callId);
    w.I32(hr);
    w.U32(argErr);
    if (object) {
      w.U16(VT_UNKNOWN);
      WriteObject(w, object, *objectIid);
    } else if (result) {
      WriteValue(w, *result, *this);
    } else {
      w.U16(VT_EMPTY);
    }
    w.U32(static_cast<std::uint32_t>(outs.size()));
    for (const auto& [index, value] : outs) {
      w.U32(index);
      WriteValue(w, *value, *this);
    }
    w.U8(excep ? 1 : 0);
    if (excep) {
      w.U16(excep->wCode);
      w.I32(excep->scode);
      w.Text(BstrView(excep->bstrSource));
      w.Text(BstrView(excep->bstrDescription));
    }
  } catch (const WireError& e) {
    // An answer the wire cannot carry (a type outside its subset, more objects than the peer may
    // hold) is an error answer instead, and the objects already written into it were never sent.
    ForgetWritten(written.handles);
    w = Writer();
    WriteHeader(w, Op::kReply, callId);
    w.I32(UnwritableResult(e));
    w.U32(0);
    w.U16(VT_EMPTY);
    w.U32(0);
    w.U8(0);
  }
  if (!Send(w)) Close();
}

void Connection::Handle(std::vector<std::uint8_t>& frame) {
  Reader r(frame.data(), frame.size());
  const Header h = ReadHeader(r);
  // Magic and version are checked once, on the first frame, before anything of another protocol
  // can be taken for a request.
  if (!m_helloSeen) {
    if (h.op != Op::kHello) throw WireError("a frame before the hello");
    if (r.U32() != kMagic) throw WireError("not this protocol");
    if (r.U16() != kProtocolVersion) throw WireError("another protocol version");
    r.End();
    m_helloSeen = true;
    UpdateWatches();
    return;
  }
  m_unresponsive = false;  // the peer is there again
  switch (h.op) {
    case Op::kHello:
      throw WireError("a second hello");
    case Op::kReply: {
      // The id tells an event's answer from that of a waiting Call, since both take their ids from
      // NextCallId.
      if (m_inFlight && m_inFlight->callId == h.callId) {
        Reply reply;
        ParseReply(frame, reply, *this);
        FinishCall(reply.hr);
        return;
      }
      auto it = m_pending.find(h.callId);
      if (it == m_pending.end()) {
        if (m_abandoned.erase(h.callId)) return;
        throw WireError("a reply to no call");
      }
      // The bytes are moved into the waiting Call, which decodes them after its wait ends; r must
      // not be read after this.
      it->second->reply = std::move(frame);
      it->second->done = true;
      // Removed with the first answer, so a second one for the same id is refused.
      m_pending.erase(it);
      return;
    }
    case Op::kRefs:
      ApplyRefs(r);
      CloseWhenIdle();
      return;
    default:
      Serve(h, r);
  }
}

// Adds the peer's changes to the export counts. With a count of 3, a change of -3 ends the export,
// while -2 leaves one arrival the peer has yet to account for. The objects are released on return,
// after the tables are consistent and the frame was read to its end.
void Connection::ApplyRefs(Reader& r) {
  // An entry takes 12 bytes: an 8-byte handle and a 4-byte change.
  const std::uint32_t n = r.Count(kMaxRefEntries, 12);
  std::vector<CComPtr<IUnknown>> released;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint64_t handle = r.U64();
    const std::int32_t delta = r.I32();
    Export& e = FindExport(handle);
    const std::int64_t count = e.peerCount + delta;
    if (count < 0 || count > 0x7FFFFFFF) throw WireError("a reference count out of bounds");
    e.peerCount = count;
    if (count == 0) {
      released.push_back(e.object);
      m_exportIndex.erase(std::make_pair(e.identity, IidKey(e.iid)));
      m_exports.erase(handle);
    }
  }
  r.End();
}

void Connection::Serve(const Header& h, Reader& r) {
  // Each level is a wait inside a served request and takes stack. The limit is tested before the
  // count goes up, so the count is right when this throws.
  if (t_callDepth >= kMaxCallDepth) throw WireError("calls nested too deep");
  struct Depth {
    Depth() { ++t_callDepth; }
    ~Depth() { --t_callDepth; }
  } depth;
  auto self = shared_from_this();
  const std::vector<std::pair<UINT, VARIANT*>> noOuts;
  switch (h.op) {
    case Op::kCreate: {
      const IID iid = r.Guid();
      r.End();
      CComPtr<IUnknown> object;
      // The answer of a side that was given no creator.
      HRESULT hr = REGDB_E_CLASSNOTREG;
      if (m_creator) hr = HasProxy(iid) ? m_creator(iid, reinterpret_cast<void**>(&object)) : E_NOINTERFACE;
      // Success without an object would reach the peer as an empty value, so it is turned into an
      // error here.
      if (SUCCEEDED(hr) && !object) hr = E_UNEXPECTED;
      SendReply(h.callId, hr, nullptr, noOuts, 0, nullptr, SUCCEEDED(hr) ? object.Get() : nullptr, &iid);
      return;
    }
    case Op::kQuery: {
      Export& e = FindExport(r.U64());
      const IID iid = r.Guid();
      r.End();
      CComPtr<IUnknown> object;
      HRESULT hr = E_NOINTERFACE;
      if (HasProxy(iid)) hr = e.object->QueryInterface(iid, reinterpret_cast<void**>(&object));
      SendReply(h.callId, hr, nullptr, noOuts, 0, nullptr, SUCCEEDED(hr) ? object.Get() : nullptr, &iid);
      return;
    }
    case Op::kGetIds: {
      CComPtr<IDispatch> target = DispatchOf(FindExport(r.U64()));
      if (!target) throw WireError("names of an object without IDispatch");
      const LCID lcid = r.U32();
      const std::uint32_t n = r.Count(kMaxArguments, 4);
      if (n == 0) throw WireError("no names");
      std::vector<std::wstring> names(n);
      std::vector<LPOLESTR> pointers(n);
      for (std::uint32_t i = 0; i < n; ++i) {
        names[i] = r.WText();
        pointers[i] = names[i].data();
      }
      r.End();
      // A name the object does not fill in stays DISPID_UNKNOWN in the answer.
      std::vector<DISPID> ids(n, DISPID_UNKNOWN);
      const HRESULT hr = target->GetIDsOfNames(kNullIid, pointers.data(), n, lcid, ids.data());
      CComVariant result;
      result.parray = SafeArrayCreateVector(VT_I4, 0, n);
      if (!result.parray) throw WireError("no memory for the ids");
      result.vt = VT_ARRAY | VT_I4;
      std::copy(ids.begin(), ids.end(), static_cast<LONG*>(result.parray->pvData));
      SendReply(h.callId, hr, &result, noOuts, 0, nullptr);
      return;
    }
    case Op::kInvoke: {
      CComPtr<IDispatch> target = DispatchOf(FindExport(r.U64()));
      if (!target) throw WireError("a call on an object without IDispatch");
      const DISPID dispid = r.I32();
      const WORD flags = r.U16();
      const LCID lcid = r.U32();
      const std::uint32_t n = r.Count(kMaxArguments, 2);
      // The values live in storage; a by-reference argument points the callee at its slot.
      std::vector<CComVariant> storage(n);
      std::vector<VARIANT> args(n);
      for (std::uint32_t i = 0; i < n; ++i) {
        const VARTYPE vt = ReadValue(r, storage[i], *this);
        if (vt & VT_BYREF) {
          args[i].vt = vt;
          // For a VT_I4 by reference the callee gets the address of storage[i].lVal; what it
          // writes there is what goes back in outs.
          args[i].byref = (vt & ~VT_BYREF) == VT_VARIANT ? static_cast<void*>(static_cast<VARIANT*>(&storage[i]))
                                                           : static_cast<void*>(&storage[i].lVal);
        } else {
          args[i] = storage[i];  // a view: storage keeps ownership
        }
      }
      // Named arguments are part of the values, so there cannot be more than n.
      const std::uint32_t named = r.Count(n, 4);
      std::vector<DISPID> namedIds(named);
      for (auto& d : namedIds) d = r.I32();
      r.End();
      DISPPARAMS params{args.data(), namedIds.data(), n, named};
      CComVariant result;
      EXCEPINFO excep{};
      UINT argErr = 0;
      const HRESULT hr = target->Invoke(dispid, kNullIid, lcid, flags, &params, &result, &excep, &argErr);
      std::vector<std::pair<UINT, VARIANT*>> outs;
      // The same condition under which the calling side stores outs.
      if (SUCCEEDED(hr) && hr != S_FALSE)
        for (std::uint32_t i = 0; i < n; ++i)
          if (args[i].vt & VT_BYREF) outs.emplace_back(i, &storage[i]);
      SendReply(h.callId, hr, &result, outs, argErr, hr == DISP_E_EXCEPTION ? &excep : nullptr);
      // The caller of Invoke owns these strings, and SendReply has already written the two that
      // travel.
      SysFreeString(excep.bstrSource);
      SysFreeString(excep.bstrDescription);
      SysFreeString(excep.bstrHelpFile);
      return;
    }
    case Op::kEnum: {
      CComPtr<IEnumVARIANT> target;
      if (FAILED(FindExport(r.U64()).object.QueryInterface(&target))) throw WireError("enumeration of a non-enumerator");
      const std::uint8_t op = r.U8();
      // The count belongs to Next and Skip; a Reset or a Clone may carry one too (older proxies send
      // it), which means nothing.
      const bool counted = op == static_cast<std::uint8_t>(EnumOp::kNext) || op == static_cast<std::uint8_t>(EnumOp::kSkip);
      const std::uint32_t count = counted || r.Left() != 0 ? r.U32() : 0;
      r.End();
      switch (static_cast<EnumOp>(op)) {
        case EnumOp::kNext: {
          // Tested before the array is allocated, so the peer's number does not decide how much
          // memory is taken.
          if (count > kMaxArrayElements) throw WireError("too many items asked for");
          std::vector<VARIANT> items(count);
          for (auto& v : items) VariantInit(&v);
          ULONG got = 0;
          const HRESULT hr = target->Next(count, items.data(), &got);
          // Keeps the copy below inside items, whatever count the enumerator reports.
          got = std::min<ULONG>(got, count);
          CComVariant result;
          result.parray = SafeArrayCreateVector(VT_VARIANT, 0, got);
          if (!result.parray) throw WireError("no memory for the items");
          result.vt = VT_ARRAY | VT_VARIANT;
          // Moves the items bit by bit: the array releases them with the result, and the plain
          // VARIANTs left in items release nothing.
          std::copy_n(items.begin(), got, static_cast<VARIANT*>(result.parray->pvData));
          SendReply(h.callId, hr, &result, noOuts, 0, nullptr);
          return;
        }
        case EnumOp::kSkip:
          SendReply(h.callId, target->Skip(count), nullptr, noOuts, 0, nullptr);
          return;
        case EnumOp::kReset:
          SendReply(h.callId, target->Reset(), nullptr, noOuts, 0, nullptr);
          return;
        case EnumOp::kClone: {
          CComPtr<IEnumVARIANT> clone;
          const HRESULT hr = target->Clone(&clone);
          const IID& iid = uuidof<IEnumVARIANT>();
          SendReply(h.callId, hr, nullptr, noOuts, 0, nullptr, SUCCEEDED(hr) ? clone.Get() : nullptr, &iid);
          return;
        }
      }
      // Reached when the code is none of the four, as the switch has no default.
      throw WireError("unknown enumerator operation");
    }
    case Op::kConnect:
      ServeConnect(h, r);
      return;
    default:
      throw WireError("unexpected frame");
  }
}

namespace {

// Every open connection of the thread takes what its socket holds; what it had buffered already is
// handled too (a nested wait may have left frames behind).
void ServeConnections() {
  // A copy, since handling a frame may close a connection and erase it from the list.
  auto connections = t_connections;
  for (auto& c : connections) {
    c->OnReadable();
    // The wait does not rely on the flush event, so releases that piled up during it are sent from
    // here.
    c->FlushRefs();
  }
}

}  // namespace

bool WaitServing(const std::function<bool()>& done, std::uint32_t timeoutMs) {
  return WaitServingFrom(done, timeoutMs, plat::Clock().NowMs());
}

// True when done() became true; false when the time ran out or, with endOnQuit, when the thread
// was asked to quit. Connections and window messages are both served meanwhile, so handlers can
// run, and close connections, before this returns.
bool WaitServingFrom(const std::function<bool()>& done, std::uint32_t timeoutMs, std::uint64_t start, bool* endOnQuit) {
  bool quit = false;
  int quitCode = 0;
  bool inTime = true;
  for (;;) {
    // Served before the first test, so an answer that has already arrived ends the wait without a
    // sleep.
    ServeConnections();
    if (done()) break;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        // Taking the message off the queue would hide it from the outer loop, so the code is kept
        // and posted again at the end.
        quit = true;
        quitCode = static_cast<int>(msg.wParam);
        if (endOnQuit) break;
        continue;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
      // Leaves the remaining messages to the outer loop as soon as the wait is over.
      if (done()) break;
    }
    if (done()) break;
    if (quit && endOnQuit) {
      *endOnQuit = true;
      inTime = false;
      break;
    }
    // Measured from the caller's start: with a start of 1000 and a limit of 500 the wait ends once
    // the clock shows 1500. done() was tested just before, so an answer that is already there wins
    // over the time-out.
    if (timeoutMs != kForever && plat::Clock().NowMs() - start >= timeoutMs) {
      inTime = false;
      break;
    }
    // Short slices: the clock may be a test's, moved by another thread.
    plat::ui::WaitForInput(10);
  }
  if (quit) PostQuitMessage(quitCode);
  return inTime;
}

}  // namespace com::remote
