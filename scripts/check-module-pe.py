#!/usr/bin/env python3
"""Checks the built Windows module as a file, reading its PE headers directly.

    check-module-pe.py MODULE [--pipl FILE] [--linux-module FILE] [--objdump TOOL]

- a 64-bit (x86-64) DLL;
- exactly the exports EffectMain and PluginDataEntryFunction2, by plain name, no forwarders;
- only system DLLs imported, nothing delay-loaded;
- the resource PIPL / 16000 / language 1033, whose bytes decode to the effect's properties
  and equal the generator's dump (--pipl) and the Linux module's exported VelmoSpeedPiPL
  (--linux-module), when given;
- with --objdump, the imports and exports as that tool lists them agree with ours.
Prints what it found; exits 1 on any mismatch.
"""
import argparse
import re
import struct
import subprocess
import sys

EXPECTED_EXPORTS = ["EffectMain", "PluginDataEntryFunction2"]
SYSTEM_DLLS = {
    "kernel32.dll", "msvcrt.dll", "ucrtbase.dll", "ntdll.dll", "advapi32.dll", "user32.dll",
    "bcrypt.dll", "ws2_32.dll", "shell32.dll", "ole32.dll", "oleaut32.dll", "gdi32.dll",
}
PIPL_TYPE, PIPL_ID, PIPL_LANGUAGE = "PIPL", 16000, 1033


def fourcc(stored):
    """A four-character code stored as a little-endian integer, as text."""
    return stored[::-1].decode("latin-1")


class PeFile:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        (self.machine, sections, _, _, _, optional_size,
         self.characteristics) = struct.unpack_from("<HHIIIHH", data, pe + 4)
        optional = pe + 24
        self.magic = struct.unpack_from("<H", data, optional)[0]
        if self.magic != 0x20B:
            raise ValueError("not a PE32+ image (magic 0x%x)" % self.magic)
        count = struct.unpack_from("<I", data, optional + 108)[0]
        self.directories = [struct.unpack_from("<II", data, optional + 112 + 8 * i)
                            for i in range(count)]
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            name, vsize, vaddr, rawsize, rawptr = struct.unpack_from("<8sIIII", data, table + 40 * i)
            flags = struct.unpack_from("<I", data, table + 40 * i + 36)[0]
            self.sections.append((name.rstrip(b"\0").decode(), vaddr, max(vsize, rawsize),
                                  rawptr, rawsize, flags))

    def offset(self, rva):
        for _, vaddr, size, rawptr, rawsize, _ in self.sections:
            if vaddr <= rva < vaddr + size:
                if rva - vaddr >= rawsize:
                    raise ValueError("RVA 0x%x lies in uninitialised data" % rva)
                return rawptr + rva - vaddr
        raise ValueError("RVA 0x%x is in no section" % rva)

    def executable(self, rva):
        return any(vaddr <= rva < vaddr + size and flags & 0x20000000
                   for _, vaddr, size, _, _, flags in self.sections)

    def directory(self, index):
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def cstring(self, rva):
        at = self.offset(rva)
        return self.data[at:self.data.index(b"\0", at)].decode("latin-1")

    def exports(self):
        rva, size = self.directory(0)
        if not rva:
            return [], 0
        (_, _, _, _, _, _, functions, names, address_table, name_table,
         ordinal_table) = struct.unpack_from("<IIHHIIIIIII", self.data, self.offset(rva))
        result = []
        for i in range(names):
            name = self.cstring(struct.unpack_from("<I", self.data, self.offset(name_table) + 4 * i)[0])
            ordinal = struct.unpack_from("<H", self.data, self.offset(ordinal_table) + 2 * i)[0]
            target = struct.unpack_from("<I", self.data, self.offset(address_table) + 4 * ordinal)[0]
            forwarded = rva <= target < rva + size
            result.append((name, target, forwarded))
        return result, functions

    def imports(self, index, entry_size, name_field):
        rva, _ = self.directory(index)
        dlls = []
        while rva:
            at = self.offset(rva)
            entry = self.data[at:at + entry_size]
            if entry == b"\0" * entry_size:
                break
            dlls.append(self.cstring(struct.unpack_from("<I", entry, name_field)[0]))
            rva += entry_size
        return dlls

    def resources(self):
        """Every resource as (type, name, language, bytes); names are text or numbers."""
        base, _ = self.directory(2)
        if not base:
            return []
        root = self.offset(base)

        def label(value):
            if value & 0x80000000:
                at = root + (value & 0x7FFFFFFF)
                length = struct.unpack_from("<H", self.data, at)[0]
                return self.data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
            return value

        def walk(directory, path):
            named, numbered = struct.unpack_from("<HH", self.data, root + directory + 12)
            for i in range(named + numbered):
                name, target = struct.unpack_from("<II", self.data, root + directory + 16 + 8 * i)
                here = path + [label(name)]
                if target & 0x80000000:
                    yield from walk(target & 0x7FFFFFFF, here)
                else:
                    data_rva, size = struct.unpack_from("<II", self.data, root + target)
                    at = self.offset(data_rva)
                    yield tuple(here) + (self.data[at:at + size],)

        return list(walk(0, []))


