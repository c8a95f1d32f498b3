"""Headless Chromium for tests, driven over the DevTools protocol on --remote-debugging-pipe.

Standard library only. The browser reads NUL-ended JSON messages on its descriptor 3 and writes its
own on descriptor 4. A reader thread sorts replies to their callers and keeps the events; handlers
registered with on() run on that thread (for Fetch.requestPaused, say) and may use post().

    with Browser(folder) as browser:
        page = browser.new_page()
        page.navigate("http://127.0.0.1:8888/q7_server.htm")
        page.wait_for("document.title === 'Q7 Server'")
"""
import base64
import ctypes
import fcntl
import json
import os
import shutil
import signal
import subprocess
import threading
import time

DEFAULT_TIMEOUT = 30.0  # a loaded machine is slow; every wait is for a condition, bounded by this


class ProtocolError(Exception):
    pass


def find_chromium():
    """The browser on PATH (Debian's package puts it in /usr/bin), or the one CHROMIUM names."""
    named = os.environ.get("CHROMIUM")
    if named:
        return named
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


class Browser:
    def __init__(self, folder, width=1280, height=900):
        program = find_chromium()
        if program is None:
            raise ProtocolError("no chromium on PATH")
        self.width, self.height = width, height
        to_browser_r, self._to_browser = os.pipe()
        self._from_browser, from_browser_w = os.pipe()
        args = [program, "--headless", "--remote-debugging-pipe", "--user-data-dir=" + os.path.join(folder, "chromium"),
                "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--disable-extensions", "--mute-audio",
                "--hide-scrollbars", "--window-size=%d,%d" % (width, height)]
        # The sandbox does not start as root; the project's users are not root and keep it.
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            args.append("--no-sandbox")
        args.append("about:blank")

        def child_fds():
            # Moved above 4 first: a pipe end may itself be 3 or 4, and dup2 onto itself keeps close-on-exec.
            read_end = fcntl.fcntl(to_browser_r, fcntl.F_DUPFD, 10)
            write_end = fcntl.fcntl(from_browser_w, fcntl.F_DUPFD, 10)
            os.dup2(read_end, 3)
            os.dup2(write_end, 4)
            ctypes.CDLL(None).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG: never outlives the test

        self._log = open(os.path.join(folder, "chromium.log"), "wb")
        self.process = subprocess.Popen(args, preexec_fn=child_fds,
                                        stdin=subprocess.DEVNULL, stdout=self._log, stderr=self._log,
                                        close_fds=False)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self._next_id = 0
        self._lock = threading.Lock()
        self._cond = threading.Condition(self._lock)
        self._replies = {}
        self.events = []  # (sessionId, method, params), in arrival order
        self._handlers = {}
        self._closed = False
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        if self.process.poll() is None:
            try:
                self.post("Browser.close")
            except OSError:
                pass
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        for fd in (self._to_browser,):
            try:
                os.close(fd)
            except OSError:
                pass
        self._log.close()

    def _read(self):
        buffer = b""
        while True:
            try:
                chunk = os.read(self._from_browser, 65536)
            except OSError:
                chunk = b""
            if not chunk:
                break
            buffer += chunk
            while b"\0" in buffer:
                raw, buffer = buffer.split(b"\0", 1)
                message = json.loads(raw.decode("utf-8"))
                if "id" in message:
                    with self._cond:
                        self._replies[message["id"]] = message
                        self._cond.notify_all()
                else:
                    event = (message.get("sessionId"), message["method"], message.get("params", {}))
                    for handler in list(self._handlers.get(event[1], [])):
                        handler(event[0], event[2])
                    with self._cond:
                        self.events.append(event)
                        self._cond.notify_all()
        with self._cond:
            self._closed = True
            self._cond.notify_all()
        os.close(self._from_browser)

    def post(self, method, params=None, session=None):
        """Sends a command without waiting; gives its id."""
        with self._lock:
            self._next_id += 1
            ident = self._next_id
        message = {"id": ident, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        data = json.dumps(message).encode("utf-8") + b"\0"
        while data:
            data = data[os.write(self._to_browser, data):]
        return ident

    def call(self, method, params=None, session=None, timeout=DEFAULT_TIMEOUT):
        ident = self.post(method, params, session)
        deadline = time.monotonic() + timeout
        with self._cond:
            while ident not in self._replies:
                left = deadline - time.monotonic()
                if self._closed or left <= 0:
                    raise ProtocolError("no reply to %s" % method)
                self._cond.wait(left)
            reply = self._replies.pop(ident)
        if "error" in reply:
            raise ProtocolError("%s: %s" % (method, reply["error"]))
        return reply.get("result", {})

    def on(self, method, handler):
        """handler(session, params) runs on the reader thread for every such event."""
        self._handlers.setdefault(method, []).append(handler)

    def wait_event(self, predicate, timeout=DEFAULT_TIMEOUT, start=0):
        """The first event from index start on for which predicate(session, method, params) holds."""
        deadline = time.monotonic() + timeout
        with self._cond:
            index = start
            while True:
                while index < len(self.events):
                    if predicate(*self.events[index]):
                        return self.events[index]
                    index += 1
                left = deadline - time.monotonic()
                if self._closed or left <= 0:
                    raise ProtocolError("event not seen")
                self._cond.wait(left)

    def new_page(self, init_script=None):
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        page = Page(self, session)
        page.call("Page.enable")
        page.call("Runtime.enable")
        page.call("Network.enable")
        page.call("Log.enable")
        page.call("Emulation.setDeviceMetricsOverride",
                  {"width": self.width, "height": self.height, "deviceScaleFactor": 1, "mobile": False})
        if init_script:
            page.call("Page.addScriptToEvaluateOnNewDocument", {"source": init_script})
        return page


class Page:
    def __init__(self, browser, session):
        self.browser = browser
        self.session = session

    def call(self, method, params=None, timeout=DEFAULT_TIMEOUT):
        return self.browser.call(method, params, self.session, timeout)

    def events(self, method):
        return [p for s, m, p in list(self.browser.events) if s == self.session and m == method]

    def navigate(self, url):
        mark = len(self.browser.events)
        self.call("Page.navigate", {"url": url})
        self.browser.wait_event(lambda s, m, p: s == self.session and m == "Page.loadEventFired", start=mark)

    def evaluate(self, expression, timeout=DEFAULT_TIMEOUT):
        """The value of the expression (a promise is awaited); a thrown error raises."""
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                                "awaitPromise": True}, timeout)
        if "exceptionDetails" in result:
            details = result["exceptionDetails"]
            raise ProtocolError("%s: %s" % (expression[:80], details.get("exception", {}).get("description",
                                                                                            details.get("text"))))
        return result["result"].get("value")

    def wait_for(self, expression, timeout=DEFAULT_TIMEOUT):
        """Evaluates until the value is truthy; gives it. Raises after the time-out."""
        deadline = time.monotonic() + timeout
        while True:
            value = self.evaluate(expression)
            if value:
                return value
            if time.monotonic() > deadline:
                raise ProtocolError("never true: " + expression)
            time.sleep(0.05)

    def center(self, selector):
        box = self.evaluate("(function(){var e=document.querySelector(%s); if(!e) return null;"
                            "var r=e.getBoundingClientRect(); return [r.left+r.width/2, r.top+r.height/2];})()"
                            % json.dumps(selector))
        if not box:
            raise ProtocolError("no element " + selector)
        return box

    def click(self, selector, count=1):
        """Real mouse clicks at the element's centre; count 2 makes a double click."""
        x, y = self.center(selector)
        self.call("Input.dispatchMouseEvent", {"type": "mouseMoved", "x": x, "y": y})
        for n in range(1, count + 1):
            for kind in ("mousePressed", "mouseReleased"):
                self.call("Input.dispatchMouseEvent", {"type": kind, "x": x, "y": y, "button": "left",
                                                       "clickCount": n})

    def screenshot(self, path):
        data = self.call("Page.captureScreenshot", {"format": "png"})["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))
