"""Reads and writes data files with the Python peers (python3-dbf and python3-dbfread).

  peer_dbf.py dump-dbf FILE       dump FILE as read by python3-dbf
  peer_dbf.py dump-dbfread FILE   dump FILE as read by python3-dbfread
  peer_dbf.py write-dbf FILE      write the sample table with python3-dbf

A dump is one line describing the fields ("NAME C 20 0;QTY N 8 0;...") followed by one line per
record: the deletion mark ("*" or " ") and the values joined by "|". Character values lose their
trailing blanks, numbers are printed with the field's decimals, dates as CCYYMMDD, logicals as
T, F or ? (not set); a blank value prints as nothing. python3-dbfread hands out the live records
before the deleted ones, so its dump lists them in that order.
"""
import datetime
import sys


def text_of(ftype, dec, value):
    if ftype == "L":
        return "T" if value is True else "F" if value is False else "?"
    if value is None:
        return ""
    if ftype == "C":
        return str(value).rstrip(" ")
    if ftype in "NF":
        return "%.*f" % (dec, float(value))
    if ftype == "D":
        return value.strftime("%Y%m%d") if value else ""
    return repr(value)


def dump_dbf(name):
    import dbf
    table = dbf.Table(name)
    table.open(dbf.READ_ONLY)
    fields = []
    for fname in table.field_names:
        info = table.field_info(fname)
        ftype = info[0]
        ftype = chr(ftype) if isinstance(ftype, int) else str(ftype)
        fields.append((fname.upper(), ftype[-1:].upper(), info[1], info[2]))
    print(";".join("%s %s %d %d" % f for f in fields))
    for record in table:
        values = [text_of(t, d, record[i]) for i, (n, t, l, d) in enumerate(fields)]
        print(("*" if dbf.is_deleted(record) else " ") + "|" + "|".join(values))
    table.close()


def dump_dbfread(name):
    import dbfread
    table = dbfread.DBF(name, load=True, char_decode_errors="replace")
    fields = [(f.name.upper(), f.type, f.length, f.decimal_count) for f in table.fields]
    print(";".join("%s %s %d %d" % f for f in fields))
    for mark, records in ((" ", table.records), ("*", table.deleted)):
        for record in records:
            values = [text_of(t, d, record[n]) for (n, t, l, d) in fields]
            print(mark + "|" + "|".join(values))


def write_dbf(name):
    import dbf
    table = dbf.Table(name, "NAME C(20); QTY N(8,0); PRICE N(10,2); RATIO F(12,4); WHEN D; OK L",
                      dbf_type="db3")
    table.open(dbf.READ_WRITE)
    for row in SAMPLE:
        deleted, values = row[0], row[1:]
        table.append(values)
        if deleted:
            dbf.delete(table[-1])
    table.close()


# The sample table written by the peers: deletion flag, NAME, QTY, PRICE, RATIO, WHEN, OK.
SAMPLE = [
    (False, "alpha", 12, 3.25, 1.5, datetime.date(1995, 1, 1), True),
    (False, "beta", -7, -0.5, -2.25, None, False),
    (True, "gone", 1, 1.0, 1.0, datetime.date(2000, 2, 29), True),
    (False, "Zed", 99999999, 12345.67, 0.0001, datetime.date(1900, 1, 1), None),
    (False, "", None, 0.0, 0.0, None, False),
]

if __name__ == "__main__":
    commands = {"dump-dbf": dump_dbf, "dump-dbfread": dump_dbfread, "write-dbf": write_dbf}
    if len(sys.argv) != 3 or sys.argv[1] not in commands:
        sys.exit(__doc__)
    commands[sys.argv[1]](sys.argv[2])
