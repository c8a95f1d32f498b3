// The two modem commands of the serial transport: dialling with its collected answer, and hanging up
// with its fixed waits. Waits are measured on plat::Clock() in 32-bit milliseconds.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/base/sync.h"
#include "server/transports/serial_transport.h"

namespace q7 {

// Writes "ATDT", the number and CR, then collects what the modem answers until a result line has
// arrived. Subscribed to the transport's received bytes for its whole life.
class CSerialIOTransport::CDialCommand final : public ICommand {
 public:
  using Completion = std::function<void(CDialCommand& command)>;

  // What a pending dial keeps of the answer: its last bytes (whether "CONNECT" came is kept apart).
  static constexpr std::size_t kAnswerLimit = 4096;
  // Without a subscription the dial ends this long after its line went out.
  static constexpr std::uint32_t kUnsubscribedWaitMs = 500;

  CDialCommand(CSerialIOTransport* transport, Completion completion);
  ~CDialCommand() override;

  bool Process() override;
  // On the receive path: collects the bytes until the command has finished. CR and LF and the
  // printable bytes stay as they are, every other byte becomes a full stop.
  void OnData(const std::uint8_t* bytes, std::size_t count);
  // A result line has arrived and the answer held "CONNECT" (CONNECT 9600, CONNECT 115200/V42).
  bool IsConnected() const;
  // A non-empty line closed by CR LF has arrived: the modem has given its result.
  bool HasResultLine() const;
  std::string GetAnswer() const;

 private:
  enum Step : std::uint32_t { kStart = 0, kWaitUnsubscribed = 1, kWaitAnswer = 2, kDone = 3 };

  CSerialIOTransport* m_transport;
  Completion m_completion;
  std::atomic<std::uint32_t> m_step{kStart};
  std::uint32_t m_stepTick = 0;
  std::int32_t m_receiveId = 0;

  mutable plat::CriticalSection m_answerLock;  // the answer and its line state, against the receive path
  std::string m_answer;
  std::size_t m_lineLength = 0;  // bytes of the line being received
  bool m_lineEndedByCr = false;  // the last byte was a CR closing a non-empty line
  bool m_resultLine = false;
  bool m_connect = false;
};

// Writes "+++", waits more than 2000 ms, writes "ATH0\r", waits more than 1000 ms. It never reads what
// the modem answers.
class CSerialIOTransport::CHangupCommand final : public ICommand {
 public:
  using Completion = std::function<void()>;

  static constexpr std::uint32_t kEscapeWaitMs = 2000;
  static constexpr std::uint32_t kHangupWaitMs = 1000;

  CHangupCommand(CSerialIOTransport* transport, Completion completion);
  bool Process() override;

 private:
  enum Step : std::uint32_t { kEscape = 0, kWaitEscape = 1, kHangup = 2, kWaitHangup = 3, kDone = 4 };

  CSerialIOTransport* m_transport;
  Completion m_completion;
  std::uint32_t m_step = kEscape;
  std::uint32_t m_stepTick = 0;
};

}  // namespace q7
