#!/usr/bin/env python3
"""The status page in headless Chromium against a real q7: one scenario per run.

    web_page.py SCENARIO --q7 PATH --examples DIR --out DIR [--screenshot NAME]

Run by web_page_test.cpp inside a network namespace of its own (only lo up) with a temporary home, so
q7 takes the default control port 8888 and every request of the page must go there. Prints what it
checked; a failed check raises, exits 1 and says which.
"""
import argparse
import ctypes
import hashlib
import json
import os
import signal
import socket
import subprocess
import sys
import threading
import time
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tests"))
sys.path.insert(0, os.path.join(HERE, "peers"))
import chromium  # noqa: E402
import stream_peer  # noqa: E402

PORT = 8888
ORIGIN = "http://127.0.0.1:%d/" % PORT
PAGE = ORIGIN + "q7_server.htm"
XSS = "<img src=x onerror=window.__xss=1>"

# Records the host calls the page makes; installed before any script of the page runs.
HOST_STUB = """
window.__calls = [];
Object.defineProperty(window, 'external', { configurable: true, value: (function () {
  var host = {};
  ['HeartBeat', 'ShowAddItemDlg', 'ShowEditDlg', 'ShowEditInputDlg', 'ShowEditOutputDlg', 'SelectItem']
      .forEach(function (name) {
    host[name] = function () { window.__calls.push([name].concat(Array.prototype.slice.call(arguments))); };
  });
  return host;
}()) });
"""


def check(condition, message):
    if not condition:
        raise AssertionError(message)
    print("ok:", message, flush=True)


def get_json(path):
    with urllib.request.urlopen(ORIGIN + path.lstrip("/"), timeout=5) as reply:
        return json.load(reply)


def wait_until(condition, what, timeout=chromium.DEFAULT_TIMEOUT):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("never happened: " + what)
        time.sleep(0.05)


def die_with_parent():
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


class Q7:
    running = []  # stopped at the end however the scenario ended

    def __init__(self, program, config, out):
        self.log = open(os.path.join(out, "q7.log"), "w+b")
        self.process = subprocess.Popen([program, "-f", config, "-p", str(PORT)], stdout=self.log,
                                        stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                        preexec_fn=die_with_parent)
        Q7.running.append(self)
        wait_until(lambda: b"Server started" in self.text() or self.process.poll() is not None, "q7 started")
        check(self.process.poll() is None, "q7 runs on " + config)

    def text(self):
        self.log.seek(0)
        return self.log.read()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=30)
        return self.process.returncode

    def stop_cleanly(self):
        check(self.stop() == 0, "q7 stopped with status 0")


