// Descriptors of something else that the calling thread's message waits
// poll too: a display toolkit's main context, served from our loop so that
// our loop stays the master and nested modal loops keep it running.
#pragma once

#include <poll.h>

#include <cstddef>
#include <vector>

namespace plat::ui {

class IWaitSource {
 public:
  virtual ~IWaitSource() = default;
  // Before each poll: appends the descriptors to poll to fds and may shorten
  // *timeoutMs (-1: no bound) to when the source has work due.
  virtual void Prepare(std::vector<pollfd>& fds, int* timeoutMs) = 0;
  // After the poll, also on a time-out: the descriptors it appended, their
  // revents filled. The source runs what became ready.
  virtual void Dispatch(const pollfd* fds, std::size_t count) = 0;
};

// The calling thread's source (null: none); the caller keeps it alive while
// it is set. Returns the one it replaces.
IWaitSource* SetWaitSource(IWaitSource* source);

}  // namespace plat::ui
