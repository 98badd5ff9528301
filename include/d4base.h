/* Vexa: shared types, result codes and error codes.
 *
 * Every structure keeps the field names, order and widths of the library's interface:
 * 16-bit fields are int16_t/uint16_t, 32-bit fields int32_t/uint32_t, pointers and
 * platform handles are native. Applications include d4all.h, which includes this file. */
#ifndef D4BASE_H
#define D4BASE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Marks the functions the library exports (each also under its name in upper case). */
#define V4API __attribute__((visibility("default")))

/* Result codes shared by every family: 0 is success, positive values are statuses. */
#define r4success 0
#define stat4_after 2            /* a seek stopped on the next greater key */
#define stat4_eof 3              /* the end of the file or tag */
#define stat4_bof 4              /* the beginning of the file or tag */
#define stat4_entry 5            /* a record number outside the file, or no such tag entry */
#define tag4_descending 10       /* the answer for a descending tag */
#define stat4_unique 20          /* a unique tag refused a repeated key */
#define stat4_unique_continue 25 /* a unique tag leaves a repeated key out; the write goes on */
#define stat4_locked 50          /* another program holds the lock */
#define stat4_no_create 60       /* a file could not be created (report_create_error 0) */
#define stat4_no_open 70         /* a file could not be opened (report_open_error 0) */
#define stat4_no_tag 80          /* no tag of that name */
#define stat4_terminate 90       /* a relation stopped at a missing slave record */
#define stat4_filtered 101       /* a relation's record does not meet its query */
#define stat4_scan_found 104     /* a relation scan found a record */

/* Error codes: the rows of the error table (e4text gives their texts). */
#define err4_close -10
#define err4_create -20
#define err4_len -30
#define err4_len_set -40
#define err4_lock -50
#define err4_open -60
#define err4_read -70
#define err4_remove -80
#define err4_rename -90
#define err4_seek -100
#define err4_unlock -110
#define err4_write -120
#define err4_data -200
#define err4_field_name -210
#define err4_field_type -220
#define err4_record_len -230
#define err4_entry -300
#define err4_index -310
#define err4_tag_name -330
#define err4_unique -340
#define err4_comma_expected -400
#define err4_complete -410
#define err4_data_name -420
#define err4_iif_length -422
#define err4_constant_parms -425
#define err4_num_parms -430
#define err4_overflow -440
#define err4_right_missing -450
#define err4_sub_type -460
#define err4_unrec_function -470
#define err4_unrec_operator -480
#define err4_unrec_value -490
#define err4_unterminated -500
#define err4_opt -610
#define err4_opt_removal -620
#define err4_opt_flush -630
#define err4_slave_missing -710
#define err4_relate -720
#define err4_report -810
#define err4_info -910
#define err4_memory -920
#define err4_parm -930
#define err4_result -950
#define err4_not_index -1010
#define err4_not_memo -1020
#define err4_not_rename -1030
#define err4_not_write -1040

typedef struct VEXA4_st VEXA4; /* the library context, below */
typedef struct FILE4_st FILE4; /* an open file, below */

/* Intrusive circular doubly-linked list. Every listed record begins with a LINK4. */
typedef struct LINK4_st {
  struct LINK4_st *next; /* the last link's next is the first link */
  struct LINK4_st *prev; /* the first link's prev is the last link */
} LINK4;

/* A list of LINK4 records; it never owns them. */
typedef struct LIST4_st {
  LINK4 *last;     /* last link; NULL when empty */
  LINK4 *selected; /* current link of a walk, kept valid by l4remove */
  int16_t count;   /* number of links */
} LIST4; /* all zero is an empty list */

/* A pool of equal-sized units, shared between records of the same size across contexts. */
typedef struct MEM4_st {
  LINK4 link;       /* in pools_in_use or pool_headers_free */
  LIST4 chunks;     /* allocations: a LINK4 followed by the units */
  LIST4 free_units; /* units ready to be handed out */
  VEXA4 *vexa;      /* context whose error code the pool uses; may be NULL */
  int16_t first_units;  /* units in the first chunk */
  uint16_t unit_size;   /* bytes per unit */
  int16_t expand_units; /* units in each later chunk */
  int16_t users; /* sharers; -1 marks a private pool */
} MEM4;

/* One block descriptor of the block cache: block_len bytes of file at pos (a multiple of
 * block_len), of which len are valid; changed while they differ from the disk. In its hash
 * chain by (file, pos) and in the least-recently-used list of its file's kind. */
typedef struct OPT4BLOCK_st {
  LINK4 hash_link;
  LINK4 lru_link;
  int8_t changed;
  int16_t len;
  FILE4 *file;
  int32_t pos;
  void *data;
} OPT4BLOCK;

