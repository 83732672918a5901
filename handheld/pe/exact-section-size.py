#!/usr/bin/env python3
"""Sets the virtual size of the sections that the device's rules give a size
(simulator/app/DeviceRules.inc: .version, .rimdep) to that exact size, the
size of the record each holds.

The assembler pads every section of a PE object to 4 bytes, so a 17-byte
record links into a 20-byte section. This shrinks the section header's virtual
size back to the record's size after the link, and only when the bytes cut off
are the zero padding.

    exact-section-size.py FILE
"""
import struct
import sys

sys.dont_write_bytecode = True  # nothing written into the source folder
import device_rules  # noqa: E402  (after the line above)


def fail(message):
    sys.exit(f"exact-section-size: {sys.argv[1]}: {message}")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    path = sys.argv[1]
    sections = device_rules.of_kind(device_rules.read(), device_rules.Section)
    if not sections:
        fail("the device's rules give no section sizes")
    wanted = {rule.name.encode(): rule.size for rule in sections}
    data = bytearray(open(path, "rb").read())
    if len(data) < 0x40 or data[:2] != b"MZ":
        fail("not a PE file")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if pe + 24 > len(data) or data[pe:pe + 4] != b"PE\0\0":
        fail("no PE signature")
    count, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    table = pe + 24 + optional_size
    if table + 40 * count > len(data):
        fail("section table past the end")
    for index in range(count):
        header = table + 40 * index
        name = bytes(data[header:header + 8]).rstrip(b"\0")
        if name not in wanted:
            continue
        size = wanted.pop(name)
        virtual_size, _, raw_size, raw_offset = struct.unpack_from("<IIII", data, header + 8)
        if size > virtual_size or size > raw_size or raw_offset + virtual_size > len(data):
            fail(f"section {name.decode()} is {virtual_size} bytes, cannot be {size}")
        if any(data[raw_offset + size:raw_offset + virtual_size]):
            fail(f"section {name.decode()} holds more than {size} bytes")
        struct.pack_into("<I", data, header + 8, size)
    if wanted:
        fail("no section " + ", ".join(n.decode() for n in wanted))
    # The linker wrote a checksum over the old headers: write it anew.
    checksum_at = pe + 24 + 64
    if struct.unpack_from("<I", data, checksum_at)[0] != 0:
        struct.pack_into("<I", data, checksum_at, checksum(data, checksum_at))
    open(path, "wb").write(data)


def checksum(data, skip):
    """The PE image checksum: 16-bit words summed with end-around carry, the
    checksum field itself left out, plus the file's length."""
    padded = bytes(data) + b"\0" * (len(data) % 2)
    total = 0
    for offset in range(0, len(padded), 2):
        if skip <= offset < skip + 4:
            continue
        total += padded[offset] | padded[offset + 1] << 8
        total = (total & 0xFFFF) + (total >> 16)
    total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


if __name__ == "__main__":
    main()
