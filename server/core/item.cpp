/*
 * Moves an item between its states in steps posted to one strand, so starts, stops, input silences
 * and output retries run one at a time. A start has two stages: StartStep starts the consumer, and
 * the consumer's report that it runs brings up the outputs and then the input. A stop goes the
 * same way: StopStep stops the consumer, and its report takes down outputs and input before the
 * state becomes kStopped. A silent input leads to kInputDown, where consumer and outputs stay up
 * until the input starts again.
 */
#include "server/core/item.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <stdexcept>

#include "common/storage/chunk.h"
#include "server/runtime/io_service.h"
#include "server/runtime/item_visitor.h"
#include "server/runtime/server_context.h"

namespace q7 {
namespace {

// A refused output is looked at again at least this often until it may start.
constexpr std::uint64_t kRetryPollMs = 250;

CIOService& ContextPool() {
  IServerContext* context = GetServerContext();
  if (!context) throw std::logic_error("an item needs the server context");
  return context->GetIOService();
}

}  // namespace

// Defined only here, so other files can name the type but not make one, although the constructor
// that takes it must be public for make_shared.
struct CItem::Token {};

IStreamOwner* StreamOwnerOf(CItem* item) { return item; }

std::shared_ptr<CItem> CItem::Create() { return std::make_shared<CItem>(Token{}); }

// The consumer gets a function that looks up the owner at call time: no shared pointer to the item
// exists yet during construction, and a stored one would keep the item alive for good.
CItem::CItem(const Token&)
    : m_root(new CPacketActionRoot(this)),
      m_strand(std::make_shared<Strand>(ContextPool())),
      m_producer(m_queue),
      m_consumer(ContextPool(), m_queue, *m_root, [this]() -> std::shared_ptr<void> { return weak_from_this().lock(); }),
      m_input(std::make_unique<CInputStream>(this, m_producer.GetHandler())),
      m_outputs("Outputs", "Output", [this] { return CreateOutput(); }),
      m_retryTimer(ContextPool()) {
  m_consumer.OnState = [this](CPacketConsumer::EState state) { OnConsumerState(state); };
  m_consumer.OnControlPeer = [this](std::uint32_t address, std::uint16_t port) { return SetControlPeer(address, port); };
  m_outputs.OnChanged = [this](COutputStream& output, bool added) {
    if (added) {
      output.Bind(this, L"");
      output.AttachActions(m_root);
    } else {
      output.DetachActions();
    }
  };
}

// The input goes first because it holds the producer's handler. Clear then reports each output to
// OnChanged, which detaches its actions while the root still exists, so the root is released last.
CItem::~CItem() {
  m_input.reset();
  m_outputs.Clear();
  m_root->Release();
}

void CItem::Post(void (CItem::*step)()) {
  auto self = shared_from_this();
  boost::asio::post(*m_strand, [self, step] { (self.get()->*step)(); });
}

void CItem::SetState(State state) {
  std::lock_guard<std::mutex> lock(m_stopLock);
  m_state.exchange(state);
  // With a start still queued the event stays reset even in kStopped, so WaitUntilStopped keeps
  // waiting until that start has been handled and the item has stopped again.
  if (state == kStopped && m_pendingStarts == 0)
    m_stopped.Set();
  else
    m_stopped.Reset();
}

void CItem::Start() {
  {
    // The count rises before the step is posted, so a wait that follows Start at once cannot
    // return on the old stopped state.
    std::lock_guard<std::mutex> lock(m_stopLock);
    ++m_pendingStarts;
    m_stopped.Reset();
  }
  Post(&CItem::StartStep);
}

void CItem::Stop() { Post(&CItem::StopStep); }

bool CItem::WaitUntilStopped(std::uint32_t timeoutMs) { return m_stopped.Wait(timeoutMs); }

void CItem::StartStep() {
  {
    std::lock_guard<std::mutex> lock(m_stopLock);
    --m_pendingStarts;  // a stopped item leaves kStopped below, so the event stays reset
  }
  switch (GetState()) {
    case kStopped:
      SetState(kStarting);
      m_consumer.Start();
      break;
    // The consumer already runs here, so only the input is started. If that fails the state stays
    // kInputDown and a later Start or OnInputWaiting can try again.
    case kInputDown:
      if (m_input->Start()) SetState(kRunning);
      break;
    default:
      break;
  }
}

void CItem::StopStep() {
  if (GetState() == kStopped) return;
  SetState(kStopping);
  // Cleared before the timer is cancelled: the cancelled wait still calls its handler, and
  // RetryOutputs then finds the outputs unwanted and starts none.
  m_outputsWanted = false;
  m_retryTimer.cancel();
  m_consumer.Stop();
}

void CItem::OnConsumerState(CPacketConsumer::EState state) {
  auto self = shared_from_this();
  boost::asio::post(*m_strand, [self, state] {
    CItem& item = *self;
    if (state == CPacketConsumer::eRunning) {
      // A stop may have run on the strand before this report; the item is then no longer kStarting
      // and must not be brought up.
      if (item.GetState() != kStarting) return;
      // Outputs come up before the input so that the first packets find them ready. On a cluster
      // standby ActivateOutputs(false) returns true, so the input still starts.
      if (item.ActivateOutputs(item.WantsOutputsActive()))
        item.SetState(item.m_input->Start() ? kRunning : kInputDown);
      else
        item.Post(&CItem::StopStep);
    } else if (state == CPacketConsumer::eStopped) {
      item.ActivateOutputs(false);
      item.m_input->Stop();
      // Set last, so a waiter released by it finds outputs and input already stopped.
      item.SetState(kStopped);
    }
  });
}

void CItem::OnInputState(std::uint32_t, std::uint32_t newState) {
  if (newState != kTransportSilent) return;
  // A transport going down with its item (a watchdog tick or read error racing the destruction) finds no owner.
  auto self = weak_from_this().lock();
  if (!self) return;
  boost::asio::post(*m_strand, [self] {
    // Only an item whose consumer runs may go down to wait for its input: a late report reaching a
    // stopped or starting item would leave it running its input without a consumer.
    const State state = self->GetState();
    if (state != kRunning && state != kInputDown) return;
    self->m_input->StopForSilence();
    self->SetState(kInputDown);
  });
}

void CItem::OnInputWaiting() {
  auto self = weak_from_this().lock();
  if (!self) return;
  boost::asio::post(*m_strand, [self] {
    // Checked on the strand because several reports may be queued; once the first has started the
    // input, the others find kRunning and do nothing.
    if (self->GetState() != kInputDown) return;
    if (self->m_input->Start()) self->SetState(kRunning);
  });
}

bool CItem::WantsOutputsActive() { return !m_client || !m_client->IsClusterStandby(); }

// A refusal does not end the pass, so the remaining outputs still get their start. The retry uses
// the shortest nonzero delay: refusals with 400, 0 and 120 give 120 and a false result. A delay of
// 0 asks for no retry.
bool CItem::ActivateOutputs(bool active) {
  m_outputsWanted = active;
  bool ok = true;
  std::uint64_t retryMs = 0;
  m_outputs.ForEach([&](const std::shared_ptr<COutputStream>& output) {
    if (!active) {
      output->Stop();
      return;
    }
    if (output->Start()) return;
    ok = false;
    if (const std::uint64_t delay = output->GetStartDelayMs(); delay != 0 && (retryMs == 0 || delay < retryMs))
      retryMs = delay;
  });
  if (retryMs != 0) ScheduleOutputRetry(retryMs);
  return ok;
}

void CItem::UpdateOutputs() {
  const bool active = WantsOutputsActive() && m_consumer.GetState() == CPacketConsumer::eRunning;
  auto self = shared_from_this();
  boost::asio::post(*m_strand, [self, active] { self->ActivateOutputs(active); });
}

void CItem::ReactivateOutputs() {
  const bool active = WantsOutputsActive() && m_consumer.GetState() == CPacketConsumer::eRunning;
  auto self = shared_from_this();
  boost::asio::post(*m_strand, [self, active] {
    // Stopping and activating share one strand task, so no other step of the item can run while
    // the outputs are down in between.
    self->m_outputs.ForEach([](const std::shared_ptr<COutputStream>& output) { output->Stop(); });
    self->ActivateOutputs(active);
  });
}

void CItem::ScheduleOutputRetry(std::uint64_t delayMs) {
  // One timer serves all outputs. A shorter delay that arrives while it waits is dropped, which
  // costs little because no wait is longer than kRetryPollMs: 120 waits 120 ms, 900 waits 250 ms
  // and the outputs are then asked again.
  if (m_retryPending) return;
  m_retryPending = true;
  m_retryTimer.expires_after(std::chrono::milliseconds(std::min(delayMs, kRetryPollMs)));
  auto self = shared_from_this();
  // The error code is ignored on purpose of the flag: a cancelled wait must clear m_retryPending
  // too, or no later retry could be scheduled.
  m_retryTimer.async_wait(boost::asio::bind_executor(*m_strand, [self](const boost::system::error_code&) {
    self->m_retryPending = false;
    self->RetryOutputs();
  }));
}

void CItem::RetryOutputs() {
  const State state = GetState();
  // The item may have stopped or gone to standby while the timer ran, so everything is checked
  // again before an output is started.
  if (!m_outputsWanted || m_consumer.GetState() != CPacketConsumer::eRunning ||
      (state != kStarting && state != kRunning && state != kInputDown))
    return;
  std::uint64_t retryMs = 0;
  m_outputs.ForEach([&](const std::shared_ptr<COutputStream>& output) {
    // Outputs already running are skipped, so a retry does not disturb them.
    if (output->IsStarted() || output->Start()) return;
    if (const std::uint64_t delay = output->GetStartDelayMs(); delay != 0 && (retryMs == 0 || delay < retryMs))
      retryMs = delay;
  });
  if (retryMs != 0) ScheduleOutputRetry(retryMs);
}

void CItem::RestartOutputs() {
  m_outputs.ForEach([](const std::shared_ptr<COutputStream>& output) { output->Restart(); });
}

// With input text D and output summaries A and B the result is "Input=D, Output=A, B"; without
// outputs it is "Input=D".
std::wstring CItem::Describe() {
  std::wstring text = L"Input=" + m_input->GetDescription();
  bool first = true;
  m_outputs.ForEach([&](const std::shared_ptr<COutputStream>& output) {
    text += first ? L", Output=" : L", ";
    text += output->GetActionsSummary();
    first = false;
  });
  return text;
}

bool CItem::Load(IChunkReader* reader) {
  std::wstring name;
  // The name is the one required value; without it the item is left as it was.
  if (!reader->ReadWString("Name", &name)) return false;
  m_name = name;
  reader->ReadWString("Team", &m_team);
  reader->ReadWString("Description", &m_description);
  reader->ReadUInt("Garage", &m_garage);
  for (IChunkReader* child = reader->FirstChild(); child; child = reader->NextChild()) {
    if (child->IsName("Input"))
      m_input->Load(child);
    else if (child->IsName("Outputs"))
      m_outputs.Load(child);
  }
  return true;
}

// Empty texts and a zero garage are left out, and CNamedCollectionT writes no container when there
// are no outputs.
void CItem::Save(IChunkWriter* writer) {
  writer->WriteWString("Name", m_name);
  if (!m_team.empty()) writer->WriteWString("Team", m_team);
  if (!m_description.empty()) writer->WriteWString("Description", m_description);
  if (m_garage != 0) writer->WriteUInt("Garage", m_garage);
  if (IChunkWriter* input = writer->AddChild("Input")) m_input->Save(input);
  m_outputs.Save(writer);
}

bool CItem::Accept(IItemVisitor& visitor) {
  const bool entered = visitor.VisitItem(this);
  if (entered) {
    m_input->Accept(visitor);
    if (visitor.BeginOutputs())
      m_outputs.ForEach([&](const std::shared_ptr<COutputStream>& output) { output->Accept(visitor); });
    // Closes the outputs level, whatever BeginOutputs returned; the call below closes the item
    // itself, even when VisitItem declined it. An entered item thus ends two levels, a declined
    // one only one.
    visitor.EndVisit();
  }
  visitor.EndVisit();
  return entered;
}

void CItem::NotifyClient(const std::wstring& text) {
  if (m_client) m_client->OnItemNotify(m_name, text);
}

void CItem::NotifyDataArrived(COutputStream& output) {
  if (m_client) m_client->OnItemDataArrived(m_name, output.GetName());
}

bool CItem::SetControlPeer(std::uint32_t ipv4, std::uint16_t port) { return m_input->SetControlPeer(ipv4, port); }

// Also the factory m_outputs uses in Load, so an output has its owner before it reads its
// settings. Its actions are attached only when it is added, through OnChanged.
std::shared_ptr<COutputStream> CItem::CreateOutput() {
  auto output = std::make_shared<COutputStream>();
  output->Bind(this, L"");
  return output;
}

}  // namespace q7
