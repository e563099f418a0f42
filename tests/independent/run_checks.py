#!/usr/bin/env python3
"""Checks quillox against the independent reference implementation in qlx_reference.py.

Usage: run_checks.py BIN_DIR

1. Known answers: published Blowfish vectors, the stored byte order, and the program's
   table file against the digits of pi.
2. The reference's own formats: exact sizes and layouts of small .qlx files and bundles.
3. When BIN_DIR/quillox-cli exists: the reference decrypts what quillox-cli encrypts
   (list mode, folder mode, self-decrypting), byte for byte, and quillox-cli decrypts what
   the reference writes.

Prints "N passed, N failed" last and exits non-zero when anything failed.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qlx_reference as ref  # noqa: E402

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
PASSWORD = b"Correct horse 42"

results = {"passed": 0, "failed": 0}


def check(name, function):
    try:
        function()
    except Exception:  # noqa: BLE001 - every failure is reported and counted
        results["failed"] += 1
        print("FAIL %s" % name)
        traceback.print_exc(file=sys.stdout)
    else:
        results["passed"] += 1
        print("ok   %s" % name)


def expect_equal(actual, expected, what=""):
    if actual != expected:
        raise AssertionError("%s: expected %r, got %r" % (what, expected, actual))


# ---------------------------------------------------------------------------
# 1. Known answers

PUBLISHED = [
    # key, plain, cipher (Eric Young's set, big-endian words)
    ("0000000000000000", "0000000000000000", "4EF997456198DD78"),
    ("FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"),
    ("3000000000000000", "1000000000000001", "7D856F9A613063F2"),
    ("1111111111111111", "1111111111111111", "2466DD878B963C9D"),
    ("0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"),
    ("FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"),
    ("7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"),
    # variable key length: the first 1, 7 and 17 bytes of one key
    ("F0", "FEDCBA9876543210", "F9AD597C49DB005E"),
    ("F0E1D2C3B4A596", "FEDCBA9876543210", "8BB77032F960629D"),
    ("F0E1D2C3B4A5968778695A4B3C2D1E0F00", "FEDCBA9876543210", "03429E838CE2D14B"),
]


def check_published_vectors():
    for key, plain, expected in PUBLISHED:
        cipher = ref.Blowfish(bytes.fromhex(key))
        value = int(plain, 16)
        words = cipher.encrypt_words(value >> 32, value & 0xFFFFFFFF)
        expect_equal("%08X%08X" % words, expected, "key " + key)
        expect_equal(cipher.decrypt_words(*words), (value >> 32, value & 0xFFFFFFFF), "decrypt, key " + key)


def check_stored_byte_order():
    cipher = ref.Blowfish(bytes(8))
    stored = cipher.encrypt_ecb(bytes(8))
    expect_equal(stored.hex(), "4597f94e78dd9861", "all-zero block as stored")
    expect_equal(cipher.decrypt_ecb(stored), bytes(8), "back to zeros")


def check_program_tables():
    path = os.path.join(SOURCE_DIR, "cipher", "blowfish_tables.cpp")
    with open(path) as f:
        words = [int(w, 16) for w in re.findall(r"0x([0-9A-Fa-f]{8})", f.read())]
    p, s = ref.initial_tables()
    expect_equal(len(words), 1042, "words in " + path)
    expect_equal(words, p + s[0] + s[1] + s[2] + s[3], "program tables vs the digits of pi")


# ---------------------------------------------------------------------------
# 2. The formats themselves

def check_qlx_sizes():
    for size, pad in ((0, 0), (13, 3), (16, 0), (1001, 7)):
        plain = bytes(range(256)) * (size // 256) + bytes(range(size % 256))
        qlx = ref.encrypt_qlx(plain, PASSWORD, "x.qlx", 1, False)
        expect_equal(len(qlx), ref.padded_length(size) + ref.HEADER_SIZE, "qlx length for %d" % size)
        header, back = ref.decrypt_qlx(qlx, PASSWORD)
        expect_equal(header["padCount"], pad, "padCount for %d" % size)
        expect_equal(back, plain, "round trip of %d bytes" % size)
    try:
        ref.decrypt_qlx(ref.encrypt_qlx(b"abc", PASSWORD, "x"), b"wrong")
    except ValueError:
        pass
    else:
        raise AssertionError("a wrong password was accepted")


def check_bundle_layout():
    expect_equal(ref.build_bundle([]), b"start\0\0\0\0dataend", "empty bundle")
    bundle = ref.build_bundle([("a.txt", b"abc")])
    expect_equal(len(bundle), 282, "one-entry bundle length")
    expect_equal(bundle[9:14], b"a.txt", "name field")
    expect_equal(bundle[268:272], b"\x03\0\0\0", "size field")
    expect_equal(bundle[272:276], b"data", "data marker")
    expect_equal(bundle[276:279], b"abc", "contents")
    expect_equal(bundle[279:], b"end", "end marker")
    expect_equal(ref.parse_bundle(bundle), [(b"a.txt", b"abc")], "parsed back")


def check_self_decrypting_layout():
    data = ref.build_self_decrypting(b"STUB", b"Q" * 232)
    expect_equal(len(data), 4 + 232 + 64, "self-decrypting length")
    expect_equal(data[-64:-60], b"\xe8\0\0\0", "qlxSize")
    expect_equal(data[-60:-35], b"quillox 2.x self-decrypt\0", "trailer magic")
    expect_equal(ref.split_self_decrypting(data), (b"STUB", b"Q" * 232), "split back")


# ---------------------------------------------------------------------------
# 3. Against quillox-cli

class Cli:
    def __init__(self, bin_dir, work):
        self.path = os.path.join(bin_dir, "quillox-cli")
        self.bin_dir = bin_dir
        self.work = work
        self.password_file = os.path.join(work, "password.txt")
        with open(self.password_file, "wb") as f:
            f.write(PASSWORD + b"\n")

    def run(self, *args, expect_ok=True):
        completed = subprocess.run([self.path, *args], cwd=self.work, stdin=subprocess.DEVNULL,
                                   capture_output=True, timeout=120)
        if expect_ok and completed.returncode != 0:
            raise AssertionError("quillox-cli %s exited %d\nstdout: %s\nstderr: %s" % (
                " ".join(args), completed.returncode, completed.stdout.decode(errors="replace"),
                completed.stderr.decode(errors="replace")))
        return completed


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def sample(n, seed):
    return bytes((i * 131 + seed * 17 + (i >> 7)) & 0xFF for i in range(n))


def fresh_folder(cli, name):
    folder = os.path.join(cli.work, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    return folder


def check_cli_list_mode(cli):
    folder = fresh_folder(cli, "listmode")
    a, b = sample(13, 1), sample(3000, 2)
    write(os.path.join(folder, "a.txt"), a)
    write(os.path.join(folder, "sub", "b.bin"), b)
    out = os.path.join(folder, "out.qlx")
    cli.run("encrypt", "-q", "-p", cli.password_file, "-o", out,
            os.path.join(folder, "a.txt"), os.path.join(folder, "sub", "b.bin"))
    header, bundle = ref.decrypt_qlx(read(out), PASSWORD)
    expect_equal(header["version"], 2, "version")
    expect_equal(header["storedName"], b"out.qlx", "storedName")
    expect_equal(header["entryCount"], 2, "entryCount")
    expect_equal(header["fromFolder"], 0, "fromFolder")
    expect_equal(ref.parse_bundle(bundle), [(b"a.txt", a), (b"b.bin", b)], "bundle entries")
    # The whole file is exactly what the reference writes for that bundle.
    expect_equal(read(out), ref.encrypt_qlx(bundle, PASSWORD, "out.qlx", 2, False), "qlx bytes")


def check_cli_folder_mode(cli):
    folder = fresh_folder(cli, "foldermode")
    files = {"tree/x.txt": sample(100, 3), "tree/sub/y.txt": sample(9, 4), "tree/sub/deeper/z.bin": b""}
    for rel, data in files.items():
        write(os.path.join(folder, rel), data)
    out = os.path.join(folder, "tree.qlx")
    cli.run("encrypt", "-q", "-r", "-p", cli.password_file, "-o", out, os.path.join(folder, "tree"))
    header, bundle = ref.decrypt_qlx(read(out), PASSWORD)
    expect_equal(header["fromFolder"], 1, "fromFolder")
    expect_equal(header["entryCount"], len(files), "entryCount")
    entries = dict(ref.parse_bundle(bundle))
    expected = {rel.replace("/", "\\").encode(): data for rel, data in files.items()}
    expect_equal(entries, expected, "bundle entries")


def check_cli_self_decrypting(cli):
    folder = fresh_folder(cli, "selfdecrypt")
    a = sample(777, 5)
    write(os.path.join(folder, "report.txt"), a)
    out = os.path.join(folder, "report.exe")
    cli.run("encrypt", "-q", "-x", "-p", cli.password_file, "-o", out, os.path.join(folder, "report.txt"))
    stub, qlx = ref.split_self_decrypting(read(out))
    stub_file = os.path.join(cli.bin_dir, "qlxstub.exe")
    if os.path.exists(stub_file):
        expect_equal(stub, read(stub_file), "the stub bytes")
    header, bundle = ref.decrypt_qlx(qlx, PASSWORD)
    expect_equal(ref.parse_bundle(bundle), [(b"report.txt", a)], "bundle entries")
    expect_equal(os.path.exists(os.path.join(folder, "report.qlx")), False, "intermediate .qlx removed")


def check_cli_decrypts_reference_files(cli):
    folder = fresh_folder(cli, "fromreference")
    # List mode: bare names, contents of awkward sizes (0, 1, not a multiple of 8).
    list_entries = [("one.txt", sample(1, 6)), ("empty.dat", b""), ("odd.bin", sample(1234, 7))]
    qlx = ref.encrypt_qlx(ref.build_bundle(list_entries), PASSWORD, "files.qlx", len(list_entries), False)
    write(os.path.join(folder, "files.qlx"), qlx)
    listed = cli.run("list", "-p", cli.password_file, os.path.join(folder, "files.qlx")).stdout
    for name, _ in list_entries:
        if name.encode() not in listed:
            raise AssertionError("list does not show %s: %r" % (name, listed))
    out = fresh_folder(cli, "fromreference-out")
    cli.run("decrypt", "-q", "-p", cli.password_file, "--overwrite", "all", "-d", out,
            os.path.join(folder, "files.qlx"))
    for name, data in list_entries:
        expect_equal(read(os.path.join(out, name)), data, "extracted " + name)

    # Folder mode: names with '\' recreate the folders.
    folder_entries = [("top\\a.txt", sample(40, 8)), ("top\\sub\\b.txt", sample(8, 9))]
    qlx = ref.encrypt_qlx(ref.build_bundle(folder_entries), PASSWORD, "top.qlx", len(folder_entries), True)
    write(os.path.join(folder, "top.qlx"), qlx)
    out = fresh_folder(cli, "fromreference-tree")
    cli.run("decrypt", "-q", "-p", cli.password_file, "--overwrite", "all", "-d", out,
            os.path.join(folder, "top.qlx"))
    for name, data in folder_entries:
        expect_equal(read(os.path.join(out, *name.split("\\"))), data, "extracted " + name)

    # A wrong password fails and extracts nothing.
    wrong = os.path.join(cli.work, "wrong.txt")
    write(wrong, b"not the password\n")
    out = fresh_folder(cli, "fromreference-wrong")
    completed = cli.run("decrypt", "-q", "-p", wrong, "-d", out, os.path.join(folder, "files.qlx"), expect_ok=False)
    if completed.returncode == 0:
        raise AssertionError("decrypt with a wrong password exited 0")
    expect_equal(os.listdir(out), [], "nothing extracted with a wrong password")


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    bin_dir = os.path.abspath(argv[1])

    check("published Blowfish vectors", check_published_vectors)
    check("stored byte order", check_stored_byte_order)
    check("program tables are the digits of pi", check_program_tables)
    check("qlx sizes and round trips", check_qlx_sizes)
    check("bundle layout", check_bundle_layout)
    check("self-decrypting layout", check_self_decrypting_layout)

    if os.access(os.path.join(bin_dir, "quillox-cli"), os.X_OK):
        work = tempfile.mkdtemp(prefix="qlxref")
        try:
            cli = Cli(bin_dir, work)
            check("reference decrypts quillox-cli list mode", lambda: check_cli_list_mode(cli))
            check("reference decrypts quillox-cli folder mode", lambda: check_cli_folder_mode(cli))
            check("reference decrypts quillox-cli self-decrypting", lambda: check_cli_self_decrypting(cli))
            check("quillox-cli decrypts reference files", lambda: check_cli_decrypts_reference_files(cli))
        finally:
            shutil.rmtree(work, ignore_errors=True)
    else:
        print("note: %s/quillox-cli not built; the checks against it are skipped" % bin_dir)

    print("%d passed, %d failed" % (results["passed"], results["failed"]))
    return 1 if results["failed"] else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
