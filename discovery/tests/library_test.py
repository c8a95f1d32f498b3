# Loads the discovery library as any program would, by its three names, and checks what they answer
# where no discovery daemon is reachable. Prints "ok" when every check passed.
import ctypes
import sys

lib = ctypes.CDLL(sys.argv[1])
lib.VrnDiscoveryCreate.argtypes = [ctypes.POINTER(ctypes.c_void_p)]
lib.VrnDiscoveryDestroy.argtypes = [ctypes.POINTER(ctypes.c_void_p)]
lib.VrnDiscoveryIPv6Check.argtypes = [ctypes.c_char_p]
lib.VrnDiscoveryIPv6Check.restype = None

obj = ctypes.c_void_p()
result = lib.VrnDiscoveryCreate(ctypes.byref(obj))
assert result == 1 and obj.value, ("create", result, obj.value)
result = lib.VrnDiscoveryDestroy(ctypes.byref(obj))
assert result == 1 and obj.value is None, ("destroy", result, obj.value)
result = lib.VrnDiscoveryDestroy(ctypes.byref(obj))  # holds null now
assert result == 1 and obj.value is None, ("destroy null object", result)
result = lib.VrnDiscoveryDestroy(None)
assert result == 1, ("destroy null", result)
lib.VrnDiscoveryIPv6Check("Q7".encode("utf-16-le") + b"\0\0")
lib.VrnDiscoveryIPv6Check(None)
print("ok")
