#!/usr/bin/python3
"""Checks the built marigold.exe: a 64-bit console program whose import table
names only the C runtime msvcrt.dll and the kernel library, so it needs
nothing beside the system."""
import sys

import pefile

ALLOWED = {"msvcrt.dll", "kernel32.dll"}


def main(path):
    pe = pefile.PE(path)
    problems = []
    if pe.FILE_HEADER.Machine != pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"]:
        problems.append(f"machine is {pe.FILE_HEADER.Machine:#x}, not x86-64")
    if pe.OPTIONAL_HEADER.Subsystem != pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_CUI"]:
        problems.append(f"subsystem is {pe.OPTIONAL_HEADER.Subsystem}, not the console")
    imports = sorted(entry.dll.decode() for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []))
    if {name.lower() for name in imports} != ALLOWED:
        problems.append(f"imports {imports}, expected exactly msvcrt.dll and KERNEL32.dll")
    if hasattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT"):
        problems.append("has delay-loaded imports")
    for problem in problems:
        print(f"{path}: {problem}")
    if problems:
        return 1
    print(f"{path}: imports {', '.join(imports)}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
