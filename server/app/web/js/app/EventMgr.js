// Named events with callbacks called in the order of subscription; an empty name means "root".
define([], function () {
  function EventMgr() {
    this.handlers = Object.create(null);
  }

  // subscribe([event], callback) gives the handle that unsubscribe takes.
  EventMgr.prototype.subscribe = function (event, callback) {
    if (typeof event === 'function') {
      callback = event;
      event = '';
    }
    event = event || 'root';
    (this.handlers[event] = this.handlers[event] || []).push(callback);
    return { event: event, callback: callback };
  };

  // Takes one handle or a list of them; removes the first registration of each.
  EventMgr.prototype.unsubscribe = function (handle) {
    if (!handle) return;
    if (Array.isArray(handle)) {
      for (var i = 0; i < handle.length; ++i) this.unsubscribe(handle[i]);
      return;
    }
    var list = this.handlers[handle.event];
    if (!list) return;
    var at = list.indexOf(handle.callback);
    if (at >= 0) list.splice(at, 1);
  };

  EventMgr.prototype.trigger = function (event) {
    var args = Array.prototype.slice.call(arguments, 1);
    var list = this.handlers[event || 'root'];
    if (!list) return;
    list = list.slice();  // a callback may unsubscribe while the event runs
    for (var i = 0; i < list.length; ++i) list[i].apply(null, args);
  };

  return EventMgr;
});
