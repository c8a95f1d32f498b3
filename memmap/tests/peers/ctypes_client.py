#!/usr/bin/env python3
"""A client of the reader library that shares no code with it: finds the library by its ProgID in
the classes hive file, loads it with dlopen, walks the objects' virtual tables, hands the reader an
output object made of ctypes callbacks, frees what the library returns with libc's free (the
documented layouts of BSTR and SAFEARRAY), and makes one late-bound call through Invoke with its
[out] values by reference. Prints the JSON that q7_memmap_read prints, plus "invoke": whether the
late-bound GetText gave the texts that the virtual-table call gave.

usage: ctypes_client.py CLASSES_HIVE MUTEX_NAME VALUES_NAME point|array
"""
import ctypes
import json
import struct
import sys
import uuid
from ctypes import POINTER, byref, c_int32, c_uint16, c_uint32, c_void_p

HRESULT = c_int32
S_OK = 0
E_NOINTERFACE = -2147467262
VT_I4, VT_R8, VT_BSTR, VT_VARIANT, VT_ARRAY, VT_BYREF = 3, 5, 8, 12, 0x2000, 0x4000

libc = ctypes.CDLL(None)
libc.malloc.restype = c_void_p
libc.malloc.argtypes = [ctypes.c_size_t]
libc.free.argtypes = [c_void_p]


class GUID(ctypes.Structure):
    _fields_ = [("bytes", ctypes.c_ubyte * 16)]

    @staticmethod
    def parse(text):
        g = GUID()
        ctypes.memmove(g.bytes, uuid.UUID(text).bytes_le, 16)
        return g

    def __eq__(self, other):
        return bytes(self.bytes) == bytes(other.bytes)


IID_IUnknown = GUID.parse("{00000000-0000-0000-C000-000000000046}")
IID_IDispatch = GUID.parse("{00020400-0000-0000-C000-000000000046}")
IID_IClassFactory = GUID.parse("{00000001-0000-0000-C000-000000000046}")
IID_IVrnQ7Output = GUID.parse("{74CF468F-2BC1-4BB3-B166-CD8B1966EB3B}")
IID_IVrnQ7MemMapReader = GUID.parse("{6B5641DF-EEAB-4008-A25E-6EC5CAE94002}")


class VARIANT(ctypes.Structure):
    _fields_ = [("vt", c_uint16), ("r1", c_uint16), ("r2", c_uint16), ("r3", c_uint16),
                ("value", ctypes.c_uint64)]


class DISPPARAMS(ctypes.Structure):
    _fields_ = [("rgvarg", POINTER(VARIANT)), ("named", c_void_p), ("cArgs", c_uint32), ("cNamed", c_uint32)]


def hive(path):
    """{lower-case key path: {value name ('' default): text}} of a hive file's string values."""
    keys, current = {}, None
    for line in open(path, encoding="utf-8"):
        line = line.strip()
        if line.startswith("[") and line.endswith("]"):
            current = keys.setdefault(line[1:-1].lower(), {})
        elif current is not None and "=" in line and line.endswith('"'):
            name, text = line.split("=", 1)
            name = "" if name == "@" else json.loads(name)
            if text.startswith('"'):
                current[name.lower()] = json.loads(text)
    return keys


def library_of(keys, progid):
    for _ in range(4):
        key = keys.get(progid.lower() + "\\clsid")
        if key is not None:
            clsid = key[""]
            return clsid, keys["clsid\\" + clsid.lower() + "\\inprocserver32"][""]
        progid = keys[progid.lower() + "\\curver"][""]
    raise SystemExit("no class for the ProgID")


def method(obj, index, *argtypes):
    vtable = ctypes.cast(obj, POINTER(POINTER(c_void_p))).contents
    return ctypes.CFUNCTYPE(HRESULT, c_void_p, *argtypes)(vtable[index])


def bstr(text):
    """A BSTR in the library's layout: a malloc'd block, the byte length at 12, UTF-32 text at 16."""
    data = text.encode("utf-32-le")
    block = libc.malloc(16 + len(data) + 4)
    ctypes.memmove(block + 12, struct.pack("<I", len(data)), 4)
    ctypes.memmove(block + 16, data + b"\0\0\0\0", len(data) + 4)
    return block + 16


def read_bstr(p):
    if not p:
        return ""
    (n,) = struct.unpack("<I", ctypes.string_at(p - 4, 4))
    return ctypes.string_at(p, n).decode("utf-32-le")


def free_bstr(p):
    if p:
        libc.free(p - 16)


def array_items(psa):
    """(count, data pointer) of a one-dimensional SAFEARRAY."""
    c_dims, features, size, locks, data, count, lower = struct.unpack("<HHIIxxxxQIi", ctypes.string_at(psa, 32))
    return count, data, size


def read_variant(addr):
    v = VARIANT.from_address(addr)
    if v.vt == VT_R8:
        return struct.unpack("<d", struct.pack("<Q", v.value))[0]
    if v.vt == VT_BSTR:
        return read_bstr(v.value)
    if v.vt in (VT_ARRAY | VT_R8, VT_ARRAY | VT_BSTR):
        count, data, size = array_items(v.value)
        if v.vt == VT_ARRAY | VT_R8:
            return list(struct.unpack("<%dd" % count, ctypes.string_at(data, 8 * count))) if count else []
        return [read_bstr(c_void_p.from_address(data + 8 * i).value) for i in range(count)]
    return None


def free_variant(addr):
    v = VARIANT.from_address(addr)
    if v.vt == VT_BSTR:
        free_bstr(v.value)
    elif v.vt & VT_ARRAY:
        free_array(v.value, v.vt & ~VT_ARRAY)