def elf_symbol_bytes(path, name):
    """The bytes of a defined data symbol of an ELF64 little-endian shared object."""
    data = open(path, "rb").read()
    if data[:4] != b"\x7fELF" or data[4] != 2 or data[5] != 1:
        raise ValueError("%s is not a 64-bit little-endian ELF file" % path)
    shoff = struct.unpack_from("<Q", data, 0x28)[0]
    shentsize, shnum = struct.unpack_from("<HH", data, 0x3A)
    sections = [struct.unpack_from("<IIQQQQIIQQ", data, shoff + shentsize * i) for i in range(shnum)]
    for _, kind, _, _, offset, size, link, _, _, entsize in sections:
        if kind != 11:  # the dynamic symbol table
            continue
        strings = sections[link][4]
        for at in range(offset, offset + size, entsize):
            st_name, _, _, shndx, value, length = struct.unpack_from("<IBBHQQ", data, at)
            end = data.index(b"\0", strings + st_name)
            if data[strings + st_name:end].decode() == name and shndx != 0:
                _, _, _, addr, sec_offset, _, _, _, _, _ = sections[shndx]
                start = sec_offset + value - addr
                return data[start:start + length]
    raise ValueError("%s exports no %s" % (path, name))


PIPL_PROPERTIES = [  # key, kind, expected value (None: any)
    ("kind", "u32", int.from_bytes(b"eFKT", "big")),
    ("name", "pascal", "Velmo Speed"),
    ("catg", "pascal", "Velmo"),
    ("8664", "cstring", "EffectMain"),
    ("ePVR", "u32", (2 << 16) | 0),
    ("eSVR", "u32", (13 << 16) | 29),
    ("eVER", "u32", 0x00091601),
    ("eINF", "u16", 0),
    ("eGLO", "u32", 0x06000006),
    ("eGL2", "u32", 0x00001400),
    ("eMNA", "pascal", "VELMO Speed"),
    ("aeFL", "u32", 8),
    ("eURL", "pascal", None),
]


def decode_pipl(blob):
    """Decodes the PiPL bytes property by property; returns the list of problems."""
    problems = []
    version, zero, count = struct.unpack_from("<HII", blob, 0)
    print("  PiPL version %d, %d properties, %d bytes" % (version, count, len(blob)))
    if (version, zero, count) != (1, 0, len(PIPL_PROPERTIES)):
        problems.append("PiPL header is (%d, %d, %d)" % (version, zero, count))
    at = 10
    for key, kind, expected in PIPL_PROPERTIES:
        vendor, code, zero, length = struct.unpack_from("<4s4sII", blob, at)
        value_bytes = blob[at + 16:at + 16 + length]
        if kind == "u32":
            value, raw = struct.unpack_from("<I", value_bytes)[0], 4
        elif kind == "u16":
            value, raw = struct.unpack_from("<H", value_bytes)[0], 2
        elif kind == "pascal":
            value = value_bytes[1:1 + value_bytes[0]].decode("latin-1")
            raw = (1 + len(value) + 3) // 4 * 4
        else:
            value = value_bytes[:value_bytes.index(b"\0")].decode("latin-1")
            raw = (len(value) + 1 + 3) // 4 * 4
        shown = "0x%08x" % value if isinstance(value, int) else repr(value)
        print("  %s %s length %2d: %s" % (fourcc(vendor), fourcc(code), length, shown))
        if fourcc(vendor) != "8BIM" or fourcc(code) != key or zero != 0:
            problems.append("property %s stored as %s/%s" % (key, fourcc(vendor), fourcc(code)))
        if length != raw:
            problems.append("property %s has length %d, expected %d" % (key, length, raw))
        if expected is not None and value != expected:
            problems.append("property %s is %r, expected %r" % (key, value, expected))
        at += 16 + (length + 3) // 4 * 4
    if at != len(blob):
        problems.append("PiPL has %d bytes after its properties" % (len(blob) - at))
    return problems


