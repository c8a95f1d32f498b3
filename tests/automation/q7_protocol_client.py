#!/usr/bin/env python3
"""A client of q7's automation written from platform/com/remote/PROTOCOL.md alone, with the standard
library only, as a program on the host would write it. It activates the class of "Voren.Q7Application"
(its CLSID from the classes hive file), runs the steps it is given and prints one line per result,
flushed at once:

  q7_protocol_client.py HIVE_FILE STEP...

  name           "name <hresult> <text>" (Name of the application object)
  timed          "timed <ms>": a new connection, its hello, Create and Name, on the monotonic clock
  enum           walks Config.Items._NewEnum: "enum next <names>", after Skip(1) and Reset (framed as the
                 document has them, without a count) "enum reset <first name>", of a Clone "enum clone
                 <first name>", then "enum alive <hresult>" (a call on the same connection afterwards)
  load:PATH      "load <hresult> <scode> <description>" (ConfigLoad; scode and description of the exception
                 information, "-" without one)
  advise         "advise <hresult> <cookie>": a sink of this client on the application's events
  slow:MS        the sink takes MS milliseconds per event from here on
  events:N       serves the sink until N events came, each printed: "item <item> <output>" or "config"
  count:ITEM:N   serves the sink until N events of ITEM came (not printed), then "count <N>"
  serve          serves the sink, printing events, until the connection closes; then "closed"
  rate:S         serves the sink for S seconds, then "rate <data events per second>"
  stall          stops reading for good (the process holds its connection until it is killed)
  flood:N        sends N Name calls without reading one reply, then "flooded <sent>" and holds the
                 connection, reading nothing; "dropped <sent>" when q7 closes it first
  silent:N       opens N further connections that never say hello, prints "silent <opened>" and holds them
  hang-advise    advises a sink whose query it never answers, prints "hanging" and holds the connection
"""
import os
import socket
import struct
import sys
import time

OP_HELLO, OP_CREATE, OP_QUERY, OP_REFS, OP_GETIDS, OP_INVOKE, OP_ENUM, OP_REPLY, OP_CONNECT = range(1, 10)
MAGIC = 0x52433751
VT_EMPTY, VT_I2, VT_I4, VT_R8, VT_DATE, VT_BSTR, VT_DISPATCH, VT_ERROR, VT_BOOL, VT_VARIANT = 0, 2, 3, 5, 7, 8, 9, 10, 11, 12
VT_UNKNOWN, VT_I1, VT_UI8, VT_INT, VT_ARRAY, VT_BYREF = 13, 16, 21, 22, 0x2000, 0x4000
METHOD, PROPERTYGET = 1, 2
DISPID_NEWENUM = -4
LCID = 0x0400
E_NOINTERFACE = 0x80004002


def guid(text):
    t = text.strip('{}').replace('-', '')
    return struct.pack('<IHH', int(t[0:8], 16), int(t[8:12], 16), int(t[12:16], 16)) + bytes.fromhex(t[16:32])


IID_IUNKNOWN = guid('00000000-0000-0000-C000-000000000046')
IID_IDISPATCH = guid('00020400-0000-0000-C000-000000000046')
IID_IENUMVARIANT = guid('00020404-0000-0000-C000-000000000046')
IID_CONTAINER = guid('B196B284-BAB4-101A-B69C-00AA00341D07')
IID_POINT = guid('B196B286-BAB4-101A-B69C-00AA00341D07')
IID_EVENTS = guid('28CB6FB3-BAA0-4229-9DD3-6B748A050520')  # _IVrnQ7ApplicationEvents
DISPID_ONCONFIGCHANGED, DISPID_ONITEMDATAARRIVED = 1, 2


def u32(hr):
    return hr & 0xFFFFFFFF


def text(s):
    if s is None:
        return struct.pack('<I', 0xFFFFFFFF)
    b = s.encode('utf-16-le')
    return struct.pack('<I', len(b)) + b


def value(vt, v=None):
    if vt == VT_EMPTY:
        return struct.pack('<H', 0)
    if vt in (VT_I2, VT_BOOL):
        return struct.pack('<Hh', vt, v)
    if vt in (VT_I4, VT_INT, VT_ERROR):
        return struct.pack('<Hi', vt, v)
    if vt == VT_BSTR:
        return struct.pack('<H', vt) + text(v)
    raise ValueError('not written here: %d' % vt)


