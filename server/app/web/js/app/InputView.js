// The input widget of the item view: the input's fields, its rate plot and its state, which the
// outputs take as their input state.
define(['jquery', 'app/DataFetcher', 'app/PropWidget', 'text!app/template/inputwidget.html'],
       function ($, DataFetcher, PropWidget, templateText) {
  // onScale receives the plot's vertical scale, onErrorState whether the input is in error.
  function InputView($el, source, onScale, onErrorState) {
    this.$el = $el;
    this.source = source;
    this.onScale = onScale;
    this.onErrorState = onErrorState;
    this.widget = null;
    this.subscriptions = [];
    this.serverError = false;
    this.statusCode = 0;
    this.key = '';
    var self = this;
    $el.on('dblclick', '.widget-header', function () {
      if (self.key) q7CallHost('ShowEditInputDlg', self.key);
    });
  }

  InputView.prototype.render = function (key, item) {
    var self = this;
    if (this.widget) this.widget.destroy();
    this.widget = null;
    this.source.unsubscribe(this.subscriptions);
    this.subscriptions = [];
    this.key = key && item ? key : '';
    this.serverError = false;
    this.statusCode = 0;
    if (!this.key) return;
    this.widget = new PropWidget(this.$el, 'item-input', templateText, 'item-input-', this.onScale);
    this.subscriptions.push(this.source.subscribe('Items.' + key + '.Input', function (action, field, value) {
      self.onInput(action, field, value);
    }));
    this.subscriptions.push(this.source.subscribe('status', function (status) {
      self.onStatus(status);
    }));
    if (item.Input !== null && typeof item.Input === 'object') {
      this.statusCode = Number(item.Input.status_code) || 0;
      this.widget.render(item.Input);
      this.updateStatus();
    }
  };

  InputView.prototype.onInput = function (action, field, value) {
    if (action === 'remove') return;
    this.widget.update(action, field, value);
    if (field === 'rate') this.widget.addPlotData(Number(value));
    if (field === 'status_code') {
      this.statusCode = Number(value) || 0;
      this.updateStatus();
    }
  };

  InputView.prototype.onStatus = function (status) {
    if (DataFetcher.isError(status)) {
      if (!this.serverError) this.widget.addPlotData(0);
      this.serverError = true;
    } else {
      this.serverError = false;
    }
    this.updateStatus();
  };

  InputView.prototype.updateStatus = function () {
    if (!this.widget || !this.widget.$area) return;
    var code = this.statusCode;
    var inError = this.serverError || code !== 0;
    // Missing metadata is a warning while the server is reachable; every other fault is an error.
    var cls = !inError ? 'panel-success' : (code === 4 && !this.serverError ? 'panel-warning' : 'panel-error');
    this.widget.setHeaderState(cls);
    var md5 = this.widget.row('md5');
    if (md5) md5.children('td').toggleClass('error', code === 4);
    this.widget.showError(code !== 0, StatusCodes.text(code));
    if (this.onErrorState) this.onErrorState(inError);
  };

  InputView.prototype.tick = function (counter) {
    if (!this.serverError && this.widget && StatusCodes.isReceiving(this.statusCode))
      this.widget.updateConnectionStatus(counter);
  };

  InputView.prototype.resize = function () {
    if (this.widget) this.widget.resize();
  };

  return InputView;
});
