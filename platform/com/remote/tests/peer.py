#!/usr/bin/env python3
"""A client of a class socket written from PROTOCOL.md alone.

  peer.py SOCKET roundtrip       activates the class, calls Echo with every value kind, Swap by
                                 reference and IsMissing; prints "ok" or "fail <why>"
  peer.py SOCKET flood           calls Echo with a 256 KiB text again and again without reading a
                                 reply, until the server takes no more for 10 s or 64 MiB went
                                 ("sent <bytes>") or the server drops the connection ("dropped <bytes>")
  peer.py SOCKET stall           as flood, then waits on (20 s at most) without reading; prints
                                 "dropped" once the server closes the connection, else "held"
  peer.py SOCKET bad KIND        sends one bad frame after a good start (KIND: oversize, unknown-type,
                                 unknown-value, bad-handle, deep-nesting, too-many-handles, advise-non-point,
                                 find-in-non-container); prints
                                 "closed" when the server closes the connection, else "open"
"""
import select
import socket
import struct
import sys
import time

MAGIC = 0x52433751
def guid(text):
    d1, d2, d3, d4, d5 = text.split('-')
    return struct.pack('<IHH', int(d1, 16), int(d2, 16), int(d3, 16)) + bytes.fromhex(d4 + d5)


IID_IDISPATCH = guid('00020400-0000-0000-C000-000000000046')

VT_EMPTY, VT_I2, VT_I4, VT_R8, VT_DATE, VT_BSTR, VT_DISPATCH, VT_ERROR, VT_BOOL, VT_VARIANT = 0, 2, 3, 5, 7, 8, 9, 10, 11, 12
VT_UNKNOWN, VT_I1, VT_UI8, VT_INT, VT_ARRAY, VT_BYREF = 13, 16, 21, 22, 0x2000, 0x4000
OP_HELLO, OP_CREATE, OP_QUERY, OP_REFS, OP_GETIDS, OP_INVOKE, OP_ENUM, OP_REPLY, OP_CONNECT = range(1, 10)


def frame(op, call_id, body=b''):
    inner = struct.pack('<BI', op, call_id) + body
    return struct.pack('<I', len(inner)) + inner


def text(s):
    data = s.encode('utf-16-le')
    return struct.pack('<I', len(data)) + data


# Values are (vt, payload) pairs; arrays are ('array', elem_vt, [values or numbers]).
def value(v):
    vt, x = v[0], v[1]
    if vt == 'array':
        elem, items = v[1], v[2]
        out = struct.pack('<HiI', VT_ARRAY | elem, 0, len(items))
        for item in items:
            if elem == VT_VARIANT:
                out += value(item)
            elif elem == VT_R8:
                out += struct.pack('<d', item)
            elif elem == VT_I4:
                out += struct.pack('<i', item)
            elif elem == VT_I1:
                out += struct.pack('<b', item)
            elif elem == VT_BSTR:
                out += text(item)
        return out
    if vt & VT_BYREF:
        base = vt & ~VT_BYREF
        return struct.pack('<H', vt) + (value(x) if base == VT_VARIANT else value((base, x))[2:])
    head = struct.pack('<H', vt)
    if vt == VT_EMPTY:
        return head
    if vt in (VT_I2, VT_BOOL):
        return head + struct.pack('<h', x)
    if vt in (VT_I4, VT_INT):
        return head + struct.pack('<i', x)
    if vt == VT_ERROR:
        return head + struct.pack('<I', x)
    if vt in (VT_R8, VT_DATE):
        return head + struct.pack('<d', x)
    if vt == VT_UI8:
        return head + struct.pack('<Q', x)
    if vt == VT_BSTR:
        return head + text(x)
    raise ValueError(vt)


class Reader:
    def __init__(self, data):
        self.data, self.at = data, 0

    def take(self, fmt):
        size = struct.calcsize(fmt)
        out = struct.unpack_from(fmt, self.data, self.at)
        self.at += size
        return out if len(out) > 1 else out[0]

    def text(self):
        n = self.take('<I')
        if n == 0xFFFFFFFF:
            return None
        s = self.data[self.at:self.at + n].decode('utf-16-le')
        self.at += n
        return s

    def obj(self):
        kind = self.take('<B')
        if kind == 0:
            return None
        if kind == 1:
            handle = self.take('<Q')
            self.at += 16
            return ('object', handle)
        return ('mine', self.take('<Q'))

    def value(self):
        vt = self.take('<H')
        base = vt & ~VT_BYREF
        if base & VT_ARRAY:
            elem = base & ~VT_ARRAY
            _lower, n = self.take('<iI')
            if n == 0xFFFFFFFF:
                return ('array', elem, None)
            items = []
            for _ in range(n):
                if elem == VT_VARIANT:
                    items.append(self.value())
                elif elem == VT_R8:
                    items.append(self.take('<d'))
                elif elem == VT_I4:
                    items.append(self.take('<i'))
                elif elem == VT_I1:
                    items.append(self.take('<b'))
                elif elem == VT_BSTR:
                    items.append(self.text())
            return ('array', elem, items)
        if base == VT_VARIANT:
            return self.value()
        if base == VT_EMPTY:
            return (vt, None)
        if base in (VT_I2, VT_BOOL):
            return (vt, self.take('<h'))
        if base in (VT_I4, VT_INT):
            return (vt, self.take('<i'))
        if base == VT_ERROR:
            return (vt, self.take('<I'))
        if base in (VT_R8, VT_DATE):
            return (vt, self.take('<d'))
        if base == VT_UI8:
            return (vt, self.take('<Q'))
        if base == VT_BSTR:
            return (vt, self.text())
        if base in (VT_DISPATCH, VT_UNKNOWN):
            return (vt, self.obj())
        raise ValueError(vt)