class Reader:
    def __init__(self, data):
        self.data, self.at = data, 0

    def take(self, n):
        if self.at + n > len(self.data):
            raise EOFError('field past the end')
        out = self.data[self.at:self.at + n]
        self.at += n
        return out

    def u8(self):
        return self.take(1)[0]

    def u16(self):
        return struct.unpack('<H', self.take(2))[0]

    def i16(self):
        return struct.unpack('<h', self.take(2))[0]

    def u32(self):
        return struct.unpack('<I', self.take(4))[0]

    def i32(self):
        return struct.unpack('<i', self.take(4))[0]

    def u64(self):
        return struct.unpack('<Q', self.take(8))[0]

    def f64(self):
        return struct.unpack('<d', self.take(8))[0]

    def guid(self):
        return self.take(16)

    def text(self):
        n = self.u32()
        return None if n == 0xFFFFFFFF else self.take(n).decode('utf-16-le')

    def obj(self, client):
        kind = self.u8()
        if kind == 0:
            return None
        if kind == 1:
            handle, iid = self.u64(), self.guid()
            client.received(handle)
            return ('peer', handle, iid)
        if kind == 2:
            return ('mine', self.u64())
        raise ValueError('unknown object kind %d' % kind)

    def value(self, client, depth=0):
        vt = self.u16()
        base = vt & ~VT_BYREF
        if base & VT_ARRAY:
            element = base & ~VT_ARRAY
            self.i32()
            count = self.u32()
            if count == 0xFFFFFFFF:
                return (vt, None)
            items = []
            for _ in range(count):
                if element == VT_VARIANT:
                    items.append(self.value(client, depth + 1))
                elif element == VT_I1:
                    items.append(self.u8())
                else:
                    items.append(self.payload(element, client))
            return (vt, items)
        if base == VT_VARIANT:
            return (vt, self.value(client, depth + 1))
        return (vt, self.payload(base, client))

    def payload(self, vt, client):
        if vt == VT_EMPTY:
            return None
        if vt in (VT_I2, VT_BOOL):
            return self.i16()
        if vt in (VT_I4, VT_INT, VT_ERROR):
            return self.i32()
        if vt in (VT_R8, VT_DATE):
            return self.f64()
        if vt == VT_UI8:
            return self.u64()
        if vt == VT_BSTR:
            return self.text()
        if vt in (VT_DISPATCH, VT_UNKNOWN):
            return self.obj(client)
        raise ValueError('unknown type %d' % vt)


def frame(op, call_id, body):
    return struct.pack('<IBI', 5 + len(body), op, call_id) + body


def say(line):
    print(line, flush=True)


def class_socket(hive):
    clsid, section = None, None
    for line in open(hive, encoding='utf-8'):
        line = line.strip()
        if line.startswith('['):
            section = line[1:-1]
        elif section == 'Voren.Q7Application\\CLSID' and line.startswith('@='):
            clsid = line[2:].strip('"')
    if not clsid:
        raise SystemExit('no class for Voren.Q7Application')
    runtime = os.environ.get('XDG_RUNTIME_DIR')
    folder = os.path.join(runtime, 'voren', 'com') if runtime else os.path.join(
        os.environ.get('TMPDIR', '/tmp'), 'voren-%d' % os.getuid(), 'com')
    return os.path.join(folder, clsid.upper())


