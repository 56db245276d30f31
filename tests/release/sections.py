#!/usr/bin/env python3
"""What takes the bytes of PE files, section by section, read from the files.

Usage: sections.py [LABEL=]FILE...  (LABEL defaults to the file's folder name)

Prints a Markdown table: one row per section and one for the headers, one
column per file. Each cell is the bytes the part takes in the file (its raw
size, rounded up to the file alignment) and, in brackets, the bytes of it
that hold anything (the headers' own length, a section's virtual size); a
section a file lacks shows "-". The last row is the file's size, which must
equal the sum of the rows above it.
"""
import os
import struct
import sys

# The usual order of a MinGW image; any other section follows these.
ORDER = [".text", ".data", ".rdata", ".pdata", ".xdata", ".bss", ".edata", ".idata",
         ".CRT", ".tls", ".rsrc", ".reloc"]


def read_pe(path):
    data = open(path, "rb").read()
    if data[:2] != b"MZ":
        raise ValueError(f"{path}: no DOS header")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError(f"{path}: no PE header")
    count, _, _, _, optional_size = struct.unpack_from("<HIIIH", data, pe + 6)
    optional = pe + 24
    size_of_headers = struct.unpack_from("<I", data, optional + 60)[0]
    table = optional + optional_size
    parts = {"headers": (size_of_headers, table + 40 * count)}
    for i in range(count):
        entry = table + 40 * i
        name = data[entry:entry + 8].rstrip(b"\0").decode("ascii", "replace")
        virtual_size, _, raw_size = struct.unpack_from("<III", data, entry + 8)
        parts[name] = (raw_size, min(virtual_size, raw_size) if raw_size else virtual_size)
    return len(data), parts


def cell(part):
    if part is None:
        return "-"
    in_file, used = part
    return f"{in_file:,} ({used:,})"


def main(arguments):
    if not arguments:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    files = []
    for argument in arguments:
        label, _, path = argument.rpartition("=")
        if not label:
            label = os.path.basename(os.path.dirname(os.path.abspath(path)))
        files.append((label, *read_pe(path)))
    names = ["headers"] + [n for n in ORDER if any(n in parts for _, _, parts in files)]
    names += sorted({n for _, _, parts in files for n in parts} - set(names))
    print("| bytes in the file (of them used) | " + " | ".join(label for label, _, _ in files) + " |")
    print("|---|" + "---:|" * len(files))
    for name in names:
        print(f"| {name} | " + " | ".join(cell(parts.get(name)) for _, _, parts in files) + " |")
    print("| **file** | " + " | ".join(f"**{size:,}**" for _, size, _ in files) + " |")
    wrong = [label for label, size, parts in files if sum(p[0] for p in parts.values()) != size]
    if wrong:
        print(f"sections.py: the parts do not add up to the file in {', '.join(wrong)}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
