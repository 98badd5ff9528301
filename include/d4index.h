/* Vexa indexes: keys, tags and index files, and the external sorter. */
#ifndef D4INDEX_H
#define D4INDEX_H

#include "d4base.h"
#include "d4expr.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ======================================================================================
 * Keys
 *
 * A key is a fixed-length byte string whose form follows the tag's key type:
 *   'C'  the bytes of the expression's text, as long as the expression;
 *   'N'  12 bytes of packed decimal:
 *          byte 0     52 plus the place of the decimal point after the first significant
 *                     digit (52 for zero);
 *          byte 1     bit 7 the sign (1 negative), bits 6-2 the number of significant digits
 *                     (0-20), bit 0 always 1;
 *          bytes 2-11 the digits, two to a byte, first digit in the high half-byte.
 *        123.45 is 37 15 12 34 50 00..., -0.05 is 33 85 50 00..., 0 is 34 01 00...
 *        Files of other programs may count more digits than are significant, or leave a
 *        stray half-byte after an odd count: the comparison reads the significant digits
 *        only, so such keys compare equal to the keys this library makes.
 *   'D'  the day number as an 8-byte double (1.0E100 for a blank date text, 1.0E300 for a
 *        date double of 0.0), so that blank dates sort after every real date.
 * Keys are not aligned in memory: every routine reads and writes them bytewise.
 * ====================================================================================== */

/* A key comparison over len bytes: below 0, 0 or above 0 as a sorts before, with or after b.
 * Tags and the sorter call nothing else to order keys. */
typedef int16_t (*KEY4COMPARE)(const void *a, const void *b, uint16_t len);
/* Turns seek text of len bytes into a key of the tag's type at out. */
typedef void (*KEY4SEEK_CONVERT)(void *out, const char *text, int16_t len);
/* Turns a double into a key of the tag's type at out. */
typedef void (*KEY4DOUBLE_CONVERT)(void *out, double value);

/* Turns an evaluated result (*value, len bytes of the given type letter) into a key in the
 * context's key_buffer, followed by a NUL, and points *value at it. Returns the key length
 * (8 for dates, 12 for numbers, else len), or -1 when key_buffer cannot be made large
 * enough (err4_memory is reported). */
V4API int16_t expr4key_convert(EXPR4 *expr, char **value, int16_t len, int16_t type);
/* Evaluates expr and converts the result with expr4key_convert; *key then points at
 * key_buffer. The key length, or -1 on a pending error or a failed evaluation. */
V4API int16_t expr4key(EXPR4 *expr, char **key);

/* Character keys. The plain byte comparison: unsigned bytes over len, -1 or 1 at the
 * first difference, else 0. t4desc_memcmp is its negation (descending tags). */
V4API int16_t t4memcmp(const void *a, const void *b, uint16_t len);
V4API int16_t t4desc_memcmp(const void *a, const void *b, uint16_t len);
/* Seek conversion of character tags: copies len bytes of text to out. */
V4API void t4str_copy(void *out, const char *text, int16_t len);

/* Numeric keys. Fills 12 bytes at out with the packed decimal of the first len bytes of
 * text: leading blanks, a sign, digits with one decimal point; the first other character
 * ends the number. Digits after the twentieth are dropped (integer digits still count for
 * the place of the point). */
V4API void c4bcd_from_str(void *out, const char *text, int16_t len);
/* Fills 12 bytes at out with the packed decimal of value rounded to 15 significant digits.
 * Not-a-number gives the key of 0; infinities and magnitudes beyond 10^203 give the
 * largest key of their sign. */
V4API void c4bcd_from_double(void *out, double value);
/* Compares two numeric keys by value; len is not used. Below 0, 0 or above 0.
 * t4desc_bcd_cmp is its negation. */
V4API int16_t c4bcd_cmp(const void *a, const void *b, uint16_t len);
V4API int16_t t4desc_bcd_cmp(const void *a, const void *b, uint16_t len);

/* Date keys. Compares two doubles (len is not used): -1 when a is below b by more than
 * 1.0E-13, 2 when above by more than that, else 0. t4desc_cmp_doub is its negation. */
V4API int16_t t4cmp_doub(const void *a, const void *b, uint16_t len);
V4API int16_t t4desc_cmp_doub(const void *a, const void *b, uint16_t len);
/* Seek conversion of date tags: the day number of the date text "CCYYMMDD" (0 for a blank
 * text, -1 for an invalid date) as a double at out. Text shorter than 8 bytes is read as
 * if blank-padded. */
V4API void t4str_to_date(void *out, const char *text, int16_t len);
/* Double conversion of date tags: copies value to out. */
V4API void t4double_copy(void *out, double value);

/* The five comparisons are also exported as _C4BCD_CMP, _T4DESC_BCD_CMP, _T4CMP_DOUB,
 * _T4DESC_CMP_DOUB and _T4DESC_MEMCMP, for applications that look them up by name to hand
 * them to the sorter. */

