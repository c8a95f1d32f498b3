// One connection between two processes, owned by the thread that opened or accepted it: the
// objects each side handed the other (handles), the calls in flight (by call id), and the serving
// of incoming calls while a call waits. Proxies of the peer's objects live on it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <deque>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/fd_event.h"
#include "platform/base/thread.h"
#include "platform/com/connection_point.h"
#include "platform/com/dispatch.h"
#include "platform/com/remote/advised.h"
#include "platform/com/remote/wire.h"

inline constexpr HRESULT RPC_E_DISCONNECTED = HRESULT(0x80010108u);
inline constexpr HRESULT RPC_E_WRONG_THREAD = HRESULT(0x8001010Eu);
inline constexpr HRESULT RPC_E_TIMEOUT = HRESULT(0x8001011Fu);
inline constexpr HRESULT RPC_E_CALL_CANCELED = HRESULT(0x80010002u);

namespace com::remote {

class Proxy;

// How long a server waits for the answer to one of its own calls (into a client's sink).
inline constexpr std::uint32_t kServerCallTimeoutMs = 30000;
// A server never waits for room to send: what its client's socket does not take is queued, and the
// thread goes on serving. A client that takes none of it for kServerSendTimeoutMs (on plat::Clock()),
// or leaves more than kMaxQueuedSendBytes queued when another frame comes, has its connection closed;
// a call being sent then fails with RPC_E_TIMEOUT. One frame is always queued whole, so a single
// reply of the largest size still goes out.
inline constexpr std::uint32_t kServerSendTimeoutMs = kServerCallTimeoutMs;
inline constexpr std::size_t kMaxQueuedSendBytes = 4u << 20;
// A connection to a server that has not said hello within this time is closed.
inline constexpr std::uint32_t kHelloDeadlineMs = 5000;
// Calls queued for one peer without waiting (events): at most this many droppable ones wait behind
// the call in flight; past it the oldest droppable one goes (counted). Calls that must arrive
// are never dropped; one that comes while the peer is behind takes the droppable ones ahead of it out.
// A peer with four times that many calls waiting has its connection closed.
inline constexpr std::size_t kMaxQueuedCalls = 1000;

class Connection final : public std::enable_shared_from_this<Connection>, public ObjectCodec {
 public:
  enum class Side { kClient, kServer };
  // Makes the instance a Create frame asks for (servers only).
  using Creator = std::function<HRESULT(REFIID iid, void** ppv)>;

  // Takes over a connected socket whose peer was checked, says hello and watches it from the
  // calling thread's message waits. The thread keeps the connection until it closes. Null, the socket
  // closed, when the process has no descriptor left for the connection's own event.
  static std::shared_ptr<Connection> Open(int fd, Side side, Creator creator);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool Closed() const { return m_closed; }
  bool OnOwnerThread() const { return plat::CurrentThreadId() == m_thread; }
  // Asks the server for a new instance of its class (the client's first call).
  HRESULT Create(REFIID iid, void** ppv);

  // The calls of proxies; each fails with RPC_E_WRONG_THREAD off the owner thread and with
  // RPC_E_DISCONNECTED once the connection closed.
  HRESULT Query(std::uint64_t handle, REFIID iid, void** ppv);
  HRESULT GetIds(std::uint64_t handle, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids);
  HRESULT Invoke(std::uint64_t handle, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excepInfo, UINT* argErr);
  HRESULT Enum(std::uint64_t handle, EnumOp op, ULONG count, VARIANT* values, ULONG* fetched, IEnumVARIANT** clone);
  // A container's FindConnectionPoint and a point's Advise, Unadvise, GetConnectionInterface and
  // GetConnectionPointContainer; the sink of an Advise goes to the peer as an object of ours.
  HRESULT FindPoint(std::uint64_t handle, REFIID iid, IConnectionPoint** point);
  HRESULT Advise(std::uint64_t handle, IUnknown* sink, DWORD* cookie);
  HRESULT Unadvise(std::uint64_t handle, DWORD cookie);
  HRESULT PointInterface(std::uint64_t handle, IID* iid);
  HRESULT PointContainer(std::uint64_t handle, IConnectionPointContainer** container);

  // Proxy reference counts (any thread). The last release queues the handle's release for the
  // owner thread, which sends the queued releases in one frame.
  ULONG AddRefProxy(Proxy* proxy);
  ULONG ReleaseProxy(Proxy* proxy);

