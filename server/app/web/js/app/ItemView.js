// The lower half of the page: the selected item's title, its input widget and its outputs.
define(['jquery', 'app/InputView', 'app/OutputsView'], function ($, InputView, OutputsView) {
  var kTitleFields = ['name', 'team', 'desc'];

  function ItemView(elementId, source, name) {
    var self = this;
    this.$el = $(document.getElementById(elementId));
    this.source = source;
    this.name = name;
    this.timer = null;
    this.titleSubscription = null;
    this.outputs = new OutputsView(this.$el.find('#item-outputs-content'), source);
    this.input = new InputView(this.$el.find('#item-input-content'), source, function (scale) {
      self.outputs.setMaxRate(scale);
    }, function (inError) {
      self.outputs.setInputState(inError);
    });
    $(window).on('resize', function () {
      self.layout();
    });
  }

  ItemView.prototype.setTitle = function (field, value) {
    this.$el.find('#item-' + field).text(value === undefined || value === null ? '' : String(value));
  };

  ItemView.prototype.setSelectedItem = function (key, item) {
    var self = this;
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
    var shown = !!(key && item);
    if (shown) {
      var counter = 0;
      this.timer = setInterval(function () {
        self.input.tick(counter);
        self.outputs.tick(counter);
        counter += 1;
      }, 375);
    }
    this.source.unsubscribe(this.titleSubscription);
    this.titleSubscription = null;
    this.$el.toggleClass('hidden', !item);
    this.input.render(key, item);
    this.outputs.render(key, item);
    if (shown) {
      this.titleSubscription = this.source.subscribe(this.name + '.' + key, function (action, field, value) {
        if ((action === 'add' || action === 'update') && kTitleFields.indexOf(field) >= 0 && value !== '' &&
            value !== null && value !== undefined)
          self.setTitle(field, value);
      });
      kTitleFields.forEach(function (field) {
        self.setTitle(field, item[field]);
      });
      q7CallHost('SelectItem', key);
    }
    this.layout();
  };

  ItemView.prototype.layout = function () {
    this.input.resize();
    this.outputs.resize(this.$el.find('#item-input-content').width());
  };

  return ItemView;
});