class Client:
    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.buffer = b''
        self.next_id = 1
        self.counts = {}  # handles of q7's objects and how often each came
        self.sink = {}  # iid -> our handle of the sink
        self.slow_ms = 0
        self.events = []
        self.sock.sendall(frame(OP_HELLO, 0, struct.pack('<IH', MAGIC, 1)))
        op, _, body = self.read_frame()
        assert op == OP_HELLO and struct.unpack('<IH', body) == (MAGIC, 1), 'no hello'

    def received(self, handle):
        self.counts[handle] = self.counts.get(handle, 0) + 1

    def release(self, handles):
        entries = [(h, self.counts.pop(h)) for h in handles if h in self.counts]
        if entries:
            body = struct.pack('<I', len(entries)) + b''.join(struct.pack('<Qi', h, -n) for h, n in entries)
            self.sock.sendall(frame(OP_REFS, 0, body))

    def read_frame(self):
        while True:
            if len(self.buffer) >= 4:
                (length,) = struct.unpack_from('<I', self.buffer)
                if len(self.buffer) >= 4 + length:
                    data, self.buffer = self.buffer[4:4 + length], self.buffer[4 + length:]
                    return data[0], struct.unpack_from('<I', data, 1)[0], data[5:]
            chunk = self.sock.recv(1 << 16)
            if not chunk:
                raise EOFError('closed')
            self.buffer += chunk

    def reply(self, call_id, hr, result=b'\x00\x00'):
        body = struct.pack('<iI', hr - (1 << 32) if hr >= 1 << 31 else hr, 0) + result + struct.pack('<IB', 0, 0)
        self.sock.sendall(frame(OP_REPLY, call_id, body))

    # Calls q7 makes on the sink: the query for the event interface, the events, releases.
    def serve_one(self, op, call_id, body):
        r = Reader(body)
        if op == OP_QUERY:
            r.u64()
            iid = r.guid()
            if iid in (IID_EVENTS, IID_IDISPATCH, IID_IUNKNOWN):
                handle = self.sink.setdefault(iid, len(self.sink) + 1)
                self.reply(call_id, 0, struct.pack('<HBQ', VT_UNKNOWN, 1, handle) + iid)
            else:
                self.reply(call_id, E_NOINTERFACE)
        elif op == OP_INVOKE:
            r.u64()
            dispid = r.i32()
            r.u16()
            r.u32()
            args = [r.value(self) for _ in range(r.u32())]
            if self.slow_ms:
                time.sleep(self.slow_ms / 1000.0)
            if dispid == DISPID_ONITEMDATAARRIVED:
                self.events.append(('item', args[1][1], args[0][1]))  # rgvarg: the output first
            elif dispid == DISPID_ONCONFIGCHANGED:
                self.events.append(('config',))
            self.reply(call_id, 0)
        elif op == OP_REFS:
            pass
        else:
            raise AssertionError('unexpected call %d' % op)

    def call(self, op, body):
        call_id = self.next_id
        self.next_id += 1
        self.sock.sendall(frame(op, call_id, body))
        while True:
            op_in, id_in, data = self.read_frame()
            if op_in == OP_REPLY and id_in == call_id:
                return self.parse_reply(data)
            self.serve_one(op_in, id_in, data)

    def parse_reply(self, data):
        r = Reader(data)
        hr = u32(r.i32())
        r.u32()
        result = r.value(self)
        outs = [(r.u32(), r.value(self)) for _ in range(r.u32())]
        excep = None
        if r.u8():
            r.u16()
            excep = (u32(r.i32()), r.text(), r.text())
        assert r.at == len(data), 'bytes left in a reply'
        return hr, result, outs, excep

    def create(self):
        hr, result, _, _ = self.call(OP_CREATE, IID_IDISPATCH)
        assert hr == 0, 'Create %08x' % hr
        return result[1][1]

    def dispid(self, handle, name):
        hr, result, _, _ = self.call(OP_GETIDS, struct.pack('<QII', handle, LCID, 1) + text(name))
        assert hr == 0, 'GetIds %s %08x' % (name, hr)
        return result[1][0]

    def invoke(self, handle, member, flags, args=()):
        dispid = member if isinstance(member, int) else self.dispid(handle, member)
        body = struct.pack('<QiHII', handle, dispid, flags, LCID, len(args)) + b''.join(
            value(vt, v) for vt, v in reversed(args)) + struct.pack('<I', 0)
        return self.call(OP_INVOKE, body)

    def get(self, handle, name):
        hr, result, _, excep = self.invoke(handle, name, PROPERTYGET | METHOD)
        return hr, result[1], excep

    def enum(self, handle, what, count=None):
        body = struct.pack('<QB', handle, what) + (struct.pack('<I', count) if count is not None else b'')
        return self.call(OP_ENUM, body)

    def advise(self, app):
        hr, container, _, _ = self.call(OP_QUERY, struct.pack('<Q', app) + IID_CONTAINER)
        assert hr == 0, 'no container %08x' % hr
        hr, point, _, _ = self.call(OP_CONNECT, struct.pack('<QB', container[1][1], 1) + IID_EVENTS)
        assert hr == 0, 'no point %08x' % hr
        handle = self.sink.setdefault(IID_IUNKNOWN, len(self.sink) + 1)
        hr, cookie, _, _ = self.call(OP_CONNECT, struct.pack('<QBBQ', point[1][1], 2, 1, handle) + IID_IUNKNOWN)
        return hr, cookie[1]

    def next_event(self):
        while not self.events:
            op, call_id, body = self.read_frame()
            self.serve_one(op, call_id, body)
        return self.events.pop(0)


def show(event):
    return 'config' if event[0] == 'config' else 'item %s %s' % (event[1], event[2])


