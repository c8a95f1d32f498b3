#include "server/core/packet_consumer.h"

#include <boost/asio/post.hpp>

#include "common/stream/src/byte_order.h"
#include "server/runtime/io_service.h"
#include "server/runtime/run_to_completion.h"
#include "server/pipeline/action_root.h"
#include "server/pipeline/packet.h"

namespace q7 {

CPacketConsumer::CPacketConsumer(CIOService& io, CPacketQueue& queue, CPacketActionRoot& root, KeepAlive keepAlive)
    : m_queue(queue), m_root(root), m_keepAlive(std::move(keepAlive)), m_strand(io) {
  m_batch.reserve(CPacketQueue::kBatchSize);
  m_queue.SetNotify([this] { RequestDrain(); });
}

CPacketConsumer::~CPacketConsumer() { m_queue.SetNotify(nullptr); }

void CPacketConsumer::Post(void (CPacketConsumer::*step)(), bool continuation) {
  std::shared_ptr<void> keep = m_keepAlive ? m_keepAlive() : nullptr;
  if (m_keepAlive && !keep) return;  // the owner is being destroyed: its queue goes with it
  PostKeeping(step, continuation, std::move(keep));
}

void CPacketConsumer::PostKeeping(void (CPacketConsumer::*step)(), bool continuation, std::shared_ptr<void> keep) {
  boost::asio::post(m_strand, WithMemory(m_postMemory, [this, step, keep = std::move(keep)] { (this->*step)(); },
                                         continuation));
}

void CPacketConsumer::RequestDrain() {
  std::shared_ptr<void> keep = m_keepAlive ? m_keepAlive() : nullptr;
  if (m_keepAlive && !keep) return;  // the owner is being destroyed: its queue goes with it
  // The push that asks runs under the producer's lock, and the owner's last other holder may let go meanwhile:
  // this reference is never dropped here, or the owner would be destroyed inside that lock. It goes on with
  // the deferred drain (whose keep then holds the owner) or with the posted one.
  if (CCompletionScope::Defer(&CPacketConsumer::DrainDeferred, this, keep)) return;
  PostKeeping(&CPacketConsumer::Drain, true, std::move(keep));
}

void CPacketConsumer::DrainDeferred(void* consumer) {
  auto* self = static_cast<CPacketConsumer*>(consumer);
  std::unique_lock lock(self->m_runLock, std::try_to_lock);
  // A run under way on another thread may have looked at the queue already: the strand drains after it.
  if (!lock.owns_lock()) return self->Post(&CPacketConsumer::Drain, true);
  self->DrainLocked();
}

void CPacketConsumer::Start() {
  Post(&CPacketConsumer::OnStart);
  // Packets left at a stop are never announced by a push (the queue was not empty): fetch them now.
  Post(&CPacketConsumer::Drain);
}

void CPacketConsumer::Stop() {
  m_state = eStopping;
  Post(&CPacketConsumer::OnStop);
}

void CPacketConsumer::OnStart() {
  std::lock_guard lock(m_runLock);
  if (m_state != eStopped) return;
  m_root.Start();
  m_state = eRunning;
  if (OnState) OnState(eRunning);
}

void CPacketConsumer::OnStop() {
  std::lock_guard lock(m_runLock);
  if (m_state == eStopped) return;
  m_root.Stop();
  m_state = eStopped;
  if (OnState) OnState(eStopped);
}

void CPacketConsumer::Drain() {
  // A posted drain keeps what its actions defer (a socket's sends) until it is through, as a read's does;
  // the scope closes after the lock is released.
  CCompletionScope scope;
  std::lock_guard lock(m_runLock);
  DrainLocked();
}

void CPacketConsumer::DrainLocked() {
  bool more = true;
  while (more) {
    more = m_queue.PopBatch(m_batch);
    for (CPacket* packet : m_batch) {
      if (m_state == eRunning && packet->IsValid()) Dispatch(*packet);
      ReleasePacket(packet);
    }
    m_batch.clear();
    if (m_state != eRunning) break;
  }
}

void CPacketConsumer::Dispatch(CPacket& packet) {
  switch (packet.GetType()) {
    case kPacketStreamInfo:
      m_root.OnStreamInfo(AsStreamInfo(packet));
      break;
    case kPacketData:
      m_root.OnData(AsData(packet));
      break;
    case kPacketSilence:
      m_root.OnSilence(packet);
      break;
    case kPacketEndOfPlayback:
      m_root.OnType4(packet);
      break;
    case kPacketControlInfo:
      if (OnControlPeer)
        OnControlPeer(vrn::stream::LoadBe32(packet.Bytes() + 7), vrn::stream::LoadBe16(packet.Bytes() + 11));
      break;
    case kPacketType7:
      m_root.OnType7(packet);
      break;
    default:  // 2 and 6, race control
      m_root.OnPacket(packet);
      break;
  }
}

}  // namespace q7
