// One output's widget in the item view's slider.
define(['jquery', 'app/PropWidget', 'text!app/template/outputwidget.html'], function ($, PropWidget, templateText) {
  var kActionFields = ['decryption', 'encryption', 'filter', 'type', 'backup'];

  function OutputView($el, key, name, output, source) {
    var self = this;
    this.source = source;
    this.name = name;
    this.inputError = true;
    this.statusCode = 0;
    this.widget = new PropWidget($el, name, templateText, 'item-output-');
    output = output !== null && typeof output === 'object' ? output : {};
    this.widget.render(output);
    this.statusCode = Number(output.status_code) || 0;
    kActionFields.forEach(function (field) {
      if (Object.prototype.hasOwnProperty.call(output, field)) self.showAction(field, output[field]);
    });
    this.updateStatus();
    this.subscription = source.subscribe('Items.' + key + '.Outputs.' + name, function (action, field, value) {
      self.onOutput(action, field, value);
    });
    $el.on('dblclick', '.widget-header', function () {
      q7CallHost('ShowEditOutputDlg', key, name);
    });
  }

  OutputView.prototype.onOutput = function (action, field, value) {
    this.widget.update(action, field, value);
    if (action !== 'remove' && kActionFields.indexOf(field) >= 0) this.showAction(field, value);
    if (action === 'remove' && field === 'backup') {
      var backup = this.widget.row('backup');
      if (backup) backup.addClass('hidden');
    }
    if (field === 'status_code') this.statusCode = action === 'remove' ? 0 : Number(value) || 0;
    if (field === 'rate' && action !== 'remove') this.widget.addPlotData(Number(value));
    this.updateStatus();
  };

  // An action field ({"name", "state"}, "type" also as text): its name in the row, red unless "ok".
  OutputView.prototype.showAction = function (field, value) {
    var row = this.widget.row(field);
    if (!row) return;
    if (field === 'backup') row.removeClass('hidden');
    if (value === null || typeof value !== 'object') return;
    if (value.name !== undefined && value.name !== null) row.find('.prop-value').text(String(value.name));
    if (value.state !== undefined && value.state !== null) row.children('td').toggleClass('error', value.state !== 'ok');
  };

  OutputView.prototype.updateStatus = function () {
    var code = this.statusCode;
    var cls = this.inputError ? 'panel-warning' : (code === 0 ? 'panel-success' : 'panel-error');
    this.widget.setHeaderState(cls);
    this.widget.showError(this.inputError || code !== 0,
                          this.inputError ? 'No Input Data Stream' : StatusCodes.text(code));
  };

  OutputView.prototype.setInputState = function (inError) {
    if (inError && !this.inputError) this.widget.addPlotData(0);
    this.inputError = inError;
    this.updateStatus();
  };

  OutputView.prototype.setMaxRate = function (rate) {
    this.widget.setMaxRate(rate);
  };

  OutputView.prototype.tick = function (counter) {
    if (!this.inputError && this.statusCode === 0) this.widget.updateConnectionStatus(counter);
  };

  OutputView.prototype.resize = function () {
    this.widget.resize();
  };

  OutputView.prototype.destroy = function () {
    this.source.unsubscribe(this.subscription);
    this.widget.destroy();
  };

  return OutputView;
});
