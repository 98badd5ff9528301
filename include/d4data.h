/* Vexa data files: DATA4, fields, records, writing, appending and locking. */
#ifndef D4DATA_H
#define D4DATA_H

#include "d4base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DATA4_st DATA4;
typedef struct FIELD4_st FIELD4;
typedef struct TAG4INFO_st TAG4INFO; /* tag descriptions of an index file */

/* A field to create: rows given to d4create, closed by a row whose name is NULL. */
typedef struct FIELD4INFO_st {
  char *name;
  int16_t type; /* C, N, F, D, L, M or G */
  int16_t len;
  int16_t dec;
} FIELD4INFO;

/* One field of an open data file. */
struct FIELD4_st {
  char name[11]; /* upper case as stored, NUL-terminated */
  uint16_t len;
  int16_t dec;
  int16_t type;   /* type letter, upper case */
  uint16_t offset; /* position in the record; the first field is at 1 */
  DATA4 *data;
  struct F4MEMO_st *memo; /* memo state for M and G fields, else NULL */
};

/* Memo state of one memo field. */
typedef struct F4MEMO_st {
  int16_t changed;
  int16_t status; /* 1: not read for the current record */
  char *contents;
  uint16_t len;
  uint16_t len_max;
  FIELD4 *field;
} F4MEMO;

/* The memo file of a data file; its FILE4 is closed when there is none. */
typedef struct MEMO4FILE_st {
  FILE4 file;
  int16_t block_size;
  DATA4 *data;
  int16_t file_locked;
} MEMO4FILE;

/* An open data file. */
struct DATA4_st {
  LINK4 link; /* in the context's data_list */
  int8_t version;
  int8_t update_year;
  int8_t update_month;
  int8_t update_day;
  int32_t num_recs; /* -1: read the count from the header again */
  uint16_t header_len;
  char *record;     /* record_width bytes and a 0 byte */
  char *record_old; /* the record as last read from the file */
  uint16_t record_width;
  int16_t record_changed;
  int32_t rec_num;     /* -1 none; count + 1 at the end-of-file position */
  int32_t rec_num_old;
  FILE4 file;
  char alias[11];
  int8_t lock_read_fresh;
  VEXA4 *vexa;
  int16_t has_mdx;
  FIELD4 *fields;
  int16_t n_fields;
  F4MEMO *memo_fields;
  int16_t n_memo_fields;
  int32_t lock_slot;
  int32_t *locks; /* record numbers locked, in the order taken */
  int16_t locks_allocated;
  int16_t n_locks;
  int16_t file_locked;
  int16_t append_locked;
  int16_t file_changed;
  LIST4 indexes; /* open INDEX4 of this data file */
  int16_t bof;
  int16_t eof;
  MEMO4FILE memo_file;
  int32_t known_recs;
};

/* Lock positions shared with every program that uses the files. */
#define lock4_record_base 0xEFFFFFFEUL /* record n at EFFFFFFE - n */
#define lock4_gate 0xEFFFFFFEUL
#define lock4_append 0xEFFFFFFFUL
#define lock4_file_pos 0x40000000UL
#define lock4_file_len 0xB0000000UL

/* ---- Open, create, close ---- */

/* Opens a data file ("DBF" added when the name has no extension); NULL on failure. */
V4API DATA4 *d4open(VEXA4 *vexa, const char *name);
/* Creates and opens a data file with the given fields (and, later, tags); NULL on failure. */
V4API DATA4 *d4create(VEXA4 *vexa, const char *name, const FIELD4INFO *fields, const TAG4INFO *tags);
/* Writes back, releases locks and closes; 0 or the last error met. */
V4API int16_t d4close(DATA4 *data);
/* The first open data file whose alias is alias (compared in upper case), or NULL. */
V4API DATA4 *d4data(VEXA4 *vexa, const char *alias);
V4API const char *d4alias(DATA4 *data);
V4API void d4alias_set(DATA4 *data, const char *alias);
V4API int16_t d4num_fields(DATA4 *data);
V4API int16_t d4update_header(DATA4 *data, int16_t update_date, int16_t write_count);

/* ---- Records ---- */

