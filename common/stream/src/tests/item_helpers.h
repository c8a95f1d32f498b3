// Small helpers of the item tests: items held by a releasing pointer, and an
// item's serialized bytes.
#pragma once

#include <memory>

#include "common/stream/src/item.h"

namespace stream_test {

struct Releaser {
  void operator()(vrn::stream::CItem* item) const {
    if (item) item->Release();
  }
};
using ItemPtr = std::unique_ptr<vrn::stream::CItem, Releaser>;

inline vrn::stream::Bytes Saved(vrn::stream::CItem* item) {
  vrn::stream::Bytes b;
  item->SaveToBuffer(b);
  return b;
}

}  // namespace stream_test
