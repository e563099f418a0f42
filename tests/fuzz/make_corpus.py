#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets (tests/fuzz/corpus/<target>/) with the
independent implementation of the formats, under the fuzz targets' fixed password.
Run it again after a format change; found crashes are added to the folders by hand."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "independent"))
import qlx_reference as ref  # noqa: E402

PASSWORD = b"fuzz"


def qlx(entries, stored="data.qlx", from_folder=False):
    bundle = ref.build_bundle(entries)
    return ref.encrypt_qlx(bundle, PASSWORD, stored, len(entries), from_folder)


def plain_qlx(entries, from_folder=False, **header):
    """The plain bytes of a .qlx file: the bundle zero-filled to whole blocks, then the header."""
    bundle = ref.build_bundle(entries)
    fields = dict(plain_size=len(bundle), entry_count=len(entries), stored_name="plain.qlx", from_folder=from_folder)
    fields.update(header)
    return bundle.ljust(ref.padded_length(len(bundle)), b"\0") + ref.header_bytes(**fields)


LIST = [("a.txt", b"abc"), ("b.txt", b""), ("c.txt", bytes(range(40)))]
FOLDER = [("photos\\2001\\b.txt", b"b" * 13), ("photos/a.txt", b"A"), ("\\x\\y.txt", b"y")]

CORPUS = {
    "bundle_reader": {
        "empty": ref.build_bundle([]),
        "one-entry": ref.build_bundle([("a.txt", b"abc")]),
        "list": ref.build_bundle(LIST),
        "folder": ref.build_bundle(FOLDER),
        "not-a-bundle": b"hello, world",
    },
    "decrypt_pass": {
        "list": b"\0" + qlx(LIST),
        "empty-body": b"\0" + ref.encrypt_qlx(b"", PASSWORD, "e.qlx"),
        "thirteen-bytes": b"\0" + ref.encrypt_qlx(b"x" * 13, PASSWORD, "t.qlx"),
        "plain-folder": b"\1" + plain_qlx(FOLDER, True),
        "plain-padcount-9": b"\1" + plain_qlx(LIST, pad_count=9),
        "short": b"\0" + b"q" * 100,
    },
    "extraction": {
        "list": b"\0" + ref.build_bundle(LIST),
        "list-same-name-twice": b"\0" + ref.build_bundle([("a.txt", b"1"), ("A.TXT", b"2")]),
        "folder": b"\1" + ref.build_bundle(FOLDER),
        "folder-dotdot": b"\1" + ref.build_bundle([("ok.txt", b"1"), ("..\\evil.txt", b"2")]),
        "folder-absolute": b"\1" + ref.build_bundle([("C:\\top\\a.txt", b"1"), ("/etc/b", b"2")]),
        "list-slash": b"\0" + ref.build_bundle([("sub/a.txt", b"1")]),
    },
    "quoted_paths": {
        "two-with-space": b'"a" "b" ',
        "one": b'"/x/a.txt"',
        "two-spaces": b'"a"  "b"',
        "single-space": b'" "',
        "pieces": b"a\0b c\0/d.e/f\0/data/photos/\0",
        "dots": b'"/my.docs/README"',
    },
    "handoff_command": {
        "encrypt-two": b'dll_encrypt 2\0"/a/one.txt" "/a/two.txt"',
        "qlx-file": b'qlx_file "/x/a.qlx"',
        "selfdecrypt-folder": b'dll_selfdecryptf 1\0"/data/photos"',
        "other-case": b'DLL_ENCRYPT 1\0"/a"',
        "signs": b'dll_encrypt +-3\0"/a" "/b" "/c"',
        "huge-number": b'dll_encryptf 99999999999\0"/f"',
    },
    "cli_list": {
        "list": b"\0" + qlx(LIST),
        "folder": b"\0" + qlx(FOLDER, from_folder=True),
        "self-decrypting": b"\2" + qlx(LIST),
        "plain": b"\1" + plain_qlx(LIST),
        "plain-self-decrypting": b"\3" + plain_qlx(FOLDER, True),
        "plain-count-differs": b"\1" + plain_qlx(LIST, entry_count=7),
    },
}


def main():
    for target, files in CORPUS.items():
        folder = os.path.join(HERE, "corpus", target)
        os.makedirs(folder, exist_ok=True)
        for name, data in files.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
