/*
 * Runs a serial port as a byte-stream transport, with modem commands layered on top. Open builds a
 * connection from a copy of the settings, Start ties its read loop to the base class's framing,
 * and Close takes the connection away. Dial, HangUp and the redial check only put commands in a
 * queue; the watchdog tick, which Start sets going, moves them on step by step. Both command
 * completions and ticks change the modem flags, so these are handled under the modem lock, while
 * state and settings notifications go out after this code has released its own locks.
 */
#include "server/transports/serial_transport.h"

#include <fmt/format.h>

#include <system_error>
#include <utility>

#include "common/app/conversion.h"
#include "common/storage/chunk.h"
#include "platform/base/clock.h"
#include "server/transports/item_modified.h"
#include "server/transports/modem_commands.h"

namespace q7 {

namespace {

// Keeps the low 32 bits of the clock, which wrap after about 49.7 days. Unsigned subtraction still
// gives the right interval across the wrap: 0x100 - 0xFFFFFF00 is 0x200, or 512 ms.
std::uint32_t Now() { return static_cast<std::uint32_t>(plat::Clock().NowMs()); }

}  // namespace

CSerialIOTransport::CSerialIOTransport() { SetWatchdogPeriod(kModemTickMs); }

// Inside a destructor the call to Stop runs this class's version, even if a derived class
// overrides it. The port is dropped without a state change, unlike in Close.
CSerialIOTransport::~CSerialIOTransport() {
  // No tick, read completion or framed packet may reach a transport that is going away.
  Stop();
  {
    std::lock_guard modem(m_modemMutex);
    m_queue.Clear();  // a pending dial leaves the receive observers here
  }
  std::lock_guard port(m_portMutex);
  SetPort(nullptr);
}

std::wstring CSerialIOTransport::GetDescription() {
  std::lock_guard lock(m_settingsMutex);
  return Utf8ToWide(fmt::format("{}:{}", m_portName, m_baudRate));
}

// Hands out a shared reference, so the connection outlives a SetPort on another thread. Stop,
// Close and OnStateChanged use it because they must not wait for a writer that holds the port
// lock.
std::shared_ptr<CSerialConnection> CSerialIOTransport::GetPort() const {
  std::lock_guard lock(m_portRefMutex);
  return m_port;
}

// The pointer changes only with both the port lock and the pointer lock held, so holding either
// one is enough to read it. A new caller has to keep to that.
void CSerialIOTransport::SetPort(std::shared_ptr<CSerialConnection> port) {
  std::shared_ptr<CSerialConnection> previous;
  {
    std::lock_guard lock(m_portRefMutex);
    previous = std::exchange(m_port, std::move(port));
  }
  // The last reference may close the device: not under the pointer's lock.
}

bool CSerialIOTransport::IsOpen() {
  std::lock_guard port(m_portMutex);
  return m_port && m_port->IsOpen();
}

// An open port answers true without a second state notification. Otherwise the settings are copied
// under their own lock, so that lock is not held while the device opens.
bool CSerialIOTransport::Open() {
  if (IsOpen()) return true;
  bool opened = false;
  {
    std::lock_guard port(m_portMutex);
    std::string name;
    int baud = 0;
    std::uint8_t dataBits = 0;
    int parity = 0;
    int stopBits = 0;
    int flow = 0;
    {
      std::lock_guard lock(m_settingsMutex);
      name = m_portName;
      baud = m_baudRate;
      dataBits = m_dataBits;
      parity = m_parity;
      stopBits = m_stopBits;
      flow = m_flowControl;
    }
    std::shared_ptr<CSerialConnection> connection;
    try {
      connection = std::make_shared<CSerialConnection>(GetStrand());
    } catch (const std::system_error&) {
      return false;  // no descriptor left for the port's write wake-up: as a port that does not open
    }
    // The connection is published before it opens, so GetPort can return one that is not open yet.
    // A failed open takes it back.
    SetPort(connection);
    // A baud rate of zero or less fails here before the cast, which would turn -1 into 4294967295.
    opened = baud > 0 && connection->Open(name, static_cast<std::uint32_t>(baud), dataBits, parity, stopBits, flow);
    if (!opened) SetPort(nullptr);
  }
  // The port lock taken above is released by now, so the state change is not announced under it.
  // The result is then read afresh and reflects the port as it is after that announcement.
  if (opened) SetState(kTransportConnected);
  return IsOpen();
}

void CSerialIOTransport::Close() {
  // Disarmed first, so that a later tick does not take the silence of a closed port for a lost
  // link and redial.
  m_redialArmed.store(false, std::memory_order_release);
  // A writer that waits for the device holds the port lock: it gives up first.
  if (auto port = GetPort()) port->AbortWrites();
  {
    std::lock_guard port(m_portMutex);
    if (m_port) m_port->Close();
    SetPort(nullptr);
  }
  SetState(kTransportClosed);
}

void CSerialIOTransport::Start() {
  // The base goes first because it creates the framing buffer; bytes that arrived before it would
  // count as dropped.
  CSerialisedTransport::Start();
  std::shared_ptr<CSerialConnection> port;
  {
    std::lock_guard lock(m_portMutex);
    if (m_port && m_port->IsOpen()) port = m_port;
  }
  if (port) {
    // Both callbacks hold a bare pointer to this transport, so the read loop has to end before the
    // object does; the destructor's Stop sees to that. A read error turns into the silent state,
    // and OnStateChanged then stops the loop.
    port->Start(
        [this](const std::uint8_t* bytes, std::size_t count) {
          // An empty read also restarts the silence measurement, though it has nothing to pass to
          // the framing.
          m_lastReceiveTick.store(Now(), std::memory_order_release);
          if (count > 0) OnReceived(bytes, count);
        },
        [this](const boost::system::error_code&) { SetState(kTransportSilent); });
  }
  m_receiveClockRunning.store(true, std::memory_order_release);
}

void CSerialIOTransport::Stop() {
  // With the clock off, the tick takes the silence as 0, which never exceeds the redial timeout.
  // Reading then ends before the base drops the framing buffer. The port itself stays open, so
  // Start can resume it.
  m_receiveClockRunning.store(false, std::memory_order_release);
  if (auto port = GetPort()) port->Stop();
  CSerialisedTransport::Stop();
}

void CSerialIOTransport::OnStateChanged(std::uint32_t oldState, std::uint32_t newState) {
  CSerialisedTransport::OnStateChanged(oldState, newState);
  // From the read error's own notification: the read loop ends, the port stays open until Close.
  if (newState == kTransportSilent)
    if (auto port = GetPort()) port->Stop();
}

bool CSerialIOTransport::Send(const CPacket& packet) {
  bool written = false;
  {
    std::lock_guard port(m_portMutex);
    if (m_port) written = m_port->WritePacket(packet);
  }
  // The counters use the connection's own write length for the packet, for a failed write as well.
  // Having no port counts as a failed write too.
  const std::size_t length = CSerialConnection::PacketWriteLength(packet);
  if (written)
    OnSent(packet.Bytes(), length);
  else
    OnSendFailed(packet.Bytes(), length);
  return written;
}

bool CSerialIOTransport::WriteText(const std::string& text) {
  bool written = false;
  {
    std::lock_guard port(m_portMutex);
    if (m_port) written = m_port->Write(text);
  }
  // This points into the caller's string, so it is valid only while the call lasts.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  if (written)
    OnSent(bytes, text.size());
  else
    OnSendFailed(bytes, text.size());
  return written;
}

bool CSerialIOTransport::ReadModemStatus(CSerialConnection& port, std::uint32_t* status) {
  return port.GetModemStatus(status);
}

// A value that cannot be read leaves its setting as it was, and if there are several Settings
// chunks the later ones win. Fields are written directly and not through Change, so loading does
// not mark the configuration modified. A baud rate loaded here does not reach an open port.
bool CSerialIOTransport::Load(IChunkReader* reader) {
  for (IChunkReader* child = reader->FirstChild(); child != nullptr; child = reader->NextChild()) {
    if (!child->IsName("Settings")) continue;
    std::lock_guard lock(m_settingsMutex);
    std::string text;
    if (child->ReadString("port", &text, true)) m_portName = text;
    std::int32_t value = 0;
    if (child->ReadInt("baud", &value, 10)) m_baudRate = value;
    if (child->ReadInt("databits", &value, 10)) m_dataBits = static_cast<std::uint8_t>(value);
    if (child->ReadInt("parity", &value, 10)) m_parity = value;
    if (child->ReadInt("stopbits", &value, 10)) m_stopBits = value;
    if (child->ReadInt("flowcontrol", &value, 10)) m_flowControl = value;
    if (child->ReadString("number", &text, true)) m_number = text;
    bool flag = false;
    if (child->ReadBool("autoredial", &flag)) m_autoRedial = flag;
    std::uint32_t timeout = 0;
    if (child->ReadUInt("autoredial.timeout", &timeout, 10)) m_autoRedialTimeout = timeout;
  }
  return true;
}

void CSerialIOTransport::Save(IChunkWriter* writer) {
  writer->WriteString("id", kTypeName);
  IChunkWriter* settings = writer->AddChild("Settings");
  if (settings == nullptr) return;
  std::lock_guard lock(m_settingsMutex);
  settings->WriteString("port", m_portName);
  settings->WriteUInt("baud", static_cast<std::uint32_t>(m_baudRate));
  settings->WriteInt("databits", m_dataBits);
  settings->WriteInt("parity", m_parity);
  settings->WriteInt("stopbits", m_stopBits);
  settings->WriteInt("flowcontrol", m_flowControl);
  // Optional values are left out when they say nothing new. A timeout of 8000 is written only
  // while automatic redial is on, and the default of 5000 is never written.
  if (!m_number.empty()) settings->WriteString("number", m_number);
  if (m_autoRedial) settings->WriteBool("autoredial", true);
  if (m_autoRedial && m_autoRedialTimeout != kDefaultRedialTimeoutMs)
    settings->WriteUInt("autoredial.timeout", m_autoRedialTimeout);
}

// The field must be one of the members guarded by the settings lock. An equal value returns early,
// so setting the same value twice marks the configuration once.
template <class T>
void CSerialIOTransport::Change(T& field, const T& value) {
  {
    std::lock_guard lock(m_settingsMutex);
    if (field == value) return;
    field = value;
  }
  // Called after the lock is released, because the settings lock is a leaf and nothing else may be
  // taken under it.
  MarkItemModified(GetItem());
}

std::string CSerialIOTransport::GetPortName() const {
  std::lock_guard lock(m_settingsMutex);
  return m_portName;
}
void CSerialIOTransport::SetPortName(const std::string& portName) { Change(m_portName, portName); }

int CSerialIOTransport::GetBaudRate() {
  std::lock_guard lock(m_settingsMutex);
  return m_baudRate;
}
// A rate of 0 is stored and the port keeps its speed, but the next Open of a closed port then
// fails.
void CSerialIOTransport::SetBaudRate(int baudRate) {
  Change(m_baudRate, baudRate);
  std::lock_guard port(m_portMutex);
  if (m_port && baudRate > 0) m_port->SetBaudRate(static_cast<std::uint32_t>(baudRate));
}

std::uint8_t CSerialIOTransport::GetDataBits() const {
  std::lock_guard lock(m_settingsMutex);
  return m_dataBits;
}
void CSerialIOTransport::SetDataBits(std::uint8_t dataBits) { Change(m_dataBits, dataBits); }

int CSerialIOTransport::GetParity() const {
  std::lock_guard lock(m_settingsMutex);
  return m_parity;
}
void CSerialIOTransport::SetParity(int parity) { Change(m_parity, parity); }

int CSerialIOTransport::GetStopBits() const {
  std::lock_guard lock(m_settingsMutex);
  return m_stopBits;
}
void CSerialIOTransport::SetStopBits(int stopBits) { Change(m_stopBits, stopBits); }

int CSerialIOTransport::GetFlowControl() const {
  std::lock_guard lock(m_settingsMutex);
  return m_flowControl;
}
void CSerialIOTransport::SetFlowControl(int flowControl) { Change(m_flowControl, flowControl); }

std::string CSerialIOTransport::GetNumber() const {
  std::lock_guard lock(m_settingsMutex);
  return m_number;
}
void CSerialIOTransport::SetNumber(const std::string& number) { Change(m_number, number); }

bool CSerialIOTransport::GetAutoRedial() const {
  std::lock_guard lock(m_settingsMutex);
  return m_autoRedial;
}
void CSerialIOTransport::SetAutoRedial(bool autoRedial) { Change(m_autoRedial, autoRedial); }

std::uint32_t CSerialIOTransport::GetAutoRedialTimeout() const {
  std::lock_guard lock(m_settingsMutex);
  return m_autoRedialTimeout;
}
void CSerialIOTransport::SetAutoRedialTimeout(std::uint32_t timeoutMs) { Change(m_autoRedialTimeout, timeoutMs); }

IModemControl* CSerialIOTransport::GetModemControl(CTransport* transport) {
  return dynamic_cast<CSerialIOTransport*>(transport);
}

// The modem lock spans both the exchange and the notification, so observers get the words in the
// order they were stored.
void CSerialIOTransport::SetModemFlags(std::uint32_t flags) {
  std::lock_guard modem(m_modemMutex);
  if (m_flags.exchange(flags, std::memory_order_acq_rel) == flags) return;
  m_statusObservers.Fire(flags);
}

// Clearing comes before setting, so a bit named in both ends up set. With flags 0x5, clear 0x4 and
// set 0x2 the result is 0x3. The read and the store are separate steps, which is why the caller
// must hold the modem lock.
void CSerialIOTransport::ChangeModemFlags(std::uint32_t clear, std::uint32_t set) {
  SetModemFlags((GetModemFlags() & ~clear) | set);
}

std::uint32_t CSerialIOTransport::ConnectStatusObserver(StatusObserver observer) {
  return static_cast<std::uint32_t>(m_statusObservers.Add(std::move(observer)));
}

void CSerialIOTransport::DisconnectStatusObserver(std::uint32_t id) {
  auto listId = static_cast<std::int32_t>(id);
  m_statusObservers.Remove(listId);
}

// Only a dial that connected samples the automatic redial setting. A failed one leaves the armed
// state alone, so a failed redial can be tried again after the next silence.
void CSerialIOTransport::OnDialFinished(const CDialCommand& command) {
  if (command.IsConnected()) m_redialArmed.store(GetAutoRedial(), std::memory_order_release);
  ChangeModemFlags(kModemDialling, 0);
}

std::unique_ptr<CSerialIOTransport::CDialCommand> CSerialIOTransport::MakeDialCommand() {
  return std::make_unique<CDialCommand>(this, [this](CDialCommand& command) { OnDialFinished(command); });
}

std::unique_ptr<CSerialIOTransport::CHangupCommand> CSerialIOTransport::MakeHangupCommand() {
  return std::make_unique<CHangupCommand>(this, [this] { ChangeModemFlags(kModemHangingUp, 0); });
}

void CSerialIOTransport::Dial() {
  std::lock_guard modem(m_modemMutex);
  if (GetNumber().empty() || (GetModemFlags() & kModemDialling) != 0) return;
  // A discarded command never reports back, so its flag has to be cleared by hand below. Replacing
  // a hang-up while the carrier is up takes the flags from 0x5 to 0x1 and then 0x3, in two
  // notifications. The dial itself waits for the next tick.
  m_queue.Clear();
  m_queue.Push(MakeDialCommand());
  ChangeModemFlags(kModemHangingUp, 0);
  ChangeModemFlags(0, kModemDialling);
}

void CSerialIOTransport::HangUp() {
  {
    std::lock_guard modem(m_modemMutex);
    if ((GetModemFlags() & kModemHangingUp) == 0) {
      m_queue.Clear();
      m_queue.Push(MakeHangupCommand());
      ChangeModemFlags(kModemDialling, 0);
      ChangeModemFlags(0, kModemHangingUp);
    }
  }
  // Outside the condition, so the redial is disarmed even if a hang-up was already pending.
  m_redialArmed.store(false, std::memory_order_release);
}

void CSerialIOTransport::SendCommand(const std::string& command) {
  // Leaves before the queue is touched, so an empty command does not cancel a pending dial.
  if (command.empty()) return;
  std::string line = command;
  // "ATZ" becomes "ATZ\r", while "ATZ\r" goes out unchanged. Reading the last character is valid
  // because empty text has already returned.
  if (line.back() != '\r') line.push_back('\r');
  {
    std::lock_guard modem(m_modemMutex);
    m_queue.Clear();
    ChangeModemFlags(kModemDialling | kModemHangingUp, 0);
  }
  // Written at once and not queued, after the modem lock is released; the write itself needs only
  // the port lock.
  WriteText(line);
}

// The order matters: the carrier is refreshed first because Redial relies on it, and the queue
// runs last so that a redial queued here takes its first step in the same tick.
void CSerialIOTransport::OnWatchdogTick() {
  std::lock_guard modem(m_modemMutex);
  bool haveStatus = false;
  std::uint32_t status = 0;
  {
    std::lock_guard port(m_portMutex);
    if (m_port) haveStatus = ReadModemStatus(*m_port, &status);
  }
  // Without modem lines (a pseudo-terminal, a failing read) the carrier flag stays as it was.
  if (haveStatus)
    ChangeModemFlags(kModemCarrier, (status & kModemCarrierDetect) != 0 ? std::uint32_t{kModemCarrier} : 0u);
  // A queue with work in it is left alone, since Redial would clear a dial that is still running.
  if (m_queue.IsEmpty() && IsRedialArmed()) {
    const std::uint32_t silence = m_receiveClockRunning.load(std::memory_order_acquire)
                                      ? Now() - m_lastReceiveTick.load(std::memory_order_acquire)
                                      : 0;
    // The comparison is strict: with a timeout of 5000, a silence of 5000 ms waits and 5001 ms
    // redials.
    if (silence > GetAutoRedialTimeout()) Redial();
  }
  m_queue.Process();
}

void CSerialIOTransport::Redial() {
  // With the carrier up the line still stands and the other end is merely quiet. The redial stays
  // armed, so the following ticks check again.
  if (GetNumber().empty() || (GetModemFlags() & kModemCarrier) != 0) return;
  m_queue.Clear();
  // The next silence is measured from the end of the redial.
  m_queue.Push(std::make_unique<CCommandQueue>(MakeHangupCommand(), MakeDialCommand(), [this] {
    m_lastReceiveTick.store(Now(), std::memory_order_release);
  }));
  // Setting both flags together gives observers one notification. The hang-up's completion then
  // clears 0x4 and the dial's clears 0x2.
  ChangeModemFlags(0, kModemDialling | kModemHangingUp);
}

}  // namespace q7
