#!/usr/bin/python3
"""The built Marigold40.dll, read as a PE file by Debian's pefile: what it
exports and imports, where its records lie, every byte of them with the
relocations the loader applies, and that it carries nothing else. The
device's rules (simulator/app/DeviceRules.inc, the statement rimsim's loader
compiles in) are checked from that file, each as strictly as a refusal.

    check-pe-library.py PATH-TO-Marigold40.dll [TEXT-THAT-MUST-NOT-APPEAR...]
"""
import pathlib
import struct
import sys
import unittest

import pefile

sys.dont_write_bytecode = True  # nothing written into the source folder
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "pe"))
import device_rules  # noqa: E402  (found through the line above)

LIBRARY = None
FORBIDDEN = []


def kernel_operations():
    """The names of the application's import definition of the kernel
    (handheld/pe/RIMOS.def), which a test compares with the platform's list."""
    definition = pathlib.Path(__file__).resolve().parent.parent / "pe" / "RIMOS.def"
    lines = definition.read_text().splitlines()
    names = [line.strip() for line in lines[lines.index("EXPORTS") + 1:]]
    return {name for name in names if name and not name.startswith(";")}


KERNEL_OPERATIONS = kernel_operations()
RULES = device_rules.read()
ICON_BITMAP = bytes.fromhex("e0071008c8178c210c2e1e5f3e407ee0feffb67fde606c2dac362818f00fe007")
PREFERRED_BASE = 0x10000000


class PeLibraryTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(LIBRARY, "rb") as f:
            cls.data = f.read()
        cls.pe = pefile.PE(data=cls.data)
        cls.base = cls.pe.OPTIONAL_HEADER.ImageBase
        cls.relocated = {entry.rva for block in cls.pe.DIRECTORY_ENTRY_BASERELOC for entry in block.entries
                         if entry.type != 0}
        cls.exports = {e.name.decode(): e for e in cls.pe.DIRECTORY_ENTRY_EXPORT.symbols}

    def section(self, name):
        found = [s for s in self.pe.sections if s.Name.rstrip(b"\0").decode() == name]
        self.assertEqual(len(found), 1, name)
        return found[0]

    def bytes_at(self, rva, count):
        return self.pe.get_data(rva, count)

    def word(self, rva):
        return struct.unpack("<I", self.bytes_at(rva, 4))[0]

    def pointer(self, rva):
        """A 32-bit address in the image: it must be relocated, and it gives an image offset."""
        self.assertIn(rva, self.relocated, f"the address at {rva:#x} is not relocated")
        return self.word(rva) - self.base

    def find_record(self, prefix):
        """The one place in .rdata where the bytes begin."""
        rdata = self.section(".rdata")
        content = rdata.get_data()[:rdata.Misc_VirtualSize]
        at = content.find(prefix)
        self.assertNotEqual(at, -1, prefix.hex())
        self.assertEqual(content.find(prefix, at + 1), -1, "twice: " + prefix.hex())
        return rdata.VirtualAddress + at

    def test_an_i386_dll_without_time_stamps_at_a_fixed_base(self):
        header = self.pe.FILE_HEADER
        self.assertEqual(header.Machine, 0x14C)
        self.assertTrue(header.Characteristics & 0x2000, "the DLL flag")
        self.assertEqual(self.pe.OPTIONAL_HEADER.Magic, 0x10B, "PE32")
        self.assertEqual(header.TimeDateStamp, 0)
        self.assertEqual(self.pe.DIRECTORY_ENTRY_EXPORT.struct.TimeDateStamp, 0)
        self.assertEqual(self.base, PREFERRED_BASE)
        self.assertEqual(self.pe.OPTIONAL_HEADER.SectionAlignment, 0x1000)
        self.assertEqual(self.pe.OPTIONAL_HEADER.CheckSum, self.pe.generate_checksum())

    def test_the_rules_are_read(self):
        kinds = {type(rule) for rule in RULES}
        self.assertEqual(kinds, set(device_rules.KINDS.values()))
        self.assertLessEqual({rule.status for rule in RULES}, {"Refuse", "Notice"})

    def test_exports_exactly_the_records_of_the_rules_in_ordinal_order(self):
        directory = self.pe.DIRECTORY_ENTRY_EXPORT
        names = [rule.kind for rule in device_rules.of_kind(RULES, device_rules.LibraryName)]
        self.assertEqual(names, ["Named", "FileName"])
        self.assertEqual(self.pe.get_string_at_rva(directory.struct.Name), pathlib.Path(LIBRARY).name.encode())
        self.assertEqual(pathlib.Path(LIBRARY).name, "Marigold40.dll")
        rules = device_rules.of_kind(RULES, device_rules.Export)
        self.assertEqual(directory.struct.Base, 1)
        self.assertEqual([(e.ordinal, e.name.decode()) for e in directory.symbols],
                         [(rule.ordinal, rule.name) for rule in rules])
        by_ordinal = {e.ordinal: e for e in directory.symbols}
        for rule in rules:
            if rule.same_as:
                self.assertEqual(by_ordinal[rule.ordinal].address, by_ordinal[rule.same_as].address, rule)
        self.assertEqual(self.exports["_RimHeader"].address, self.exports["RimHeader"].address)
        self.assertFalse(any(e.forwarder for e in directory.symbols))

    def test_imports_the_kernel_by_name_and_the_home_screen_by_ordinal_only(self):
        imports = {d.dll.decode(): d.imports for d in self.pe.DIRECTORY_ENTRY_IMPORT}
        rules = device_rules.of_kind(RULES, device_rules.Import)
        self.assertEqual(set(imports), {rule.module for rule in rules})  # spelled as the rules spell them
        for rule in rules:
            by_ordinal = rule.linkage == "ByOrdinal"
            self.assertTrue(all(i.import_by_ordinal == by_ordinal for i in imports[rule.module]), rule)
        self.assertEqual({rule.linkage for rule in rules}, {"ByName", "ByOrdinal"})
        kernel = imports["RIMOS.EXE"]
        self.assertFalse(any(i.import_by_ordinal for i in kernel))
        self.assertEqual({i.name.decode() for i in kernel}, KERNEL_OPERATIONS)
        ribbon = imports["ribbon.dll"]
        self.assertTrue(all(i.import_by_ordinal and i.name is None for i in ribbon))
        self.assertEqual(sorted(i.ordinal for i in ribbon), [26, 30])
        self.assertNotIn(b"Ribbon" + b"RegisterApplication", self.data)
        self.assertNotIn(b"Ribbon" + b"ApplicationClosing", self.data)
        self.assertFalse(hasattr(self.pe, "DIRECTORY_ENTRY_DELAY_IMPORT"))

    def test_nothing_runs_on_loading_and_nothing_else_is_carried(self):
        names = {s.Name.rstrip(b"\0").decode() for s in self.pe.sections}
        self.assertEqual(names, {".text", ".rdata", ".rimdep", ".version", ".edata", ".idata", ".reloc"})
        writable = {s.Name.rstrip(b"\0").decode() for s in self.pe.sections if s.Characteristics & 0x80000000}
        self.assertEqual(writable, {".idata"}, "only the import slots are written, by the loader")
        directories = self.pe.OPTIONAL_HEADER.DATA_DIRECTORY
        for index in (2, 3, 4, 6, 9, 10, 11, 13, 14):  # resources .. TLS, load config, bound and delay imports
            self.assertEqual((directories[index].VirtualAddress, directories[index].Size), (0, 0), index)
        self.assertEqual(self.pe.FILE_HEADER.PointerToSymbolTable, 0)
        # The entry: mov eax, 1; ret 12 (stdcall, three arguments): success, nothing else.
        entry = self.pe.OPTIONAL_HEADER.AddressOfEntryPoint
        self.assertEqual(self.bytes_at(entry, 8), bytes.fromhex("b801000000c20c00"))
        for text in FORBIDDEN:
            self.assertNotIn(text.encode(), self.data, "a build path inside the library")

    def test_each_record_is_alone_in_its_section_at_its_exact_size(self):
        rules = device_rules.of_kind(RULES, device_rules.Section)
        self.assertEqual([(rule.name, rule.size) for rule in rules], [(".version", 24), (".rimdep", 17)])
        by_ordinal = {e.ordinal: e for e in self.pe.DIRECTORY_ENTRY_EXPORT.symbols}
        for rule in rules:
            section = self.section(rule.name)
            self.assertEqual(section.Misc_VirtualSize, rule.size, rule.name)
            self.assertEqual(section.VirtualAddress, by_ordinal[rule.holds].address, rule.name)
            self.assertEqual(section.Characteristics & 0xE0000000, 0x40000000, rule.name + " is read-only data")

    def test_header_points_to_the_entry_the_name_and_the_3000_behind_it(self):
        header = self.exports["RimHeader"].address
        record = self.bytes_at(header, 24)
        self.assertEqual(record[:8], b"\xff\xff\xff\xffRIM\0")
        self.assertEqual(record[12:16], struct.pack("<I", 0x200))
        entry = self.pointer(header + 8)
        self.assertTrue(self.section(".text").contains_rva(entry))
        name, after = self.pointer(header + 16), self.pointer(header + 20)
        self.assertEqual(after, name + 12)
        self.assertEqual(self.bytes_at(name, 16), b"Marigold 40\0\xb8\x0b\0\0")
        # Exactly the three addresses of the header and the one of _Ribbon are relocated there.
        self.assertEqual({r for r in self.relocated if header <= r < header + 24},
                         {header + 8, header + 16, header + 20})

    def test_ribbon_record_names_its_module_and_itself(self):
        ribbon = self.exports["_Ribbon"].address
        self.assertEqual(self.pointer(ribbon), ribbon)
        self.assertEqual(self.bytes_at(ribbon + 4, 13), b"\x19\x01\x02\x00\x00\x00Ribbon\0")
        self.assertEqual({r for r in self.relocated if ribbon <= r < ribbon + 17}, {ribbon})

    def test_every_relocation_is_a_32_bit_address_into_the_image(self):
        types = {entry.type for block in self.pe.DIRECTORY_ENTRY_BASERELOC for entry in block.entries}
        self.assertLessEqual(types, {0, 3})
        size = self.pe.OPTIONAL_HEADER.SizeOfImage
        for rva in self.relocated:
            self.assertLess(self.word(rva) - self.base, size, f"{rva:#x}")

    def test_icon_descriptor_and_bitmap(self):
        bitmap = self.find_record(ICON_BITMAP)
        descriptor = self.find_record(bytes.fromhex("010010001000") + struct.pack("<I", self.base + bitmap))
        self.assertEqual(self.pointer(descriptor + 6), bitmap)

    def test_font_record_glyphs_name_and_offsets(self):
        record = self.find_record(bytes.fromhex("00207f060604"))
        glyphs, offsets = self.pointer(record + 6), self.pointer(record + 10)
        data = self.bytes_at(glyphs, 384 + 14)
        listed = {0x20: "00000000", 0x21: "00170000", 0x23: "0a1f1f0a", 0x30: "1f111f00", 0x41: "1f051f00",
                  0x51: "1f312f00", 0x67: "2e2a3e00", 0x69: "001d0000", 0x7D: "00111b04", 0x7F: "1c131c00"}
        for code, columns in listed.items():
            at = 4 * (code - 0x20)
            self.assertEqual(data[at:at + 4].hex(), columns, hex(code))
        self.assertEqual(data[384:], b"Bold_ascii4x6\0")
        table = struct.unpack("<97H", self.bytes_at(offsets, 194))
        self.assertEqual(list(table), [4 * i for i in range(97)])


if __name__ == "__main__":
    LIBRARY = sys.argv[1]
    FORBIDDEN = sys.argv[2:]
    unittest.main(argv=[sys.argv[0], "-v"])
