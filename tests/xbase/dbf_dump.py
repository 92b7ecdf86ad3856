"""Reads a table with python3-dbf and prints what that library sees, one item
a line, for the C++ tests to compare with what they wrote:

    version <first byte, hex> <table type named by the library>
    codepage <code page name>
    field <name> <type> <length> <decimals>        (one per field)
    record <deleted 0|1> <value> <value> ...        (one per record)

Values: character and memo values as cp1252 bytes in hex, dates as CCYYMMDD;
an empty value is written "-".
Run with Debian's /usr/bin/python3 (python3-dbf).
"""
import sys

import dbf


def text(value):
    if value is None:
        return "-"
    if isinstance(value, bytes):
        raw = value
    elif hasattr(value, "strftime"):
        return value.strftime("%Y%m%d") if value else "-"
    else:
        raw = str(value).encode("cp1252")
    return raw.hex() if raw else "-"


def main(path):
    version, description = dbf.table_type(path)
    print("version %02x %s" % (version, description.replace(" ", "_")))
    table = dbf.Table(path)
    table.open(dbf.READ_ONLY)
    try:
        print("codepage %s" % table.codepage.name)
        for name in table.field_names:
            info = table.field_info(name)
            kind = info[0]
            kind = chr(kind) if isinstance(kind, int) else str(kind)
            print("field %s %s %d %d" % (name.upper(), kind, info[1], info[2]))
        for record in table:
            values = [text(record[name]) for name in table.field_names]
            print("record %d %s" % (1 if dbf.is_deleted(record) else 0, " ".join(values)))
    finally:
        table.close()


if __name__ == "__main__":
    main(sys.argv[1])
