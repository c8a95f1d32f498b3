// The outputs part of an item's box in the strip: one small box per output while they fit at 8 px
// each, else one summary box for the whole item.
define(['jquery'], function ($) {
  var kMinBoxWidth = 8;  // chevron 3 px, two 1 px borders, 3 px margin

  function ItemStatusOutputsView(key, item, source, $part) {
    var self = this;
    this.key = key;
    this.source = source;
    this.$part = $part;
    this.$list = $part.find('.item-status-outputs-container');
    this.inputState = null;
    this.states = {};  // output name -> state
    this.names = [];   // in the order of the data
    this.boxes = {};
    this.outputSubscriptions = [];
    var outputs = item && item.Outputs !== null && typeof item.Outputs === 'object' ? item.Outputs : {};
    Object.keys(outputs).forEach(function (name) {
      self.names.push(name);
      self.states[name] = outputs[name] && outputs[name].state;
    });
    this.subscription = source.subscribe('Items.' + key + '.Outputs', function (action, name, value) {
      if (action === 'add') {
        if (self.names.indexOf(name) < 0) self.names.push(name);
        self.states[name] = value && value.state;
      } else if (action === 'remove') {
        self.names = self.names.filter(function (n) {
          return n !== name;
        });
        delete self.states[name];
      } else {
        return;
      }
      self.rebuild();
    });
  }

  ItemStatusOutputsView.prototype.setInputState = function (state) {
    this.inputState = state;
    this.rebuild();
  };

  // The look of a box: state bar, box and chevron.
  function look(inputState, outputOk) {
    if (inputState !== 'ok') return { bar: 'panel-warning', box: '', chevron: 'chev.png' };
    if (outputOk) return { bar: 'panel-success', box: '', chevron: 'chev.png' };
    return { bar: 'panel-error', box: 'panel-error', chevron: 'chev-err.png' };
  }

  ItemStatusOutputsView.prototype.paint = function ($box, outputOk) {
    var l = look(this.inputState, outputOk);
    $box.removeClass('panel-error').addClass(l.box);
    $box.find('.item-status-output-state').removeClass('panel-success panel-warning panel-error').addClass(l.bar);
    $box.find('img').remove();
    var $chevron = $('<img alt="">').attr('src', '/img/' + l.chevron).addClass('item-status-chevron');
    $box.append($chevron);
    sizeChevron($chevron, $box.width(), $box.height());
  };

  // A chevron takes 75 % of its part's width when the part is taller than wide, else 50 % of its height.
  function sizeChevron($chevron, width, height) {
    var size = height > width ? width * 0.75 : height * 0.5;
    $chevron.css({ width: size + 'px', height: size + 'px' });
  }
  ItemStatusOutputsView.sizeChevron = sizeChevron;

  ItemStatusOutputsView.prototype.rebuild = function () {
    var self = this;
    this.source.unsubscribe(this.outputSubscriptions);
    this.outputSubscriptions = [];
    this.$list.empty();
    this.boxes = {};
    var width = this.$part.width(), height = this.$part.height();
    var count = this.names.length;
    var single = count * kMinBoxWidth < width;
    var shown = single ? count : 1;
    if (count === 0) return;
    var boxWidth = (width - 3 * (shown - 1) - 1) / shown;
    function makeBox() {
      var $box = $('<div class="item-status-output"><div class="item-status-output-state"></div></div>');
      $box.css({ width: boxWidth + 'px', height: height + 'px' });
      self.$list.append($box);
      return $box;
    }
    if (single) {
      this.names.forEach(function (name) {
        self.boxes[name] = makeBox();
        self.paint(self.boxes[name], self.states[name] === 'ok');
      });
    } else {
      this.summary = makeBox();
      this.paintSummary();
    }
    this.names.forEach(function (name) {
      self.outputSubscriptions.push(self.source.subscribe('Items.' + self.key + '.Outputs.' + name,
                                                          function (action, property, value, path) {
        if (action === 'remove' || property !== 'state') return;
        var at = path.indexOf('Outputs.');
        var output = at < 0 ? path : path.substring(at + 'Outputs.'.length);
        if (!Object.prototype.hasOwnProperty.call(self.states, output)) {
          console.log('Unknown event, ' + path);
          return;
        }
        self.states[output] = value;
        if (single && self.boxes[output]) self.paint(self.boxes[output], value === 'ok');
        else if (!single) self.paintSummary();
      }));
    });
  };

  ItemStatusOutputsView.prototype.paintSummary = function () {
    var self = this;
    var allOk = this.names.every(function (name) {
      return self.states[name] === 'ok';
    });
    this.paint(this.summary, allOk);
  };

  ItemStatusOutputsView.prototype.destroy = function () {
    this.source.unsubscribe(this.outputSubscriptions);
    this.source.unsubscribe(this.subscription);
    this.$list.empty();
  };

  return ItemStatusOutputsView;
});
