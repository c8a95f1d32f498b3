#!/usr/bin/env python3
"""An automation client of q7 written from the wire description and the classes hive: it finds the
class of "Voren.Q7Application" in the hive file, activates it on the class's socket and runs the
steps it is given, printing one line per result (flushed at once):

  automation_client.py HIVE_FILE STEP...

  pid              "pid <n>": the server's process as SO_PEERCRED gives it
  name             "name <text>"
  load:PATH        "load <hresult>": ConfigLoad
  exit             "exit <hresult>"
  visible          "visible <hresult> <0|1>": get_Visible
  show:B           "show <hresult>": put_Visible with B (0 or 1)
  openmru:B        "openmru <hresult>": the option "Startup.OpenMRU" (Options' first) put to B (0 or 1)
  recent           "recent <count> <path of the first>"
  advise           "advise <hresult> <cookie>": an event sink of this client on the application's point
  fail             the sink answers E_FAIL from here on
  unadvise         "unadvise <hresult>": the last cookie again
  events:N         waits for N events and prints each: "item <rgvarg 0> <rgvarg 1>" or "config"
  slow:MS          the sink takes MS milliseconds per event from here on
  stamp            each event's line starts with the wall-clock time it came (seconds) from here on
  folder:PATH:MODE "folder <hresult>": registers a handler of this client for PATH. MODE ok: Get answers
                   "file <name>", GetDefault "default"; fail: E_FAIL; none: S_OK without an array;
                   hold=FILE: as ok, once FILE exists (each call prints "held <name>" first)
  revoke:PATH      "revoke <hresult>"
  serve            serves events (printed as above) until the connection closes; then "closed"
  sleep:MS         serves events meanwhile
"""
import os
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..', 'platform', 'com',
                                'remote', 'tests'))
import peer  # noqa: E402
from peer import OP_HELLO, OP_QUERY, OP_REFS, OP_GETIDS, OP_INVOKE, OP_REPLY, OP_CONNECT, Reader, frame, guid, text, value  # noqa: E402

IID_IUNKNOWN = guid('00000000-0000-0000-C000-000000000046')
IID_IDISPATCH = peer.IID_IDISPATCH
IID_CONTAINER = guid('B196B284-BAB4-101A-B69C-00AA00341D07')
IID_EVENTS = guid('28CB6FB3-BAA0-4229-9DD3-6B748A050520')
IID_HANDLER = guid('7ED277F3-C422-4DBB-A6A2-2284806CF40C')
DISPID_GET, DISPID_GETDEFAULT = 0x60020000, 0x60020001
HANDLER_BASE = 1000
E_FAIL, E_NOINTERFACE = 0x80004005, 0x80004002
PROPERTYGET, METHOD, PROPERTYPUT = 2, 1, 4
DISPID_PROPERTYPUT = -3


def class_of(hive, prog_id):
    section = None
    for line in open(hive, encoding='utf-8'):
        line = line.strip()
        if line.startswith('['):
            section = line[1:-1]
        elif section == prog_id + '\\CLSID' and line.startswith('@='):
            return line[2:].strip('"')
    raise SystemExit('no class for ' + prog_id)


def socket_path(clsid):
    runtime = os.environ.get('XDG_RUNTIME_DIR')
    folder = os.path.join(runtime, 'voren', 'com') if runtime else os.path.join(
        os.environ.get('TMPDIR', '/tmp'), 'voren-%d' % os.getuid(), 'com')
    return os.path.join(folder, clsid.upper())


def say(line):
    print(line, flush=True)


