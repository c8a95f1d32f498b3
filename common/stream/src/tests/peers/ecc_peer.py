#!/usr/bin/env python3
"""Independent peer for the public-key formats, on P-521 with Whirlpool.

  verify KEYFILE DATAFILE SIGFILE   exit 0 when SIG is a valid ECDSA signature of
                                    Whirlpool(DATA) by the key's x and y, else 1
  unwrap KEYFILE WRAPPEDFILE        prints the hex of the block key that the wrapped
                                    key carries: ECDH of the private key with the
                                    ephemeral key, Whirlpool of the shared x, XOR

KEYFILE is a DER key export: SEQUENCE { BIT STRING flags, INTEGER size,
INTEGER x, INTEGER y [, INTEGER k] }.
"""
import subprocess
import sys

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec, utils


def tlv(data, pos):
    tag = data[pos]
    length = data[pos + 1]
    pos += 2
    if length & 0x80:
        count = length & 0x7F
        length = int.from_bytes(data[pos:pos + count], "big")
        pos += count
    return tag, data[pos:pos + length], pos + length


def sequence(data):
    tag, body, _ = tlv(data, 0)
    assert tag == 0x30, "not a SEQUENCE"
    items, pos = [], 0
    while pos < len(body):
        t, value, pos = tlv(body, pos)
        items.append((t, value))
    return items


def whirlpool(data):
    out = subprocess.run(["openssl", "dgst", "-provider", "legacy", "-provider", "default", "-whirlpool", "-binary"],
                         input=data, capture_output=True, check=True).stdout
    assert len(out) == 64
    return out


def load_key(path):
    items = sequence(open(path, "rb").read())
    assert items[0][0] == 0x03 and items[1][0] == 0x02
    ints = [int.from_bytes(v, "big") for t, v in items[2:] if t == 0x02]
    public = ec.EllipticCurvePublicNumbers(ints[0], ints[1], ec.SECP521R1()).public_key()
    private = ec.derive_private_key(ints[2], ec.SECP521R1()) if len(ints) > 2 else None
    return public, private


def main():
    mode = sys.argv[1]
    if mode == "verify":
        public, _ = load_key(sys.argv[2])
        digest = whirlpool(open(sys.argv[3], "rb").read())
        try:
            # The digest is handed over as it is; SHA-512 only names its 64-byte length.
            public.verify(open(sys.argv[4], "rb").read(), digest, ec.ECDSA(utils.Prehashed(hashes.SHA512())))
        except InvalidSignature:
            return 1
        return 0
    if mode == "unwrap":
        _, private = load_key(sys.argv[2])
        items = sequence(open(sys.argv[3], "rb").read())
        assert items[0][0] == 0x06 and items[1][0] == 0x04 and items[2][0] == 0x04
        ephemeral = sequence(items[1][1])
        ex = int.from_bytes(ephemeral[2][1], "big")
        ey = int.from_bytes(ephemeral[3][1], "big")
        peer = ec.EllipticCurvePublicNumbers(ex, ey, ec.SECP521R1()).public_key()
        shared = private.exchange(ec.ECDH(), peer)
        mask = whirlpool(shared)
        masked = items[2][1]
        print(bytes(a ^ b for a, b in zip(masked, mask)).hex())
        return 0
    return 2


if __name__ == "__main__":
    sys.exit(main())
