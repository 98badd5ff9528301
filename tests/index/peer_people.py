"""Writes a table of people with python3-dbf and prints its rows.

  peer_people.py FILE COUNT SEED

FILE gets the fields NAME C(24), AMOUNT N(10,2), WHEN D, CODE C(4) and COUNT rows made from
SEED: names from a small pool in mixed case, amounts positive, negative, zero and missing,
dates over three centuries and missing, codes repeated; every ninth row (from the fifth) is
deleted. One line is printed per row: the deletion mark ("*" or " "), then the name, the
amount as written (nothing when missing), the date as CCYYMMDD (nothing when missing) and
the code, joined by "|".
"""
import datetime
import random
import sys

import dbf

POOL = ["smith", "Smith", "SMITH", "jones", "Garcia", "miller", "Davis", "o'brien", "Zimmermann", "abel",
        "Young", "", "nguyen", "Lopez", "brown"]


def main(name, count, seed):
    rng = random.Random(seed)
    table = dbf.Table(name, "NAME C(24); AMOUNT N(10,2); WHEN D; CODE C(4)", dbf_type="db3")
    table.open(dbf.READ_WRITE)
    for i in range(count):
        person = rng.choice(POOL)
        if person and rng.randrange(3) == 0:
            person += " %d" % rng.randrange(50)
        kind = rng.randrange(8)
        amount = None if kind == 0 else 0.0 if kind == 1 else (rng.randrange(2000001) - 1000000) / 100.0
        when = None if rng.randrange(10) == 0 else datetime.date(1850 + rng.randrange(250), 1 + rng.randrange(12),
                                                                1 + rng.randrange(28))
        code = "C%02d" % rng.randrange(40)
        table.append((person, amount, when, code))
        deleted = i % 9 == 4
        if deleted:
            dbf.delete(table[-1])
        print("|".join(["*" if deleted else " ", person, "" if amount is None else "%.2f" % amount,
                        "" if when is None else when.strftime("%Y%m%d"), code]))
    table.close()


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]))
