#!/usr/bin/env python3
"""Checks a built gen_quorbel.dll with objdump: the six exports under their
undecorated names with ordinals 1 to 6, imports from Windows system DLLs only
(no runtime DLL of the compiler), and the resources, among them a type
library for the DLL's own platform.

usage: check_plugin_dll.py OBJDUMP DLL win32|win64"""

import re
import subprocess
import sys

EXPORTS = {1: "DllCanUnloadNow", 2: "DllGetClassObject", 3: "DllMain", 4: "DllRegisterServer",
           5: "DllUnregisterServer", 6: "winampGetGeneralPurposePlugin"}
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "advapi32.dll", "ole32.dll", "oleaut32.dll", "version.dll",
               "msvcrt.dll"}
SYSKIND = {"win32": 1, "win64": 3}


def main():
    objdump, dll, platform = sys.argv[1:4]
    headers = subprocess.run([objdump, "-p", dll], capture_output=True, text=True, check=True).stdout
    problems = []

    base = re.search(r"Export Address Table -- Ordinal Base (\d+)", headers)
    names_table = headers.partition("[Ordinal/Name Pointer] Table")[2].split("\n\n", 1)[0]
    exports = {int(base.group(1)) + int(index): name
               for index, name in re.findall(r"\[\s*(\d+)\]\s+(\S+)", names_table)} if base else {}
    if exports != EXPORTS:
        problems.append(f"exports {exports}, expected {EXPORTS}")
    if re.search(r"Name\s+\S+\s+gen_quorbel\.dll", headers) is None:
        problems.append("export module name is not gen_quorbel.dll")

    imports = {name.lower() for name in re.findall(r"DLL Name: (\S+)", headers)}
    if not imports <= SYSTEM_DLLS:
        problems.append(f"imports beyond the system DLLs: {sorted(imports - SYSTEM_DLLS)}")

    # Resource directory: type, name and language of every leaf.
    resources = {}
    current_type = current_name = language = None
    for line in headers.partition("The .rsrc Resource Directory section:")[2].splitlines():
        # The indentation after the offset tells the level: type, name, language.
        entry = re.match(r"[0-9a-f]+( +)Entry: (?:name: \[.*\]: (\S+)|ID: (0x[0-9a-f]+)), Value:", line)
        if entry:
            key = entry.group(2) or int(entry.group(3), 16)
            depth = len(entry.group(1))
            if depth <= 3:
                current_type = key
            elif depth <= 5:
                current_name = key
            else:
                language = key
            continue
        leaf = re.search(r"Leaf: Addr: (0x[0-9a-f]+), Size: (0x[0-9a-f]+)", line)
        if leaf:
            resources[(current_type, current_name, language)] = (int(leaf.group(1), 16), int(leaf.group(2), 16))
    expected = {("TYPELIB", 1, 0x409), ("REGISTRY", 101, 0x409), (6, 7, 0x409), (16, 1, 0x409)}
    if set(resources) != expected:
        problems.append(f"resources {sorted(map(str, resources))}, expected {sorted(map(str, expected))}")

    typelib = resources.get(("TYPELIB", 1, 0x409))
    if typelib:
        image_base = int(re.search(r"ImageBase\s+([0-9a-f]+)", headers).group(1), 16)
        dump = subprocess.run([objdump, "-s", "-j", ".rsrc", dll], capture_output=True, text=True, check=True).stdout
        section = bytearray()
        start = None
        for line in dump.splitlines():
            row = re.match(r" ([0-9a-f]{8,16}) ((?:[0-9a-f]{2,8} ?){1,4})", line)
            if row:
                if start is None:
                    start = int(row.group(1), 16)
                section += bytes.fromhex(row.group(2).replace(" ", ""))
        offset = image_base + typelib[0] - start
        data = bytes(section[offset:offset + typelib[1]])
        syskind = int.from_bytes(data[20:24], "little") & 0xF if len(data) >= 24 else None
        if data[:4] != b"MSFT" or syskind != SYSKIND[platform]:
            problems.append(f"TYPELIB 1 is not a {platform} type library (magic {data[:4]!r}, syskind {syskind})")

    if problems:
        for problem in problems:
            print(f"{dll}: {problem}", file=sys.stderr)
        sys.exit(1)
    print(f"{dll}: exports, imports and resources as shipped ({platform})")


main()
