// Polls one status document: one request at a time, the next one a period after the last ended.
// Triggers "status" (the data, or the error mark after more than six failures in a row), the change
// events of the Comparer named by their path ("root" for the top level), then "done".
define(['jquery', 'app/EventMgr', 'app/Comparer'], function ($, EventMgr, Comparer) {
  var kMaxFailures = 6;

  function DataFetcher(url, period, timeout) {
    EventMgr.call(this);
    this.url = url;
    this.period = period;
    this.timeout = timeout;
    this.failures = 0;
    this.previous = {};
    this.timer = null;
  }
  DataFetcher.prototype = Object.create(EventMgr.prototype);
  DataFetcher.prototype.constructor = DataFetcher;

  // What "status" carries when the source counts as failed.
  DataFetcher.ErrorMark = Object.freeze({ error: true });
  DataFetcher.isError = function (status) {
    return status === DataFetcher.ErrorMark;
  };

  DataFetcher.prototype.start = function () {
    if (this.timer === null) this.fetch();
  };

  DataFetcher.prototype.schedule = function () {
    var self = this;
    this.timer = setTimeout(function () {
      self.fetch();
    }, this.period);
  };

  DataFetcher.prototype.fetch = function () {
    var self = this;
    this.timer = 0;
    $.ajax({
      url: this.url,
      type: 'GET',
      dataType: 'json',
      headers: { Accept: 'application/json' },
      timeout: this.timeout
    }).done(function (data, textStatus, xhr) {
      if (data === null || typeof data !== 'object') {
        self.failed(xhr);
        return;
      }
      try {
        self.received(data);
      } finally {
        self.schedule();
      }
    }).fail(function (xhr) {
      self.failed(xhr);
    });
  };

  DataFetcher.prototype.failed = function (xhr) {
    try {
      console.log('failed to fetch data, status: ' + xhr.status + ' ' + xhr.responseText + ' ' + this.url);
      this.failures += 1;
      if (this.failures > kMaxFailures) this.trigger('status', DataFetcher.ErrorMark);
    } finally {
      this.schedule();
    }
  };

  DataFetcher.prototype.received = function (data) {
    var self = this;
    this.failures = 0;
    this.trigger('status', data);
    var previous = this.previous;
    this.previous = data;
    Comparer.diff(previous, data, '', function (action, path, property, value) {
      if (action === 'remove')
        self.trigger(path || 'root', action, property, path);
      else
        self.trigger(path || 'root', action, property, value, path);
    });
    this.trigger('done', data);
  };

  return DataFetcher;
});
