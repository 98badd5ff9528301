/* Vexa indexes: keys, index files (MDX) and their tags, the walk of a tag, and the external sorter. */
#ifndef D4INDEX_H
#define D4INDEX_H

#include "d4base.h"
#include "d4data.h"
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
 * bytes (items and their pointers; sorting a load takes a few hundred KiB more for a
 * while, and a table of the stretches it is sorted in); each full load is sorted and
 * written as a run to a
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

/* A sorted stretch of the item pointers in memory: items[next] up to items[end - 1]. A load
 * is sorted in stretches small enough for the processor's cache, merged while it is read. */
typedef struct SORT4PIECE_st {
  uint32_t next;
  uint32_t end;
  uint64_t prefix; /* what the next item's key begins with, as a number in the key order */
} SORT4PIECE;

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
  SORT4PIECE *pieces;         /* the sorted stretches of the load being read */
  uint32_t *piece_heap;       /* the stretches that still have items, smallest item first */
  uint32_t pieces_max;        /* capacity of pieces and piece_heap */
  uint32_t pieces_open;       /* stretches in piece_heap */
  int16_t prefix_skip;        /* key bytes all items of the load share, left out of prefixes */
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

/* ======================================================================================
 * Index files and tags
 *
 * An index file holds up to 47 tags for one data file; each tag is a B+tree of keys over the
 * data file's records. All operations return at once with the failure value (-1, or NULL for
 * a handle) while the context's error_code is negative.
 * ====================================================================================== */

typedef struct INDEX4_st INDEX4;
typedef struct TAG4_st TAG4;
typedef struct B4BLOCK_st B4BLOCK;

/* Most tags of one index file. */
#define i4tags_max 47

/* A tag to create; an array of them ends with an entry whose name is NULL. */
struct TAG4INFO_st {
  char *name;       /* at most 10 characters are kept, in upper case */
  char *expression; /* key expression */
  char *filter;     /* filter expression; NULL or empty for none */
  int16_t unique;   /* 0 admits duplicates; else err4_unique, stat4_unique or stat4_unique_continue */
  uint16_t descending; /* nonzero for a descending tag */
};

/* The 48-byte file header, field by field as it lies in the file (read and written through
 * the library's little-endian helpers). Reserved bytes keep what was read. */
typedef struct I4HEADER_st {
  uint8_t version;         /* 2 */
  uint8_t reindex_date[3]; /* year - 1900, month, day of the last build */
  char data_name[16];      /* data file name without directory and extension, NUL-padded */
  int16_t block_chunks;    /* block size in 512-byte units */
  int16_t block_bytes;     /* block_chunks * 512 */
  uint8_t production;      /* 1 for a production index */
  uint8_t slot_count;      /* 48 */
  int16_t slot_size;       /* 32 */
  int16_t tag_count;
  int16_t reserved30;
  int32_t eof_block;       /* block number just past the last block of the file */
  int32_t free_list;       /* first free block, 0 for none */
  int32_t reserved40;
  uint8_t create_date[3];
  uint8_t reserved47;
} I4HEADER;

/* Bytes 0-23 of a tag header block, field by field. */
typedef struct T4HEADER_st {
  int32_t root;          /* block number of the root; -1 in memory while not known */
  int32_t reserved4;
  uint8_t type_code;     /* 0x10, + 0x40 unique, + 0x08 descending */
  char key_type;         /* 'C', 'N' or 'D' */
  int16_t reserved10;
  int16_t key_len;
  int16_t keys_max;      /* (block_bytes - 12) / group_len */
  int16_t reserved16;
  int16_t group_len;     /* (key_len + 7) with its two low bits cleared */
  uint8_t version;       /* change counter, wrapping at 256 */
  uint8_t reserved21;
  int16_t unique_flag;   /* 0x4000 for a unique tag */
} T4HEADER;

