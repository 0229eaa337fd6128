#!/usr/bin/env python3
"""Makes the small archives of tests/data/zip/readers: entries other
readers handle and this one must too (or refuse with a reason).

Run from anywhere; needs Info-ZIP's zip for the zip64 one."""
import os
import struct
import subprocess
import tempfile
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "readers")
DOS_TIME, DOS_DATE = (12 << 11) | (3 << 5) | 2, ((2010 - 1980) << 9) | (1 << 5) | 1


def field(fid, data):
    return struct.pack("<HH", fid, len(data)) + data


def archive(entries):
    """entries: (raw name, data, local extra, central extra), stored."""
    body, central = b"", b""
    for name, data, lextra, cextra in entries:
        crc = zlib.crc32(data)
        offset = len(body)
        body += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, DOS_TIME, DOS_DATE, crc, len(data), len(data),
                            len(name), len(lextra)) + name + lextra + data
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x0314, 20, 0, 0, DOS_TIME, DOS_DATE, crc, len(data),
                               len(data), len(name), len(cextra), 0, 0, 0, 0o100644 << 16, offset) + name + cextra
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central), len(body), 0)
    return body + central + end


def unicode_path(raw, name):
    return field(0x7075, b"\x01" + struct.pack("<I", zlib.crc32(raw)) + name.encode())


def write(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


os.makedirs(OUT, exist_ok=True)
# Names that name no file: the destination folder itself.
write("dot-names.zip", archive([(n, b"dot", b"", b"") for n in (b".", b"./.", b".\\.")] +
                               [(b"ok.txt", b"kept\n", b"", b"")]))
# Unicode Path fields: one for its header name (code page 437 bytes), one
# made for another name (its CRC does not match: ignored), one leading out
# of the destination (refused as the header name would be).
cafe = b"caf\x82.txt"
write("unicode-path.zip", archive([
    (cafe, b"cafe\n", unicode_path(cafe, "caf\u00e9.txt"), unicode_path(cafe, "caf\u00e9.txt")),
    (b"stale.txt", b"stale\n", b"", unicode_path(b"other.txt", "renamed.txt")),
    (b"safe.txt", b"evil\n", b"", unicode_path(b"safe.txt", "../evil.txt")),
]))
# An extended timestamp (0x5455) with a modification time two hours and an
# odd second away from the DOS one.
ut_time = 1262347384 + 7201
write("ut-time.zip", archive([(b"when.txt", b"when\n", field(0x5455, b"\x01" + struct.pack("<I", ut_time)),
                               field(0x5455, b"\x01" + struct.pack("<I", ut_time)))]))
# An extra field whose length runs past the central header's extra area.
bad = struct.pack("<HH", 0x5455, 40) + b"\x01abcd"
write("extra-past.zip", archive([(b"past.txt", b"past\n", b"", bad)]))
# A zip64 archive (zip -fz) with a stub put in front, offsets not adjusted.
with tempfile.TemporaryDirectory() as tmp:
    with open(os.path.join(tmp, "a.txt"), "w") as f:
        f.write("zip64 behind a stub\n")
    with open(os.path.join(tmp, "b.txt"), "w") as f:
        f.write("".join("line %d\n" % i for i in range(2000)))
    subprocess.run(["zip", "-q", "-X", "-fz", "z.zip", "a.txt", "b.txt"], cwd=tmp, check=True)
    with open(os.path.join(tmp, "z.zip"), "rb") as f:
        write("stub-zip64.zip", b"#!/bin/sh\necho stub\nexit 0\n" + b"\0" * 997 + f.read())