  // The proxies' IPeerBound: gone runs at Close, after the peer's own event connections ended, unless
  // unwatched first. Owner thread only (RPC_E_WRONG_THREAD), and not once closed (RPC_E_DISCONNECTED).
  HRESULT WatchClose(std::function<void()> gone, std::uint64_t* token);
  void UnwatchClose(std::uint64_t token);

  // Fails every waiting call, releases what the peer held and closes the socket (owner thread).
  void Close();
  // Reads what the socket has and handles every whole frame (owner thread).
  void OnReadable();
  // The checks that need time to pass (the hello deadline, the send queue's progress, the queued call in
  // flight), run from the thread's tick; whether one is still due.
  bool OnTick();
  // Sends the releases queued since the last frame (owner thread).
  void FlushRefs();

  // Objects of this process the peer holds now.
  std::size_t ExportCount() const { return m_exports.size(); }
  Side GetSide() const { return m_side; }
  bool HelloSeen() const { return m_helloSeen; }
  // The peer's process as SO_PEERCRED gave it (0 when unknown).
  int PeerPid() const { return m_peerPid; }
  // Bytes waiting in this side's send queue.
  std::size_t QueuedSendBytes() const { return m_outBytes; }

  // Queues Invoke(id, DISPATCH_METHOD) of the peer's object behind the calls queued before it, without
  // waiting: one such call is in flight at a time, in order. done(hr) runs on the owner thread with the
  // call's result (RPC_E_TIMEOUT for a peer that did not answer in time: the calls queued behind it
  // then fail too, and later ones fail at once until the peer sends again); it does not run for a call
  // dropped, nor once the connection closed. args in rgvarg order (last argument first). A proxy holds
  // the handle: target keeps it alive until the call is sent and answered.
  HRESULT QueueInvoke(IUnknown* target, std::uint64_t handle, DISPID id, const VARIANT* args, UINT count, bool droppable,
                      std::function<void(HRESULT)> done);
  // Droppable calls dropped for this peer so far; calls queued now, the one in flight included.
  std::uint64_t DroppedCalls() const { return m_droppedCalls; }
  std::size_t QueuedCalls() const { return m_calls.size() + (m_inFlight ? 1 : 0); }

  void WriteObject(Writer& w, IUnknown* object, const IID& iid) override;
  IUnknown* ReadObject(Reader& r, const IID& iid) override;

 private:
  struct Pending {
    bool done = false;
    std::vector<std::uint8_t> reply;
  };
  struct Export {
    CComPtr<IUnknown> object;  // the interface of iid, as IUnknown
    IUnknown* identity;
    IID iid;
    std::int64_t peerCount;
  };
  struct Reply;
  struct WrittenObjects;
  struct QueuedCall {
    CComPtr<IUnknown> target;
    std::uint64_t handle;
    DISPID id;
    std::vector<CComVariant> args;
    bool droppable;
    std::function<void(HRESULT)> done;
  };
  struct InFlight {
    std::uint32_t callId;
    std::uint64_t start;
    QueuedCall call;
  };

  Connection(int fd, Side side, Creator creator);
  std::uint32_t NextCallId() { return m_nextCallId++; }
  // Sends the frame and serves the thread until its reply; the reply's body, or an error.
  HRESULT Call(std::uint32_t callId, Writer& w, Reply& reply);
  bool Send(Writer& w);
  // One kConnect call: the header and handle, then what body writes.
  HRESULT CallConnect(std::uint64_t handle, ConnectOp op, const std::function<void(Writer&)>& body, Reply& reply);
  void ServeConnect(const Header& h, Reader& r);
  bool SendBytes(const std::vector<std::uint8_t>& bytes);
  // The server's send: what the socket does not take now waits in the queue.
  bool QueueBytes(const std::vector<std::uint8_t>& bytes);
  // Sends what the queue holds as far as the socket takes it (owner thread); false on an error.
  bool DrainQueue();
  void OnWritable();
  void UpdateWatches();
  bool TickDue() const;
  // Sends the next queued call when none is in flight.
  void PumpCalls();
  void FinishCall(HRESULT hr);
  static void ParseReply(const std::vector<std::uint8_t>& frame, Reply& reply, Connection& codec);
  bool ReadSome();  // false at the end of the stream or on an error
  void Handle(std::vector<std::uint8_t>& frame);
  void Serve(const Header& h, Reader& r);
  void ApplyRefs(Reader& r);
  void CloseWhenIdle();
  Export& FindExport(std::uint64_t handle);
  // What Invoke and GetIds on an export reach: the interface it was handed out as when that is
  // IDispatch or a dual interface, else the object's IDispatch (null for none).
  static CComPtr<IDispatch> DispatchOf(const Export& e);
  // Takes back the counts WriteObject gave for a frame that is not sent.
  void ForgetWritten(const std::vector<std::uint64_t>& written);
  void SendReply(std::uint32_t callId, HRESULT hr, VARIANT* result, const std::vector<std::pair<UINT, VARIANT*>>& outs,
                 UINT argErr, const EXCEPINFO* excep, IUnknown* object = nullptr, const IID* objectIid = nullptr);