/* An open index file. */
struct INDEX4_st {
  LINK4 link;        /* in the data file's list of index files */
  FILE4 file;
  DATA4 *data;
  VEXA4 *vexa;
  LIST4 tags;        /* TAG4 in tag-table order; selected: the index's selected tag */
  I4HEADER header;
  MEM4 *block_pool;  /* B4BLOCK units with room for one block image */
  int16_t file_locked;
  int32_t changed;   /* keys were added or removed since the header was written */
  int16_t free_checked; /* the free chain was walked since the header was read */
};

/* One tag of an open index file. */
struct TAG4_st {
  LINK4 link;        /* in the index's tags */
  EXPR4 *expr;       /* key expression, owned */
  EXPR4 *filter;     /* filter expression, owned; NULL without filter */
  int16_t unique_error; /* err4_unique, stat4_unique or stat4_unique_continue */
  INDEX4 *index;
  KEY4COMPARE compare;
  KEY4SEEK_CONVERT seek_convert;
  KEY4DOUBLE_CONVERT double_convert; /* NULL for character tags */
  VEXA4 *vexa;
  char alias[11];    /* tag name, upper case */
  int8_t filter_keys_saved;
  int8_t filter_keys;
  LIST4 blocks;      /* the path: the root first, the current block last */
  T4HEADER header;
  int32_t header_offset; /* byte offset of the tag header block */
  int16_t root_changed;
  LIST4 saved_blocks; /* blocks kept off the path, a stack */
  int32_t changed;
};

/* A block of a tag in memory; the image of block_bytes bytes follows the record. */
struct B4BLOCK_st {
  LINK4 link;        /* in the tag's blocks or saved_blocks */
  TAG4 *tag;
  int32_t block_no;  /* -1 while the unit holds no block */
  int16_t changed;
  int16_t position;  /* current entry */
};

/* ---- Index files ---- */

/* Opens the index file name ("MDX" added when it has no extension) or, with NULL, the
 * data file's name with the extension "MDX", for the data file data. NULL on failure:
 * err4_index (with the file name) for a file that is not a correct index file. */
V4API INDEX4 *i4open(DATA4 *data, const char *name);
/* Creates the index file name (NULL: the data file's production index, which marks the data
 * file) with the tags described (array ending with a NULL name) and opens it. NULL on
 * failure. */
V4API INDEX4 *i4create(DATA4 *data, const char *name, const TAG4INFO *tags);
/* Writes back and closes the index; 0 or the first error met (left in error_code). */
V4API int16_t i4close(INDEX4 *index);
/* Locks the index file (the byte at EFFFFFFE), re-reading what other programs changed.
 * 0, stat4_locked, or negative. */
V4API int16_t i4lock(INDEX4 *index);
/* Writes the changes back and releases the lock; 0 or -1. */
V4API int16_t i4unlock(INDEX4 *index);
/* While locked: writes the header and every tag's changed blocks and root; 0 or -1. */
V4API int16_t i4update(INDEX4 *index);
/* Writes the header and the changed tags' version bytes when keys changed; 0 or -1. */
V4API int16_t i4update_header(INDEX4 *index);
/* i4update, then flushes the file to disk; 0 or the failure. */
V4API int16_t i4flush(INDEX4 *index);
/* A block that may be used (from the free chain, else from the end of the file), or -1. */
V4API int32_t i4extend(INDEX4 *index);
/* Puts block on the free chain; 0 or -1. */
V4API int16_t i4shrink(INDEX4 *index, int32_t block);
/* For a file other programs may change: re-reads the header, the tag table and every tag's
 * header, and drops every block in memory; with keep set the selected tag of the data file
 * is put back on its key and record. 0 or a negative code. */
V4API int16_t i4version_check(INDEX4 *index, int16_t keep);
V4API int16_t t4version_check(TAG4 *tag, int16_t keep);
/* The tag called name (cut to 10 characters, any case), or NULL (err4_tag_name reported
 * when report_tag_name_error is set). */
V4API TAG4 *i4tag(INDEX4 *index, const char *name);
/* A new array describing every tag plus a zero entry; the texts belong to the tags. The
 * caller frees the array with u4free. NULL when memory is short. */
V4API TAG4INFO *i4tag_info(INDEX4 *index);
/* The header's production byte. */
V4API int16_t i4is_production(INDEX4 *index);

