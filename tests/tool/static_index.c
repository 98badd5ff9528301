/* static_index.c: a program that calls only data-file operations, linked with the static
 * library by the install test. It creates a data file with a production index, opens it
 * again and appends a record; what it prints shows whether the index rows came along (the
 * record's key is in the tag only when they did). */
#include <stdio.h>

#include <d4all.h>

int main(void) {
  VEXA4 vexa;
  FIELD4INFO fields[] = {{"NAME", 'C', 20, 0}, {NULL, 0, 0, 0}};
  TAG4INFO tags[] = {{"NAME", "NAME", NULL, 0, 0}, {NULL, NULL, NULL, 0, 0}};

  d4init(&vexa);
  vexa.create_no_overwrite = 0;
  vexa.errors_silent = 1;
  DATA4 *data = d4create(&vexa, "static.dbf", fields, tags);
  if (data == NULL) return 1;
  printf("created: %d index file(s), production index %d\n", data->indexes.count, data->has_mdx);
  d4close(data);

  data = d4open(&vexa, "static.dbf");
  if (data == NULL) return 1;
  printf("opened: %d index file(s)\n", data->indexes.count);
  int16_t rc = d4append_blank(data);
  int16_t code = e4set(&vexa, 0);
  printf("append: %d, error %d, records %ld\n", rc, code, (long)d4reccount(data));
  TAG4 *tag = d4tag(data, "NAME");
  long keys = 0;
  if (tag != NULL && t4top(tag) == 0)
    do keys++; while (t4skip(tag, 1) == 1);
  printf("keys: %ld\n", keys);

  d4close(data);
  return d4init_undo(&vexa) < 0 ? 1 : 0;
}
