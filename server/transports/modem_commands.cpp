/*
 * Runs modem dialling and hanging up as small step machines that the caller polls through Process
 * until it returns true. The queue works on its front command alone and calls its completion when
 * the last one finishes. A dial is shared between two paths: Process writes the line and watches
 * for the result, while OnData collects the answer as bytes arrive. They meet in the atomic step
 * and in the answer fields under their lock.
 */
#include "server/transports/modem_commands.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "platform/base/clock.h"

namespace q7 {

namespace {

// Unsigned 32-bit differences stay right when the counter wraps: from 0xFFFFFF00 to 0x00000100 is
// 512 ms.
std::uint32_t Now() { return static_cast<std::uint32_t>(plat::Clock().NowMs()); }

constexpr std::string_view kConnect = "CONNECT";

}  // namespace

CSerialIOTransport::CCommandQueue::CCommandQueue(std::unique_ptr<ICommand> first, std::unique_ptr<ICommand> second,
                                                 Completion completion)
    : m_completion(std::move(completion)) {
  Push(std::move(first));
  Push(std::move(second));
}

void CSerialIOTransport::CCommandQueue::Push(std::unique_ptr<ICommand> command) {
  // Null commands are skipped, so a queue can be built with just one.
  if (command) m_commands.push_back(std::move(command));
}

// Drops the commands without calling the completion.
void CSerialIOTransport::CCommandQueue::Clear() {
  while (!m_commands.empty()) m_commands.pop_front();
}

bool CSerialIOTransport::CCommandQueue::Process() {
  // An empty queue counts as finished and does not call the completion again.
  if (m_commands.empty()) return true;
  if (m_commands.front()->Process()) {
    // The finished command is destroyed before the completion runs. A following command starts at
    // the next call, not in this one.
    m_commands.pop_front();
    if (m_commands.empty() && m_completion) m_completion();
  }
  return m_commands.empty();
}

CSerialIOTransport::CDialCommand::CDialCommand(CSerialIOTransport* transport, Completion completion)
    : m_transport(transport), m_completion(std::move(completion)) {
  m_answer.reserve(256);
  // An id of 0 means there is no subscription; the dial then ends on a timer.
  m_receiveId = m_transport->ConnectRxObserver(
      [this](const std::uint8_t* bytes, std::size_t count) { OnData(bytes, count); });
}

CSerialIOTransport::CDialCommand::~CDialCommand() {
  // Waits for a notification that is running, so the answer outlives it.
  if (m_receiveId != 0) m_transport->DisconnectRxObserver(m_receiveId);
}

bool CSerialIOTransport::CDialCommand::Process() {
  const std::uint32_t before = m_step.load(std::memory_order_acquire);
  std::uint32_t step = before;
  switch (step) {
    case kStart: {
      const bool subscribed = m_receiveId != 0;
      if (subscribed) {
        // Bytes collected since construction are dropped before the line is written, so an earlier
        // result cannot end this dial. Clearing after the write could lose a quick answer.
        plat::CriticalSectionLock lock(m_answerLock);
        m_answer.clear();
        m_lineLength = 0;
        m_lineEndedByCr = false;
        m_resultLine = false;
        m_connect = false;
      }
      const std::string number = m_transport->GetNumber();
      // No number: nothing is written or counted, and the dial fails.
      const bool written = !number.empty() && m_transport->WriteText("ATDT" + number + "\r");
      if (!written) {
        step = kDone;
      } else if (subscribed) {
        step = kWaitAnswer;
      } else {
        step = kWaitUnsubscribed;
        m_stepTick = Now();
      }
      break;
    }
    case kWaitUnsubscribed:
      if (Now() - m_stepTick > kUnsubscribedWaitMs) step = kDone;
      break;
    case kWaitAnswer:
      // Any result line ends the wait, BUSY as well as CONNECT; IsConnected tells them apart.
      if (HasResultLine()) step = kDone;
      break;
    default:
      break;
  }
  // Stored before the completion runs, so notifications that begin later leave the answer alone.
  // The comparison with the earlier step keeps further calls from completing twice.
  m_step.store(step, std::memory_order_release);
  if (step != before && step == kDone && m_completion) m_completion(*this);
  return step == kDone;
}

void CSerialIOTransport::CDialCommand::OnData(const std::uint8_t* bytes, std::size_t count) {
  if (m_step.load(std::memory_order_acquire) == kDone) return;
  plat::CriticalSectionLock lock(m_answerLock);
  const std::size_t before = m_answer.size();
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t byte = bytes[i];
    if (byte == '\r') {
      // Only a CR straight after text sets the flag. In "ATDT5\r\r\nBUSY\r\n" the second CR clears
      // it, so the first LF counts for nothing; the CR after BUSY sets it again and the next LF
      // marks the result.
      m_lineEndedByCr = m_lineLength > 0;
      m_lineLength = 0;
      m_answer.push_back('\r');
    } else if (byte == '\n') {
      // An echoed command ends in CR alone; a result code is a line closed by CR LF.
      if (m_lineEndedByCr) m_resultLine = true;
      m_lineEndedByCr = false;
      m_lineLength = 0;
      m_answer.push_back('\n');
    } else {
      m_lineEndedByCr = false;
      ++m_lineLength;
      m_answer.push_back(byte >= 0x20 && byte <= 0x7E ? static_cast<char>(byte) : '.');
    }
  }
  // "CONNECT" may straddle two chunks; look from just before the new bytes.
  if (!m_connect) {
    // Steps back six characters, one less than the word's length: with 10 held before, the search
    // starts at 4.
    const std::size_t from = before >= kConnect.size() - 1 ? before - (kConnect.size() - 1) : 0;
    m_connect = m_answer.find(kConnect, from) != std::string::npos;
  }
  // Trimmed after the search, so a CONNECT that falls off the front is still remembered.
  if (m_answer.size() > kAnswerLimit) m_answer.erase(0, m_answer.size() - kAnswerLimit);
}

bool CSerialIOTransport::CDialCommand::IsConnected() const {
  plat::CriticalSectionLock lock(m_answerLock);
  return m_resultLine && m_connect;
}

bool CSerialIOTransport::CDialCommand::HasResultLine() const {
  plat::CriticalSectionLock lock(m_answerLock);
  return m_resultLine;
}

std::string CSerialIOTransport::CDialCommand::GetAnswer() const {
  plat::CriticalSectionLock lock(m_answerLock);
  return m_answer;
}

CSerialIOTransport::CHangupCommand::CHangupCommand(CSerialIOTransport* transport, Completion completion)
    : m_transport(transport), m_completion(std::move(completion)) {}

bool CSerialIOTransport::CHangupCommand::Process() {
  const std::uint32_t before = m_step;
  switch (m_step) {
    case kEscape:
      // A failed write goes straight to the end, without the remaining steps.
      m_step = m_transport->WriteText("+++") ? kWaitEscape : kDone;
      m_stepTick = Now();
      break;
    case kWaitEscape:
      // Exactly 2000 ms still waits. The hang-up line goes out on the call after this one.
      if (Now() - m_stepTick > kEscapeWaitMs) m_step = kHangup;
      break;
    case kHangup:
      m_step = m_transport->WriteText("ATH0\r") ? kWaitHangup : kDone;
      m_stepTick = Now();
      break;
    case kWaitHangup:
      if (Now() - m_stepTick > kHangupWaitMs) m_step = kDone;
      break;
    default:
      break;
  }
  // Runs once and carries no result, so a failed write and a full hang-up look the same to the
  // completion.
  if (m_step != before && m_step == kDone && m_completion) m_completion();
  return m_step == kDone;
}

}  // namespace q7