/* ---- Tags ---- */

/* The tag's name, owned by the tag. */
V4API char *t4alias(TAG4 *tag);
/* tag4_descending (10) for a descending tag, else 0. */
V4API int16_t t4is_descending(TAG4 *tag);
/* The tag's unique_error for a unique tag, else 0. */
V4API int16_t t4unique(TAG4 *tag);
/* Reads the tag described by a 32-byte tag-table entry of a zeroed tag's index; 0 or negative. */
V4API int16_t t4init(TAG4 *tag, INDEX4 *index, const char *entry);
/* Installs the key routines of key type letter; the letter, or err4_index. */
V4API int16_t t4init_seek_conv(TAG4 *tag, int16_t key_type);
/* The key type letter. */
V4API int16_t t4type(TAG4 *tag);

/* ---- Blocks ---- */

/* A zeroed block of the index's pool for tag and block number; NULL after err4_memory. */
V4API B4BLOCK *b4alloc(TAG4 *tag, int32_t block_no);
V4API void b4free(B4BLOCK *block);
/* Writes a changed block back; 0 or the write's failure. */
V4API int16_t b4flush(B4BLOCK *block);
/* position = key_count; returns it. */
V4API int16_t b4go_eof(B4BLOCK *block);
/* Inserts (key, number) at position; 0, or -1 when the block is full. */
V4API int16_t b4insert(B4BLOCK *block, const void *key, int32_t number);
/* Removes the entry at position; 0, or -1 when there is none. */
V4API int16_t b4remove(B4BLOCK *block);
/* Entry i (number then key), its key bytes, its number; NULL (or 0) outside the block. */
V4API char *b4key(B4BLOCK *block, int16_t i);
V4API char *b4key_key(B4BLOCK *block, int16_t i);
V4API int32_t b4recno(B4BLOCK *block, int16_t i);
/* key_count - 1 for a leaf, key_count for a branch. */
V4API int16_t b4lastpos(B4BLOCK *block);
/* 1 for a leaf (the number of entry key_count is 0). */
V4API int16_t b4leaf(B4BLOCK *block);
/* Binary search for the first entry not below key (compared over len bytes); 0 found,
 * 2 not found. */
V4API int16_t b4seek(B4BLOCK *block, const void *key, int16_t len);
/* Moves position by at most count within the block; the distance moved. */
V4API int32_t b4skip(B4BLOCK *block, int32_t count);
/* Reads block block_no into block, checked against parent (NULL for a root); 0 read,
 * 1 inconsistent (out of date or corrupt), -1 failure. */
V4API int16_t i4read_block(FILE4 *file, int32_t block_no, B4BLOCK *parent, B4BLOCK *block);

/* ---- Walking a tag ---- */

/* Down one level (or load the root): 0, 1 already at a leaf, 2 block out of date, -1. */
V4API int16_t t4down(TAG4 *tag);
/* Moves the last block of the path to the saved stack: 0, or 1 when the path was empty. */
V4API int16_t t4up(TAG4 *tag);
/* Moves the whole path to the saved stack and loads the root; the result of t4down. */
V4API int16_t t4up_to_root(TAG4 *tag);
/* First key (or the end of an empty tag); 0 or -1. */
V4API int16_t t4top(TAG4 *tag);
/* Last key; 0 or -1. */
V4API int16_t t4bottom(TAG4 *tag);
/* The first key not below key (len cut to the key length): 0 found, 2 on the next greater
 * key or at the end, -1. */
