#!/usr/bin/env python3
"""Clears the large-address-aware bit in the COFF header of a PE file, in
place: the PE check must then refuse the file.
   tools/pe_flag.py clear-large-address <exe>"""
import struct
import sys

LARGE_ADDRESS_AWARE = 0x0020


def main():
    if len(sys.argv) != 3 or sys.argv[1] != "clear-large-address":
        sys.exit(__doc__)
    with open(sys.argv[2], "r+b") as f:
        data = bytearray(f.read())
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            sys.exit("pe_flag: not a PE file")
        at = pe + 4 + 18  # Characteristics, after Machine .. SizeOfOptionalHeader
        flags = struct.unpack_from("<H", data, at)[0] & ~LARGE_ADDRESS_AWARE
        struct.pack_into("<H", data, at, flags)
        f.seek(0)
        f.write(data)


if __name__ == "__main__":
    main()
