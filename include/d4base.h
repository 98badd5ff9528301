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

#define V4API __attribute__((visibility("default")))

/* Result codes shared by every family. */
#define r4success 0
#define stat4_after 2
#define stat4_eof 3
#define stat4_bof 4
#define stat4_entry 5
#define tag4_descending 10
#define stat4_unique 20
#define stat4_unique_continue 25
#define stat4_locked 50
#define stat4_no_create 60
#define stat4_no_open 70
#define stat4_no_tag 80
#define stat4_terminate 90
#define stat4_filtered 101
#define stat4_scan_found 104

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

typedef struct VEXA4_st VEXA4;
typedef struct FILE4_st FILE4;

/* Intrusive circular doubly-linked list. Every listed record begins with a LINK4. */
typedef struct LINK4_st {
  struct LINK4_st *next; /* the last link's next is the first link */
  struct LINK4_st *prev; /* the first link's prev is the last link */
} LINK4;

typedef struct LIST4_st {
  LINK4 *last;     /* last link; NULL when empty */
  LINK4 *selected; /* current link of a walk, kept valid by l4remove */
  int16_t count;
} LIST4; /* all zero is an empty list */

/* A pool of equal-sized units, shared between records of the same size across contexts. */
typedef struct MEM4_st {
  LINK4 link;       /* in pools_in_use or pool_headers_free */
  LIST4 chunks;     /* allocations: a LINK4 followed by the units */
  LIST4 free_units; /* units ready to be handed out */
  VEXA4 *vexa;      /* context whose error code the pool uses; may be NULL */
  int16_t first_units;
  uint16_t unit_size;
  int16_t expand_units;
  int16_t users; /* sharers; -1 marks a private pool */
} MEM4;

/* One block descriptor of the block cache. */
typedef struct OPT4BLOCK_st {
  LINK4 hash_link;
  LINK4 lru_link;
  int8_t changed;
  int16_t len;
  FILE4 *file;
  int32_t pos;
  void *data;
} OPT4BLOCK;

/* The block cache record, inside VEXA4 right after cache_write_default. */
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

/* The library context. The application owns it; d4init fills in the defaults. */
struct VEXA4_st {
  int16_t cache_write_default;
  OPT4 opt;
  void *instance; /* the application's instance for report windows; never written by the library */
  LIST4 data_list; /* open DATA4 in order of opening */
  int16_t unique_default;
  char date_picture[20];
  uint16_t block_size;
  uint16_t sort_chunk_size;
  uint16_t sort_buffer_size;
  uint16_t buffer_size;
  int16_t memo_block_size;
  int16_t memo_expr_len;
  int16_t block_pool_expand;
  int16_t data_pool_expand;
  int16_t index_pool_expand;
  int16_t tag_pool_expand;
  int16_t data_pool_first;
  int16_t block_pool_first;
  int16_t index_pool_first;
  int16_t tag_pool_first;
  int32_t cache_memory_max;
  int16_t auto_open;
  int16_t report_create_error;
  int16_t errors_silent;
  int16_t open_exclusive;
  int16_t report_expr_error;
  int16_t report_field_name_error;
  int16_t report_go_error;
  int16_t report_open_error;
  int16_t cache_default;
  int16_t lock_on_read;
  int16_t open_read_only;
  int16_t report_relate_error;
  int16_t create_no_overwrite;
  int16_t report_skip_error;
  int16_t report_tag_name_error;
  int16_t lock_tries; /* tries a second apart, asked for meanwhile; -1: until granted */
  MEM4 *index_pool;
  MEM4 *data_pool;
  MEM4 *tag_pool;
  MEM4 *calc_pool;
  MEM4 *bitmap_pool;
  LIST4 calc_list;
  MEM4 *total_pool;
  LIST4 total_list;
  int16_t report_active;
  int16_t error_code; /* negative: an err4_ code; positive: a stat4_ status */
  int16_t page_number;
  char *field_buffer;
  uint16_t field_buffer_len;
  char *expr_buffer;
  uint16_t expr_buffer_len;
  char *key_buffer;
  uint16_t key_buffer_len;
  int16_t bitmaps_off;
  int16_t check_blocks;
  int32_t saved_recno;
  char saved_key[106];
};

/* An open file. Embedded in the record that uses it; all zero before opening and
 * zeroed again, with hand -1, when closed. */
struct FILE4_st {
  LINK4 link;          /* in the cache's list of files */
  int32_t hash_init;   /* block hashing start for this file */
  int32_t len;         /* length known to the cache; -1 unknown */
  int8_t cache_type;   /* 0 not cached; 1 data, 2 index, 3 temporary */
  int8_t write_held;   /* writes stay in the cache */
  int16_t cached;      /* reads and writes go through the cache */
  char *name;
  VEXA4 *vexa;
  int hand;            /* platform handle; -1 when closed */
  int8_t is_temp;      /* removed on close */
  int8_t is_exclusive; /* locks are skipped */
  int8_t is_read_only; /* writes, length changes and replacement refused */
  int8_t name_allocated;
  int8_t write_mode;
  int8_t on_disk;      /* 0 for a memory-only temporary file */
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