def free_array(psa, vt):
    count, data, size = array_items(psa)
    for i in range(count):
        if vt == VT_BSTR:
            free_bstr(c_void_p.from_address(data + 8 * i).value)
        elif vt == VT_VARIANT:
            free_variant(data + size * i)
    libc.free(psa - 16)


def read_list(psa):
    count, data, size = array_items(psa)
    out = [read_variant(data + size * i) for i in range(count)]
    free_array(psa, VT_VARIANT)
    return out


class Output:
    """IVrnQ7Output of ctypes callbacks: only the two names are answered."""

    def __init__(self, mutex, values):
        self.names = {"mutex": mutex, "values": values}
        unknown = [
            ctypes.CFUNCTYPE(HRESULT, c_void_p, POINTER(GUID), POINTER(c_void_p))(self.query),
            ctypes.CFUNCTYPE(c_uint32, c_void_p)(lambda this: 1),
            ctypes.CFUNCTYPE(c_uint32, c_void_p)(lambda this: 1),
        ]
        not_here = ctypes.CFUNCTYPE(HRESULT, c_void_p)(lambda this: -2147467263)  # E_NOTIMPL
        text = ctypes.CFUNCTYPE(HRESULT, c_void_p, POINTER(c_void_p))
        self.functions = unknown + [not_here] * 4 + [
            text(lambda this, out: self.give("", out)),
            text(lambda this, out: self.give(self.names["mutex"], out)),
            text(lambda this, out: self.give("", out)),
            text(lambda this, out: self.give(self.names["values"], out)),
            ctypes.CFUNCTYPE(HRESULT, c_void_p, POINTER(c_void_p))(lambda this, out: -2147467263),
        ]
        self.vtable = (c_void_p * len(self.functions))(*[ctypes.cast(f, c_void_p) for f in self.functions])
        # The object is one word: the address of its virtual table.
        self.object = c_void_p(ctypes.addressof(self.vtable))
        self.address = ctypes.addressof(self.object)

    def query(self, this, riid, out):
        if riid.contents in (IID_IUnknown, IID_IDispatch, IID_IVrnQ7Output):
            out[0] = this
            return S_OK
        out[0] = None
        return E_NOINTERFACE

    @staticmethod
    def give(text, out):
        out[0] = bstr(text)
        return S_OK


def main():
    hive_file, mutex, values, mode_name = sys.argv[1:5]
    mode = {"point": 0, "array": 1}[mode_name]
    clsid, path = library_of(hive(hive_file), "Voren.Q7MemMap")
    lib = ctypes.CDLL(path, mode=ctypes.RTLD_LOCAL)
    lib.DllGetClassObject.restype = HRESULT
    factory = c_void_p()
    hr = lib.DllGetClassObject(byref(GUID.parse(clsid)), byref(IID_IClassFactory), byref(factory))
    if hr != S_OK:
        raise SystemExit("DllGetClassObject: 0x%08x" % (hr & 0xFFFFFFFF))
    reader = c_void_p()
    method(factory, 3, c_void_p, POINTER(GUID), POINTER(c_void_p))(factory, None, byref(IID_IVrnQ7MemMapReader),
                                                                    byref(reader))
    method(factory, 2)(factory)  # Release
    output = Output(mutex, values)
    bound = c_void_p()
    hr = method(reader, 7, c_void_p, POINTER(c_void_p))(reader, output.address, byref(bound))
    method(reader, 2)(reader)
    if hr != S_OK:
        print(json.dumps({"result": "false", "step": "Bind"}))
        return
    # Get(mode, [out] id, [out] time, [out] numbers, [out] texts): virtual-table entry 9.
    id_, time, numbers, texts = c_void_p(), c_int32(), c_void_p(), c_void_p()
    hr = method(bound, 9, c_int32, POINTER(c_void_p), POINTER(c_int32), POINTER(c_void_p), POINTER(c_void_p))(
        bound, mode, byref(id_), byref(time), byref(numbers), byref(texts))
    if hr != S_OK:
        print(json.dumps({"result": "false", "step": "Get"}))
        method(bound, 2)(bound)
        return
    result = {"result": "ok", "id": read_bstr(id_.value), "time": time.value, "numeric": read_list(numbers.value),
              "text": read_list(texts.value)}
    free_bstr(id_.value)

    # GetText through Invoke: the id by VT_BYREF|VT_BSTR, the time by VT_BYREF|VT_VARIANT.
    late_id, late_time, answer = c_void_p(), VARIANT(), VARIANT()
    args = (VARIANT * 3)()
    args[2].vt, args[2].value = VT_I4, mode
    args[1].vt, args[1].value = VT_BYREF | VT_BSTR, ctypes.addressof(late_id)
    args[0].vt, args[0].value = VT_BYREF | VT_VARIANT, ctypes.addressof(late_time)
    params = DISPPARAMS(args, None, 3, 0)
    hr = method(bound, 6, c_int32, POINTER(GUID), c_uint32, c_uint16, POINTER(DISPPARAMS), POINTER(VARIANT),
                c_void_p, c_void_p)(bound, 0x60020001, byref(GUID()), 0, 1, byref(params), byref(answer), None, None)
    late = hr == S_OK and answer.vt == VT_ARRAY | VT_VARIANT and late_time.vt == VT_I4
    if late:
        late = read_list(answer.value) == result["text"] and read_bstr(late_id.value) == result["id"]
        free_bstr(late_id.value)
    result["invoke"] = bool(late) or "0x%08x" % (hr & 0xFFFFFFFF)
    method(bound, 2)(bound)
    print(json.dumps(result))


if __name__ == "__main__":
    main()
