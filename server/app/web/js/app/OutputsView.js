// The outputs of the shown item, one slide each in a horizontal slider.
define(['jquery', 'sly', 'app/OutputView'], function ($, Sly, OutputView) {
  function OutputsView($el, source) {
    this.$el = $el;
    this.source = source;
    this.views = {};
    this.order = [];
    this.sly = null;
    this.subscription = null;
    this.maxRate = 0;
    this.inputError = true;
    var fixed = $('meta[name="output"]').attr('content');
    this.fixedOutput = fixed && fixed !== '{}' ? fixed : '';
  }

  OutputsView.prototype.render = function (key, item) {
    var self = this;
    this.$el.find('.frame ul').empty();
    this.order.forEach(function (name) {
      self.views[name].destroy();
    });
    this.views = {};
    this.order = [];
    this.source.unsubscribe(this.subscription);
    this.subscription = null;
    if (this.sly) this.sly.destroy();
    this.sly = new Sly(this.$el.find('.frame'), {
      horizontal: 1,
      itemNav: 'basic',
      smart: 1,
      activateOn: null,
      mouseDragging: 1,
      touchDragging: 1,
      releaseSwing: 1,
      startAt: 3,
      scrollBar: this.$el.find('.scrollbar'),
      scrollBy: 1,
      speed: 300,
      elasticBounds: 1,
      dragHandle: 1,
      dynamicHandle: 1,
      clickBar: 1
    }).init();
    this.key = key && item ? key : '';
    if (!this.key) return;
    this.subscription = this.source.subscribe('Items.' + key + '.Outputs', function (action, name, value) {
      self.onOutputs(action, name, value);
    });
    var outputs = item.Outputs !== null && typeof item.Outputs === 'object' ? item.Outputs : {};
    Object.keys(outputs).forEach(function (name) {
      self.add(name, outputs[name]);
    });
  };

  OutputsView.prototype.add = function (name, output) {
    if (this.fixedOutput && name !== this.fixedOutput) return;
    if (Object.prototype.hasOwnProperty.call(this.views, name)) {
      console.log('Error! Output duplicate, name: ' + name);
      return;
    }
    var $slide = $('<li class="item-output"></li>');
    this.sly.add($slide);
    var view = new OutputView($slide, this.key, name, output, this.source);
    view.setMaxRate(this.maxRate);
    view.setInputState(this.inputError);
    this.views[name] = view;
    this.order.push(name);
  };

  OutputsView.prototype.onOutputs = function (action, name, value) {
    if (action === 'add') {
      this.add(name, value);
      window.location.reload();
    } else if (action === 'remove') {
      if (!Object.prototype.hasOwnProperty.call(this.views, name)) {
        console.log('OnOutputsChanged error! Output not found, name: ' + name);
        return;
      }
      var $slide = this.views[name].widget.$el;
      this.views[name].destroy();
      delete this.views[name];
      this.order.splice(this.order.indexOf(name), 1);
      this.sly.remove($slide[0]);
      this.sly.reload();
    }
  };

  OutputsView.prototype.each = function (f) {
    var self = this;
    this.order.forEach(function (name) {
      f(self.views[name]);
    });
  };

  OutputsView.prototype.setMaxRate = function (rate) {
    this.maxRate = rate;
    this.each(function (view) {
      view.setMaxRate(rate);
    });
  };

  OutputsView.prototype.setInputState = function (inError) {
    this.inputError = inError;
    this.each(function (view) {
      view.setInputState(inError);
    });
  };

  OutputsView.prototype.tick = function (counter) {
    this.each(function (view) {
      view.tick(counter);
    });
  };

  // Slides take the width of the input column.
  OutputsView.prototype.resize = function (slideWidth) {
    if (slideWidth > 0) this.$el.find('.frame ul li.item-output').css('width', slideWidth + 'px');
    this.each(function (view) {
      view.resize();
    });
    if (this.sly) this.sly.reload();
  };

  return OutputsView;
});
