"""An independent reference implementation of the quillox file formats, for tests.

Standard library only. It shares no code or tables with the C++ program: the Blowfish
tables are derived here from the hexadecimal digits of pi, computed with integer
arithmetic (Machin's formula), so a wrong constant in the program's table file shows up
as a mismatch instead of being copied.

Formats:
  .qlx file      body (the plain bundle in 8-byte ECB blocks, halves little-endian, last
                 block zero-filled) followed by the 216-byte header, encrypted the same way.
  bundle         "start", int32 count, count x (259-byte name, int32 size), "data",
                 the contents back to back, "end".
  self-decrypt   stub bytes, the .qlx data, and a 64-byte trailer: int32 qlxSize,
                 "quillox 2.x self-decrypt\\0", 35 filler bytes.

Also usable as a command:
  qlx_reference.py encrypt-file PLAIN OUT PASSWORD_FILE [--stored-name NAME]
                   [--entries N] [--from-folder]
  qlx_reference.py decrypt-file QLX OUT PASSWORD_FILE
"""

import struct
import sys

HEADER_SIZE = 216
QLX_MAGIC = b"quillox 2.x file"
TRAILER_SIZE = 64
TRAILER_MAGIC = b"quillox 2.x self-decrypt"
NAME_FIELD = 259
RECORD_SIZE = NAME_FIELD + 4
MASK = 0xFFFFFFFF


# ---------------------------------------------------------------------------
# The digits of pi and Blowfish's initial tables

