#!/usr/bin/python3
"""An independent reader of Vorna backup files, written from the file format alone.

    backup_reader.py BACKUP PASSPHRASE [SNAPSHOT_OUT]

Prints "key <hex>" (the unwrapped database key) and "sha256 <hex>" (the snapshot's digest),
and writes the snapshot to SNAPSHOT_OUT when given. Any fault: a message on stderr, exit 1.
Run with Debian's /usr/bin/python3 (python3-argon2, python3-cryptography).
"""
import base64
import binascii
import hashlib
import json
import struct
import sys

from argon2.low_level import Type, hash_secret_raw
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

MAGIC = b"VORNABK1"
INT_FIELDS = ("version", "kdfM", "kdfT", "kdfP", "dbBytes")
TEXT_FIELDS = ("createdAt", "appVersion", "salt", "nonce", "wrappedKey", "dbSha256")


def fail(message):
    print(message, file=sys.stderr)
    sys.exit(1)


def no_duplicates(pairs):
    seen = {}
    for key, value in pairs:
        if key in seen:
            raise ValueError("duplicate key " + key)
        seen[key] = value
    return seen


def strict_b64(text):
    try:
        raw = base64.b64decode(text, validate=True)
    except (binascii.Error, ValueError):
        fail("bad base64")
    if base64.b64encode(raw).decode() != text:
        fail("bad base64")
    return raw


def main():
    if len(sys.argv) not in (3, 4):
        fail(__doc__)
    data = open(sys.argv[1], "rb").read()
    if len(data) < 12 or data[:8] != MAGIC:
        fail("not a backup")
    (length,) = struct.unpack(">I", data[8:12])
    if not 1 <= length <= 65536 or len(data) < 12 + length:
        fail("bad manifest length")
    manifest = json.loads(data[12:12 + length].decode("utf-8"), object_pairs_hook=no_duplicates)
    for key in INT_FIELDS:
        if type(manifest.get(key)) is not int or manifest[key] < 0:
            fail("bad field " + key)
    for key in TEXT_FIELDS:
        if not isinstance(manifest.get(key), str):
            fail("bad field " + key)
    if manifest["version"] != 1:
        fail("newer version")

    snapshot = data[12 + length:]
    digest = hashlib.sha256(snapshot).digest()
    if len(snapshot) != manifest["dbBytes"] or digest.hex() != manifest["dbSha256"]:
        fail("snapshot does not match the manifest")

    kek = hash_secret_raw(
        secret=sys.argv[2].encode("utf-8"),
        salt=strict_b64(manifest["salt"]),
        time_cost=manifest["kdfT"],
        memory_cost=manifest["kdfM"],
        parallelism=manifest["kdfP"],
        hash_len=32,
        type=Type.ID,
        version=19,
    )
    nonce = strict_b64(manifest["nonce"])
    try:
        key = AESGCM(kek).decrypt(nonce, strict_b64(manifest["wrappedKey"]), MAGIC + digest)
    except Exception:
        fail("wrong passphrase")

    if len(sys.argv) == 4:
        with open(sys.argv[3], "wb") as out:
            out.write(snapshot)
    print("key " + key.hex())
    print("sha256 " + digest.hex())


if __name__ == "__main__":
    main()
