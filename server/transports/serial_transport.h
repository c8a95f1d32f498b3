// The input transport of a serial link ("Voren.Serial"): a cable, a radio modem or a dial-up
// AT-command modem to the logger in the vehicle. Received bytes go through the byte-stream framing;
// IModemControl dials, hangs up, sends free commands and reports the modem flags; a link that came
// up through a dial and then falls silent with the carrier gone is redialled by itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "server/runtime/callback_list.h"
#include "server/transports/serial_connection.h"
#include "server/transports/serialised_transport.h"

namespace q7 {

// Modem flags as status observers see them.
enum ModemFlags : std::uint32_t {
  kModemCarrier = 0x1,
  kModemDialling = 0x2,
  kModemHangingUp = 0x4,
};

class IModemControl {
 public:
  using StatusObserver = std::function<void(std::uint32_t flags)>;

  // Dials the configured number; nothing without a number or while a dial is pending.
  virtual void Dial() = 0;
  // Escapes to command mode and hangs up, discarding a pending dial; stops automatic redial.
  virtual void HangUp() = 0;
  virtual void SetBaudRate(int baudRate) = 0;
  virtual int GetBaudRate() = 0;
  // Writes one command line (a CR is added unless it ends in one), discarding pending commands.
  virtual void SendCommand(const std::string& command) = 0;
  // The observer gets the whole flags word at every change, under the transport's modem lock:
  // it must not call back into modem operations synchronously.
  virtual std::uint32_t ConnectStatusObserver(StatusObserver observer) = 0;
  virtual void DisconnectStatusObserver(std::uint32_t id) = 0;
  virtual ~IModemControl() = default;
};

class CSerialIOTransport : public CSerialisedTransport, public IModemControl {
 public:
  static constexpr const char* kTypeName = "Voren.Serial";
  static constexpr std::uint32_t kModemTickMs = 500;
  static constexpr std::uint32_t kDefaultRedialTimeoutMs = 5000;
  static constexpr int kDefaultBaudRate = 19200;

  // A modem command advances by at most one step per modem tick.
  class ICommand {
   public:
    virtual ~ICommand() = default;
    // True once the command has finished.
    virtual bool Process() = 0;
  };

  // Runs its commands one after another; a command itself, so queues nest.
  class CCommandQueue final : public ICommand {
   public:
    using Completion = std::function<void()>;

    explicit CCommandQueue(std::unique_ptr<ICommand> first = nullptr, std::unique_ptr<ICommand> second = nullptr,
                           Completion completion = nullptr);
    void Push(std::unique_ptr<ICommand> command);
    // Destroys every command, first one first, without calling any completion.
    void Clear();
    bool IsEmpty() const { return m_commands.empty(); }
    // Processes the first command once; a finished one is destroyed, and the completion runs when
    // that emptied the queue. True when the queue is empty.
    bool Process() override;

   private:
    std::deque<std::unique_ptr<ICommand>> m_commands;
    Completion m_completion;
  };

  class CDialCommand;
  class CHangupCommand;

  CSerialIOTransport();
  ~CSerialIOTransport() override;

  std::wstring GetKind() override { return L"Serial Port"; }
  std::wstring GetDescription() override;
  bool IsOpen() override;
  bool Open() override;
  void Close() override;
  void Start() override;
  void Stop() override;
  bool Send(const CPacket& packet) override;
  bool SendToSource(const CPacket& packet) override { return Send(packet); }
  bool Load(IChunkReader* reader) override;
  void Save(IChunkWriter* writer) override;
  void OnStateChanged(std::uint32_t oldState, std::uint32_t newState) override;
  bool IsSilenceMonitored() override { return false; }
  // The modem tick: carrier, redial check and one step of the command queue.
  void OnWatchdogTick() override;

  void Dial() override;
  void HangUp() override;
  void SendCommand(const std::string& command) override;
  std::uint32_t ConnectStatusObserver(StatusObserver observer) override;
  void DisconnectStatusObserver(std::uint32_t id) override;

  // Settings. A setter that changes a value marks the owning server's configuration modified; all
  // but the baud rate take effect at the next Open.
  std::string GetPortName() const;
  void SetPortName(const std::string& portName);
  int GetBaudRate() override;
  // Also applied to an open port at once, even when the value is unchanged.
  void SetBaudRate(int baudRate) override;
  std::uint8_t GetDataBits() const;
  void SetDataBits(std::uint8_t dataBits);
  int GetParity() const;
  void SetParity(int parity);
  int GetStopBits() const;
  void SetStopBits(int stopBits);
  int GetFlowControl() const;
  void SetFlowControl(int flowControl);
  std::string GetNumber() const;
  void SetNumber(const std::string& number);
  bool GetAutoRedial() const;
  void SetAutoRedial(bool autoRedial);
  std::uint32_t GetAutoRedialTimeout() const;
  void SetAutoRedialTimeout(std::uint32_t timeoutMs);

  std::uint32_t GetModemFlags() const { return m_flags.load(std::memory_order_acquire); }
  bool IsRedialArmed() const { return m_redialArmed.load(std::memory_order_acquire); }
  // The modem control of a serial transport; null for any other transport and for null.
  static IModemControl* GetModemControl(CTransport* transport);

  // What the modem commands use. WriteText writes under the port lock and counts the text as sent
  // or failed; false when no port is open or the write failed.
  bool WriteText(const std::string& text);
  // Stores the word and tells the status observers, when it differs from the flags.
  void SetModemFlags(std::uint32_t flags);

 protected:
  // Reads the modem status lines of the open port; the port lock is held. Tests replace it, since a
  // pseudo-terminal has no modem lines.
  virtual bool ReadModemStatus(CSerialConnection& port, std::uint32_t* status);

 private:
  void ChangeModemFlags(std::uint32_t clear, std::uint32_t set);  // modem lock held
  void Redial();                                                   // modem lock held
  void OnDialFinished(const CDialCommand& command);
  std::unique_ptr<CDialCommand> MakeDialCommand();
  std::unique_ptr<CHangupCommand> MakeHangupCommand();
  std::shared_ptr<CSerialConnection> GetPort() const;
  void SetPort(std::shared_ptr<CSerialConnection> port);  // port lock held
  // Stores the value and marks the configuration modified when it differs.
  template <class T>
  void Change(T& field, const T& value);

  // Lock order: the modem lock before the port lock. Both are recursive: a redial runs inside the
  // tick that holds the modem lock, and a command writes under the port lock its caller may hold.
  mutable std::recursive_mutex m_modemMutex;
  mutable std::recursive_mutex m_portMutex;  // the port, every open, close, write and status read
  mutable std::mutex m_portRefMutex;  // the pointer alone, for the read path's stop after an error
  std::shared_ptr<CSerialConnection> m_port;

  CCallbackList<void(std::uint32_t)> m_statusObservers;

  mutable std::mutex m_settingsMutex;  // the settings below; a leaf lock
  std::string m_portName;
  int m_baudRate = kDefaultBaudRate;
  std::uint8_t m_dataBits = 8;
  int m_parity = 0;
  int m_stopBits = 0;
  int m_flowControl = 0;
  std::string m_number;
  bool m_autoRedial = false;
  std::uint32_t m_autoRedialTimeout = kDefaultRedialTimeoutMs;

  std::atomic<std::uint32_t> m_flags{0};
  std::atomic<bool> m_redialArmed{false};
  std::atomic<bool> m_receiveClockRunning{false};
  std::atomic<std::uint32_t> m_lastReceiveTick{0};
  CCommandQueue m_queue;  // modem lock
};

}  // namespace q7