  const int m_fd;
  const Side m_side;
  const Creator m_creator;
  const plat::ThreadId m_thread;
  const int m_pid;  // a forked child must not read its parent's connections
  std::atomic<bool> m_closed{false};  // read by releases on any thread
  bool m_eof = false;
  bool m_helloSeen = false;
  bool m_sendTimedOut = false;  // the peer took too little of what was queued for it: dropped
  const std::uint64_t m_opened;  // on plat::Clock()
  int m_peerPid = 0;
  // The server's send queue, watched for room while it is not empty.
  std::deque<std::vector<std::uint8_t>> m_out;
  std::size_t m_outOffset = 0;  // of the front frame, sent already
  std::size_t m_outBytes = 0;
  std::uint64_t m_outProgress = 0;  // when the peer last took bytes, or the queue was started
  bool m_writeArmed = false;
  // The calls queued without waiting, and the one in flight.
  std::deque<QueuedCall> m_calls;
  std::size_t m_droppableCalls = 0;
  std::optional<InFlight> m_inFlight;
  bool m_unresponsive = false;  // a queued call timed out; cleared by the peer's next frame
  bool m_behind = false;        // in a stall: droppable calls were dropped since the queue last ran empty
  std::uint64_t m_droppedCalls = 0;
  FrameSplitter m_in;
  std::uint32_t m_nextCallId = 1;
  std::map<std::uint32_t, Pending*> m_pending;
  std::set<std::uint32_t> m_abandoned;  // calls that timed out: a late reply is dropped
  std::uint64_t m_nextHandle = 1;
  std::map<std::uint64_t, Export> m_exports;
  std::map<std::pair<IUnknown*, std::vector<std::uint8_t>>, std::uint64_t> m_exportIndex;
  std::vector<std::uint64_t>* m_written = nullptr;  // handles counted for the frame being written
  CAdvisedConnections m_advised;  // the event connections the peer made through this one

  // Guards the proxies' counts, the import table, the queued releases and the close watches (any thread).
  std::mutex m_mutex;
  std::map<std::uint64_t, Proxy*> m_imports;
  std::vector<std::pair<std::uint64_t, std::int32_t>> m_queuedRefs;
  std::map<std::uint64_t, std::function<void()>> m_closeWatches;  // by token
  std::uint64_t m_nextWatch = 1;
  plat::FdEvent m_flush{false};
};

// Serves the calling thread (its connections' incoming calls, its messages, timers and watched fds)
// until done() holds or timeoutMs passes on plat::Clock() (0xFFFFFFFF: no limit). False on the
// time-out. A WM_QUIT read meanwhile is posted again afterwards.
bool WaitServing(const std::function<bool()>& done, std::uint32_t timeoutMs = 0xFFFFFFFFu);
// The same with the time-out counted from start (a reading of plat::Clock()). With endOnQuit, a WM_QUIT
// read meanwhile also ends the wait (false, *endOnQuit set), posted again as well.
bool WaitServingFrom(const std::function<bool()>& done, std::uint32_t timeoutMs, std::uint64_t start,
                     bool* endOnQuit = nullptr);

// The connections the calling thread owns now; closes the oldest one.
std::size_t ThreadConnectionCount();
void CloseThreadConnection();
// The server connections of the calling thread, and of those the ones that have not said hello yet.
std::size_t ThreadServerConnections(std::size_t* ungreeted = nullptr);
// Closes the oldest server connection of the thread that has not said hello; false when there is none.
bool CloseOldestUngreeted();

// Where the connections' notes go (a bad frame, a dropped client, a client behind its events): standard
// error unless the program routes them to its log. Any thread.
void SetLogSink(std::function<void(const std::string&)> sink);
void LogNote(const std::string& text);
// Calls queued without waiting (QueueInvoke) on the calling thread's connections, in flight or waiting.
std::size_t ThreadQueuedCalls();
// Droppable calls (events) dropped for slow peers in this process so far.
std::uint64_t DroppedCallsTotal();

}  // namespace com::remote
