#!/usr/bin/env python3
"""Writes a large made-up catalogue (ARCHDSK.DAT and inh.dat) for benchmarks.

usage: gen_catalogue.py DIR [--disks N] [--files M] [--seed S]

Diskettes are numbered 1..30 in boxes 1, 2, ...; each gets a root directory of
files and, now and then, a subdirectory with its "." and ".." entries, so that
inh.dat holds about M records in commit order (root entries, then each
subdirectory's). A few pairs (box, number in box) are catalogued twice, as
happens when a diskette is read in again. The extension QQQ and the name part
ZQZQ never occur, for searches that find nothing; the very last content record
is named ZQEND, so that a name search for it finds its one hit only after
reading all of inh.dat.
"""
import argparse
import os
import random
import struct

DISK_FIELDS = [4, 4, 20, 4, 6, 6, 4, 45, 45, 30, 30, 12]   # capacities, in file order

EXTENSIONS = ["EXE", "COM", "TXT", "DOC", "BAT", "SYS", "DAT", "OVL", "CFG", "HLP",
              "PAS", "C", "H", "OBJ", "LIB", "BAK", "ZIP", "ARC", "PCX", "FNT", "DRV", "INI"]
STEMS = ["README", "INSTALL", "SETUP", "CONFIG", "GAME", "EDIT", "PRINT", "DRIVER", "FONT",
         "HELP", "MAIN", "UTIL", "DEMO", "DATA", "LEVEL", "MUSIC", "SOUND", "PLAYER", "TOOLS",
         "CALC", "DBASE", "WORD", "PAINT", "CAD", "BACKUP", "FORMAT", "COPY", "SORT"]
CATEGORIES = ["Spiele", "Utilities/Tools", "Textverarbeitung", "Datenbank", "Treiber",
              "Graphik Paint", "Betriebssystem", "DEMO"]
STATUSES = ["Standardsoftware", "Shareware", "Freeware", "Public Domain", "Demo"]
DIRS = ["DOS", "UTILS", "GAMES", "DATA", "FONTS", "DRIVERS", "HELP", "SAMPLES"]


def short_string(text, capacity):
    data = text.encode("cp437")[:capacity]
    return bytes([len(data)]) + data + bytes(capacity - len(data))


_cache = {}


def record(fields, capacities):
    return b"".join(short_string(f, c) for f, c in zip(fields, capacities))


def short_string_cached(text, capacity):
    key = (text, capacity)
    if key not in _cache:
        _cache[key] = short_string(text, capacity)
    return _cache[key]


def content_record(box, number, name):
    return (short_string_cached(box, 4) + short_string_cached(number, 4)
            + short_string_cached(name, 12))


def file_name(rng):
    stem = rng.choice(STEMS)
    if rng.random() < 0.5:
        stem = (stem + str(rng.randint(1, 99)))[:8]
    if rng.random() < 0.05:
        return stem
    return stem + "." + rng.choice(EXTENSIONS)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dir")
    ap.add_argument("--disks", type=int, default=30000)
    ap.add_argument("--files", type=int, default=1000000)
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    rng = random.Random(args.seed)
    os.makedirs(args.dir, exist_ok=True)
    per_disk = args.files / args.disks

    disks = bytearray()
    contents = bytearray()
    written = 0
    for d in range(args.disks):
        box, number = str(d // 30 + 1), str(d % 30 + 1)
        if d > 0 and rng.random() < 0.002:   # read in a second time
            box, number = str((d - 1) // 30 + 1), str((d - 1) % 30 + 1)
        name = rng.choice(STEMS)
        disks += record([box, number, name, "1.0", "1/1", "", rng.choice(["360 ", "720 ", "1.2 ", "1.44"]),
                         name.lower() + " fuer " + rng.choice(DIRS).lower(), "Beschreibung",
                         rng.choice(CATEGORIES), rng.choice(STATUSES), "no label"], DISK_FIELDS)
        # Spread the remaining content records evenly over the remaining diskettes.
        left = args.disks - d
        count = max(1, round((args.files - written) / left)) if left > 1 else args.files - written
        count = max(count, 1)
        entries = []
        subdirs = []
        total = 0
        while total < count:
            if rng.random() < 0.04 and count - total > 6:
                entries.append(rng.choice(DIRS))
                subdirs.append([".", ".."])
                total += 3
                continue
            if subdirs and rng.random() < 0.4:
                subdirs[rng.randrange(len(subdirs))].append(file_name(rng))
            else:
                entries.append(file_name(rng))
            total += 1
        for e in entries + [x for s in subdirs for x in s]:
            contents += content_record(box, number, e)
        written += total

    # The last entry of the last diskette: the hit that comes last.
    last = len(contents) - 23
    contents[last + 10:last + 23] = short_string("ZQEND", 12)

    with open(os.path.join(args.dir, "ARCHDSK.DAT"), "wb") as f:
        f.write(disks)
    with open(os.path.join(args.dir, "inh.dat"), "wb") as f:
        f.write(contents)
    print(f"{args.disks} diskettes, {written} content records in {args.dir} "
          f"(about {per_disk:.0f} entries per diskette)")


if __name__ == "__main__":
    main()