class Peer:
    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(10)
        self.sock.connect(path)
        self.buffer = b''
        self.next_id = 1
        self.sock.sendall(frame(OP_HELLO, 0, struct.pack('<IH', MAGIC, 1)))
        op, _, body = self.read_frame()
        assert op == OP_HELLO and struct.unpack('<IH', body) == (MAGIC, 1), 'no hello'

    def read_exact(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError()
            self.buffer += chunk
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    def read_frame(self):
        (length,) = struct.unpack('<I', self.read_exact(4))
        data = self.read_exact(length)
        return data[0], struct.unpack_from('<I', data, 1)[0], data[5:]

    def call(self, op, body):
        call_id = self.next_id
        self.next_id += 1
        self.sock.sendall(frame(op, call_id, body))
        op_got, id_got, reply = self.read_frame()
        assert op_got == OP_REPLY and id_got == call_id, 'reply of another call'
        r = Reader(reply)
        hr, arg_err = r.take('<iI')
        result = r.value()
        outs = {}
        for _ in range(r.take('<I')):
            index = r.take('<I')
            outs[index] = r.value()
        return hr, result, outs

    def create(self):
        hr, result, _ = self.call(OP_CREATE, IID_IDISPATCH)
        assert hr == 0 and result[1][0] == 'object', 'create failed: %x' % (hr & 0xFFFFFFFF)
        return result[1][1]

    def ids(self, handle, name):
        hr, result, _ = self.call(OP_GETIDS, struct.pack('<QII', handle, 0, 1) + text(name))
        assert hr == 0, 'no id for ' + name
        return result[2][0]

    def invoke(self, handle, dispid, args):
        body = struct.pack('<QiHII', handle, dispid, 1, 0, len(args))
        for a in reversed(args):  # rgvarg order: the last argument first
            body += a if isinstance(a, bytes) else value(a)
        return self.call(OP_INVOKE, body + struct.pack('<I', 0))

    def release(self, handle, count):
        self.sock.sendall(frame(OP_REFS, 0, struct.pack('<IQi', 1, handle, -count)))


def roundtrip(path):
    p = Peer(path)
    echo = p.create()
    echo_id = p.ids(echo, 'Echo')
    values = [
        (VT_EMPTY, None), (VT_I2, -7), (VT_I4, -2147483648), (VT_INT, 9), (VT_R8, 0.5), (VT_DATE, 45000.5),
        (VT_BOOL, -1), (VT_BSTR, 'a\0b\U0001F600'), (VT_BSTR, ''), (VT_ERROR, 0x80020004), (VT_UI8, 2**64 - 1),
        ('array', VT_R8, [1.5, -2.0]), ('array', VT_I4, []), ('array', VT_BSTR, ['x', 'y\0z']),
        ('array', VT_I1, [-128, 0, 127]),
        ('array', VT_VARIANT, [(VT_I4, 1), ('array', VT_VARIANT, [('array', VT_BSTR, ['deep'])]), ('array', VT_VARIANT, [])]),
    ]
    for v in values:
        hr, result, _ = p.invoke(echo, echo_id, [v])
        if hr != 0 or result != v:
            return 'fail echo %r gave %x %r' % (v, hr & 0xFFFFFFFF, result)
    swap = p.ids(echo, 'Swap')
    hr, _, outs = p.invoke(echo, swap, [(VT_BYREF | VT_VARIANT, (VT_BSTR, 'one')), (VT_BYREF | VT_VARIANT, (VT_I4, 2))])
    # rgvarg index 1 is the first argument, 0 the second.
    if hr != 0 or outs.get(1) != (VT_I4, 2) or outs.get(0) != (VT_BSTR, 'one'):
        return 'fail swap %r' % outs
    missing = p.ids(echo, 'IsMissing')
    hr, result, _ = p.invoke(echo, missing, [(VT_ERROR, 0x80020004)])
    if hr != 0 or result != (VT_BOOL, -1):
        return 'fail missing %r' % (result,)
    p.release(echo, 1)
    return 'ok'


def bad(path, kind):
    p = Peer(path)
    echo = p.create()
    if kind == 'oversize':
        p.sock.sendall(struct.pack('<I', 16 * 1024 * 1024 + 1))
    elif kind == 'unknown-type':
        p.sock.sendall(frame(42, 1))
    elif kind == 'unknown-value':
        p.sock.sendall(frame(OP_INVOKE, 9, struct.pack('<QiHII', echo, 1, 1, 0, 1) + struct.pack('<H', 0x7777) + struct.pack('<I', 0)))
    elif kind == 'bad-handle':
        p.sock.sendall(frame(OP_INVOKE, 9, struct.pack('<QiHII', echo + 1000, 1, 1, 0, 1) + value((VT_I4, 1)) + struct.pack('<I', 0)))
    elif kind == 'too-many-handles':
        # 65536 objects of ours are as many as the server may hold: echoed back. One more is too many.
        echo_id = p.ids(echo, 'Echo')
        def objects(n):
            items = b''.join(struct.pack('<HBQ', VT_DISPATCH, 1, 1 + i) + IID_IDISPATCH for i in range(n))
            return struct.pack('<HiI', VT_ARRAY | VT_VARIANT, 0, n) + items
        hr, result, _ = p.invoke(echo, echo_id, [objects(65536)])
        if hr != 0 or result[:2] != ('array', VT_VARIANT) or result[2] != [(VT_DISPATCH, ('mine', 1 + i)) for i in range(65536)]:
            return 'fail at the limit %x' % (hr & 0xFFFFFFFF)
        p.sock.sendall(frame(OP_INVOKE, 99, struct.pack('<QiHII', echo, echo_id, 1, 0, 1) + objects(65537) + struct.pack('<I', 0)))
    elif kind == 'advise-non-point':
        p.sock.sendall(frame(OP_CONNECT, 9, struct.pack('<QB', echo, 2) + struct.pack('<BQ', 1, 1) + IID_IDISPATCH))
    elif kind == 'find-in-non-container':
        p.sock.sendall(frame(OP_CONNECT, 9, struct.pack('<QB', echo, 1) + IID_IDISPATCH))
    elif kind == 'deep-nesting':
        arg = b''.join(struct.pack('<HiI', VT_ARRAY | VT_VARIANT, 0, 1) for _ in range(64)) + struct.pack('<H', VT_EMPTY)
        p.sock.sendall(frame(OP_INVOKE, 9, struct.pack('<QiHII', echo, 1, 1, 0, 1) + arg + struct.pack('<I', 0)))
    else:
        return 'unknown kind'
    try:
        while p.sock.recv(65536):
            pass
        return 'closed'
    except socket.timeout:
        return 'open'
    except ConnectionResetError:
        return 'closed'


def echo_caller(path):
    """A started peer and the body of an Echo call with a 256 KiB text, the socket made non-blocking."""
    p = Peer(path)
    echo = p.create()
    echo_id = p.ids(echo, 'Echo')
    body = struct.pack('<QiHII', echo, echo_id, 1, 0, 1) + value((VT_BSTR, 'x' * 131072)) + struct.pack('<I', 0)
    p.sock.setblocking(False)
    return p, body


def flood(path):
    p, body = echo_caller(path)
    sent, pending, call_id = 0, b'', 100
    while sent < 64 * 1024 * 1024:
        if not pending:
            pending, call_id = frame(OP_INVOKE, call_id, body), call_id + 1
        if not select.select([], [p.sock], [], 10.0)[1]:
            break  # held back: the server reads no further ahead
        try:
            n = p.sock.send(pending)
        except BlockingIOError:
            continue
        except (BrokenPipeError, ConnectionResetError):
            return 'dropped %d' % sent
        sent, pending = sent + n, pending[n:]
    return 'sent %d' % sent


def stall(path):
    p, body = echo_caller(path)
    pending, call_id = b'', 100
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        if not pending:
            pending, call_id = frame(OP_INVOKE, call_id, body), call_id + 1
        # Writable again once the server has closed its end: the send then fails.
        if not select.select([], [p.sock], [], 0.2)[1]:
            continue
        try:
            n = p.sock.send(pending)
        except BlockingIOError:
            continue
        except (BrokenPipeError, ConnectionResetError):
            return 'dropped'
        pending = pending[n:]
    return 'held'


def main():
    path, scenario = sys.argv[1], sys.argv[2]
    try:
        if scenario == 'roundtrip':
            out = roundtrip(path)
        elif scenario == 'flood':
            out = flood(path)
        elif scenario == 'stall':
            out = stall(path)
        else:
            out = bad(path, sys.argv[3])
    except (AssertionError, EOFError, OSError) as e:
        out = 'fail %s %r' % (type(e).__name__, e)
    print(out, flush=True)


if __name__ == '__main__':
    main()
