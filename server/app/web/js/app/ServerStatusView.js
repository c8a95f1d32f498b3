// The server band: the server's address and an animation that turns to the fault picture while the
// server cannot be reached.
define(['jquery', 'app/DataFetcher'], function ($, DataFetcher) {
  var kFrames = ['top-0.png', 'top-1.png', 'top-2.png', 'top-3.png', 'top-4.png', 'top-5.png'];
  var kFault = 'top-fault.png';

  function ServerStatusView(elementId, source) {
    var self = this;
    this.$el = $(document.getElementById(elementId));
    this.inError = false;
    this.frame = 0;
    this.loaded = 0;
    kFrames.concat([kFault]).forEach(function (name) {
      var image = new Image();
      image.onload = function () {
        self.loaded += 1;
      };
      image.src = '/img/' + name;
    });
    this.$image = $('<img>').attr('src', '/img/' + kFrames[0]);
    this.$el.find('#server-connection-status').empty().append(this.$image);
    this.timer = setInterval(function () {
      self.tick();
    }, 375);
    source.subscribe('status', function (status) {
      self.inError = DataFetcher.isError(status);
    });
    source.subscribe('root', function (action, property, value) {
      if ((action === 'add' || action === 'update') && property === 'address')
        self.$el.find('#server-name').text(String(value));
    });
  }

  ServerStatusView.prototype.tick = function () {
    if (this.loaded < kFrames.length + 1) return;
    if (this.inError) {
      this.$image.attr('src', '/img/' + kFault);
      return;
    }
    this.frame = (this.frame + 1) % kFrames.length;
    this.$image.attr('src', '/img/' + kFrames[this.frame]);
  };

  return ServerStatusView;
});