def step_enum(c, app):
    _, config, _ = c.get(app, 'Config')
    _, items, _ = c.get(config[1], 'Items')
    hr, enum, _, _ = c.invoke(items[1], DISPID_NEWENUM, METHOD)
    assert hr == 0, '_NewEnum %08x' % hr
    handle = enum[1][1]

    def names(hr_result):
        hr, result, _, _ = hr_result
        out = []
        for _, item in result[1] or []:
            _, name, _ = c.get(item[1], 'Name')
            out.append(name)
        return out

    say('enum next ' + ' '.join(names(c.enum(handle, 1, 16))))
    c.enum(handle, 3)  # Reset, as documented: no count
    c.enum(handle, 2, 1)  # Skip 1
    c.enum(handle, 3)
    say('enum reset ' + ' '.join(names(c.enum(handle, 1, 1))))
    c.enum(handle, 3)
    hr, clone, _, _ = c.enum(handle, 4)  # Clone, as documented
    assert hr == 0 and clone[0] == VT_UNKNOWN, 'Clone %08x' % hr
    say('enum clone ' + ' '.join(names(c.enum(clone[1][1], 1, 1))))
    hr, _, _ = c.get(app, 'Name')
    say('enum alive %08x' % hr)


def main():
    hive, steps = sys.argv[1], sys.argv[2:]
    path = class_socket(hive)
    if steps and steps[0] == 'timed':
        start = time.monotonic()
        c = Client(path)
        app = c.create()
        hr, name, _ = c.get(app, 'Name')
        say('timed %d %08x' % (int((time.monotonic() - start) * 1000), hr))
        return
    c = Client(path)
    app = c.create()
    held = []
    for step in steps:
        kind, _, arg = step.partition(':')
        if kind == 'name':
            hr, name, _ = c.get(app, 'Name')
            say('name %08x %s' % (hr, name))
        elif kind == 'enum':
            step_enum(c, app)
        elif kind == 'load':
            hr, _, _, excep = c.invoke(app, 'ConfigLoad', METHOD, [(VT_BSTR, arg)])
            say('load %08x %s %s' % (hr, '%08x' % excep[0] if excep else '-', excep[2] if excep else '-'))
        elif kind == 'advise':
            hr, cookie = c.advise(app)
            say('advise %08x %d' % (hr, cookie))
        elif kind == 'slow':
            c.slow_ms = int(arg)
        elif kind == 'events':
            for _ in range(int(arg)):
                say(show(c.next_event()))
        elif kind == 'count':
            item, _, n = arg.partition(':')
            seen = 0
            while seen < int(n):
                e = c.next_event()
                seen += e[0] == 'item' and e[1] == item
            say('count %d' % seen)
        elif kind == 'rate':
            end = time.monotonic() + float(arg)
            seen = 0
            c.sock.settimeout(0.2)
            while time.monotonic() < end:
                try:
                    seen += c.next_event()[0] == 'item'
                except socket.timeout:
                    pass
            say('rate %.1f' % (seen / float(arg)))
        elif kind == 'serve':
            try:
                while True:
                    say(show(c.next_event()))
            except (EOFError, OSError):
                say('closed')
        elif kind == 'stall':
            say('stalled')
            while True:
                time.sleep(60)
        elif kind == 'flood':
            dispid = c.dispid(app, 'Name')
            one = struct.pack('<QiHII', app, dispid, PROPERTYGET | METHOD, LCID, 0) + struct.pack('<I', 0)
            sent = 0
            c.sock.setblocking(False)
            try:
                pending = b''
                while sent < int(arg) or pending:
                    if not pending:
                        pending = frame(OP_INVOKE, 1000 + sent, one)
                        sent += 1
                    try:
                        pending = pending[c.sock.send(pending):]
                    except BlockingIOError:
                        import select
                        select.select([], [c.sock], [], 1.0)
                say('flooded %d' % sent)
                import select
                while True:  # reads nothing: only learns when q7 closes its end
                    select.select([], [], [c.sock], 60)
                    try:
                        c.sock.send(b'')
                    except OSError:
                        break
            except (BrokenPipeError, ConnectionResetError):
                pass
            say('dropped %d' % sent)
            return
        elif kind == 'silent':
            for _ in range(int(arg)):
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                try:
                    s.connect(path)
                except OSError:
                    s.close()
                    continue
                held.append(s)
            say('silent %d' % len(held))
            while True:
                time.sleep(60)
        elif kind == 'hang-advise':
            hr, container, _, _ = c.call(OP_QUERY, struct.pack('<Q', app) + IID_CONTAINER)
            hr, point, _, _ = c.call(OP_CONNECT, struct.pack('<QB', container[1][1], 1) + IID_EVENTS)
            c.sock.sendall(frame(OP_CONNECT, 9999, struct.pack('<QBBQ', point[1][1], 2, 1, 77) + IID_IUNKNOWN))
            say('hanging')
            while True:
                time.sleep(60)
        else:
            raise SystemExit('unknown step ' + step)


if __name__ == '__main__':
    try:
        main()
    except (AssertionError, EOFError, OSError) as e:
        say('fail %s %s' % (type(e).__name__, e))