def _arctan_inverse(x, one):
    """atan(1/x) scaled by `one`, by its alternating series."""
    total = term = one // x
    x_squared = x * x
    n = 1
    sign = -1
    while term:
        term //= x_squared
        n += 2
        total += sign * (term // n)
        sign = -sign
    return total


def pi_fraction_hex(digits):
    """The first `digits` hexadecimal digits of pi after the point."""
    guard = 16
    one = 1 << (4 * (digits + guard))
    pi = 16 * _arctan_inverse(5, one) - 4 * _arctan_inverse(239, one)
    fraction = (pi - 3 * one) >> (4 * guard)
    return format(fraction, "x").zfill(digits)


_TABLES = None


def initial_tables():
    """(P, [S0, S1, S2, S3]) as lists of ints: 1042 words of pi's fraction."""
    global _TABLES
    if _TABLES is None:
        hexdigits = pi_fraction_hex(1042 * 8)
        words = [int(hexdigits[8 * i:8 * i + 8], 16) for i in range(1042)]
        _TABLES = (words[:18], [words[18 + 256 * b:18 + 256 * (b + 1)] for b in range(4)])
    return _TABLES[0][:], [box[:] for box in _TABLES[1]]


# ---------------------------------------------------------------------------
# Blowfish

class Blowfish:
    """Blowfish keyed with 1 or more bytes, read cyclically (only the first 72 count)."""

    def __init__(self, key):
        if not key:
            raise ValueError("Blowfish needs at least one key byte")
        self.p, self.s = initial_tables()
        j = 0
        for i in range(18):
            word = 0
            for _ in range(4):
                word = (word << 8) | key[j]
                j = (j + 1) % len(key)
            self.p[i] ^= word
        left = right = 0
        for i in range(0, 18, 2):
            left, right = self.encrypt_words(left, right)
            self.p[i], self.p[i + 1] = left, right
        for box in self.s:
            for k in range(0, 256, 2):
                left, right = self.encrypt_words(left, right)
                box[k], box[k + 1] = left, right

    def _f(self, x):
        s0, s1, s2, s3 = self.s
        return ((((s0[x >> 24] + s1[(x >> 16) & 0xFF]) & MASK) ^ s2[(x >> 8) & 0xFF]) + s3[x & 0xFF]) & MASK

    def encrypt_words(self, left, right):
        p = self.p
        for i in range(16):
            left ^= p[i]
            right ^= self._f(left)
            left, right = right, left
        left, right = right, left
        right ^= p[16]
        left ^= p[17]
        return left, right

    def decrypt_words(self, left, right):
        p = self.p
        for i in range(17, 1, -1):
            left ^= p[i]
            right ^= self._f(left)
            left, right = right, left
        left, right = right, left
        right ^= p[1]
        left ^= p[0]
        return left, right

    def encrypt_ecb(self, data):
        """ECB with each 32-bit half little-endian; the last block is zero-filled."""
        data = bytes(data)
        if len(data) % 8:
            data += bytes(8 - len(data) % 8)
        out = bytearray()
        for off in range(0, len(data), 8):
            left, right = struct.unpack_from("<II", data, off)
            out += struct.pack("<II", *self.encrypt_words(left, right))
        return bytes(out)

    def decrypt_ecb(self, data):
        if len(data) % 8:
            raise ValueError("ECB data must be whole blocks")
        out = bytearray()
        for off in range(0, len(data), 8):
            left, right = struct.unpack_from("<II", data, off)
            out += struct.pack("<II", *self.decrypt_words(left, right))
        return bytes(out)


def padded_length(n):
    return (n + 7) // 8 * 8


# ---------------------------------------------------------------------------
# .qlx files

def header_bytes(plain_size, entry_count, stored_name, from_folder, pad_count=None, version=2, magic=QLX_MAGIC):
    """The plain 216-byte header record."""
    if pad_count is None:
        pad_count = padded_length(plain_size) - plain_size
    name = stored_name.encode() if isinstance(stored_name, str) else bytes(stored_name)
    name = name[:127]
    record = struct.pack("<iiiii", version, 0, pad_count, plain_size, entry_count)
    record += magic.ljust(64, b"\0")[:64]
    record += name.ljust(128, b"\0")
    record += bytes([1 if from_folder else 0]) + bytes(3)
    assert len(record) == HEADER_SIZE
    return record


def parse_header(record):
    version, reserved, pad_count, plain_size, entry_count = struct.unpack_from("<iiiii", record, 0)
    magic = record[20:84]
    name = record[84:212]
    return {
        "version": version,
        "reserved": reserved,
        "padCount": pad_count,
        "plainSize": plain_size,
        "entryCount": entry_count,
        "magicOk": magic[:len(QLX_MAGIC) + 1] == QLX_MAGIC + b"\0",
        "storedName": name.split(b"\0", 1)[0],
        "fromFolder": record[212],
    }


def encrypt_qlx(plain, password, stored_name, entry_count=0, from_folder=False):
    cipher = Blowfish(password)
    body = cipher.encrypt_ecb(plain)
    return body + cipher.encrypt_ecb(header_bytes(len(plain), entry_count, stored_name, from_folder))


def read_qlx_header(qlx, password):
    if len(qlx) < HEADER_SIZE:
        raise ValueError("shorter than a header")
    return parse_header(Blowfish(password).decrypt_ecb(qlx[-HEADER_SIZE:]))


def decrypt_qlx(qlx, password):
    """(header, plain bundle); ValueError when the file is not valid under this password."""
    cipher = Blowfish(password)
    if len(qlx) < HEADER_SIZE:
        raise ValueError("shorter than a header")
    header = parse_header(cipher.decrypt_ecb(qlx[-HEADER_SIZE:]))
    if not header["magicOk"]:
        raise ValueError("wrong password or not a quillox file")
    size = header["plainSize"]
    body = qlx[:-HEADER_SIZE]
    if size < 0 or len(body) != padded_length(size) or header["padCount"] != padded_length(size) - size:
        raise ValueError("damaged header")
    return header, cipher.decrypt_ecb(body)[:size]


# ---------------------------------------------------------------------------
# Bundles

def build_bundle(entries):
    """entries: list of (name, contents); names use '\\' between folders."""
    out = bytearray(b"start")
    out += struct.pack("<i", len(entries))
    for name, contents in entries:
        raw = name.encode() if isinstance(name, str) else bytes(name)
        if len(raw) > NAME_FIELD:
            raise ValueError("entry name longer than 259 bytes")
        out += raw.ljust(NAME_FIELD, b"\0") + struct.pack("<i", len(contents))
    out += b"data"
    for _, contents in entries:
        out += contents
    out += b"end"
    return bytes(out)


def parse_bundle(bundle):
    """List of (name bytes, contents); ValueError when the layout does not hold."""
    if bundle[:5] != b"start" or len(bundle) < 16:
        raise ValueError("no start marker")
    (count,) = struct.unpack_from("<i", bundle, 5)
    table_end = 9 + RECORD_SIZE * count
    if count < 0 or table_end + 7 > len(bundle):
        raise ValueError("bad entry count")
    records = []
    for i in range(count):
        off = 9 + RECORD_SIZE * i
        name = bundle[off:off + NAME_FIELD].split(b"\0", 1)[0]
        (size,) = struct.unpack_from("<i", bundle, off + NAME_FIELD)
        if size < 0:
            raise ValueError("negative size")
        records.append((name, size))
    if bundle[table_end:table_end + 4] != b"data":
        raise ValueError("no data marker")
    pos = table_end + 4
    entries = []
    for name, size in records:
        entries.append((name, bundle[pos:pos + size]))
        pos += size
    if pos + 3 != len(bundle) or bundle[pos:] != b"end":
        raise ValueError("sizes do not add up to the data area")
    return entries


# ---------------------------------------------------------------------------
# Self-decrypting files

def trailer_bytes(qlx_size):
    return struct.pack("<i", qlx_size) + (TRAILER_MAGIC + b"\0").ljust(TRAILER_SIZE - 4, b"\0")


def build_self_decrypting(stub, qlx):
    return bytes(stub) + bytes(qlx) + trailer_bytes(len(qlx))


def split_self_decrypting(data):
    """(stub, qlx); ValueError when the trailer is missing."""
    if len(data) < TRAILER_SIZE:
        raise ValueError("shorter than a trailer")
    trailer = data[-TRAILER_SIZE:]
    (qlx_size,) = struct.unpack_from("<i", trailer, 0)
    if trailer[4:4 + len(TRAILER_MAGIC) + 1] != TRAILER_MAGIC + b"\0":
        raise ValueError("no trailer magic")
    if qlx_size < 0 or qlx_size > len(data) - TRAILER_SIZE:
        raise ValueError("bad qlxSize")
    end = len(data) - TRAILER_SIZE
    return data[:end - qlx_size], data[end - qlx_size:end]


# ---------------------------------------------------------------------------
# Command line (used by the C++ interoperability tests)

def read_password_file(path):
    with open(path, "rb") as f:
        line = f.read().split(b"\n", 1)[0]
    return line[:-1] if line.endswith(b"\r") else line


def _main(argv):
    if len(argv) < 4 or argv[0] not in ("encrypt-file", "decrypt-file"):
        print(__doc__, file=sys.stderr)
        return 2
    command, source, target, password_file = argv[:4]
    password = read_password_file(password_file)
    with open(source, "rb") as f:
        data = f.read()
    if command == "encrypt-file":
        options = argv[4:]
        stored = options[options.index("--stored-name") + 1] if "--stored-name" in options else source.rsplit("/", 1)[-1]
        entries = int(options[options.index("--entries") + 1]) if "--entries" in options else 0
        result = encrypt_qlx(data, password, stored, entries, "--from-folder" in options)
    else:
        try:
            header, result = decrypt_qlx(data, password)
        except ValueError as error:
            print("decrypt-file: %s" % error, file=sys.stderr)
            return 1
        print("storedName=%s entryCount=%d fromFolder=%d padCount=%d plainSize=%d" % (
            header["storedName"].decode(errors="replace"), header["entryCount"], header["fromFolder"],
            header["padCount"], header["plainSize"]))
    with open(target, "wb") as f:
        f.write(result)
    return 0


if __name__ == "__main__":
    sys.exit(_main(sys.argv[1:]))