class Client:
    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.buffer = b''
        self.next_id = 1
        self.sink_handles = {}  # iid -> our handle of the sink
        self.fail = False
        self.slow_ms = 0
        self.stamp = False
        self.events = []
        self.handler_handles = {}  # iid -> our handle of the folder handler
        self.handler_mode = 'ok'
        self.sock.sendall(frame(OP_HELLO, 0, struct.pack('<IH', peer.MAGIC, 1)))
        op, _, body = self.read_frame()
        assert op == OP_HELLO and struct.unpack('<IH', body) == (peer.MAGIC, 1), 'no hello'

    def read_frame(self, timeout=None):
        while True:
            if len(self.buffer) >= 4:
                (length,) = struct.unpack_from('<I', self.buffer)
                if len(self.buffer) >= 4 + length:
                    data, self.buffer = self.buffer[4:4 + length], self.buffer[4 + length:]
                    return data[0], struct.unpack_from('<I', data, 1)[0], data[5:]
            self.sock.settimeout(timeout)
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                raise EOFError()
            self.buffer += chunk

    def reply(self, call_id, hr, result=b'\x00\x00'):
        self.sock.sendall(frame(OP_REPLY, call_id, struct.pack('<iI', hr - (1 << 32) if hr >= 1 << 31 else hr, 0) +
                                result + struct.pack('<IB', 0, 0)))

    def sink_object(self, iid):
        # One handle per interface of the sink: 1 its IUnknown.
        if iid not in self.sink_handles:
            self.sink_handles[iid] = len(self.sink_handles) + 1
        return struct.pack('<BQ', 1, self.sink_handles[iid]) + iid

    def handler_object(self, iid):
        if iid not in self.handler_handles:
            self.handler_handles[iid] = HANDLER_BASE + len(self.handler_handles) + 1
        return struct.pack('<BQ', 1, self.handler_handles[iid]) + iid

    def answer_folder(self, call_id, dispid, args):
        name = args[1][1] if dispid == DISPID_GET else None
        mode = self.handler_mode
        if mode.startswith('hold='):
            say('held %s' % name)
            deadline = time.monotonic() + 30
            while not os.path.exists(mode[5:]) and time.monotonic() < deadline:
                time.sleep(0.01)
            mode = 'ok'
        if mode == 'fail':
            self.reply(call_id, E_FAIL)
            return
        if mode == 'none':
            self.reply(call_id, 0)
            return
        data = ('file %s' % name if dispid == DISPID_GET else 'default').encode()
        out = struct.pack('<HiI', peer.VT_ARRAY | peer.VT_I1, 0, len(data)) + data
        self.sock.sendall(frame(OP_REPLY, call_id, struct.pack('<iI', 0, 0) + b'\x00\x00' +
                                struct.pack('<II', 1, 0) + out + b'\x00'))

    # Serves one incoming frame of the server (a call into the sink); returns the reply of our call
    # when that is what came.
    def serve_one(self, timeout=None):
        op, call_id, body = self.read_frame(timeout)
        r = Reader(body)
        if op == OP_REPLY:
            return call_id, body
        if op == OP_REFS:
            return None
        if op == OP_QUERY:
            handle = r.take('<Q')
            iid = body[8:24]
            if handle > HANDLER_BASE:
                if iid in (IID_IUNKNOWN, IID_IDISPATCH, IID_HANDLER):
                    self.reply(call_id, 0, struct.pack('<H', peer.VT_UNKNOWN) + self.handler_object(iid))
                else:
                    self.reply(call_id, E_NOINTERFACE)
            elif iid in (IID_IUNKNOWN, IID_IDISPATCH, IID_EVENTS):
                self.reply(call_id, 0, struct.pack('<H', peer.VT_UNKNOWN) + self.sink_object(iid))
            else:
                self.reply(call_id, E_NOINTERFACE)
            return None
        if op == OP_INVOKE:
            handle, dispid, _flags, _lcid, count = r.take('<QiHII')
            args = [r.value() for _ in range(count)]
            if handle > HANDLER_BASE:
                self.answer_folder(call_id, dispid & 0xFFFFFFFF, args)
                return None
            if dispid == 2:
                line = 'item %s %s' % (args[0][1], args[1][1])
            elif dispid == 1:
                line = 'config'
            else:
                line = 'invoke %d' % dispid
            self.events.append(line)
            say('%.3f %s' % (time.time(), line) if self.stamp else line)
            if self.slow_ms:
                time.sleep(self.slow_ms / 1000.0)
            self.reply(call_id, E_FAIL if self.fail else 0)
            return None
        if op == OP_GETIDS:
            self.reply(call_id, 0x80020006)  # DISP_E_UNKNOWNNAME: events go by DISPID
            return None
        raise SystemExit('unexpected op %d' % op)

    def call(self, op, body):
        call_id = self.next_id
        self.next_id += 1
        self.sock.sendall(frame(op, call_id, body))
        while True:
            got = self.serve_one()
            if got and got[0] == call_id:
                r = Reader(got[1])
                hr, _arg_err = r.take('<iI')
                return hr & 0xFFFFFFFF, r.value()

    def handle_of(self, result):
        assert result[1] and result[1][0] == 'object', 'no object: %r' % (result,)
        return result[1][1]

    def ids(self, handle, name):
        hr, result = self.call(OP_GETIDS, struct.pack('<QII', handle, 0, 1) + text(name))
        assert hr == 0, 'no id for ' + name
        return result[2][0]

    def invoke(self, handle, name, flags, args=()):
        body = struct.pack('<QiHII', handle, self.ids(handle, name), flags, 0, len(args))
        for a in reversed(args):
            body += a if isinstance(a, bytes) else value(a)
        named = struct.pack('<Ii', 1, DISPID_PROPERTYPUT) if flags == PROPERTYPUT else struct.pack('<I', 0)
        return self.call(OP_INVOKE, body + named)


