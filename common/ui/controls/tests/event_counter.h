// Counts one event's firings and keeps what the last one carried.
#pragma once

#include "common/app/event.h"
#include "common/ui/core/event_args.h"

namespace controlstest {

struct CEventCounter {
  void On(CWin32Args* args) {
    ++count;
    last = *args;
  }
  int count = 0;
  CWin32Args last;
};

inline void Subscribe(vrn::CEvent<CWin32Args>& event, CEventCounter& counter) {
  event.Add(new vrn::CEventHandlerImplT<CEventCounter, CWin32Args>(&counter, &CEventCounter::On));
}

}  // namespace controlstest
