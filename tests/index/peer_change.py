"""Changes a table with python3-dbf, as a program that knows nothing of its index files.

  peer_change.py FILE STEP...

Each STEP is one of
  set:REC:FIELD=VALUE[,FIELD=VALUE...]   rewrites fields of record REC (from 1)
  append:FIELD=VALUE[,FIELD=VALUE...]    appends a record with those fields (the others blank)
Values of numeric fields are numbers, of date fields CCYYMMDD, of the others text.
"""
import datetime
import sys

import dbf


def values(table, text):
    out = {}
    for pair in text.split(","):
        name, value = pair.split("=", 1)
        name = name.lower()
        kind = table.field_info(name)[0]
        kind = chr(kind) if isinstance(kind, int) else str(kind)
        kind = kind[-1:].upper()
        if kind in "NF":
            out[name] = float(value) if "." in value else int(value)
        elif kind == "D":
            out[name] = datetime.date(int(value[:4]), int(value[4:6]), int(value[6:8]))
        else:
            out[name] = value
    return out


def main(name, steps):
    table = dbf.Table(name)
    table.open(dbf.READ_WRITE)
    for step in steps:
        kind, rest = step.split(":", 1)
        if kind == "set":
            rec, fields = rest.split(":", 1)
            with table[int(rec) - 1] as record:
                for field, value in values(table, fields).items():
                    record[field] = value
        elif kind == "append":
            table.append(values(table, rest))
        else:
            sys.exit("unknown step " + step)
    table.close()


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2:])