/* The block cache record, inside VEXA4 right after cache_write_default; the cache keeps it
 * and applications only read it. buffer_count buffers of buffer_len bytes hold block_count
 * blocks of block_len bytes (blocks_per_buffer each; blocks their descriptors). A free block
 * waits in avail, a used one in the list of its file's kind (data_blocks, index_blocks,
 * other_blocks), least recently used first; prio orders these lists from the most protected
 * to the first given up, keep_min blocks staying in each, and is computed again from the
 * opt4_op_ bits of recent_ops (ops_applied the last set used, reuse_count the blocks reused
 * since). hash_table has hash_size chains (hash_mask = hash_size - 1, block_shift = log2 of
 * block_len); hash_next is where the next joining file's chains start. files are the files
 * that joined. read_buffer holds a read ahead (read_ahead: 0 none, 1 data, 2 or 3 index
 * files); write_buffer gathers write_blocks changed blocks of write_file from write_start to
 * write_end. active is 1 while the cache is started; read_direct 1 while reads of unchanged
 * blocks of shared files go to the disk. */
typedef struct OPT4_st {
  int16_t buffer_count; /* 0 while the cache is not started */
  int32_t block_len;
  int32_t buffer_len;
  int32_t hash_next;
  int32_t block_count;
  LIST4 avail;
  LIST4 data_blocks;
  LIST4 index_blocks;
  LIST4 other_blocks;
  LIST4 *prio[3];
  uint8_t ops_applied;
  uint8_t reuse_count;
  int16_t keep_min;
  char **buffers;
  OPT4BLOCK *blocks;
  uint8_t block_shift;
  uint32_t hash_size;
  uint32_t hash_mask;
  LIST4 *hash_table;
  int16_t blocks_per_buffer;
  LIST4 files;
  int8_t read_ahead;
  int8_t read_direct; /* 1 while reads of unchanged blocks must come from disk */
  char *read_buffer;
  char *write_buffer;
  int32_t write_start;
  int32_t write_end;
  int16_t write_blocks;
  FILE4 *write_file;
  int16_t active;
  int16_t recent_ops;
} OPT4;

/* Bits of OPT4.recent_ops. */
#define opt4_op_go 0x01
#define opt4_op_skip 0x02
#define opt4_op_tag_skip 0x04
#define opt4_op_tag_seek 0x08
#define opt4_op_append 0x10
#define opt4_op_write_keys 0x20
#define opt4_op_reindex 0x40
#define opt4_op_start 0x80

/* The library context. The application owns the record (its fields are part of the
 * interface); d4init fills it with the defaults in parentheses, which the application may
 * change before it opens files. Flags are 0 or nonzero. The pools, lists and buffers from
 * index_pool on belong to the library. */