class Sender:
    """A logger's TCP stream on a fixed port, for q7's TCP input: it can go away and come back."""

    def __init__(self, port, metafile):
        self.port = port
        self.stream_id = hashlib.md5(open(metafile, "rb").read()).digest()
        self.listener = None
        self.connection = None
        self.thread = None

    def start(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", self.port))
        self.listener.listen(1)
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        try:
            self.connection, _ = self.listener.accept()
        except OSError:
            return
        stream_peer.feed(self.connection.sendall, self.stream_id, os.getppid(), time.monotonic() + 120)

    def stop(self):
        self.listener.close()
        if self.connection is not None:
            self.connection.shutdown(socket.SHUT_RDWR)
            self.connection.close()
        self.thread.join(timeout=10)
        self.connection = None


def errors_of(browser, page):
    """Script errors the page raised or wrote to the console."""
    found = []
    for session, method, params in list(browser.events):
        if session != page.session:
            continue
        if method == "Runtime.exceptionThrown":
            found.append(params["exceptionDetails"].get("text"))
        elif method == "Runtime.consoleAPICalled":
            text = " ".join(str(a.get("value", a.get("description", ""))) for a in params.get("args", []))
            if params.get("type") == "error" or text.startswith("Error: "):
                found.append(text)
        elif method == "Log.entryAdded" and params["entry"].get("source") == "javascript":
            found.append(params["entry"].get("text"))
    return found


def check_clean(browser, page):
    urls = [p["request"]["url"] for p in page.events("Network.requestWillBeSent")]
    check(urls and all(u.startswith(ORIGIN) for u in urls),
          "all %d requests of the page go to the control port" % len(urls))
    errors = errors_of(browser, page)
    check(not errors, "no script error reaches the console %s" % errors)


def text_of(page, selector):
    return page.evaluate("(function(){var e=document.querySelector(%s); return e ? e.textContent : null;})()"
                         % json.dumps(selector))


HAS_CLASS = "(function(){var e=document.querySelector(%s); return !!e && e.classList.contains(%s);})()"


def has_class(page, selector, cls):
    return page.evaluate(HAS_CLASS % (json.dumps(selector), json.dumps(cls)))


def visible(page, selector):
    return page.evaluate("(function(){var e=document.querySelector(%s); return !!e && e.offsetParent !== null;})()"
                         % json.dumps(selector))


def calls(page, name):
    return page.evaluate("window.__calls.filter(function(c){return c[0]===%s;})" % json.dumps(name))


# The white curve's rows at the canvas's last column but a few: [top, bottom, height] once the curve
# there lies above its baseline (3 px above the bottom), else null.
CURVE_ROWS = """(function(canvas){
  var w = canvas.width, h = canvas.height, x = w - 4;
  var d = canvas.getContext('2d').getImageData(x, 0, 1, h).data, top = -1, bottom = -1;
  for (var y = 0; y < h; ++y) {
    if (d[4*y] > 235 && d[4*y+1] > 235 && d[4*y+2] > 235) { if (top < 0) top = y; bottom = y; }
  }
  return top < 0 || bottom >= h - 6 ? null : [top, bottom, h];
})(%s)"""


def scenario_default(args, browser):
    q7 = Q7(args.q7, os.path.join(args.examples, "default.q7cfg"), args.out)
    server = get_json("/ui/Server")
    item_key, item = next(iter(get_json("/ui/Items")["Items"].items()))
    page = browser.new_page(HOST_STUB)
    page.navigate(PAGE)
    page.wait_for("document.querySelector('#server-name').textContent !== ''")
    check(text_of(page, ".server-title") == "Q7 Server @ " + server["address"],
          "band says 'Q7 Server @ %s'" % server["address"])
    check(not visible(page, "#items-status") and not visible(page, "#hr-bottom"), "one item: no strip")
    check(not visible(page, ".q7-add-item-container"), "no add-item panel")
    page.wait_for("document.querySelector('#item-name').textContent === 'Simulator'")
    check(text_of(page, "#item-team") == "Q7" and text_of(page, "#item-desc") == item["desc"], "title row")
    # Until the first packet's metadata arrives the input is rightly a warning: wait for the live state.
    page.wait_for(HAS_CLASS % (json.dumps("#item-input-content .widget-header"), json.dumps("panel-success")))
    check(True, "input header panel-success")
    check(page.evaluate("document.querySelector('#item-input-content .item-type-badge img').getAttribute('src')")
          == "/img/simulator.png", "badge simulator.png")
    page.wait_for("Number(document.querySelector('#item-input-rate .prop-value').textContent) > 0")
    check(True, "Receiving [KB/S] above 0")
    page.wait_for("document.querySelector('#item-input-md5 .prop-value').textContent.length === 32")
    md5 = get_json("/ui/Items")["Items"][item_key]["Input"]["md5"]
    check(text_of(page, "#item-input-md5 .prop-value") == md5, "Metadata ID is the md5 " + md5)
    check(text_of(page, "#item-input-md5 td") == "Metadata ID", "Metadata ID row label")
    rows = page.wait_for(CURVE_ROWS % "document.querySelector('#item-input-content canvas')")
    check(rows[1] < rows[2] - 6, "white curve %s above its baseline at the right edge" % rows)
    check(page.evaluate("Array.prototype.map.call(document.querySelectorAll('#item-outputs-content .widget-name'),"
                        "function(e){return e.textContent;})") == ["Live"], "one output widget 'Live'")
    page.wait_for(HAS_CLASS % (json.dumps("#item-outputs-content .widget-header"), json.dumps("panel-success")))
    check(True, "output header panel-success")
    # The host: heartbeats, the shown item, double-clicks on the headers.
    page.wait_for("window.__calls.filter(function(c){return c[0]==='HeartBeat';}).length >= 2")
    check(calls(page, "SelectItem")[0] == ["SelectItem", item_key], "SelectItem with the key")
    page.click("#item-input-content .widget-header", 2)
    page.wait_for("window.__calls.some(function(c){return c[0]==='ShowEditInputDlg';})")
    check(calls(page, "ShowEditInputDlg") == [["ShowEditInputDlg", item_key]], "ShowEditInputDlg with the key")
    page.click("#item-outputs-content .widget-header", 2)
    page.wait_for("window.__calls.some(function(c){return c[0]==='ShowEditOutputDlg';})")
    output_key = next(iter(item["Outputs"]))  # outputs are keyed by their web id, as the item page names them
    check(calls(page, "ShowEditOutputDlg") == [["ShowEditOutputDlg", item_key, output_key]],
          "ShowEditOutputDlg with the key and the output's key %s" % output_key)
    page.evaluate("new Promise(function(r){setTimeout(r, 1500);})")  # the plot moves on: a live shot
    page.screenshot(os.path.join(args.out, args.screenshot))
    print("screenshot:", os.path.join(args.out, args.screenshot))
    background = page.evaluate("getComputedStyle(document.body).backgroundColor")
    print("page background:", background)
    check_clean(browser, page)

    # Without a host the same clicks are harmless.
    bare = browser.new_page()
    bare.navigate(PAGE)
    bare.wait_for("document.querySelector('#item-input-content .widget-header') !== null && "
                  "document.querySelector('#item-outputs-content .widget-header') !== null")
    bare.click("#item-input-content .widget-header", 2)
    bare.click("#item-outputs-content .widget-header", 2)
    bare.evaluate("new Promise(function(r){setTimeout(r, 1200);})")  # a heartbeat without a host
    check_clean(browser, bare)
    q7.stop_cleanly()
    return background


def scenario_light(args, browser):
    check(scenario_default(args, browser) == "rgb(255, 255, 255)", "light: white page")


def scenario_dark(args, browser):
    check(scenario_default(args, browser) == "rgb(0, 0, 0)", "dark: black page")


def run_empty(args):
    """q7 on a configuration without items."""
    config = os.path.join(args.out, "empty.q7cfg")
    with open(config, "w") as f:
        f.write('<?xml version="1.0"?>\n<Telemetry Version="1"><Items/></Telemetry>\n')
    return Q7(args.q7, config, args.out)


def module_page(args, browser):
    """The page on a server without items, once its loader has the application's modules."""
    q7 = run_empty(args)
    page = browser.new_page()
    page.navigate(PAGE)
    page.wait_for("typeof require === 'function' && require.defined && require.defined('app/main')")
    return q7, page


def scenario_empty(args, browser):
    q7 = run_empty(args)
    page = browser.new_page(HOST_STUB)
    page.navigate(PAGE)
    page.wait_for("document.querySelector('.q7-add-item-container').offsetParent !== null")
    check(text_of(page, ".q7-add-item-note") == "There are no Telemetry Items configured. Please add a new Item.",
          "add-item panel shown")
    check(not visible(page, "#items-status") and not visible(page, "#item-view"), "no strip, no item view")
    page.click(".q7-add-item")
    page.wait_for("window.__calls.some(function(c){return c[0]==='ShowAddItemDlg';})")
    check(True, "the button calls ShowAddItemDlg")
    check_clean(browser, page)
    q7.stop_cleanly()


def two_items_config(args, tcp_port):
    channels = os.path.join(args.examples, "simulator-channels.xml")
    with open(os.path.join(args.examples, "default.q7cfg")) as f:
        text = f.read()
    text = text.replace('chandesc="simulator-channels.xml"', 'chandesc="%s"' % channels)
    escaped = XSS.replace("<", "&lt;").replace(">", "&gt;")
    tcp = ('<Item Name="%s" Team="%s"><Input><Protocol id="Voren.Q7"><Settings stim="0"/></Protocol>'
           '<Transport id="Network.TCP"><Address name="127.0.0.1" port="%d"/></Transport></Input></Item>'
           % (escaped, escaped, tcp_port))
    text = text.replace("</Items>", tcp + "</Items>")
    path = os.path.join(args.out, "two.q7cfg")
    with open(path, "w") as f:
        f.write(text)
    return path, channels


def tcp_state():
    items = get_json("/ui/Items")["Items"]
    return next(v["Input"]["state"] for v in items.values() if v["name"] == XSS)


def scenario_two(args, browser):
    tcp_port = 40555
    config, channels = two_items_config(args, tcp_port)
    sender = Sender(tcp_port, channels)
    sender.start()
    q7 = Q7(args.q7, config, args.out)
    wait_until(lambda: tcp_state() == "ok", "the TCP input ok")
    items = get_json("/ui/Items")["Items"]
    key = next(k for k, v in items.items() if v["name"] == XSS)
    box = "#item-status-" + key
    page = browser.new_page(HOST_STUB)
    page.navigate(PAGE)
    page.wait_for("document.querySelectorAll('.item-status-container').length === 2")
    check(visible(page, "#items-status") and visible(page, "#hr-bottom"), "two items: two boxes, strip shown")
    check(text_of(page, box + " .item-status-name-content") == XSS, "the name shows as text in the box")
    check(page.evaluate("document.querySelectorAll('img[src=\"x\"]').length === 0 && window.__xss === undefined"),
          "no element or script came of the name")
    page.click(box)
    page.wait_for("document.querySelector('#item-name').textContent === %s" % json.dumps(XSS))
    check(text_of(page, "#item-team") == XSS, "the title shows the name and team as text")
    page.click(box, 2)
    page.wait_for("window.__calls.some(function(c){return c[0]==='ShowEditDlg';})")
    check(calls(page, "ShowEditDlg")[0] == ["ShowEditDlg", key], "double-click on a box: ShowEditDlg with its key")
    page.wait_for("document.querySelector('%s .item-status-input-state').classList.contains('panel-success')" % box)
    page.wait_for(HAS_CLASS % (json.dumps("#item-input-content .widget-header"), json.dumps("panel-success")))
    check(True, "TCP input ok")

    sender.stop()
    wait_until(lambda: tcp_state() == "error", "/ui/Items says error")
    page.wait_for("document.querySelector('#item-input-content .widget-header').classList.contains('panel-error') &&"
                  "document.querySelector('%s .item-status-input-state').classList.contains('panel-error')" % box)
    check(True, "sender stopped: input header and the box's bar panel-error")
    sender.start()
    page.wait_for("document.querySelector('#item-input-content .widget-header').classList.contains('panel-success') &&"
                  "document.querySelector('%s .item-status-input-state').classList.contains('panel-success')" % box)
    check(True, "sender back: panel-success again")
    page.screenshot(os.path.join(args.out, args.screenshot))
    check(page.evaluate("window.__xss === undefined"), "still no script of the name")
    check_clean(browser, page)

    # An output's own page: that item and that output only, no strip though there are two items.
    stream = urllib.parse.quote(socket.gethostname().split(".")[0], safe="") + ".Simulator.Live"
    single = browser.new_page()
    single.navigate(ORIGIN + "ui/%s/q7_item.htm" % stream)
    single.wait_for("document.querySelector('#item-name').textContent === 'Simulator' && "
                    "document.querySelectorAll('#item-outputs-content .widget-name').length === 1")
    check(not visible(single, "#items-status") and not visible(single, ".q7-add-item-container"),
          "the item page: no strip, no add-item panel")
    check(text_of(single, "#item-outputs-content .widget-name") == "Live", "the item page: its output only")
    check_clean(browser, single)
    sender.stop()
    q7.stop_cleanly()


def scenario_fetch(args, browser):
    q7 = Q7(args.q7, os.path.join(args.examples, "default.q7cfg"), args.out)
    page = browser.new_page()
    state = {"mode": "pass", "failed": 0, "held": None}
    lock = threading.Condition()
    target = {"url": None}

    def paused(session, params):
        request_id = params["requestId"]
        with lock:
            if not params["request"]["url"].endswith(target["url"] or "\0") or state["mode"] == "pass":
                browser.post("Fetch.continueRequest", {"requestId": request_id}, session)
            elif state["mode"] == "fail" and state["failed"] < 6:
                state["failed"] += 1
                browser.post("Fetch.failRequest", {"requestId": request_id, "errorReason": "Failed"}, session)
            else:
                state["held"] = request_id  # the seventh waits until the page was looked at
            lock.notify_all()

    browser.on("Fetch.requestPaused", paused)
    page.call("Fetch.enable", {"patterns": [{"urlPattern": "*/ui/*"}]})
    page.navigate(PAGE)
    page.wait_for("document.querySelector('#item-outputs-content .widget-header.panel-success') !== null && "
                  "document.querySelector('#item-input-content .widget-header.panel-success') !== null")
    band = "document.querySelector('#server-connection-status img').getAttribute('src')"

    def fail_seven(url):
        with lock:
            target["url"] = url
            state.update(mode="fail", failed=0, held=None)
            lock.wait_for(lambda: state["held"] is not None, timeout=chromium.DEFAULT_TIMEOUT)
            check(state["held"] is not None, "six failures of %s, the seventh request held" % url)

    def release(reason, mode):
        with lock:
            held, state["held"] = state["held"], None
            state["mode"] = mode
        if reason:
            browser.post("Fetch.failRequest", {"requestId": held, "errorReason": reason}, page.session)
        else:
            browser.post("Fetch.continueRequest", {"requestId": held}, page.session)

    fail_seven("/ui/Items")
    check(has_class(page, "#item-input-content .widget-header", "panel-success") and
          not visible(page, "#item-outputs-content .widget-error"), "six failed /ui/Items change nothing")
    release("Failed", "hold")
    page.wait_for("document.querySelector('#item-input-content .widget-header').classList.contains('panel-error')")
    page.wait_for("document.querySelector('#item-outputs-content .item-err-msg').textContent === "
                  "'No Input Data Stream' && document.querySelector('#item-outputs-content .widget-header')"
                  ".classList.contains('panel-warning')")
    check(visible(page, "#item-outputs-content .widget-error"), "the seventh: error look, 'No Input Data Stream'")
    with lock:
        lock.wait_for(lambda: state["held"] is not None, timeout=chromium.DEFAULT_TIMEOUT)
    release(None, "pass")
    page.wait_for("document.querySelector('#item-input-content .widget-header').classList.contains('panel-success')"
                  " && document.querySelector('#item-outputs-content .widget-error').offsetParent === null")
    check(True, "the first success restores the look")

    fail_seven("/ui/Server")
    check(page.evaluate(band) != "/img/top-fault.png", "six failed /ui/Server change nothing")
    release("Failed", "hold")
    page.wait_for(band + " === '/img/top-fault.png'")
    check(True, "the seventh: top-fault.png")
    with lock:
        lock.wait_for(lambda: state["held"] is not None, timeout=chromium.DEFAULT_TIMEOUT)
    release(None, "pass")
    page.wait_for(band + " !== '/img/top-fault.png'")
    check(True, "the first success brings the animation back")
    check_clean(browser, page)
    q7.stop_cleanly()


# Modules in the page's own loader, on a page whose sources see no item.
MODULES = r"""
new Promise(function (resolve, reject) {
  require(['jquery', 'app/Comparer', 'app/EventMgr', 'app/PropWidget', 'app/InputView', 'app/OutputView',
           'text!app/template/inputwidget.html'],
          function ($, Comparer, EventMgr, PropWidget, InputView, OutputView, inputTemplate) {
    var out = {};
    function reports(a, b) {
      var list = [];
      Comparer.diff(a, b, '', function () { list.push(Array.prototype.slice.call(arguments)); });
      return list;
    }
    out.comparer = [
      reports({}, {a: '1', b: {c: '2'}}),
      reports({a: '1'}, {a: '2'}),
      reports({a: '1', b: '2'}, {b: '2'}),
      reports({o: {x: '1', y: '2'}}, {o: {x: '3', y: '2'}}),
      reports({o: {k: {s: 'ok'}}}, {o: {k: {s: 'error'}}}),
      reports({Items: ''}, {Items: {K: {name: 'n'}}}),
      reports({Items: {K: {name: 'n'}}}, {Items: ''}),
      reports({a: '1'}, {a: '1'})
    ];

    function box(width) {
      var $el = $('<div></div>').css({width: width + 'px', position: 'absolute', left: '0', top: '0'});
      $('body').append($el);
      return $el;
    }
    var realNow = Date.now, clock = 1000000;
    Date.now = function () { return clock; };
    function curve(values) {
      var w = new PropWidget(box(300), 'plot-test', inputTemplate, 'item-input-');
      w.render({});
      values.forEach(function (v) { clock += 1000; w.addPlotData(v); w.tick(); });
      w.stop();
      var c = w.$canvas[0], x = Math.floor(c.width / 2), d = c.getContext('2d').getImageData(x, 0, 1, c.height).data;
      var top = -1, bottom = -1;
      for (var y = 0; y < c.height; ++y) if (d[4*y] > 235 && d[4*y+1] > 235 && d[4*y+2] > 235) {
        if (top < 0) top = y; bottom = y;
      }
      return {height: c.height, middle: (top + bottom + 1) / 2};
    }
    var flat = [];
    for (var i = 0; i < 20; ++i) flat.push(5);
    out.constant = curve(flat);
    out.zero = curve([0, 0, 0]);
    Date.now = realNow;

    var source = new EventMgr();
    var input = new InputView(box(260), source, null, function (e) { out.inputError = e; });
    input.render('K', {Input: {status_code: '4', md5: 'abc', type: 'Serial Port 2'}});
    var $in = input.$el;
    out.code4 = {
      warning: $in.find('.widget-header').hasClass('panel-warning'),
      errorHeader: $in.find('.widget-header').hasClass('panel-error'),
      md5Marked: $in.find('#item-input-md5 td').toArray().every(function (td) { return $(td).hasClass('error'); }),
      typeUnmarked: !$in.find('#item-input-type td').hasClass('error'),
      barShown: !$in.find('.widget-error').hasClass('hidden'),
      message: $in.find('.item-err-msg').text(),
      badge: $in.find('.item-type-badge img').attr('src')
    };
    source.trigger('Items.K.Input', 'update', 'type', 'Nothing known', 'Items.K.Input');
    out.keptBadge = $in.find('.item-type-badge img').attr('src');
    source.trigger('Items.K.Input', 'update', 'status_code', '42', 'Items.K.Input');
    out.unknown = $in.find('.item-err-msg').text();
    input.render();

    var output = new OutputView(box(200), 'K', 'O', {status_code: '0', name: 'O',
        decryption: {name: 'Key A', state: 'error'}, encryption: {name: 'Key B', state: 'ok'}}, source);
    output.setInputState(false);
    var $out = output.widget.$el;
    out.decryption = {
      marked: $out.find('#item-output-decryption td').toArray().every(function (td) { return $(td).hasClass('error'); }),
      name: $out.find('#item-output-decryption .prop-value').text(),
      encryptionMarked: $out.find('#item-output-encryption td').hasClass('error'),
      header: $out.find('.widget-header').hasClass('panel-success')
    };
    output.destroy();

    out.badges = ['TelemetryImage X', 'Network.UDP', 'API', 'LogFile', 'Serial Port 1', 'Simulator',
                  'Legacy server', 'Networks', 'network', ''].map(function (t) { return PropWidget.badgeOf(t); });
    out.badgeOfObject = PropWidget.badgeOf({name: 'Simulator'});
    resolve(out);
  }, reject);
})
"""


def scenario_modules(args, browser):
    q7, page = module_page(args, browser)
    out = page.evaluate(MODULES)
    expected = [
        [["add", "", "a", "1"], ["add", "", "b", {"c": "2"}]],
        [["update", "", "a", "2"]],
        [["remove", "", "a"]],
        [["update", "", "o", {"x": "3", "y": "2"}], ["update", "o", "x", "3"]],
        [["update", "", "o", {"k": {"s": "error"}}], ["update", "o", "k", {"s": "error"}], ["update", "o.k", "s", "error"]],
        [["update", "", "Items", {"K": {"name": "n"}}], ["add", "Items", "K", {"name": "n"}]],
        [["update", "", "Items", ""], ["remove", "Items", "K"]],
        [],
    ]
    for got, want in zip(out["comparer"], expected):
        check(got == want, "Comparer reports %s" % json.dumps(want))
    height = out["constant"]["height"]
    check(abs(out["constant"]["middle"] - (height / 6.0 - 3)) <= 1.5,
          "a constant rate lies at a sixth of the height less 3 px: %s" % out["constant"])
    check(abs(out["zero"]["middle"] - (height - 3)) <= 1.5, "all zero lies 3 px above the bottom: %s" % out["zero"])
    c4 = out["code4"]
    check(c4["warning"] and not c4["errorHeader"] and c4["md5Marked"] and c4["typeUnmarked"] and c4["barShown"]
          and c4["message"] == "Missing Meta Data File", "code 4: warning header, Metadata ID marked, its text")
    check(out["inputError"] is True, "code 4 counts as in error for the outputs")
    check(c4["badge"] == "/img/serial.png" and out["keptBadge"] == "/img/serial.png",
          "'Serial Port' shows serial.png, a type of no rule keeps it")
    check(out["unknown"] == "Unknown Error", "a code outside the table: 'Unknown Error'")
    d = out["decryption"]
    check(d["marked"] and d["name"] == "Key A" and not d["encryptionMarked"] and d["header"],
          "decryption not 'ok' marks its row red, encryption 'ok' does not")
    check(out["badges"] == ["q7img.png", "network.png", "api.png", "ld.png", "serial.png", "simulator.png",
                            "network_legacy.png", "network.png", None, None] and out["badgeOfObject"] == "simulator.png",
          "badge rule by prefix, text or object")
    check_clean(browser, page)

    # A script error anywhere ends up in the console as the handler writes it, and nowhere else.
    mark = len(browser.events)
    page.evaluate("setTimeout(function () { undefinedFunctionOfNoModule(); }, 0); true")
    _, _, logged = browser.wait_event(lambda s, m, p: s == page.session and m == "Runtime.consoleAPICalled" and
                                      str(p["args"][0].get("value", "")).startswith("Error: "), start=mark)
    lines = logged["args"][0]["value"].split("\n")
    check(lines[0].startswith("Error: ") and "undefinedFunctionOfNoModule" in lines[0] and lines[1].startswith("url: ")
          and lines[2].startswith("line: ") and lines[3].startswith("column: ") and lines[4].startswith("error: "),
          "the global handler writes the error, url, line, column and error lines %s" % lines)
    check(not [m for s, m, p in browser.events[mark:] if s == page.session and m == "Runtime.exceptionThrown"],
          "the handler took the error: it is not reported as uncaught")
    q7.stop_cleanly()


# The strip on a container of its own, fed documents through a source's change detection.
STRIP = r"""
new Promise(function (resolve, reject) {
  require(['jquery', 'app/DataFetcher', 'app/ItemsStatusView'], function ($, DataFetcher, ItemsStatusView) {
    var $c = $('<div id="strip-test"><div id="items-status-list" style="width: 1000px; height: 95px"></div></div>');
    $('body').append($c);
    var source = new DataFetcher('/nowhere', 1000, 500);
    var strip = new ItemsStatusView('strip-test', source, 'Items');
    var selected = [];
    strip.subscribe('item selected', function (key) { selected.push(key === undefined ? null : key); });
    function item(name, garage, input, outputs) {
      var o = {};
      for (var i = 0; i < outputs.length; ++i) o['o' + i] = {name: 'o' + i, state: outputs[i]};
      return {name: name, garage: garage, Input: {state: input}, Outputs: o};
    }
    function order() {
      return $c.find('.item-status-container').toArray().map(function (e) { return e.id.replace('item-status-', ''); });
    }
    function framed() {
      return $c.find('.item-status-container').toArray().filter(function (e) {
        return !$(e).find('.selected-item').hasClass('hidden');
      }).map(function (e) { return e.id.replace('item-status-', ''); });
    }
    var out = {};
    source.received({Items: {A: item('a', '1', 'ok', ['ok']), B: item('b', '2', 'ok', ['ok'])}});
    out.first = {order: order(), framed: framed(), selected: selected.slice(), shown: !$c.hasClass('hidden')};
    $c.find('#item-status-B').click();
    out.clicked = {framed: framed(), last: selected[selected.length - 1]};
    source.received({Items: {A: item('a', '1', 'ok', ['ok'])}});
    out.removed = {order: order(), framed: framed(), last: selected[selected.length - 1],
                   shown: !$c.hasClass('hidden')};
    source.received({Items: {A: item('a', '1', 'ok', ['ok']), B: item('b', '2', 'ok', ['ok']),
                             C: item('c', '3', 'ok', ['ok'])}});
    $c.find('#item-status-B').click();
    source.received({Items: {B: item('b', '0', 'ok', ['ok']), C: item('c', '3', 'ok', ['ok']),
                             A: item('a', '1', 'ok', ['ok'])}});
    out.resorted = {order: order(), framed: framed(), last: selected[selected.length - 1]};
    var many = [];
    for (var i = 0; i < 60; ++i) many.push('ok');
    var oneBad = ['ok', 'error', 'ok'];
    source.received({Items: {A: item('a', '1', 'ok', oneBad), B: item('b', '2', 'ok', many),
                             C: item('c', '3', 'warning', ['ok'])}});
    function outputs(key) {
      var $boxes = $c.find('#item-status-' + key + ' .item-status-output');
      return $boxes.toArray().map(function (e) {
        return [$(e).hasClass('panel-error'), $(e).find('.item-status-output-state').attr('class').replace('item-status-output-state', '').trim(),
                $(e).find('img').attr('src')];
      });
    }
    out.fit = outputs('A');
    out.summary = outputs('B');
    many[7] = 'error';
    source.received({Items: {A: item('a', '1', 'ok', oneBad), B: item('b', '2', 'ok', many),
                             C: item('c', '3', 'warning', ['ok'])}});
    out.summaryFault = outputs('B');
    out.warningInput = outputs('C');
    out.inputBar = $c.find('#item-status-C .item-status-input-state').attr('class');
    out.inputPart = $c.find('#item-status-C .item-status-input').hasClass('panel-warning');
    $c.remove();
    resolve(out);
  }, reject);
})
"""


def scenario_strip(args, browser):
    q7, page = module_page(args, browser)
    out = page.evaluate(STRIP)
    check(out["first"] == {"order": ["A", "B"], "framed": ["A"], "selected": ["A"], "shown": True},
          "two items: two boxes in order, the first selected, the strip shown %s" % out["first"])
    check(out["clicked"] == {"framed": ["B"], "last": "B"}, "a click selects its box")
    check(out["removed"] == {"order": ["A"], "framed": ["A"], "last": "A", "shown": False},
          "removing the selected item moves the selection to the first box; one box hides the strip")
    check(out["resorted"] == {"order": ["B", "C", "A"], "framed": ["B"], "last": "B"},
          "a garage change rebuilds the strip in the new order with the same item selected %s" % out["resorted"])
    ok_box = [False, "panel-success", "/img/chev.png"]
    bad_box = [True, "panel-error", "/img/chev-err.png"]
    check(out["fit"] == [ok_box, bad_box, ok_box], "outputs that fit: one box each %s" % out["fit"])
    check(out["summary"] == [ok_box], "too many outputs: one summary box")
    check(out["summaryFault"] == [bad_box], "the summary box shows one output's fault")
    check(out["warningInput"] == [[False, "panel-warning", "/img/chev.png"]] and "panel-warning" in out["inputBar"]
          and out["inputPart"], "an input in warning: warning bars, plain boxes")
    check_clean(browser, page)
    q7.stop_cleanly()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("scenario")
    parser.add_argument("--q7", required=True)
    parser.add_argument("--examples", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--screenshot", default="page.png")
    args = parser.parse_args()
    run = globals()["scenario_" + args.scenario]
    with chromium.Browser(args.out) as browser:
        try:
            run(args, browser)
        except Exception:
            for session, method, params in list(browser.events):
                if method in ("Runtime.exceptionThrown", "Runtime.consoleAPICalled", "Log.entryAdded"):
                    print("browser:", method, json.dumps(params)[:400])
            raise
        finally:
            for q7 in Q7.running:
                q7.stop_cleanly()
    print("PASSED", args.scenario)


if __name__ == "__main__":
    main()
