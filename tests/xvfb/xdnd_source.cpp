/*
 * Plays the source side of a drag on its own X connection. Enter takes the selection and sends the
 * first two messages, then Drop or Leave ends the drag. Replies are read only by Pump, which
 * records the target's answers and serves its data requests from the items Enter stored. Drop
 * reuses the timestamp Enter fetched, so Enter must come first. Outside the constructor and
 * destructor m_dpy is used unchecked, so callers test Open() before anything else.
 */
#include "tests/xvfb/xdnd_source.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace q7test {
namespace {

// The data in the type asked for, in the requestor's property, then the notice; refused for another type.
void Answer(Display* dpy, const XSelectionRequestEvent& r, const XdndSource::Items& items,
            std::vector<std::string>& requested) {
  char* name = XGetAtomName(dpy, r.target);
  const std::string type = name ? name : "";
  if (name) XFree(name);
  // Recorded before the match, so refused types show up in requested() too.
  requested.push_back(type);
  XEvent n{};
  n.xselection.type = SelectionNotify;
  n.xselection.display = dpy;
  n.xselection.requestor = r.requestor;
  n.xselection.selection = r.selection;
  n.xselection.target = r.target;
  n.xselection.time = r.time;
  // None tells the requestor it was refused; it stays unless an offered type matches below.
  n.xselection.property = None;
  for (const auto& [offered, bytes] : items) {
    if (offered != type) continue;
    // An old-style requestor may name no property; by convention the target atom then serves as
    // one.
    const ::Atom property = r.property != None ? r.property : r.target;
    XChangeProperty(dpy, r.requestor, property, r.target, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    n.xselection.property = property;
    break;
  }
  XSendEvent(dpy, r.requestor, False, NoEventMask, &n);
  XFlush(dpy);
}

}  // namespace

XdndSource::XdndSource(const std::string& display) : m_dpy(XOpenDisplay(display.c_str())) {
  if (!m_dpy) return;
  m_window = XCreateSimpleWindow(m_dpy, DefaultRootWindow(m_dpy), 0, 0, 1, 1, 0, 0, 0);
  // ServerTime waits for a property event on this window and would block forever without this
  // mask.
  XSelectInput(m_dpy, m_window, PropertyChangeMask);
}

XdndSource::~XdndSource() {
  if (m_dpy) XCloseDisplay(m_dpy);
}

unsigned long XdndSource::Intern(const char* name) const { return XInternAtom(m_dpy, name, False); }

long XdndSource::AwareVersion(XWindow target) const {
  ::Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  long version = 0;
  // A missing property yields format 0 and so version 0. Xlib returns 32-bit items as unsigned
  // longs, even where those are 8 bytes, hence the cast below.
  if (XGetWindowProperty(m_dpy, target, Intern("XdndAware"), 0, 1, False, XA_ATOM, &type, &format, &count, &after,
                         &data) == Success &&
      data && format == 32 && count == 1)
    version = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
  if (data) XFree(data);
  return version;
}

XdndSource::XWindow XdndSource::AwareWindowAt(Point root) const {
  // Down from the root through the windows under the point, the first that announces XDND.
  const Window top = DefaultRootWindow(m_dpy);
  Window at = top;
  for (int depth = 0; depth < 16; ++depth) {
    Window child = 0;
    int x = 0, y = 0;
    // The point is always given in root coordinates, so x and y are not carried down; a child of 0
    // means no window lies deeper there.
    if (!XTranslateCoordinates(m_dpy, top, at, root.x, root.y, &x, &y, &child) || child == 0) return 0;
    if (AwareVersion(child) > 0) return child;
    at = child;
  }
  return 0;
}

void XdndSource::Enter(XWindow target, Items items, Point at) {
  m_items = std::move(items);
  m_status = m_finished = 0;
  m_accepted = m_finishedOk = false;
  m_requested.clear();
  m_time = ServerTime();
  XSetSelectionOwner(m_dpy, Intern("XdndSelection"), m_window, m_time);
  long data[5] = {static_cast<long>(m_window), 5L << 24, 0, 0, 0};
  // The message has three slots for types, data[2] to data[4]; unused ones stay 0, which is None.
  for (std::size_t i = 0; i < m_items.size() && i < 3; ++i)
    data[2 + i] = static_cast<long>(Intern(m_items[i].first.c_str()));
  Send(target, "XdndEnter", data);
  // The position packs x above y: (100, 50) becomes 100 * 65536 + 50 = 6553650. A negative y would
  // overwrite x.
  long position[5] = {static_cast<long>(m_window), 0, (static_cast<long>(at.x) << 16) | at.y,
                      static_cast<long>(m_time), static_cast<long>(Intern("XdndActionCopy"))};
  Send(target, "XdndPosition", position);
}

void XdndSource::Drop(XWindow target) {
  long data[5] = {static_cast<long>(m_window), 0, static_cast<long>(m_time), 0, 0};
  Send(target, "XdndDrop", data);
}

void XdndSource::Leave(XWindow target) {
  long data[5] = {static_cast<long>(m_window), 0, 0, 0, 0};
  Send(target, "XdndLeave", data);
}

// Never waits: it returns once nothing is pending, so a caller expecting a reply calls it
// repeatedly.
void XdndSource::Pump() {
  while (XPending(m_dpy)) {
    XEvent e;
    XNextEvent(m_dpy, &e);
    if (e.type == ClientMessage && e.xclient.message_type == Intern("XdndStatus")) {
      ++m_status;
      m_accepted = (e.xclient.data.l[1] & 1) != 0;
    } else if (e.type == ClientMessage && e.xclient.message_type == Intern("XdndFinished")) {
      ++m_finished;
      m_finishedOk = (e.xclient.data.l[1] & 1) != 0;
    } else if (e.type == SelectionRequest) {
      Answer(m_dpy, e.xselectionrequest, m_items, m_requested);
    }
  }
}

void XdndSource::Send(XWindow target, const char* message, const long (&data)[5]) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.display = m_dpy;
  e.xclient.window = target;
  e.xclient.message_type = Intern(message);
  e.xclient.format = 32;
  for (int i = 0; i < 5; ++i) e.xclient.data.l[i] = data[i];
  // With no event mask the server delivers the message to the client that created the target
  // window.
  XSendEvent(m_dpy, target, False, NoEventMask, &e);
  XFlush(m_dpy);
}

// A timestamp of the server's: the one of a property change on our own window.
unsigned long XdndSource::ServerTime() {
  XChangeProperty(m_dpy, m_window, XA_WM_NAME, XA_STRING, 8, PropModeReplace, nullptr, 0);
  XEvent e;
  // Takes only this window's property events and leaves messages and requests queued for Pump.
  XWindowEvent(m_dpy, m_window, PropertyChangeMask, &e);
  return e.xproperty.time;
}

}  // namespace q7test
