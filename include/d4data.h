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

/* A field to create: rows given to d4create, closed by a row whose name is NULL. The caller
 * owns the rows and names; d4create copies what it needs. */
typedef struct FIELD4INFO_st {
  char *name;   /* stored upper case, cut to 10 characters */
  int16_t type; /* C, N, F, D, L, M or G (d4field_type_rule gives each one's rules) */
  int16_t len;  /* length in the record, read as unsigned (fixed for D, L, M and G) */
  int16_t dec;  /* decimals of N and F fields; 0 for the others */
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

/* Memo state of one memo field: its text for the current record, owned by the data file. */
typedef struct F4MEMO_st {
  int16_t changed; /* the text differs from the memo file's */
  int16_t status; /* 1: not read for the current record */
  char *contents; /* len bytes of text in len_max bytes of memory */
  uint16_t len;     /* the text length, at most 65,535 (text_len holds all of it) */
  uint16_t len_max; /* the capacity, at most 65,535 (text_max holds all of it) */
  FIELD4 *field;
  uint32_t text_len; /* the text length: other programs may write texts beyond 65,535 bytes */
  uint32_t text_max; /* bytes of contents, the NUL included; 0 for the shared empty text */
} F4MEMO;

/* The memo file of a data file, inside the DATA4; its FILE4 is closed when there is none. */
typedef struct MEMO4FILE_st {
  FILE4 file;
  int16_t block_size; /* read as unsigned */
  DATA4 *data;
  int16_t file_locked;
} MEMO4FILE;

/* An open data file, owned by its context from d4open or d4create to d4close. */
struct DATA4_st {
  LINK4 link; /* in the context's data_list */
  uint8_t version;      /* header byte 0: 03, or 8B with memo fields */
  uint8_t update_year;  /* year of the last update minus 1900 (126 for 2026) */
  uint8_t update_month;
  uint8_t update_day;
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

/* Lock positions shared with every program that uses the files (record n is locked at
 * lock4_record_base - n; the whole file is lock4_file_len bytes from lock4_file_pos). */
#define lock4_record_base 0xEFFFFFFEUL /* record n at EFFFFFFE - n */
#define lock4_gate 0xEFFFFFFEUL
#define lock4_append 0xEFFFFFFFUL
#define lock4_file_pos 0x40000000UL
#define lock4_file_len 0xB0000000UL

/* ---- Open, create, close ---- */

/* Opens a data file ("DBF" added when the name has no extension; the name is taken in upper
 * case, unless a file exists under exactly the name given). The new DATA4 belongs to the
 * context until d4close; NULL on failure, with the reason in error_code (err4_data for a
 * damaged header or a record count beyond the 32-bit file positions, stat4_no_open when
 * report_open_error is 0, err4_open for a name longer than 257 characters). */
V4API DATA4 *d4open(VEXA4 *vexa, const char *name);
/* Creates a data file with the given fields (rows closed by a NULL name) and opens it; tags
 * describe the production index (none yet). Fails when the file exists and
 * create_no_overwrite is set, and with err4_create when a field's length or decimals break
 * the rules of its type (d4field_type_rule). NULL on failure, and then the files it made are
 * removed. */
V4API DATA4 *d4create(VEXA4 *vexa, const char *name, const FIELD4INFO *fields, const TAG4INFO *tags);
/* Writes back the changed record, rewrites the header date of a changed file, releases the
 * locks, closes and frees data; 0 or the last error met (also left in error_code). */
V4API int16_t d4close(DATA4 *data);
/* The first open data file whose alias equals alias in upper case, or NULL. */
V4API DATA4 *d4data(VEXA4 *vexa, const char *alias);
/* The alias (upper case, at most 10 characters), owned by data. */
V4API const char *d4alias(DATA4 *data);
/* Sets the alias to the first 10 characters of alias in upper case; alias itself is left as is. */
V4API void d4alias_set(DATA4 *data, const char *alias);
/* The number of fields of the file. */
V4API int16_t d4num_fields(DATA4 *data);
/* Rewrites the header: today's date with update_date, the record count with write_count.
 * 0 or -1. */
V4API int16_t d4update_header(DATA4 *data, int16_t update_date, int16_t write_count);

/* ---- Records ---- */

/* Writes back a changed record, handles the record locks (and lock_on_read) and reads record
 * rec into the buffer. 0; stat4_entry outside the file when report_go_error is 0;
 * stat4_locked; negative after an error (err4_data when the header counts the record but the
 * file, cut short, does not hold it). */
V4API int16_t d4go(DATA4 *data, int32_t rec);
/* Reads record rec into the buffer without write-back or locks; 0, stat4_entry or negative
 * (err4_data for a counted record the file does not hold, as d4go). */
V4API int16_t d4go_data(DATA4 *data, int32_t rec);
/* Writes back, releases the record locks and moves to the end-of-file position (record count
 * + 1, blank buffer); stat4_eof or negative. */
V4API int16_t d4go_eof(DATA4 *data);
/* Reads record rec into buf (record_width bytes); 0, stat4_entry when it is not all there, -1. */
V4API int16_t d4read(DATA4 *data, int32_t rec, char *buf);
/* Reads record rec as it is on the disk into record_old; 0 or -1. */
V4API int16_t d4read_old(DATA4 *data, int32_t rec);
/* The record count from the header (kept while the append position or the whole file is
 * locked, or the file is exclusive); -1 after an error: err4_data for a count whose records
 * would lie beyond the 32-bit file positions, or, when the count is kept, for a file too short
 * to hold the records it counts. */
V4API int32_t d4reccount(DATA4 *data);
/* The current record number; -1 none, 0 while an append is prepared, count + 1 at the end. */
V4API int32_t d4recno(DATA4 *data);
/* The record buffer (record_width bytes and a 0 byte), owned by data. */
V4API char *d4record(DATA4 *data);
/* The record length, deletion flag included. */
V4API uint16_t d4record_width(DATA4 *data);
/* The byte offset of record rec in the file; -1 for a number below 1 or beyond 32-bit positions. */
V4API int32_t d4record_position(DATA4 *data, int32_t rec);
/* The beginning- and end-of-file flags; -1 while error_code is negative. */
V4API int16_t d4bof(DATA4 *data);
V4API int16_t d4eof(DATA4 *data);
/* Fills the whole buffer, deletion flag included, with blanks; marks the record changed.
 * The record buffer calls work also while error_code is negative. */
V4API void d4blank(DATA4 *data);
/* Marks the current record deleted ("*") or live again (blank); a change only if the flag
 * differs. */
V4API void d4delete(DATA4 *data);
V4API void d4recall(DATA4 *data);
/* 1 when the deletion flag is not a blank, else 0. */
V4API int16_t d4deleted(DATA4 *data);

/* ---- Field types and names ---- */

/* The rules of one field type: what d4create takes, how d4open reads the descriptor, what the
 * field is in an expression. One table holds a row per type; the rows are the library's and
 * only read. */
typedef struct FIELD4TYPE_st {
  int16_t type;          /* the type letter, upper case; 0 closes the table */
  const char *meaning;   /* "character", "numeric" ... */
  uint16_t len_min;      /* the lengths a field of the type may have; when the two are equal, */
  uint16_t len_max;      /* every field has that length and d4create does not use the one given */
  int16_t decimals;      /* 0: none; else decimals may be given, 0 or 1 up to the length minus
                          * this many (2: room for a digit and the point before them); descriptor
                          * byte 17 holds them */
  int16_t len_high_byte; /* 1: descriptor byte 17 is the high byte of the length */
  int16_t memo;          /* 1: the text is kept in the memo file, the field holds its block number */
  int16_t expr_type;     /* the type of the field's value in an expression (C, N, D or L); 0: an
                          * expression cannot name the field */
} FIELD4TYPE;

/* The rules of the type letter type (either case), or NULL for a letter without rules: d4create
 * gives such a field the length 0 (whatever length is given) and d4open reads bytes 16 and 17
 * as its length. */
V4API const FIELD4TYPE *d4field_type_rule(int16_t type);
/* The whole table, C N F D L M G, closed by a row whose type is 0. */
V4API const FIELD4TYPE *d4field_type_rules(void);
/* 1 when name is a field name that d4create stores as given (but in upper case) and that an
 * expression can name: 1 to 10 letters, digits and underscores, a letter first; else 0.
 * d4create itself takes any name, cut to 10 characters without trailing blanks. */
V4API int16_t d4field_name_valid(const char *name);

/* ---- Fields ---- */

/* The number (from 1) of the field called name (any case, trailing blanks ignored), or -1;
 * unknown names report err4_field_name unless report_field_name_error is 0. */
V4API int16_t d4field_number(DATA4 *data, const char *name);
/* The field called name, or NULL (reported as d4field_number does). */
V4API FIELD4 *d4field(DATA4 *data, const char *name);
/* Field number j, from 1 to d4num_fields; NULL for other numbers. */
V4API FIELD4 *d4field_j(DATA4 *data, int16_t j);
/* A new array describing every field, closed by a NULL name; free it with u4free. NULL
 * while error_code is negative or when memory is short. */
V4API FIELD4INFO *d4field_info(DATA4 *data);

/* The field's text inside the record buffer (not NUL-terminated), owned by the data file. */
V4API char *f4ptr(FIELD4 *field);
/* The field's text NUL-terminated, in the context's field buffer (overwritten by the next
 * call); NULL when memory is short. */
V4API char *f4str(FIELD4 *field);
/* Copies at most size - 1 characters of the text and a NUL into buf; the count copied. */
V4API uint16_t f4ncpy(FIELD4 *field, char *buf, uint16_t size);
/* The first character of the text. */
V4API char f4char(FIELD4 *field);
/* 1 when the text starts with T, t, Y or y, else 0. */
V4API int16_t f4true(FIELD4 *field);
/* The text as a 16-bit integer; -1 while error_code is negative. */
V4API int16_t f4int(FIELD4 *field);
/* The text as a 32-bit integer; for a date field its day number. */
V4API int32_t f4long(FIELD4 *field);
/* The text as a floating value; for a date field its day number. */
V4API double f4double(FIELD4 *field);
/* Stores f4double in *result; returns 0. */
V4API int16_t f4double2(FIELD4 *field, double *result);
/* The field's data file, decimals, length, name (upper case, owned by the field) and type
 * letter (F fields report N). */
V4API DATA4 *f4data(FIELD4 *field);
V4API int16_t f4decimals(FIELD4 *field);
V4API uint16_t f4len(FIELD4 *field);
V4API char *f4name(FIELD4 *field);
V4API int16_t f4type(FIELD4 *field);

/* Marks the record changed and returns the field's writable text. */
V4API char *f4assign_ptr(FIELD4 *field);
/* Fills the field with blanks. */
V4API void f4blank(FIELD4 *field);
/* Stores the first len characters of text (at most the field's length), blank-padded. */
V4API void f4assign_n(FIELD4 *field, const char *text, uint16_t len);
/* f4assign_n with the text's length. */
V4API void f4assign(FIELD4 *field, const char *text);
/* Blanks the field and puts ch first (nothing while error_code is negative); returns ch. */
V4API char f4assign_char(FIELD4 *field, char ch);
/* Stores a number as right-aligned text ("*" when it does not fit); a date field takes the
 * long and double values as day numbers. Nothing while error_code is negative (the text
 * assignments above work regardless). */
V4API void f4assign_int(FIELD4 *field, int16_t value);
V4API void f4assign_long(FIELD4 *field, int32_t value);
V4API void f4assign_double(FIELD4 *field, double value);
/* Copies source into target, converting between the types where that has a meaning;
 * nothing while error_code is negative. */
V4API void f4assign_field(FIELD4 *target, FIELD4 *source);

/* ---- Writing, appending, flushing ---- */

/* Writes the buffer as record rec (1 to the record count), locking it first; 0, a positive
 * status (stat4_locked) or negative. The record stays changed when the write fails. */
V4API int16_t d4write(DATA4 *data, int32_t rec);
/* Writes only the record bytes as record rec (no keys, no memo texts); 0, status or negative. */
V4API int16_t d4write_data(DATA4 *data, int32_t rec);
/* Writes the buffer back if it was changed; with unlock also releases the record locks.
 * Changes of a buffer that holds no record of the file are dropped. 0 or the write's result. */
V4API int16_t d4update_record(DATA4 *data, int16_t unlock);
/* d4update_record without unlocking, then the index files' changed blocks; 0 or -1. */
V4API int16_t d4update(DATA4 *data);
/* Prepares the buffer for an append (record number 0); use_memo copies the memo texts of the
 * current record. 0 or the code of the failed step. */
V4API int16_t d4append_start(DATA4 *data, int16_t use_memo);
/* Appends the buffer as a new record under the append lock and rewrites the header count;
 * the new record is current and locked. 0, stat4_unique, stat4_locked or negative (the
 * file is then as it was, its end mark included, and the buffer can be appended again). A
 * file shorter than the records its header counts is refused with err4_data. */
V4API int16_t d4append(DATA4 *data);
/* Writes the buffer and the end-of-file byte as record count + 1, without locks or keys; a
 * file shorter than the records its header counts is refused with err4_data. */
V4API int16_t d4append_data(DATA4 *data);
/* d4append_start without memo copying, a blank buffer, d4append. */
V4API int16_t d4append_blank(DATA4 *data);
/* Returns the record's change flag; a flag of 0 or more sets it (any positive value as 1). */
V4API int16_t d4changed(DATA4 *data, int16_t flag);
/* Writes back the record, flushes the data and memo files and makes them durable; 0 or the
 * first failure. */
V4API int16_t d4flush_data(DATA4 *data);
/* d4flush_data and the index files; -1 if an index flush failed. */
V4API int16_t d4flush(DATA4 *data);
/* d4flush of every data file of the context; the last nonzero result, or 0. */
V4API int16_t d4flush_files(VEXA4 *vexa);
/* Makes later reads of the data, memo and index files see other programs' changes; 0 or -1. */
V4API int16_t d4refresh(DATA4 *data);
/* Rereads the current record from the disk, dropping unwritten changes (nothing when the
 * file is locked or exclusive); 0 or the read's result. */
V4API int16_t d4refresh_record(DATA4 *data);
/* Hands the data, index and memo files to the block cache with mode (-1, 0, 1); 0 or -1. */
V4API int16_t d4optimize(DATA4 *data, int16_t mode);
/* Sets the held-write mode of the data, memo and index files in the cache; 0 or -1. */
V4API int16_t d4optimize_write(DATA4 *data, int16_t mode);

/* ---- Pack and zap ----
 * Records removed from the file, the records behind them taking the lower numbers. A file
 * open exclusively is built anew in a temporary file beside it (TEMPnnnn.TMP in its folder),
 * made durable and renamed over it: after a failure or a crash the file is whole, as before or
 * as after. A shared file is compacted in place under the whole-file lock: the first failure
 * ends the move, no record is lost (a record kept may then stand twice), and the header's
 * count is written before the file is cut. Afterwards there is no current record (rec_num -1);
 * the memo file is not touched (the records keep their memo block numbers). */

/* Locks the data, memo and index files (they stay locked), removes the records marked
 * deleted and rebuilds every open index file; bof and eof are set for an empty file. Right
 * before the data file first changes, each index file is marked as being rebuilt, so that
 * none left behind by a crash names the old record numbers (no open takes a marked file);
 * after a failure past that point the index files are rebuilt over the records as they lie.
 * 0, a lock result, stat4_unique from the rebuild, or negative. */
V4API int16_t d4pack(DATA4 *data);
/* Removes the records marked deleted from the data file alone (the index files are not
 * rebuilt); locks the whole file and writes back the current record first. 0, a lock result,
 * or -1. */
V4API int16_t d4pack_data(DATA4 *data);
/* d4pack for the records first to last: a first record below 1 counts as 1 and a last one
 * beyond the count as the count; nothing goes (result 0) when first lies beyond the count or
 * last before first. */
V4API int16_t d4zap(DATA4 *data, int32_t first, int32_t last);
/* d4zap on the data file alone, as d4pack_data. */
V4API int16_t d4zap_data(DATA4 *data, int32_t first, int32_t last);

/* ---- Locking ----
 * Lock requests never wait on the platform: they are tried up to lock_tries times, a second
 * apart, and then give stat4_locked; while a try waits, the lock is asked for again every few
 * milliseconds and taken as soon as it is free. Files open exclusively or read-only take no
 * locks. An unlock call gives 0 or -1. While error_code is negative the lock calls, d4unlock
 * and d4unlock_files do nothing and return -1, the other unlock calls release their locks and
 * return -1, and the test calls answer. */

/* Locks record rec (at least 1) as the only record lock, releasing the others and the index
 * locks; 0, stat4_locked or negative. */
V4API int16_t d4lock(DATA4 *data, int32_t rec);
/* Releases everything, then locks the count records together (a pass a second under
 * lock_tries, each pass trying each record once; a record given twice is locked once);
 * 0, stat4_locked, -920 or negative. */
V4API int16_t d4lock_group(DATA4 *data, const int32_t *recs, int16_t count);
/* Locks the append position (releasing the record locks); 0, stat4_locked or negative. */
V4API int16_t d4lock_append(DATA4 *data);
/* Writes back and releases everything, then locks the whole data file; 0, stat4_locked or
 * negative. */
V4API int16_t d4lock_file(DATA4 *data);
/* Locks every open index file of the data file; 0, stat4_locked or negative. */
V4API int16_t d4lock_index(DATA4 *data);
/* Locks the whole data file, the memo file and the index files; on any failure releases all
 * and returns that result. */
V4API int16_t d4lock_all(DATA4 *data);
/* 1 when record rec is locked by this program (or the whole file is), else 0. */
V4API int16_t d4lock_test(DATA4 *data, int32_t rec);
/* 1 when the append position, the whole file or the file itself (exclusive) is held. */
V4API int16_t d4lock_test_append(DATA4 *data);
/* 1 when the whole file is locked or open exclusively. */
V4API int16_t d4lock_test_file(DATA4 *data);
/* 1 when every open index file is locked (or the data file is exclusive). */
V4API int16_t d4lock_test_index(DATA4 *data);
/* Writes back, then releases every lock of the data file, its memo file and index files. */
V4API int16_t d4unlock(DATA4 *data);
/* Releases the whole-file, append and record locks. */
V4API int16_t d4unlock_data(DATA4 *data);
/* Releases the whole-file lock, if held. */
V4API int16_t d4unlock_file(DATA4 *data);
/* Releases the append lock, if held; the record count is read again afterwards. */
V4API int16_t d4unlock_append(DATA4 *data);
/* Releases every record lock. */
V4API int16_t d4unlock_records(DATA4 *data);
/* Releases every index file lock. */
V4API int16_t d4unlock_index(DATA4 *data);
/* d4unlock of every data file of the context. */
V4API int16_t d4unlock_files(VEXA4 *vexa);

#ifdef __cplusplus
}
#endif
#endif /* D4DATA_H */