/* ======================================================================================
 * The external sorter
 *
 * SORT4 sorts any number of items of key_len + 4 + extra_len bytes: the key, the record
 * number (int32_t as in memory) and extra bytes. Items come out by the sorter's compare
 * routine over the key, and for equal keys by record number, smaller first. The items
 * collect in memory, in chunks of the context's sort_chunk_size bytes, up to memory_max
 * bytes (items and their pointers); each full load is sorted and written as a run to a
 * spill file (a temporary file TEMPnnnn.TMP, removed when closed), and the runs are merged,
 * in several passes when there are more runs than the memory can read at once.
 *
 * Use: sort4init; optionally set compare (before the first sort4put) and memory_max; any
 * number of sort4put; sort4get_init; sort4get until it returns 1, which releases everything.
 * sort4free abandons a sort at any time. A failure of sort4put, sort4get_init or sort4get
 * releases the sorter (and removes its spill file) before it returns; later calls then
 * return -1 (sort4put) or 1 (sort4get). One sort is used by one thread at a time.
 * ====================================================================================== */

/* What a sort may hold in memory by default: 128 MiB. */
#define sort4memory_default (128L * 1024 * 1024)

typedef struct RELATE4_st RELATE4; /* a relation (relation sort) */

/* One run of the spill file. */
typedef struct SORT4RUN_st {
  char *buffer;      /* read buffer while the run is merged */
  uint32_t position; /* byte of the current item in buffer */
  uint32_t held;     /* bytes in buffer */
  int32_t offset;    /* spill-file position of the next read */
  int32_t end;       /* spill-file position where the run ends */
  int32_t run;       /* run number */
} SORT4RUN;

typedef struct SORT4_st {
  VEXA4 *vexa;
  FILE4 spill_file;           /* hand -1 while no spill file exists */
  char spill_name[14];
  FILE4SEQ_WRITE spill_writer; /* writes runs to the spill file */
  char *spill_buffer;         /* the writer's buffer, sort_buffer_size bytes */
  uint32_t spill_len;         /* bytes written to the spill file */
  SORT4RUN *run_table;        /* one entry per run on the spill file */
  int32_t run_table_max;      /* capacity of run_table */
  SORT4RUN **run_heap;        /* the runs being merged, smallest current item first */
  int32_t runs_open;          /* runs in run_heap that still have items */
  int32_t run_count;          /* runs on the spill file */
  int32_t top_given;          /* 1 once sort4get handed out run_heap[0]'s current item */
  char **items;               /* pointers to the items in memory */
  uint32_t items_next;        /* next pointer to hand out when everything fitted in memory */
  uint32_t items_used;        /* items held in memory */
  uint32_t items_ready;       /* pointers set up (items the memory taken can hold) */
  uint32_t items_max;         /* capacity of items */
  uint32_t items_limit;       /* most items a load holds under memory_max */
  LIST4 chunks;               /* memory chunks that hold the items */
  int32_t chunk_count;
  uint32_t chunk_items;       /* items per chunk */
  uint16_t chunk_size;        /* bytes per chunk */
  int16_t key_len;
  uint32_t run_buffer_bytes;  /* read buffer of one run during a merge */
  int16_t extra_offset;       /* key_len + 4 */
  int16_t extra_len;
  int16_t item_len;
  int32_t grow_ok;            /* 1 while further chunks may be taken; 0 after one was refused */
  uint32_t memory_max;        /* bytes of items and pointers a load may hold */
  KEY4COMPARE compare;        /* key comparison; t4memcmp unless the caller sets another */
} SORT4;

/* Sets up a sort of keys of key_len bytes with extra_len extra bytes per item. 0, or -1
 * (err4_memory "Sorting" reported, or err4_parm for lengths that make no item). */
V4API int16_t sort4init(SORT4 *sort, VEXA4 *vexa, int16_t key_len, int16_t extra_len);
/* Sets the fields of sort4init without allocating; 0 or -1. */
V4API int16_t sort4init_set(SORT4 *sort, VEXA4 *vexa, int16_t key_len, int16_t extra_len);
/* Allocates what sort4init_set leaves out; 0 or err4_memory (not reported). */
V4API int16_t sort4init_alloc(SORT4 *sort);
/* sort4init that, when memory is short, has the relation give back query memory and tries
 * again. */
V4API int16_t sort4init_free(SORT4 *sort, VEXA4 *vexa, int16_t key_len, int16_t extra_len,
                             RELATE4 *relate);
/* Adds an item; extra may be NULL when extra_len is 0. 0 or a negative code. */
V4API int16_t sort4put(SORT4 *sort, int32_t rec, const void *key, const void *extra);
/* Ends the putting and prepares the reading. 0 or a negative code. */
V4API int16_t sort4get_init(SORT4 *sort);
/* sort4get_init that, when memory is short, has the relation give back query memory and
 * tries again. */
V4API int16_t sort4get_init_free(SORT4 *sort, RELATE4 *relate);
/* The next item: 0 with *rec, *key and *extra set (the pointers stay valid until the next
 * call; *extra points just after the record number), 1 when there are no more items (the
 * sorter is released), -1 after a failure. */
V4API int16_t sort4get(SORT4 *sort, int32_t *rec, void **key, void **extra);
/* Releases the memory and the spill file; 0, or -1 when the spill file fails to close. */
V4API int16_t sort4free(SORT4 *sort);
/* Sorts the items in memory for reading them with sort4get (no run written). */
V4API void sort4get_mem_init(SORT4 *sort);
/* Sets up the merge of the runs: with flag 0 the items still in memory are written as the
 * last run first. 0, -1 or err4_memory (not reported). */
V4API int16_t sort4spools_init(SORT4 *sort, int16_t flag);

#ifdef __cplusplus
}
#endif
#endif /* D4INDEX_H */
