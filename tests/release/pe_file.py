"""Reads what the release test checks in a PE file: the machine and optional
header kind, the link time stamp, and the version and manifest resources.
Standard library only, written from the PE/COFF layout."""

import struct

MACHINE_I386 = 0x14C
PE32_MAGIC = 0x10B
RT_VERSION = 16
RT_MANIFEST = 24
FIXED_FILE_INFO_SIGNATURE = 0xFEEF04BD


class PeFile:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        (self.machine, section_count, self.time_stamp, _, _, optional_size,
         _) = struct.unpack_from("<HHIIIHH", data, pe + 4)
        optional = pe + 24
        self.magic = struct.unpack_from("<H", data, optional)[0]
        # The data directories follow 96 bytes of PE32 (112 of PE32+) fields.
        directories = optional + (96 if self.magic == PE32_MAGIC else 112)
        self.resource_rva = struct.unpack_from("<I", data, directories + 2 * 8)[0]
        self.sections = []
        table = optional + optional_size
        for index in range(section_count):
            _, virtual_size, rva, raw_size, raw_offset = struct.unpack_from("<8sIIII", data, table + 40 * index)
            self.sections.append((rva, max(virtual_size, raw_size), raw_offset))

    def offset(self, rva):
        for start, size, raw in self.sections:
            if start <= rva < start + size:
                return raw + rva - start
        raise ValueError(f"RVA {rva:#x} is in no section")

    def resource(self, type_id):
        """The data of the first resource of a type (any name, any language), or None."""
        if not self.resource_rva:
            return None
        base = self.offset(self.resource_rva)
        directory = base
        for level_key in (type_id, None, None):
            named, numbered = struct.unpack_from("<HH", self.data, directory + 12)
            entries = [struct.unpack_from("<II", self.data, directory + 16 + 8 * i) for i in range(named + numbered)]
            chosen = [e for e in entries if level_key is None or e[0] == level_key]
            if not chosen:
                return None
            target = chosen[0][1]
            if target & 0x80000000:
                directory = base + (target & 0x7FFFFFFF)
            else:
                rva, size = struct.unpack_from("<II", self.data, base + target)
                return self.data[self.offset(rva):self.offset(rva) + size]
        return None

    def version_info(self):
        """(file version tuple, product version tuple, file type, {string name: value}) or None."""
        data = self.resource(RT_VERSION)
        if data is None:
            return None
        key, value, children = _version_block(data, 0)
        if key != "VS_VERSION_INFO" or len(value) < 52:
            raise ValueError("malformed version resource")
        fields = struct.unpack_from("<13I", value)
        if fields[0] != FIXED_FILE_INFO_SIGNATURE:
            raise ValueError("no fixed file information")
        file_version = (fields[2] >> 16, fields[2] & 0xFFFF, fields[3] >> 16, fields[3] & 0xFFFF)
        product_version = (fields[4] >> 16, fields[4] & 0xFFFF, fields[5] >> 16, fields[5] & 0xFFFF)
        strings = {}
        for child_key, _, tables in children:
            if child_key == "StringFileInfo":
                for _, _, entries in tables:
                    for name, text, _ in entries:
                        strings[name] = text.decode("utf-16-le").rstrip("\0")
        return file_version, product_version, fields[9], strings


def _align(offset):
    return (offset + 3) & ~3


def _version_block(data, start):
    """One VS_VERSIONINFO-style block: (key, value bytes, [children])."""
    length, value_length, value_type = struct.unpack_from("<HHH", data, start)
    end = start + length
    key_end = start + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[start + 6:key_end].decode("utf-16-le")
    value_start = _align(key_end + 2)
    value_size = value_length * 2 if value_type == 1 else value_length
    value = data[value_start:value_start + value_size]
    children = []
    child = _align(value_start + value_size)
    while child + 6 <= end:
        child_length = struct.unpack_from("<H", data, child)[0]
        if child_length == 0:
            break
        children.append(_version_block(data, child))
        child = _align(child + child_length)
    return key, value, children
