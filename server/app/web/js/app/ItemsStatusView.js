// The items strip: one box per item in the order of the data, the selection, and the add-item panel
// while there is no item. Triggers "item selected" (key, item), or without arguments for none.
define(['jquery', 'app/EventMgr', 'app/ItemStatusView'], function ($, EventMgr, ItemStatusView) {
  function isObject(value) {
    return value !== null && typeof value === 'object';
  }
  // The items of a document; "" (the empty node) counts as none, anything else not an object as unknown.
  function itemsOf(value) {
    if (value === '') return {};
    return isObject(value) ? value : null;
  }

  function ItemsStatusView(elementId, source, name) {
    var self = this;
    EventMgr.call(this);
    this.$el = $(document.getElementById(elementId));
    this.$list = this.$el.find('#items-status-list');
    this.source = source;
    this.name = name;
    this.boxes = [];
    this.items = {};
    this.selectedKey = '';
    this.resortPending = false;
    var fixed = $('meta[name="item"]').attr('content');
    this.fixedItem = fixed && fixed !== '{}' ? fixed : '';
    this.$el.addClass('hidden');

    source.subscribe('root', function (action, property, value) {
      if (property !== name) return;
      if (action === 'add' || self.resortPending) {
        self.resortPending = false;
        self.rebuild(action === 'remove' ? {} : itemsOf(value));
      }
    });
    source.subscribe(name, function (action, key, value) {
      if (action === 'add') self.add(key, value);
      else if (action === 'remove') self.remove(key);
    });
    source.subscribe('status', function (data) {
      var items = isObject(data) ? itemsOf(data[name]) : null;
      if (items === null) return;
      self.items = items;
      self.showFor(Object.keys(items).length);
      self.layout();
    });
    source.subscribe('done', function (data) {
      if (!self.resortPending) return;
      self.resortPending = false;
      self.rebuild(itemsOf(data[name]));
    });
    source.subscribe('sort order changed', function () {
      self.resortPending = true;
    });
    $(window).on('resize', function () {
      self.showFor(self.boxes.length);
      self.layout();
    });
  }
  ItemsStatusView.prototype = Object.create(EventMgr.prototype);
  ItemsStatusView.prototype.constructor = ItemsStatusView;

  ItemsStatusView.prototype.find = function (key) {
    for (var i = 0; i < this.boxes.length; ++i)
      if (this.boxes[i].key === key) return this.boxes[i];
    return null;
  };

  // The strip shows from two items on; the add-item panel while there is none. Neither with a fixed item.
  ItemsStatusView.prototype.showFor = function (count) {
    var strip = !this.fixedItem && count > 1;
    this.$el.toggleClass('hidden', !strip);
    $('#hr-bottom').toggleClass('hidden', !strip);
    var $add = $('.q7-add-item-container');
    if (!this.fixedItem && count === 0) {
      $add.removeClass('hidden');
      $add.css('height', 0.95 * ($(window).height() - $('#server-status').outerHeight() - $('#hr-top').outerHeight()) + 'px');
    } else {
      $add.addClass('hidden');
    }
  };

  ItemsStatusView.prototype.rebuild = function (items) {
    var self = this;
    if (items === null) return;
    this.boxes.forEach(function (box) {
      box.destroy();
    });
    this.boxes = [];
    this.$list.empty();
    Object.keys(items).forEach(function (key) {
      self.makeBox(key, items[key]);
    });
    this.select(this.selectedKey);
    this.layout();
  };

  ItemsStatusView.prototype.makeBox = function (key, item) {
    var self = this;
    var box = new ItemStatusView(key, item, this.source, this.$list);
    box.$el.on('click', function () {
      self.select(key);
    });
    this.boxes.push(box);
    return box;
  };

  ItemsStatusView.prototype.add = function (key, item) {
    if (this.find(key)) {
      console.log('Items Status, duplicate found. Item: ' + key);
      return;
    }
    this.makeBox(key, item);
    if (!this.fixedItem && this.boxes.length > 1) this.showFor(this.boxes.length);
    if (this.fixedItem || !this.find(this.selectedKey)) this.select(this.selectedKey);
    this.layout();
  };

  ItemsStatusView.prototype.remove = function (key) {
    var box = this.find(key);
    if (box) {
      box.destroy();
      this.boxes.splice(this.boxes.indexOf(box), 1);
    }
    if (!this.find(this.selectedKey)) this.select('');
    if (this.boxes.length <= 1) this.showFor(this.boxes.length);
    this.layout();
  };

  ItemsStatusView.prototype.layout = function () {
    var count = this.boxes.length;
    if (count === 0) return;
    var width = (this.$list.width() - 6 * count - 1) / count;
    var height = this.$list.height();
    this.boxes.forEach(function (box) {
      box.layout(width, height);
    });
  };

  ItemsStatusView.prototype.select = function (key) {
    var chosen = this.fixedItem;
    if (!chosen) chosen = key && this.find(key) ? key : (this.boxes.length ? this.boxes[0].key : '');
    if (!chosen) {
      this.selectedKey = '';
      this.trigger('item selected');
      return;
    }
    this.boxes.forEach(function (box) {
      box.setSelected(false);
    });
    var box = this.find(chosen);
    if (box) box.setSelected(true);
    this.selectedKey = chosen;
    this.trigger('item selected', chosen,
                 Object.prototype.hasOwnProperty.call(this.items, chosen) ? this.items[chosen] : undefined);
  };

  return ItemsStatusView;
});
