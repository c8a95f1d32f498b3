// A second process on a SQLite file: Python's sqlite3 holding a lock, so that the code under test meets
// it for real.
#pragma once

#include <string>

#include "tests/child_process.h"

namespace q7test {

// Starts a Python sqlite3 connection on the file that runs `begin` (tried again at once while another
// connection's lock refuses it, for up to 20 s) and a read, then holds what it took until killed: after "BEGIN" a shared lock, which fails other connections' commits; after
// "BEGIN IMMEDIATE" a reserved one, which fails their writes. False (its output in peer.text) when the
// peer did not get there.
bool HoldSqliteLock(ScopedChild& peer, const std::string& file, const std::string& begin);
// Kills the peer, which lets its lock go.
void ReleaseSqliteLock(ScopedChild& peer);

}  // namespace q7test