def main():
    hive, steps = sys.argv[1], sys.argv[2:]
    path = socket_path(class_of(hive, 'Voren.Q7Application'))
    c = Client(path)
    hr, result = c.call(peer.OP_CREATE, IID_IDISPATCH)
    assert hr == 0, 'create failed %x' % hr
    app = c.handle_of(result)
    point, cookie = None, 0
    for step in steps:
        verb, _, arg = step.partition(':')
        if verb == 'pid':
            creds = c.sock.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize('3i'))
            say('pid %d' % struct.unpack('3i', creds)[0])
        elif verb == 'name':
            hr, result = c.invoke(app, 'Name', PROPERTYGET)
            say('name %s' % result[1] if hr == 0 else 'name failed %08x' % hr)
        elif verb == 'load':
            hr, _ = c.invoke(app, 'ConfigLoad', METHOD, [(peer.VT_BSTR, arg)])
            say('load %08x' % hr)
        elif verb == 'exit':
            hr, _ = c.invoke(app, 'Exit', METHOD)
            say('exit %08x' % hr)
        elif verb == 'visible':
            hr, result = c.invoke(app, 'Visible', PROPERTYGET)
            say('visible %08x %d' % (hr, 1 if hr == 0 and result[1] else 0))
        elif verb == 'show':
            hr, _ = c.invoke(app, 'Visible', PROPERTYPUT, [(peer.VT_BOOL, -1 if arg == '1' else 0)])
            say('show %08x' % hr)
        elif verb == 'openmru':
            hr, options = c.invoke(app, 'Options', PROPERTYGET)
            hr, option = c.invoke(c.handle_of(options), 'Index', PROPERTYGET, [(peer.VT_I4, 0)])
            hr, _ = c.invoke(c.handle_of(option), 'Value', PROPERTYPUT, [(peer.VT_BOOL, -1 if arg == '1' else 0)])
            say('openmru %08x' % hr)
        elif verb == 'recent':
            hr, recent = c.invoke(app, 'RecentConfigs', PROPERTYGET)
            files = c.handle_of(recent)
            hr, count = c.invoke(files, 'Count', PROPERTYGET)
            first = ''
            if count[1] > 0:
                hr, entry = c.invoke(files, 'Index', PROPERTYGET, [(peer.VT_I4, 0)])
                hr, path = c.invoke(c.handle_of(entry), 'Path', PROPERTYGET)
                first = path[1]
            say('recent %d %s' % (count[1], first))
        elif verb == 'advise':
            hr, result = c.call(OP_QUERY, struct.pack('<Q', app) + IID_CONTAINER)
            container = c.handle_of(result)
            hr, result = c.call(OP_CONNECT, struct.pack('<QB', container, 1) + IID_EVENTS)
            point = c.handle_of(result)
            hr, result = c.call(OP_CONNECT, struct.pack('<QB', point, 2) + c.sink_object(IID_IUNKNOWN))
            cookie = result[1] if result[0] == peer.VT_I4 else 0
            say('advise %08x %d' % (hr, cookie))
        elif verb == 'folder':
            path, _, c.handler_mode = arg.partition(':')
            handler = struct.pack('<H', peer.VT_DISPATCH) + c.handler_object(IID_IDISPATCH)
            hr, _ = c.invoke(app, 'RegisterVirtualFolder', METHOD, [(peer.VT_BSTR, path), handler])
            say('folder %08x' % hr)
        elif verb == 'revoke':
            hr, _ = c.invoke(app, 'RevokeVirtualFolder', METHOD, [(peer.VT_BSTR, arg)])
            say('revoke %08x' % hr)
        elif verb == 'fail':
            c.fail = True
        elif verb == 'slow':
            c.slow_ms = int(arg)
        elif verb == 'stamp':
            c.stamp = True
        elif verb == 'unadvise':
            hr, _ = c.call(OP_CONNECT, struct.pack('<QBI', point, 3, cookie))
            say('unadvise %08x' % hr)
        elif verb == 'events':
            want = len(c.events) + int(arg)
            while len(c.events) < want:
                c.serve_one()
        elif verb == 'sleep':
            end = time.monotonic() + int(arg) / 1000.0
            while time.monotonic() < end:
                try:
                    c.serve_one(timeout=max(0.001, end - time.monotonic()))
                except socket.timeout:
                    pass
        elif verb == 'serve':
            try:
                while True:
                    c.serve_one()
            except (EOFError, ConnectionResetError, BrokenPipeError):  # q7 may go while a reply is on its way
                say('closed')
        else:
            raise SystemExit('unknown step ' + step)


if __name__ == '__main__':
    main()
