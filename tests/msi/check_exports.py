#!/usr/bin/env python3
"""Checks KorvelMsi.dll and the package built from it without running them.

Usage: check_exports.py --arch ARCH --msiinfo MSIINFO DLL PACKAGE

Windows Installer finds a DLL action's entry by the name in the
CustomAction row's Target; Wine skips an action whose entry is missing and
goes on as if it had succeeded, so the name is checked here, in the file:
the DLL's machine, its one export under its plain name (no x86 @4) at
ordinal 1 of base 1, only KERNEL32, USER32 and msi imported; the package's
CustomAction row naming that export in the Binary row that holds this very
DLL, and its InstallExecuteSequence row before InstallValidate.
"""
import argparse
import struct
import xml.etree.ElementTree as ET
import subprocess
import sys

MACHINES = {"x86": 0x14C, "x64": 0x8664, "arm64": 0xAA64}
ENTRY = "KorvelCloseApplications"
IMPORTS = {"kernel32.dll", "user32.dll", "msi.dll"}


def read_pe(path):
    data = open(path, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[:2] != b"MZ" or data[pe:pe + 4] != b"PE\0\0":
        raise SystemExit(f"{path}: not a PE file")
    machine, count, _, _, _, optional_size = struct.unpack_from("<HHIIIH", data, pe + 4)
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (96 if magic == 0x10B else 112)
    sections = []
    for i in range(count):
        at = optional + optional_size + 40 * i
        vsize, va, rsize, raw = struct.unpack_from("<IIII", data, at + 8)
        sections.append((va, max(vsize, rsize), raw))

    def offset(rva):
        for va, size, raw in sections:
            if va <= rva < va + size:
                return rva - va + raw
        raise SystemExit(f"{path}: RVA {rva:#x} in no section")

    def text(rva):
        start = offset(rva)
        return data[start:data.index(b"\0", start)].decode("ascii")

    export_rva = struct.unpack_from("<I", data, directories)[0]
    import_rva = struct.unpack_from("<I", data, directories + 8)[0]
    e = offset(export_rva)
    name_rva, base, functions, names, _, names_rva, ordinals_rva = struct.unpack_from("<IIIIIII", data, e + 12)
    exports = []
    for i in range(names):
        name = text(struct.unpack_from("<I", data, offset(names_rva) + 4 * i)[0])
        index = struct.unpack_from("<H", data, offset(ordinals_rva) + 2 * i)[0]
        exports.append((name, base + index))
    imports = []
    at = offset(import_rva)
    while True:
        fields = struct.unpack_from("<IIIII", data, at)
        if fields == (0, 0, 0, 0, 0):
            break
        imports.append(text(fields[3]))
        at += 20
    return {"machine": machine, "name": text(name_rva), "base": base, "functions": functions,
            "exports": exports, "imports": imports, "bytes": data}


def table(msiinfo, package, name):
    out = subprocess.run([msiinfo, "export", package, name], check=True, capture_output=True, text=True).stdout
    return [line.rstrip("\r").split("\t") for line in out.splitlines()[3:]]


def rows(path):
    """The Binary, CustomAction and Custom elements of a WiX v3 file, as
    (tag, attributes, text) with the attributes that place a row left out."""
    found = []
    for element in ET.parse(path).iter():
        tag = element.tag.split("}")[1]
        if tag in ("Binary", "CustomAction", "Custom"):
            attributes = {k: v for k, v in element.attrib.items() if k not in ("Before", "Sequence")}
            found.append((tag, attributes, (element.text or "").strip()))
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--arch", required=True, choices=sorted(MACHINES))
    parser.add_argument("--msiinfo", required=True)
    parser.add_argument("dll")
    parser.add_argument("package")
    parser.add_argument("--include", help="Korvel.wxi, compared with --fragment")
    parser.add_argument("--fragment", help="KorvelFragment.wxs")
    args = parser.parse_args()
    failures = []
    pe = read_pe(args.dll)
    if pe["machine"] != MACHINES[args.arch]:
        failures.append(f"machine {pe['machine']:#x}, not {args.arch}")
    if pe["name"] != "KorvelMsi.dll":
        failures.append(f"export directory names the module {pe['name']!r}")
    if pe["exports"] != [(ENTRY, 1)] or pe["base"] != 1 or pe["functions"] != 1:
        failures.append(f"exports {pe['exports']} (base {pe['base']}, {pe['functions']} functions), "
                        f"not {ENTRY} at ordinal 1 of base 1")
    imported = {name.lower() for name in pe["imports"]}
    if imported != IMPORTS:
        failures.append(f"imports {sorted(pe['imports'])}, not KERNEL32, USER32 and msi")

    actions = [row for row in table(args.msiinfo, args.package, "CustomAction") if row[0] == ENTRY]
    if len(actions) != 1:
        failures.append(f"CustomAction rows for {ENTRY}: {actions}")
    else:
        _, kind, source, target = actions[0][:4]
        # 1: a DLL in a Binary row; 2048 (no impersonation) is wixl's own
        # addition. Neither 64 (return ignored) nor any deferral bit.
        if int(kind) & ~2048 != 1:
            failures.append(f"CustomAction type {kind}, not an immediate DLL action whose result counts")
        if target not in {name for name, _ in pe["exports"]}:
            failures.append(f"CustomAction target {target!r} is not an export of the DLL")
        stream = subprocess.run([args.msiinfo, "extract", args.package, f"Binary.{source}"],
                                check=True, capture_output=True).stdout
        if stream != pe["bytes"]:
            failures.append(f"Binary row {source!r} does not hold {args.dll}")
    sequence = {row[0]: row for row in table(args.msiinfo, args.package, "InstallExecuteSequence")}
    row = sequence.get(ENTRY)
    if row is None:
        failures.append("no InstallExecuteSequence row")
    else:
        if not int(sequence["CostFinalize"][2]) < int(row[2]) < int(sequence["InstallValidate"][2]):
            failures.append(f"sequence {row[2]}: not between CostFinalize and InstallValidate")
        if row[1] != 'NOT Installed OR REMOVE="ALL"':
            failures.append(f"condition {row[1]!r}")
    if args.include and args.fragment:
        # The Fragment form cannot be built here (wixl reads no Binary in a
        # Fragment); it must say what the tested include says.
        if rows(args.include) != rows(args.fragment):
            failures.append(f"{args.fragment} and {args.include} differ: {rows(args.fragment)} against {rows(args.include)}")
    for failure in failures:
        print(f"FAIL: {failure}")
    if not failures:
        print(f"ok: {args.dll}: {ENTRY} exported plainly, imports {', '.join(pe['imports'])}; "
              f"{args.package}: action type {actions[0][1]}, sequence {row[2]}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
