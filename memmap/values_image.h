// The values image of an output as a client reads it: the output's mutex and mapping, opened once,
// and a snapshot copied out under the mutex and decoded outside it. No signal handler is involved:
// the mapping is read through its descriptor, so a shrunk object reads short, and the mutex's
// segment is checked for size before each touch.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ipc/shared_object.h"

namespace q7::memmap {

struct Snapshot {
  std::string id;  // 32 lower-case hexadecimal digits
  std::int32_t timeStamp = 0;
  std::vector<std::vector<double>> numeric;
  std::vector<std::vector<std::wstring>> text;
};

// Bytes of the image as the mapping held them; false when there was none to copy.
bool DecodeSnapshot(const std::vector<std::uint8_t>& bytes, unsigned flags, Snapshot& out);

class CValuesImage {
 public:
  // Creates or opens both objects; true when the mapping is open. A mutex that cannot be had makes
  // every later read fail. Empty names open private objects that nobody writes. False, changing
  // nothing, when already open.
  bool Open(const std::wstring& mutexName, const std::wstring& mappingName);
  // flags: kReadNumeric, kReadText (image_values.h). False when the mutex is not had within 100 ms,
  // the image is missing, too short for its length, not valid, or cannot be decoded.
  bool ReadSnapshot(Snapshot& out, unsigned flags);

 private:
  bool CopyImage(std::vector<std::uint8_t>& bytes);

  plat::NamedMutex m_mutex;
  plat::SharedObjectFile m_mapping;
  bool m_open = false;
};

}  // namespace q7::memmap
