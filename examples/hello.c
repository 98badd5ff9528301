/* hello.c: creates a data file, appends two records and reads them back.
 *
 *   cc hello.c $(pkg-config --cflags --libs vexa) -o hello && ./hello
 */
#include <stdio.h>

#include <d4all.h>

int main(void) {
  VEXA4 vexa;
  FIELD4INFO fields[] = {
      {"NAME", 'C', 20, 0},
      {"AGE", 'N', 3, 0},
      {NULL, 0, 0, 0}, /* the row without a name ends the list */
  };
  const char *names[] = {"Ada", "Linus"};
  const int ages[] = {36, 28};

  d4init(&vexa);
  vexa.create_no_overwrite = 0; /* replace hello.dbf from an earlier run */
  DATA4 *data = d4create(&vexa, "hello.dbf", fields, NULL);
  if (data == NULL) return 1; /* the library has shown its message on standard error */

  FIELD4 *name = d4field(data, "NAME");
  FIELD4 *age = d4field(data, "AGE");
  for (int i = 0; i < 2; i++) {
    d4append_start(data, 0);
    d4blank(data);
    f4assign(name, names[i]);
    f4assign_long(age, ages[i]);
    if (d4append(data) != 0) break;
  }

  for (int32_t rec = 1; rec <= d4reccount(data); rec++) {
    d4go(data, rec);
    printf("%ld: %s %ld\n", (long)rec, f4str(name), (long)f4long(age));
  }

  d4close(data);
  return d4init_undo(&vexa) < 0 ? 1 : 0;
}
