// One item's box in the strip: its input state, its name and its outputs.
define(['jquery', 'underscore', 'text!app/template/itemstatusview.html', 'app/ItemStatusOutputsView'],
       function ($, _, templateText, ItemStatusOutputsView) {
  var template = _.template(templateText);
  var kStates = { ok: 'panel-success', warning: 'panel-warning', error: 'panel-error' };

  function ItemStatusView(key, item, source, $list) {
    var self = this;
    this.key = key;
    this.source = source;
    this.state = null;
    this.$el = $(template({ key: key }));
    $list.append(this.$el);
    this.$input = this.$el.find('.item-status-input');
    this.$name = this.$el.find('.item-status-name-content');
    this.$name.text(item && item.name !== undefined ? String(item.name) : '');
    this.outputs = new ItemStatusOutputsView(key, item, source, this.$el.find('.item-status-outputs'));
    this.subscriptions = [
      source.subscribe('Items.' + key, function (action, property, value) {
        if (property === 'name' && action !== 'remove') self.$name.text(String(value));
        if (property === 'garage') source.trigger('sort order changed');
      }),
      source.subscribe('Items.' + key + '.Input', function (action, property, value) {
        if (property === 'state' && action !== 'remove') self.setState(value);
      })
    ];
    this.$el.on('dblclick', function () {
      q7CallHost('ShowEditDlg', key);
    });
    this.setState(item && item.Input ? item.Input.state : null);
  }

  ItemStatusView.prototype.setState = function (state) {
    if (state === null || state === undefined || state === this.state) return;
    this.state = state;
    var cls = Object.prototype.hasOwnProperty.call(kStates, state) ? kStates[state] : '';
    this.$input.find('.item-status-input-state').removeClass('panel-success panel-warning panel-error').addClass(cls);
    this.$input.removeClass('panel-warning panel-error');
    if (cls !== 'panel-success') this.$input.addClass(cls);
    this.$input.find('img').remove();
    this.$chevron = $('<img alt="" class="item-status-chevron">')
        .attr('src', state === 'ok' ? '/img/chev.png' : '/img/chev-err.png');
    this.$input.append(this.$chevron);
    this.sizeChevron();
    this.outputs.setInputState(state);
  };

  ItemStatusView.prototype.sizeChevron = function () {
    if (this.$chevron) ItemStatusOutputsView.sizeChevron(this.$chevron, this.$input.width(), this.$input.height());
  };

  ItemStatusView.prototype.setSelected = function (selected) {
    this.$el.find('.selected-item').toggleClass('hidden', !selected);
    this.$el.toggleClass('active', selected);
  };

  ItemStatusView.prototype.layout = function (width, height) {
    this.$el.css({ width: width + 'px', height: height + 'px' });
    this.sizeChevron();
    this.outputs.rebuild();
  };

  ItemStatusView.prototype.destroy = function () {
    this.source.unsubscribe(this.subscriptions);
    this.outputs.destroy();
    this.$el.remove();
  };

  return ItemStatusView;
});