V4API int16_t t4seek(TAG4 *tag, const void *key, int16_t len);
/* Moves count keys; the signed number moved (-count on failure). */
V4API int32_t t4skip(TAG4 *tag, int32_t count);
/* The entry (key, rec): 0 on it, 1 the key exists without rec, 2 no such key, -1. */
V4API int16_t t4go(TAG4 *tag, const void *key, int32_t rec);
/* 1 at the end of the tag. */
V4API int16_t t4eof(TAG4 *tag);
/* Record number of the current entry; 0 at the end, -2 without a current leaf. */
V4API int32_t t4recno(TAG4 *tag);
/* The current key, NULL without one; the current entry (number then key). */
V4API char *t4key(TAG4 *tag);
V4API char *t4key_data(TAG4 *tag);
/* The current block, or NULL. */
V4API B4BLOCK *t4block(TAG4 *tag);
/* Position of the current entry from 0 to below 1; -1.0 while error_code is negative. */
V4API double t4position(TAG4 *tag);
V4API int16_t t4position2(TAG4 *tag, double *result);
/* Positions on the fraction (0 to 1) of the tag; 0 or -1. */
V4API int16_t t4position_set(TAG4 *tag, double fraction);
/* Writes every changed block and a changed root; 0 or -1. */
V4API int16_t t4update(TAG4 *tag);
/* t4update, then writes and frees every saved block; 0 or -1. */
V4API int16_t t4free_saved(TAG4 *tag);
/* Moves the path to the saved stack and frees them all; 0 or -1. */
V4API int16_t t4free_all(TAG4 *tag);
/* After a block found out of date: waits for the clock's next second and refreshes the
 * file's cached blocks; for a file no other program can change reports err4_index. */
V4API int16_t t4out_of_date(TAG4 *tag);

/* ---- Key maintenance ----
 *
 * Each change is made under the index lock: when this program does not hold it, the call
 * takes it (a lock result such as stat4_locked is returned as it is, nothing changed) and
 * gives it back at the end, writing the header, the changed blocks and the root. Holding the
 * lock (i4lock) around many changes saves that work for each. A read-only index file takes
 * no change (err4_parm). */

/* Adds the entry (key of key_len bytes, rec) before every entry with an equal key, splitting
 * full blocks and growing the root. A unique tag that holds the key already adds nothing and
 * gives its unique_error: stat4_unique, stat4_unique_continue, or err4_unique (reported,
 * "Unique Key Error" with the index file name). 0, those, a lock result, or -1. */
V4API int16_t t4add(TAG4 *tag, const void *key, int32_t rec);
/* t4add of the key of the data file's current record; 0 without adding when the tag's filter
 * is false for it. */
V4API int16_t t4add_calc(TAG4 *tag, int32_t rec);
/* Removes the entry (key, rec): 0, stat4_entry when there is none, a lock result, or -1.
 * Emptied blocks go to the free chain; the branch keys above stay the last keys of their
 * children. */
V4API int16_t t4remove(TAG4 *tag, const void *key, int32_t rec);
/* t4remove of the key of the data file's current record. */
V4API int16_t t4remove_calc(TAG4 *tag, int32_t rec);
/* Removes the current entry of the tag: 0, stat4_entry when the tag stands on none (or,
 * without the lock held, the entry is gone once it is taken), a lock result, or -1. */
V4API int16_t t4remove_current(TAG4 *tag);
/* Splits the full block: a new block (from i4extend) takes the first half of its entries,
 * the block keeps the rest. The new block, or NULL. */
V4API B4BLOCK *t4split(TAG4 *tag, B4BLOCK *full);
/* The keys of a record write: locks record rec, reads it as stored into record_old and, for
 * every tag of every open index file whose key or filter result differs from the buffer's,
 * replaces the old entry by the new one, all or nothing: when a unique tag refuses, every tag
 * is left as it was. A write that changes no key or filter takes no lock and writes no
 * block. 0, stat4_unique, err4_unique (reported), a lock result, or -1. d4write calls it. */
V4API int16_t d4write_keys(DATA4 *data, int32_t rec);
/* Adds the tags described (array ending with a NULL name) to the index file, one after the
 * other: each is built from every record (deleted ones included, filter applied) and written
 * after the file's last block with its header block; the tag table and the header then take
 * it in. The tags there keep their header blocks and trees, and the free chain stays. Takes
 * the whole data file's lock and the index lock when this program does not hold them (a lock
 * result is returned as it is, nothing added) and gives them back at the end. Refused before
 * anything is written: more tags than a file holds (err4_index "Too Many Tags"), a name the
 * index has (err4_index "Tag already in Index File:"), a read-only file (err4_parm). A tag
 * that fails leaves the index in memory and the file as they were (the tags added before it
 * stay) and ends the call: -1, or stat4_unique from a unique tag whose unique_error is
 * stat4_unique meeting a repeated key (err4_unique reported, "Creating Tag", gives -1). Were
 * the platform to refuse even the writes that put the file back, the file still holds its
 * old tags as they were. 0, stat4_unique, a lock result, or -1. */
