// Another program's side of a drag onto a window under a private Xvfb: the
// XDND protocol played on an X connection of its own (enter, position, drop or
// leave), the target's status and finish read back, its requests for the data
// answered. No Xlib in this header: its macros (None, Bool ...) would rename
// names of the includer's.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct _XDisplay;

namespace q7test {

class XdndSource {
 public:
  using XWindow = unsigned long;
  struct Point {
    int x = 0;
    int y = 0;
  };
  // Offered data: a type ("text/uri-list") and its bytes.
  using Items = std::vector<std::pair<std::string, std::string>>;

  explicit XdndSource(const std::string& display);
  ~XdndSource();
  XdndSource(const XdndSource&) = delete;
  XdndSource& operator=(const XdndSource&) = delete;

  bool Open() const { return m_dpy != nullptr; }

  // The XDND version the window announces, 0 when it takes no drops.
  long AwareVersion(XWindow target) const;
  // The top-level window at a root point that takes drops (as a dragging program finds it), 0 when none.
  XWindow AwareWindowAt(Point root) const;

  // A new drag of the items onto the target: enter, then a position at the root point.
  void Enter(XWindow target, Items items, Point at);
  void Drop(XWindow target);
  void Leave(XWindow target);
  // Handles what came for the source: the target's status and finish, its requests for the data.
  void Pump();

  int status() const { return m_status; }
  bool accepted() const { return m_accepted; }
  int finished() const { return m_finished; }
  bool finishedOk() const { return m_finishedOk; }
  // The types the target asked for, in order.
  const std::vector<std::string>& requested() const { return m_requested; }

 private:
  unsigned long Intern(const char* name) const;
  void Send(XWindow target, const char* message, const long (&data)[5]);
  unsigned long ServerTime();

  _XDisplay* m_dpy;
  XWindow m_window = 0;
  Items m_items;
  unsigned long m_time = 0;
  int m_status = 0, m_finished = 0;
  bool m_accepted = false, m_finishedOk = false;
  std::vector<std::string> m_requested;
};

}  // namespace q7test