V4API int16_t d4go(DATA4 *data, int32_t rec);
V4API int16_t d4go_data(DATA4 *data, int32_t rec);
V4API int16_t d4go_eof(DATA4 *data);
V4API int16_t d4read(DATA4 *data, int32_t rec, char *buf);
V4API int16_t d4read_old(DATA4 *data, int32_t rec);
V4API int32_t d4reccount(DATA4 *data);
V4API int32_t d4recno(DATA4 *data);
V4API char *d4record(DATA4 *data);
V4API uint16_t d4record_width(DATA4 *data);
V4API int32_t d4record_position(DATA4 *data, int32_t rec);
V4API int16_t d4bof(DATA4 *data);
V4API int16_t d4eof(DATA4 *data);
V4API void d4blank(DATA4 *data);
V4API void d4delete(DATA4 *data);
V4API void d4recall(DATA4 *data);
V4API int16_t d4deleted(DATA4 *data);

/* ---- Fields ---- */

V4API int16_t d4field_number(DATA4 *data, const char *name);
V4API FIELD4 *d4field(DATA4 *data, const char *name);
V4API FIELD4 *d4field_j(DATA4 *data, int16_t j);
/* A new array describing every field, closed by a NULL name; free it with u4free. */
V4API FIELD4INFO *d4field_info(DATA4 *data);

V4API char *f4ptr(FIELD4 *field);
V4API char *f4str(FIELD4 *field);
V4API uint16_t f4ncpy(FIELD4 *field, char *buf, uint16_t size);
V4API char f4char(FIELD4 *field);
V4API int16_t f4true(FIELD4 *field);
V4API int16_t f4int(FIELD4 *field);
V4API int32_t f4long(FIELD4 *field);
V4API double f4double(FIELD4 *field);
V4API int16_t f4double2(FIELD4 *field, double *result);
V4API DATA4 *f4data(FIELD4 *field);
V4API int16_t f4decimals(FIELD4 *field);
V4API uint16_t f4len(FIELD4 *field);
V4API char *f4name(FIELD4 *field);
V4API int16_t f4type(FIELD4 *field);

V4API char *f4assign_ptr(FIELD4 *field);
V4API void f4blank(FIELD4 *field);
V4API void f4assign_n(FIELD4 *field, const char *text, uint16_t len);
V4API void f4assign(FIELD4 *field, const char *text);
V4API char f4assign_char(FIELD4 *field, char ch);
V4API void f4assign_int(FIELD4 *field, int16_t value);
V4API void f4assign_long(FIELD4 *field, int32_t value);
V4API void f4assign_double(FIELD4 *field, double value);
V4API void f4assign_field(FIELD4 *target, FIELD4 *source);

/* ---- Writing, appending, flushing ---- */

V4API int16_t d4write(DATA4 *data, int32_t rec);
V4API int16_t d4write_data(DATA4 *data, int32_t rec);
V4API int16_t d4update_record(DATA4 *data, int16_t unlock);
V4API int16_t d4update(DATA4 *data);
V4API int16_t d4append_start(DATA4 *data, int16_t use_memo);
V4API int16_t d4append(DATA4 *data);
V4API int16_t d4append_data(DATA4 *data);
V4API int16_t d4append_blank(DATA4 *data);
V4API int16_t d4changed(DATA4 *data, int16_t flag);
V4API int16_t d4flush_data(DATA4 *data);
V4API int16_t d4flush(DATA4 *data);
V4API int16_t d4flush_files(VEXA4 *vexa);
V4API int16_t d4refresh(DATA4 *data);
V4API int16_t d4refresh_record(DATA4 *data);
V4API int16_t d4optimize(DATA4 *data, int16_t mode);
V4API int16_t d4optimize_write(DATA4 *data, int16_t mode);

/* ---- Locking ---- */

V4API int16_t d4lock(DATA4 *data, int32_t rec);
V4API int16_t d4lock_group(DATA4 *data, const int32_t *recs, int16_t count);
V4API int16_t d4lock_append(DATA4 *data);
V4API int16_t d4lock_file(DATA4 *data);
V4API int16_t d4lock_index(DATA4 *data);
V4API int16_t d4lock_all(DATA4 *data);
V4API int16_t d4lock_test(DATA4 *data, int32_t rec);
V4API int16_t d4lock_test_append(DATA4 *data);
V4API int16_t d4lock_test_file(DATA4 *data);
V4API int16_t d4lock_test_index(DATA4 *data);
V4API int16_t d4unlock(DATA4 *data);
V4API int16_t d4unlock_data(DATA4 *data);
V4API int16_t d4unlock_file(DATA4 *data);
V4API int16_t d4unlock_append(DATA4 *data);
V4API int16_t d4unlock_records(DATA4 *data);
V4API int16_t d4unlock_index(DATA4 *data);
V4API int16_t d4unlock_files(VEXA4 *vexa);

#ifdef __cplusplus
}
#endif
#endif /* D4DATA_H */
