#include "tests/python_peer.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace q7test {

namespace {

const char kScript[] = R"PY(
import random, socket, sys, threading
host = sys.argv[1]
family = socket.AF_INET6 if ':' in host else socket.AF_INET
srv = socket.socket(family, socket.SOCK_STREAM)
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind((host, 0))
srv.listen(8)
conns = []
cond = threading.Condition()
def accept_loop():
    while True:
        try:
            c, _ = srv.accept()
        except OSError:
            return
        with cond:
            conns.append(c)
            cond.notify_all()
threading.Thread(target=accept_loop, daemon=True).start()
def out(text):
    sys.stdout.write(text + '\n')
    sys.stdout.flush()
def newest():
    with cond:
        while not conns:
            cond.wait()
        return conns[-1]
out('PORT %d' % srv.getsockname()[1])
for line in sys.stdin:
    cmd, _, arg = line.strip().partition(' ')
    try:
        if cmd == 'SEND':
            newest().sendall(bytes.fromhex(arg))
            out('OK')
        elif cmd == 'SENDFILE':
            path, seed = arg.split()
            data = open(path, 'rb').read()
            rnd = random.Random(int(seed))
            c = newest()
            pos = 0
            while pos < len(data):
                n = rnd.randint(1, 700)
                c.sendall(data[pos:pos + n])
                pos += n
            out('OK %d' % len(data))
        elif cmd == 'TRICKLE':
            ms, data = arg.split()
            c = newest()
            def trickle(c=c, data=bytes.fromhex(data), pause=int(ms) / 1000.0):
                for i in range(len(data)):
                    try:
                        c.sendall(data[i:i + 1])
                    except OSError:
                        return
                    threading.Event().wait(pause)
            threading.Thread(target=trickle, daemon=True).start()
            out('OK')
        elif cmd == 'READ':
            want = int(arg)
            c = newest()
            got = b''
            while len(got) < want:
                chunk = c.recv(want - len(got))
                if not chunk:
                    break
                got += chunk
            out(('READ ' if len(got) == want else 'EOF ') + got.hex())
        elif cmd in ('CLOSE', 'RESET'):
            c = newest()
            if cmd == 'RESET':
                c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b'\x01\x00\x00\x00\x00\x00\x00\x00')
            c.close()
            out('OK')
        elif cmd == 'WAITEOF':
            c = newest()
            total = 0
            while True:
                chunk = c.recv(65536)
                if not chunk:
                    break
                total += len(chunk)
            out('EOF %d' % total)
        elif cmd == 'READIDLE':
            c = newest()
            c.settimeout(int(arg) / 1000.0)
            total, ended = 0, False
            try:
                while True:
                    chunk = c.recv(65536)
                    if not chunk:
                        ended = True
                        break
                    total += len(chunk)
            except socket.timeout:
                pass
            c.settimeout(None)
            out(('EOF %d' if ended else 'IDLE %d') % total)
        elif cmd == 'COUNT':
            with cond:
                out('COUNT %d' % len(conns))
        elif cmd == 'WAITCONN':
            with cond:
                while len(conns) < int(arg):
                    cond.wait()
                out('COUNT %d' % len(conns))
        elif cmd == 'STOP':
            srv.close()
            out('OK')
        else:
            out('ERROR unknown command')
    except Exception as e:
        out('ERROR %s' % e)
)PY";

}  // namespace

PythonTcpPeer::PythonTcpPeer(const std::string& host) {
  int in[2], out[2];
  if (pipe(in) != 0) return;
  if (pipe(out) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  m_pid = fork();
  if (m_pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    execlp("python3", "python3", "-c", kScript, host.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  m_in = in[1];
  m_out = out[0];
  if (m_pid < 0) return;
  const std::string line = ReadLine();
  if (line.rfind("PORT ", 0) == 0) m_port = static_cast<std::uint16_t>(std::atoi(line.c_str() + 5));
}

PythonTcpPeer::~PythonTcpPeer() {
  if (m_in >= 0) close(m_in);  // the command loop ends with its input
  if (m_pid > 0) {
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
  }
  if (m_out >= 0) close(m_out);
}

std::string PythonTcpPeer::Command(const std::string& line) {
  const std::string text = line + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(m_in, text.data() + done, text.size() - done);
    if (n <= 0) return "";
    done += static_cast<std::size_t>(n);
  }
  return ReadLine();
}

std::string PythonTcpPeer::ReadLine() {
  char buf[65536];
  for (;;) {
    if (const std::size_t end = m_pending.find('\n'); end != std::string::npos) {
      std::string line = m_pending.substr(0, end);
      m_pending.erase(0, end + 1);
      return line;
    }
    pollfd p{m_out, POLLIN, 0};
    if (poll(&p, 1, 30000) <= 0) return "";
    const ssize_t n = read(m_out, buf, sizeof buf);
    if (n <= 0) return "";
    m_pending.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace q7test