V4API int16_t i4add_tag(INDEX4 *index, const TAG4INFO *tags);

/* ---- Rebuilding, checking and dumping ---- */

/* Rebuilds the index file from its data file: locks it (i4lock; it stays locked), computes
 * every tag's keys from every record (deleted ones included, filters applied), sorts them
 * and writes the whole file anew. A unique tag leaves a repeated key out and the file is
 * still written whole; the tag's unique_error then gives the result: err4_unique reported
 * ("Creating Tag" and the tag name) and -1, or stat4_unique. A failure while the file is
 * written (a full disk) leaves a file that no open takes for an index, and the index
 * refuses every walk until it is rebuilt. 0, stat4_unique, a lock result, or -1. */
V4API int16_t i4reindex(INDEX4 *index);
/* Locks the data file and its index files and rebuilds each index file in order of opening.
 * 0, the first stat4_unique met (the other files are still rebuilt), a lock result, or -1
 * (at the first failure). */
V4API int16_t d4reindex(DATA4 *data);
/* The open index file of data called name (NULL: the data file's own name, that of its
 * production index); names compare with their directories, without extensions, in any
 * case. NULL when none matches; nothing is reported. */
V4API INDEX4 *d4index(DATA4 *data, const char *name);
/* Writes back the index's changes, locks it and accounts for every block: each block after
 * the file head is a tag header, in one tag's tree, or on the free chain, exactly once.
 * Reports "Corrupted Free Block Chain in Index File" (err4_index), "Corrupted Index File in
 * Check" (err4_result: a block reached twice, or a tree leading outside the file) or "Lost
 * Block in Index File" (err4_result). Then checks every tag with t4check. 0, a lock result,
 * or -1. */
V4API int16_t i4check(INDEX4 *index);
/* Locks the data file and its index file and checks the tag against the records: every
 * entry's record number lies from 1 to the record count, once ("Incorrect Record Number in
 * tag:", "Repeated Record Number in tag:", err4_info); every stored key is the key of its
 * record ("Unexpected key evaluation length:", "Tag is out of date:", err4_result); the keys
 * stand in order ("The tag is out of order:", "Identical keys in unique key tag:",
 * err4_result); every record in the tag passes the filter (err4_info "t4check()" and the
 * tag name) and every record that passes is in the tag (err4_info "t4check()", "Record is
 * missing."), except a record whose key a unique tag holds for another record; each leaf's
 * last key stands above it in the tree (err4_info "Tag is corrupted"); an empty data file
 * has an empty tag (err4_info "t4check()", "Database is empty."). The first finding is
 * reported. The changed current record is written back first, and the data file is left on
 * the last record read. 0, a lock or refresh result, -1, or err4_result when the current
 * record cannot be written back. The locks stay. */
V4API int16_t t4check(TAG4 *tag);
/* Locks the data file and runs i4check on each of its index files in order of opening;
 * 0, a lock result, or -1 at the first failure. */
V4API int16_t d4check(DATA4 *data);
/* Releases the blocks every tag of the data file holds in memory (changed ones written
 * first); 0, or -1 when one could not be written. */
V4API int16_t d4free_blocks(DATA4 *data);
/* Locks the index and writes the tag's tree as text to the file handle hand, from the root:
 * each branch block (and each leaf when leaves is nonzero) with a heading and one line per
 * entry, its number and, for a character tag, up to 50 key bytes. 0, a lock result, or -1. */
V4API int16_t t4dump(TAG4 *tag, int16_t hand, int16_t leaves);

#ifdef __cplusplus
}
#endif
#endif /* D4INDEX_H */
