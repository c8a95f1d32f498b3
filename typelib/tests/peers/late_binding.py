#!/usr/bin/env python3
"""Late binding on the product doubles as a script does it, over the wire alone.

  late_binding.py PEER_PY SOCKET

PEER_PY is the transport's Python peer, whose framing and values this reuses. Walks the application
to every collection, and checks: "item" in any case names DISPID 0; DISPID 0 with a name (a number on
the details) reaches Item; for-each through DISPID -4 and the enumerator's Next keeps Index's order;
Add with the optional argument left out takes its default; an argument of the wrong type gives
DISP_E_TYPEMISMATCH with its index. Prints "ok" or "fail <why>".
"""
import importlib.util
import struct
import sys

spec = importlib.util.spec_from_file_location('peer', sys.argv[1])
peer = importlib.util.module_from_spec(spec)
spec.loader.exec_module(peer)

VT_I2, VT_I4, VT_BSTR, VT_DISPATCH, VT_UNKNOWN = peer.VT_I2, peer.VT_I4, peer.VT_BSTR, peer.VT_DISPATCH, peer.VT_UNKNOWN
METHOD, GET = 1, 2
S_FALSE = 1
DISP_E_TYPEMISMATCH = 0x80020005
DISPID_NEWENUM = -4
ENUM_NEXT = 1
E_NONE, E_FAULT = 0, 3


class Failure(Exception):
    pass


def check(cond, why):
    if not cond:
        raise Failure(why)


class Client(peer.Peer):
    """The peer with what a script needs besides: flags, the argument error and the enumerator."""

    def call_full(self, op, body):
        call_id = self.next_id
        self.next_id += 1
        self.sock.sendall(peer.frame(op, call_id, body))
        op_got, id_got, reply = self.read_frame()
        check(op_got == peer.OP_REPLY and id_got == call_id, 'reply of another call')
        r = peer.Reader(reply)
        hr, arg_err = r.take('<iI')
        return hr & 0xFFFFFFFF, arg_err, r.value()

    def invoke(self, handle, dispid, args, flags=METHOD | GET):
        body = struct.pack('<QiHII', handle, dispid, flags, 0, len(args))
        for a in reversed(args):
            body += peer.value(a)
        return self.call_full(peer.OP_INVOKE, body + struct.pack('<I', 0))

    def member(self, handle, name, args=(), flags=METHOD | GET):
        return self.invoke(handle, self.ids(handle, name), list(args), flags)

    def obj(self, handle, name, args=()):
        hr, _, result = self.member(handle, name, args)
        check(hr == 0 and result[0] in (VT_DISPATCH, VT_UNKNOWN) and result[1] and result[1][0] == 'object',
              '%s gave %x %r' % (name, hr, result))
        return result[1][1]

    def text(self, handle, name):
        hr, _, result = self.member(handle, name)
        check(hr == 0 and result[0] == VT_BSTR, '%s gave %x %r' % (name, hr, result))
        return result[1]

    def next(self, enum):
        hr, _, result = self.call_full(peer.OP_ENUM, struct.pack('<QBI', enum, ENUM_NEXT, 1))
        check(hr in (0, S_FALSE) and result[0] == 'array', 'Next gave %x %r' % (hr, result))
        return result[2]


def names_by_each(c, collection):
    hr, _, result = c.invoke(collection, DISPID_NEWENUM, [])
    check(hr == 0 and result[0] == VT_UNKNOWN and result[1][0] == 'object', '_NewEnum gave %x %r' % (hr, result))
    enum, names = result[1][1], []
    while True:
        items = c.next(enum)
        if not items:
            return names
        check(items[0][0] == VT_DISPATCH, 'an item that is no object %r' % (items,))
        names.append(c.text(items[0][1][1], 'Name'))


def names_by_index(c, collection, index):
    hr, _, count = c.member(collection, 'Count')
    check(hr == 0 and count[0] == VT_I4, 'Count gave %x' % hr)
    return [c.text(c.obj(collection, index, [(VT_I4, i)]), 'Name') for i in range(count[1])]


