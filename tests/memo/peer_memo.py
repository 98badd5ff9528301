"""Memo texts read and written by the Python peers (python3-dbf and python3-dbfread).

  peer_memo.py dump-dbfread FILE        one line per record: the text of TXT in hexadecimal
  peer_memo.py dump-dbf FILE            the same, read by python3-dbf
  peer_memo.py write-dbf3 FILE HEX...   a dBASE III table (ID N(6,0), TXT M) with these texts
  peer_memo.py append-dbf FILE HEX      appends a record with this text
"""
import sys


def as_bytes(value):
    if value is None:
        return b""
    if isinstance(value, str):
        return value.encode("latin-1")
    return bytes(value)


def dump_dbfread(name):
    import dbfread
    table = dbfread.DBF(name, encoding="latin-1", load=True)
    for record in table.records:
        print(as_bytes(record["TXT"]).hex())


def dump_dbf(name):
    import dbf
    table = dbf.Table(name)
    table.open(dbf.READ_ONLY)
    for record in table:
        print(as_bytes(record["txt"]).hex())
    table.close()


def write_dbf3(name, texts):
    import dbf
    table = dbf.Table(name, "id N(6,0); txt M", dbf_type="db3")
    table.open(dbf.READ_WRITE)
    for i, text in enumerate(texts):
        table.append((i + 1, bytes.fromhex(text).decode("latin-1")))
    table.close()


def append_dbf(name, text):
    import dbf
    table = dbf.Table(name)
    table.open(dbf.READ_WRITE)
    table.append((len(table) + 1, bytes.fromhex(text).decode("latin-1")))
    table.close()


if __name__ == "__main__":
    command, name = sys.argv[1], sys.argv[2]
    if command == "dump-dbfread":
        dump_dbfread(name)
    elif command == "dump-dbf":
        dump_dbf(name)
    elif command == "write-dbf3":
        write_dbf3(name, sys.argv[3:])
    elif command == "append-dbf":
        append_dbf(name, sys.argv[3])
    else:
        sys.exit("unknown command " + command)
