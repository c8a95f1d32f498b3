#!/usr/bin/env python3
"""A client of q7's configuration, item, output and metadata objects, written from the wire description
and the classes hive (it speaks through automation_client's Client). It activates "Voren.Q7Application"
and runs the scenario it is given, one line per result (flushed at once):

  config_client.py HIVE_FILE walk
      config-twice <same|different>, name <Name>, path <Path>, count <Items.Count>,
      lookup <what> <hresult> (Item("Simulator"), Item("simulator"), Index(-1), Index(Count)),
      items-index <names by Index>, items-each <names by _NewEnum and Next>, then per item
      "outputs <item> <Count> <names by _NewEnum>" and per output
      "output <item> <output> <MutexName> <MetaDataFileName> <RealTimeValuesFileName>"
  config_client.py HIVE_FILE metadata ITEM OUTPUT [NAME...]
      identity <Identity or hresult>; channels <hresult>; then, as read_images.py prints them but without
      the kind and enumeration columns, "detail" lines of Details and per channel (by _NewEnum, its
      RealTimeValueId first) "channel ..." and "channel-detail ..." lines; "index-order <ok|bad>";
      "find <NAME> <hresult>" for each NAME given (Channels.Item)
  config_client.py HIVE_FILE readonly ITEM OUTPUT
      "<member> <hresult>" for every put, Add and Remove on the objects and for Enumerations, DataType,
      Enumeration; then "reread <same|changed>"
  config_client.py HIVE_FILE snapshots FILE
      the outputs of every item read before and after ConfigLoad(FILE): "before <count> <names of the first
      item's first output>", "after <count> ...", "old-again <names>" (the old output asked once more)
  config_client.py HIVE_FILE hold N ITEM OUTPUT
      reads N output snapshots (with their metadata objects) and keeps them; "held N", then serves until
      the connection closes
  config_client.py HIVE_FILE churn N ITEM OUTPUT
      reads Channels N times, releasing each collection at once; "churned N"
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import automation_client as ac  # noqa: E402
from automation_client import Client, PROPERTYGET, PROPERTYPUT, METHOD, peer  # noqa: E402

IID_ENUMVARIANT = peer.guid('00020404-0000-0000-C000-000000000046')
DISPID_NEWENUM = -4


def say(line):
    print(line, flush=True)


def g(x):
    return '%.17g' % x


class Walker:
    def __init__(self, hive):
        self.c = Client(ac.socket_path(ac.class_of(hive, 'Voren.Q7Application')))
        hr, result = self.c.call(peer.OP_CREATE, ac.IID_IDISPATCH)
        assert hr == 0, 'create failed %x' % hr
        self.app = self.c.handle_of(result)

    def get(self, handle, name, *args, flags=PROPERTYGET):
        """(hresult, value) of a member, its arguments (vt, x) pairs."""
        return self.c.invoke(handle, name, flags, list(args))

    def obj(self, handle, name, *args):
        hr, value = self.get(handle, name, *args)
        assert hr == 0, '%s answered %08x' % (name, hr)
        return self.c.handle_of(value)

    def value(self, handle, name, *args):
        hr, value = self.get(handle, name, *args)
        assert hr == 0, '%s answered %08x' % (name, hr)
        return value[1]

    def each(self, collection):
        """The handles _NewEnum and Next give, in order."""
        body = struct.pack('<QiHII', collection, DISPID_NEWENUM, METHOD | PROPERTYGET, 0, 0) + struct.pack('<I', 0)
        hr, result = self.c.call(peer.OP_INVOKE, body)
        assert hr == 0, '_NewEnum answered %08x' % hr
        hr, result = self.c.call(peer.OP_QUERY, struct.pack('<Q', self.c.handle_of(result)) + IID_ENUMVARIANT)
        assert hr == 0, 'no IEnumVARIANT: %08x' % hr
        enum = self.c.handle_of(result)
        handles = []
        while True:
            hr, result = self.c.call(peer.OP_ENUM, struct.pack('<QBI', enum, 1, 3))
            items = result[2] if result[0] == 'array' else []
            handles += [v[1][1] for v in items]
            if hr != 0 or len(items) < 3:
                return handles

    def release(self, handle):
        self.c.sock.sendall(peer.frame(peer.OP_REFS, 0, struct.pack('<IQi', 1, handle, -1)))

    def output(self, item, output):
        items = self.obj(self.obj(self.app, 'Config'), 'Items')
        outputs = self.obj(self.obj(items, 'Item', (peer.VT_BSTR, item)), 'Outputs')
        return self.obj(outputs, 'Item', (peer.VT_BSTR, output))

    def names(self, output):
        return ' '.join(self.value(output, n) for n in ('Name', 'MutexName', 'MetaDataFileName',
                                                        'RealTimeValuesFileName'))


def walk(w):
    first, second = w.obj(w.app, 'Config'), w.obj(w.app, 'Config')
    say('config-twice %s' % ('same' if first == second else 'different'))
    say('name %s' % w.value(first, 'Name'))
    say('path %s' % w.value(first, 'Path'))
    items = w.obj(first, 'Items')
    count = w.value(items, 'Count')
    say('count %d' % count)
    for what, args in (('Item(Simulator)', ('Item', (peer.VT_BSTR, 'Simulator'))),
                       ('Item(simulator)', ('Item', (peer.VT_BSTR, 'simulator'))),
                       ('Index(-1)', ('Index', (peer.VT_I4, -1))), ('Index(Count)', ('Index', (peer.VT_I4, count)))):
        hr, _ = w.get(items, *args)
        say('lookup %s %08x' % (what, hr))
    by_index = [w.value(w.obj(items, 'Index', (peer.VT_I4, i)), 'Name') for i in range(count)]
    say('items-index %s' % ' '.join(by_index))
    each = w.each(items)
    say('items-each %s' % ' '.join(w.value(h, 'Name') for h in each))
    for item in each:
        name = w.value(item, 'Name')
        outputs = w.obj(item, 'Outputs')
        found = w.each(outputs)
        say('outputs %s %d %s' % (name, w.value(outputs, 'Count'), ' '.join(w.value(o, 'Name') for o in found)))
        for o in found:
            say('output %s %s' % (name, w.names(o)))


def detail_line(w, kind, handle, prefix=''):
    numeric = w.value(handle, 'IsNumeric')
    say('\t'.join([kind] + ([prefix] if prefix else []) + ['1' if numeric else '0'] +
                  [w.value(handle, n) for n in ('Name', 'Value', 'Unit')]))


def metadata(w, item, output, names):
    meta = w.obj(w.output(item, output), 'MetaData')
    hr, identity = w.get(meta, 'Identity')
    say('identity %s' % (identity[1] if hr == 0 else '%08x' % hr))
    hr, details = w.get(meta, 'Details')
    if hr == 0:
        for d in w.each(w.c.handle_of(details)):
            detail_line(w, 'detail', d)
    hr, channels = w.get(meta, 'Channels')
    say('channels %08x' % hr)
    if hr != 0:
        return
    channels = w.c.handle_of(channels)
    each = w.each(channels)
    for channel in each:
        rtid = w.value(channel, 'RealTimeValueId')
        display = w.obj(channel, 'Display')
        encoding = w.obj(channel, 'Encoding')
        say('\t'.join(['channel', str(rtid), w.value(channel, 'Name'), w.value(display, 'Unit'),
                       g(w.value(channel, 'SampleRate')), g(w.value(display, 'ScaleMin')),
                       g(w.value(display, 'ScaleMax')), str(w.value(display, 'DPS')), g(w.value(encoding, 'Mul')),
                       g(w.value(encoding, 'Div')), g(w.value(encoding, 'Offset')),
                       str(w.value(channel, 'MasterChannelId') & 0xFFFF)]))
        for d in w.each(w.obj(channel, 'Details')):
            detail_line(w, 'channel-detail', d, str(rtid))
    by_index = [w.obj(channels, 'Index', (peer.VT_I4, i)) for i in range(w.value(channels, 'Count'))]
    ids = [w.value(h, 'RealTimeValueId') for h in by_index]
    say('index-order %s' % ('ok' if ids == list(range(len(each))) and by_index == each else 'bad %r' % ids))
    for name in names:
        hr, _ = w.get(channels, 'Item', (peer.VT_BSTR, name))
        say('find %s %08x' % (name, hr))


def readonly(w, item, output):
    meta = w.obj(w.output(item, output), 'MetaData')
    channels = w.obj(meta, 'Channels')
    channel = w.obj(channels, 'Index', (peer.VT_I4, 0))
    display, encoding = w.obj(channel, 'Display'), w.obj(channel, 'Encoding')
    details = w.obj(channel, 'Details')

    def state():
        return [w.value(channel, n) for n in ('Name', 'SampleRate', 'MasterChannelId')] + \
               [w.value(display, n) for n in ('Unit', 'ScaleMin', 'ScaleMax', 'DPS')] + \
               [w.value(encoding, n) for n in ('Mul', 'Div', 'Offset')] + [w.value(details, 'Count')]

    before = state()
    text, number, short = (peer.VT_BSTR, 'x'), (peer.VT_R8, 7.5), (peer.VT_I2, 3)
    calls = [(channels, 'Add', METHOD, [text, (peer.VT_I4, 0), (peer.VT_I4, 10)]),
             (channels, 'Remove', METHOD, [text]), (details, 'Add', METHOD, [text, text, text]),
             (details, 'Remove', METHOD, [text]),
             (channel, 'Name', PROPERTYPUT, [text]), (channel, 'DataType', PROPERTYPUT, [(peer.VT_I4, 1)]),
             (channel, 'SampleRate', PROPERTYPUT, [number]), (channel, 'MasterChannelId', PROPERTYPUT, [short]),
             (display, 'Unit', PROPERTYPUT, [text]), (display, 'ScaleMin', PROPERTYPUT, [number]),
             (display, 'ScaleMax', PROPERTYPUT, [number]), (display, 'DPS', PROPERTYPUT, [short]),
             (encoding, 'Mul', PROPERTYPUT, [number]), (encoding, 'Div', PROPERTYPUT, [number]),
             (encoding, 'Offset', PROPERTYPUT, [number]),
             (meta, 'Enumerations', PROPERTYGET, []), (channel, 'DataType', PROPERTYGET, []),
             (channel, 'Enumeration', PROPERTYGET, [])]
    owners = {channels: 'Channels', details: 'Details', channel: 'Channel', display: 'Display',
              encoding: 'Encoding', meta: 'MetaData'}
    if w.value(details, 'Count') > 0:
        detail = w.obj(details, 'Item', (peer.VT_I4, 0))
        owners[detail] = 'Detail'
        calls += [(detail, n, PROPERTYPUT, [text]) for n in ('Name', 'Value', 'Unit')]
    for handle, name, flags, args in calls:
        hr, _ = w.get(handle, name, *args, flags=flags)
        say('%s.%s%s %08x' % (owners[handle], name, ' put' if flags == PROPERTYPUT else '', hr))
    say('reread %s' % ('same' if state() == before else 'changed %r %r' % (before, state())))


def snapshots(w, path):
    def outputs():
        items = w.obj(w.obj(w.app, 'Config'), 'Items')
        first = w.obj(items, 'Index', (peer.VT_I4, 0))
        return w.value(items, 'Count'), w.obj(w.obj(first, 'Outputs'), 'Index', (peer.VT_I4, 0)), items
    count, old, old_items = outputs()
    say('before %d %s' % (count, w.names(old)))
    hr, _ = w.get(w.app, 'ConfigLoad', (peer.VT_BSTR, path), flags=METHOD)
    assert hr == 0, 'load %08x' % hr
    count, new, _ = outputs()
    say('after %d %s' % (count, w.names(new)))
    say('old-count %d' % w.value(old_items, 'Count'))
    say('old-again %s' % w.names(old))


def hold(w, n, item, output):
    held = []
    for _ in range(n):
        o = w.output(item, output)
        held.append(w.obj(o, 'MetaData'))
    say('held %d' % len(held))
    try:
        while True:
            w.c.serve_one()
    except (EOFError, ConnectionResetError):
        say('closed')


def churn(w, n, item, output):
    meta = w.obj(w.output(item, output), 'MetaData')
    for _ in range(n):
        channels = w.obj(meta, 'Channels')
        w.release(channels)
    w.value(meta, 'Identity')  # the releases have been taken in by then
    say('churned %d' % n)


def main():
    hive, scenario, args = sys.argv[1], sys.argv[2], sys.argv[3:]
    w = Walker(hive)
    if scenario == 'walk':
        walk(w)
    elif scenario == 'metadata':
        metadata(w, args[0], args[1], args[2:])
    elif scenario == 'readonly':
        readonly(w, args[0], args[1])
    elif scenario == 'snapshots':
        snapshots(w, args[0])
    elif scenario == 'hold':
        hold(w, int(args[0]), args[1], args[2])
    elif scenario == 'churn':
        churn(w, int(args[0]), args[1], args[2])
    else:
        raise SystemExit('unknown scenario ' + scenario)


if __name__ == '__main__':
    main()