def objdump_view(tool, path):
    text = subprocess.run([tool, "-p", path], check=True, capture_output=True, text=True).stdout
    dlls = re.findall(r"^\s*DLL Name: (\S+)", text, re.M)
    table = text.split("[Ordinal/Name Pointer] Table", 1)
    exports = re.findall(r"^\s*\[\s*\d+\]\s+(\S+)\s*$", table[1].split("\n\n", 1)[0], re.M) if len(table) > 1 else []
    return dlls, exports


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("module")
    parser.add_argument("--pipl", help="the PiPL bytes as the generator wrote them")
    parser.add_argument("--linux-module", help="the Linux build's VelmoSpeed.aex")
    parser.add_argument("--objdump", help="a PE objdump for the cross-check")
    args = parser.parse_args()

    pe = PeFile(open(args.module, "rb").read())
    problems = []
    print("%s: machine 0x%04x, characteristics 0x%04x" % (args.module, pe.machine, pe.characteristics))
    if pe.machine != 0x8664:
        problems.append("machine is 0x%04x, not x86-64" % pe.machine)
    if not pe.characteristics & 0x2000:
        problems.append("not a DLL")

    exports, functions = pe.exports()
    print("exports (%d functions):" % functions)
    for name, rva, forwarded in exports:
        print("  %-26s RVA 0x%06x%s" % (name, rva, " (forwarded)" if forwarded else ""))
        if forwarded or not pe.executable(rva):
            problems.append("export %s does not point at code" % name)
    if sorted(name for name, _, _ in exports) != sorted(EXPECTED_EXPORTS) or functions != 2:
        problems.append("exports are %s (%d functions), expected %s"
                        % ([n for n, _, _ in exports], functions, EXPECTED_EXPORTS))

    imports = pe.imports(1, 20, 12)
    delayed = pe.imports(13, 32, 4)
    print("imports: %s" % ", ".join(imports))
    print("delay-loaded imports: %s" % (", ".join(delayed) or "none"))
    for dll in imports + delayed:
        if dll.lower() not in SYSTEM_DLLS and not dll.lower().startswith("api-ms-win-"):
            problems.append("imports %s, which is not a system DLL" % dll)
    if delayed:
        problems.append("delay-loaded imports: %s" % delayed)

    resources = pe.resources()
    print("resources:")
    for kind, name, language, blob in resources:
        print("  type %r name %r language %r: %d bytes" % (kind, name, language, len(blob)))
    pipl = [blob for kind, name, language, blob in resources
            if (kind, name, language) == (PIPL_TYPE, PIPL_ID, PIPL_LANGUAGE)]
    if len(pipl) != 1:
        problems.append("no single PIPL resource %d/%d" % (PIPL_ID, PIPL_LANGUAGE))
    else:
        problems += decode_pipl(pipl[0])
        references = []
        if args.pipl:
            references.append(("the generator's dump", open(args.pipl, "rb").read()))
        if args.linux_module:
            references.append(("the Linux module's VelmoSpeedPiPL",
                               elf_symbol_bytes(args.linux_module, "VelmoSpeedPiPL")))
        for what, expected in references:
            same = expected == pipl[0]
            print("PIPL resource %s %s (%d bytes)" % ("equals" if same else "DIFFERS FROM", what, len(expected)))
            if not same:
                problems.append("PIPL resource differs from %s" % what)

    if args.objdump:
        dlls, names = objdump_view(args.objdump, args.module)
        print("objdump cross-check: imports %s, exports %s" % (dlls, names))
        if dlls != imports + delayed or sorted(names) != sorted(n for n, _, _ in exports):
            problems.append("objdump lists imports %s and exports %s" % (dlls, names))

    for problem in problems:
        print("FAIL: " + problem)
    print("module check: %s" % ("FAILED" if problems else "passed"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