def run(path):
    c = Client(path)
    app = c.create()
    check(c.text(app, 'Name') == 'Q7 double', 'application name')
    items = c.obj(c.obj(app, 'Config'), 'Items')
    simulator = c.obj(items, 'Index', [(VT_I4, 0)])
    outputs = c.obj(simulator, 'Outputs')
    metadata = c.obj(c.obj(outputs, 'Index', [(VT_I4, 0)]), 'MetaData')
    details = c.obj(metadata, 'Details')
    channels = c.obj(metadata, 'Channels')
    enumerations = c.obj(metadata, 'Enumerations')
    gear = c.obj(enumerations, 'Item', [(VT_BSTR, 'Gear')])

    # The default member, by name on every collection but the details, which take a number.
    for what, collection, key, name in (('items', items, (VT_BSTR, 'simulator'), 'simulator'),
                                        ('outputs', outputs, (VT_BSTR, 'Archive'), 'Archive'),
                                        ('channels', channels, (VT_BSTR, 'Speed'), 'Speed'),
                                        ('enumerations', enumerations, (VT_BSTR, 'Gear'), 'Gear'),
                                        ('enumeration', gear, (VT_BSTR, 'Reverse'), 'Reverse'),
                                        ('details', details, (VT_I4, 0), 'Driver')):
        for spelling in ('item', 'ITEM', 'Item'):
            check(c.ids(collection, spelling) == 0, '%s: %s is not DISPID 0' % (what, spelling))
        hr, _, element = c.invoke(collection, 0, [key])
        check(hr == 0 and element[0] == VT_DISPATCH, '%s: DISPID 0 gave %x' % (what, hr))
        check(c.text(element[1][1], 'Name') == name, '%s: DISPID 0 found another element' % what)
    hr, _, element = c.invoke(items, 0, [(VT_BSTR, 'LOGGER')])
    check(hr == S_FALSE and element in ((peer.VT_EMPTY, None), (VT_DISPATCH, None)),
          'a name in another case found %x %r' % (hr, element))

    for what, collection, index, expect in (('items', items, 'Index', ['Simulator', 'simulator', 'Logger']),
                                            ('outputs', outputs, 'Index', ['Live', 'Archive']),
                                            ('channels', channels, 'Index', ['Speed', 'Gear']),
                                            ('enumeration', gear, 'Index', ['Neutral', 'Reverse']),
                                            ('details', details, 'Item', ['Driver', 'Laps'])):
        each = names_by_each(c, collection)
        check(each == expect and each == names_by_index(c, collection, index), '%s: for-each gave %r' % (what, each))

    # Optional arguments left out.
    check(c.text(c.obj(details, 'Add', [(VT_BSTR, 'Weather'), (VT_BSTR, 'dry')]), 'Unit') == '', 'Unit not ""')
    check(c.text(c.obj(details, 'Add', [(VT_BSTR, 'Air'), (VT_BSTR, '21'), (VT_BSTR, 'C')]), 'Unit') == 'C', 'Unit lost')
    for args, indicator in (([(VT_BSTR, 'First'), (VT_I2, 1)], E_NONE),
                            ([(VT_BSTR, 'Limiter'), (VT_I2, 9), (VT_I4, E_FAULT)], E_FAULT)):
        hr, _, got = c.member(c.obj(gear, 'Add', args), 'Indicator')
        check(hr == 0 and got == (VT_I4, indicator), 'Indicator %r for %r' % (got, args))

    # Wrong types: argErr is the rgvarg index, the last argument 0.
    for what, collection, name, args, index in (
            ('details by text', details, 'Item', [(VT_BSTR, 'Laps')], 0),
            ('type as text', channels, 'Add', [(VT_BSTR, 'Rpm'), (VT_BSTR, 'real'), (VT_I4, 5)], 1),
            ('rate as text', channels, 'Add', [(VT_BSTR, 'Rpm'), (VT_I4, 0), (VT_BSTR, '5')], 0)):
        hr, arg_err, _ = c.member(collection, name, args)
        check(hr == DISP_E_TYPEMISMATCH and arg_err == index, '%s gave %x at %d' % (what, hr, arg_err))
    return 'ok'


def main():
    try:
        out = run(sys.argv[2])
    except Failure as e:
        out = 'fail %s' % e
    except (AssertionError, EOFError, OSError, struct.error) as e:
        out = 'fail %s %r' % (type(e).__name__, e)
    print(out, flush=True)


if __name__ == '__main__':
    main()
