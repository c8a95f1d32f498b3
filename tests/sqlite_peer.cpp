#include "tests/sqlite_peer.h"

namespace q7test {

bool HoldSqliteLock(ScopedChild& peer, const std::string& file, const std::string& begin) {
  peer.process = StartWithOutput("/usr/bin/python3",
                                 {"-c",
                                  "import sqlite3, sys, time\n"
                                  "peer = sqlite3.connect(sys.argv[1], isolation_level=None, timeout=0)\n"
                                  "end = time.monotonic() + 20\n"
                                  "while True:\n"
                                  "    try:\n"
                                  "        peer.execute(sys.argv[2])\n"
                                  "        break\n"
                                  "    except sqlite3.OperationalError:\n"
                                  "        if time.monotonic() > end: raise\n"
                                  "peer.execute('SELECT COUNT(*) FROM sqlite_master').fetchall()\n"
                                  "print('holding', flush=True)\n"
                                  "time.sleep(60)\n",
                                  file, begin});
  return ReadOutputUntil(peer.process.fd, peer.text, "holding");
}

void ReleaseSqliteLock(ScopedChild& peer) {
  KillChild(peer.process.pid);
  peer.process.pid = -1;
}

}  // namespace q7test
