// A widget of the item view: header with badges, a live rate plot of the last 20 seconds, an error
// bar and a table of properties. Every value goes in as text.
define(['jquery', 'underscore', 'tinycolor'], function ($, _, tinycolor) {
  var kPoints = 20;
  var kBadges = [['TelemetryImage', 'q7img.png'], ['Network', 'network.png'], ['API', 'api.png'],
                 ['LogFile', 'ld.png'], ['Serial Port', 'serial.png'], ['Simulator', 'simulator.png'],
                 ['Legacy', 'network_legacy.png']];

  // The badge picture of a type ("type" as text, or an object with its "name"); null when no rule fits.
  function badgeOf(type) {
    var name = typeof type === 'string' ? type : (type !== null && typeof type === 'object' ? type.name : null);
    if (typeof name !== 'string') return null;
    for (var i = 0; i < kBadges.length; ++i)
      if (name.indexOf(kBadges[i][0]) === 0) return kBadges[i][1];
    return null;
  }

  function textOf(value) {
    if (value === null || value === undefined) return '';
    if (typeof value === 'object') return typeof value.name === 'string' ? value.name : '';
    return String(value);
  }

  // onScale, when given, receives the plot's vertical scale at every drawing.
  function PropWidget($el, name, templateText, prefix, onScale) {
    this.$el = $el;
    this.name = name;
    this.template = _.template(templateText);
    this.prefix = prefix;
    this.onScale = onScale;
    this.points = [];
    this.pending = null;
    this.maxRate = 0;
    this.timer = null;
    this.gradientHeight = -1;
    for (var i = 0; i < 5; ++i) new Image().src = '/img/mid-' + i + '.png';
  }

  PropWidget.badgeOf = badgeOf;

  PropWidget.prototype.render = function (fields) {
    var self = this;
    this.stop();
    var now = Date.now();
    this.points = [];
    for (var i = kPoints - 1; i >= 0; --i) this.points.push({ t: now - i * 1000, v: 0 });
    this.pending = null;
    this.$el.html(this.template({ id: this.name }));
    this.rows = {};
    this.$el.find('tr[id]').each(function () {
      self.rows[this.id] = $(this);
    });
    this.$canvas = this.$el.find('canvas');
    this.$area = this.$el.find('.flot-container');
    this.updateConnectionStatus(0);
    this.timer = setInterval(function () {
      self.tick();
    }, 1000);
    fields = fields || {};
    this.$el.find('.widget-item-rec').toggleClass('hidden', fields.recording !== 'true');
    this.setBadge(fields.type);
    Object.keys(fields).forEach(function (field) {
      self.setValue(field, fields[field]);
    });
    this.draw();
  };

  // The row of a field, or null.
  PropWidget.prototype.row = function (field) {
    var id = this.prefix + field;
    return this.rows && Object.prototype.hasOwnProperty.call(this.rows, id) ? this.rows[id] : null;
  };

  PropWidget.prototype.setValue = function (field, value) {
    var row = this.row(field);
    if (row) row.find('.prop-value').text(textOf(value));
  };

  PropWidget.prototype.setBadge = function (type) {
    var badge = badgeOf(type);
    if (badge) this.$el.find('.item-type-badge img').attr('src', '/img/' + badge);
  };

  PropWidget.prototype.update = function (action, field, value) {
    if (action === 'remove') value = '';
    if (field === 'type') this.setBadge(value);
    this.setValue(field, value);
    if (field === 'recording')
      this.$el.find('.widget-item-rec').toggleClass('hidden', !(action !== 'remove' && value === 'true'));
  };

  PropWidget.prototype.addPlotData = function (value) {
    this.pending = { t: Date.now(), v: Number(value) || 0 };
  };

  PropWidget.prototype.setMaxRate = function (rate) {
    this.maxRate = Number(rate) || 0;
  };

  PropWidget.prototype.tick = function () {
    var point = this.pending;
    if (!point) point = { t: Date.now(), v: this.points.length ? this.points[this.points.length - 1].v : 0 };
    if (this.points.length >= kPoints) this.points = this.points.slice(this.points.length - (kPoints - 1));
    this.points.push(point);
    this.pending = null;
    this.draw();
  };

  PropWidget.prototype.draw = function () {
    if (!this.$canvas || !this.$canvas.length) return;
    var canvas = this.$canvas[0];
    var width = Math.max(0, Math.floor(this.$area.innerWidth()) - 2);
    var height = Math.max(0, Math.floor(this.$area.innerHeight()) - 2);
    if (canvas.width !== width) canvas.width = width;
    if (canvas.height !== height) canvas.height = height;
    var points = this.points;
    var largest = 0;
    points.forEach(function (p) {
      if (p.v > largest) largest = p.v;
    });
    var scale = this.maxRate !== 0 ? this.maxRate : 1.2 * largest;
    if (this.onScale) this.onScale(scale);
    var context = canvas.getContext('2d');
    context.globalAlpha = 1;
    context.fillStyle = '#000';
    context.fillRect(0, 0, width, height);
    context.strokeStyle = '#252525';
    context.lineWidth = 1;
    context.beginPath();
    context.moveTo(0, Math.floor(height / 2) + 0.5);
    context.lineTo(width, Math.floor(height / 2) + 0.5);
    var third = width * 0.33333333;
    context.moveTo(Math.floor(third) + 0.5, 0);
    context.lineTo(Math.floor(third) + 0.5, height);
    context.moveTo(Math.floor(width - third) + 0.5, 0);
    context.lineTo(Math.floor(width - third) + 0.5, height);
    context.stroke();
    if (points.length < 2) return;
    var first = points[0].t, span = points[points.length - 1].t - first;
    var xy = points.map(function (p) {
      return [span > 0 ? (p.t - first) * width / span : 0, scale !== 0 ? (1 - p.v / scale) * height - 3 : height - 3];
    });
    if (this.gradientHeight !== height) {
      this.gradient = context.createLinearGradient(0, 0, 0, height);
      this.gradient.addColorStop(0, '#8ED6FF');
      this.gradient.addColorStop(1, '#004CB3');
      this.gradientHeight = height;
    }
    context.beginPath();
    context.moveTo(xy[0][0], xy[0][1]);
    xy.forEach(function (p) {
      context.lineTo(p[0], p[1]);
    });
    context.lineTo(xy[xy.length - 1][0], height);
    context.lineTo(xy[0][0], height);
    context.closePath();
    context.globalAlpha = 0.6;
    context.fillStyle = this.gradient;
    context.fill();
    context.globalAlpha = 1;
    context.beginPath();
    context.moveTo(xy[0][0], xy[0][1]);
    xy.forEach(function (p) {
      context.lineTo(p[0], p[1]);
    });
    context.strokeStyle = '#fff';
    context.lineWidth = 3;
    context.stroke();
  };

  PropWidget.prototype.updateConnectionStatus = function (counter) {
    this.$el.find('.widget-data-flow').attr('src', '/img/mid-' + (counter % 5) + '.png');
  };

  // Header colour as given by its state class, and the plot area's background darkened from it.
  PropWidget.prototype.setHeaderState = function (cls) {
    var $header = this.$el.find('.widget-header');
    $header.removeClass('panel-success panel-warning panel-error').addClass(cls);
    this.$area.css('background-color', tinycolor($header.css('background-color')).darken(20).toString());
  };

  PropWidget.prototype.showError = function (shown, message) {
    var $bar = this.$el.find('.widget-error');
    $bar.toggleClass('hidden', !shown);
    $bar.find('.item-err-msg').text(message);
  };

  PropWidget.prototype.resize = function () {
    this.draw();
  };

  PropWidget.prototype.stop = function () {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
  };

  PropWidget.prototype.destroy = function () {
    this.stop();
    this.$el.empty();
    this.$canvas = null;
  };

  return PropWidget;
});