struct VEXA4_st {
  int16_t cache_write_default; /* write holding of a file that joins the cache (-1) */
  OPT4 opt;                    /* the block cache */
  void *instance; /* the application's instance for report windows; never written by the library */
  LIST4 data_list; /* open DATA4 in order of opening */
  int16_t unique_default;      /* unique-key handling of the tags of existing index files (25) */
  char date_picture[20];       /* the default date picture ("MM/DD/YY") */
  uint16_t block_size;         /* cache block; block size of new index files (1024) */
  uint16_t sort_chunk_size;    /* memory chunk of the sorter (61440) */
  uint16_t sort_buffer_size;   /* the sorter's spill-file buffer (4096) */
  uint16_t buffer_size;        /* cache buffer; the buffer of pack, zap and copies (16384) */
  int16_t memo_block_size;     /* block size of new memo files (512) */
  int16_t memo_expr_len;       /* length of a memo field's value in an expression (1024) */
  int16_t block_pool_expand;   /* units of the later chunks of the pools (10, 5, 5, 10) */
  int16_t data_pool_expand;
  int16_t index_pool_expand;
  int16_t tag_pool_expand;
  int16_t data_pool_first;     /* units of the first chunks of the pools (5, 10, 5, 10) */
  int16_t block_pool_first;
  int16_t index_pool_first;
  int16_t tag_pool_first;
  int32_t cache_memory_max;    /* most memory the cache may take (983040) */
  int16_t auto_open;           /* opening a data file opens its production index (1) */
  int16_t report_create_error; /* err4_create for a file not created; 0: stat4_no_create (1) */
  int16_t errors_silent;       /* error codes are stored without a message (0) */
  int16_t open_exclusive;      /* files are opened and created for this program alone (0) */
  int16_t report_expr_error;   /* expression parse errors are reported (1) */
  int16_t report_field_name_error; /* an unknown field name is reported (1) */
  int16_t report_go_error;     /* d4go reports a record number outside the file (1) */
  int16_t report_open_error;   /* err4_open for a file not opened; 0: stat4_no_open (1) */
  int16_t cache_default;       /* caching of new data and index files; -1 exclusive or
                                  read-only ones (-1) */
  int16_t lock_on_read;        /* records and memo entries are locked before reading (0) */
  int16_t open_read_only;      /* 1: files are opened read-only (0) */
  int16_t report_relate_error; /* err4_slave_missing; 0: stat4_terminate (1) */
  int16_t create_no_overwrite; /* creation refuses to replace an existing file (1) */
  int16_t report_skip_error;   /* a skip from an invalid record is reported (1) */
  int16_t report_tag_name_error; /* an unknown tag name is reported (1) */
  int16_t lock_tries;          /* tries per lock request, a second apart, the lock asked for
                                  again meanwhile; -1: until granted (-1) */
  MEM4 *index_pool;            /* pools of INDEX4, DATA4, TAG4, EXPR4CALC and BITMAP4 records */
  MEM4 *data_pool;
  MEM4 *tag_pool;
  MEM4 *calc_pool;
  MEM4 *bitmap_pool;
  LIST4 calc_list;             /* named calculations */
  MEM4 *total_pool;            /* report totals, in total_list */
  LIST4 total_list;
  int16_t report_active;       /* a report is loaded */
  int16_t error_code; /* negative: an err4_ code; positive: a stat4_ status */
  int16_t page_number;         /* the report page: PAGENO() in expressions */
  char *field_buffer;          /* where f4str builds its text */
  uint16_t field_buffer_len;
  char *expr_buffer;           /* where expressions are evaluated */
  uint16_t expr_buffer_len;
  char *key_buffer;            /* where keys are made */
  uint16_t key_buffer_len;
  int16_t bitmaps_off;         /* queries are answered without bitmaps (0) */
  int16_t check_blocks;        /* a tag block read is checked against the key that led to it (1) */
  int32_t saved_recno;         /* a tag position kept while an index file is read again */
  char saved_key[106];
};

/* An open file. Embedded in the record that uses it; all zero before opening and
 * zeroed again, with hand -1, when closed. */
struct FILE4_st {
  LINK4 link;          /* in the cache's list of files */
  int32_t hash_init;   /* block hashing start for this file */
  int32_t len;         /* length known to the cache; -1 unknown */
  int8_t cache_type;   /* 0 not joined, else the kind: opt4data, opt4index or opt4other */
  int8_t write_held;   /* writes stay in the cache */
  int16_t cached;      /* reads and writes go through the cache */
  char *name;          /* as given; owned when name_allocated */
  VEXA4 *vexa;         /* the context; kept when closed */
  int hand;            /* platform handle; -1 when closed */
  int8_t is_temp;      /* removed on close */
  int8_t is_exclusive; /* locks are skipped */
  int8_t is_read_only; /* writes, length changes and replacement refused */
  int8_t name_allocated;
  int8_t write_mode;   /* the mode of file4optimize_write */
  int8_t on_disk;      /* 0 for a memory-only temporary file */
  int32_t opt_blocks;  /* blocks of the file in the cache's hash chains */
  int32_t opt_changed; /* of those, the blocks marked changed */
  int32_t opt_last_read; /* position of the file's block the cache served last */
};

/* Sequential reader over a caller's buffer; transfers are aligned on 1024-byte boundaries. */
typedef struct FILE4SEQ_READ_st {
  FILE4 *file;
  int32_t pos;       /* file position of the next fill */
  char *buffer;      /* NULL: unbuffered */
  uint16_t next_len; /* bytes to read at the next fill */
  uint16_t total;    /* usable buffer size, a multiple of 1024 */
  uint16_t avail;    /* bytes delivered by the last fill */
  uint16_t left;     /* bytes of the last fill not yet handed out */
} FILE4SEQ_READ;

/* Sequential writer over a caller's buffer. */
typedef struct FILE4SEQ_WRITE_st {
  FILE4 *file;
  int32_t pos;     /* file position at which the buffer will be written */
  char *buffer;    /* NULL: unbuffered */
  uint16_t total;  /* usable buffer size, a multiple of 1024 */
  uint16_t window; /* bytes the current cycle holds when full */
  uint16_t room;   /* bytes still free in the current cycle */
} FILE4SEQ_WRITE;

#ifdef __cplusplus
}
#endif
#endif /* D4BASE_H */
