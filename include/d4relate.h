/* Vexa relations: a master data file and slave data files found from its records, walked as
 * composite records under a query.
 *
 * A relation is a tree of RELATE4 nodes. The top node is a data file stepped in the order of
 * its selected tag (or record order); each slave node holds a master expression evaluated on
 * its master's record and, optionally, a tag of its own data file in which the expression's
 * key is sought (without a tag the expression gives a record number). Reading a composite
 * record positions every slave from its master, top down. The relation refers to its data
 * files without owning them (relate4free may close them); it belongs to one thread at a time,
 * with its context.
 *
 * Every call first looks at the context's error_code and returns -1 (NULL for a pointer) at
 * once while it is negative. */
#ifndef D4RELATE_H
#define D4RELATE_H

#include "d4base.h"
#include "d4core.h"
#include "d4data.h"
#include "d4expr.h"
#include "d4index.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Relation types (the stored 16-bit values). */
#define relate4exact 108  /* the slave holds a key equal to the master's over the match length */
#define relate4scan 109   /* as exact, and every slave record with the key in turn */
#define relate4approx 110 /* the first slave key not below the master's; record numbers beyond the
                             file give the end of file */
/* Error actions: what a slave without a match does. */
#define relate4blank 105     /* a blank record (the slave at its end of file) */
#define relate4skip_rec 106  /* the composite record is left out */
#define relate4terminate 107 /* the walk stops: err4_slave_missing, or stat4_terminate */
/* sort_state of a scan node that the relation's sort does not need to tell apart. */
#define relate4sort_skip 120

typedef struct RELATE4ROOT_st RELATE4ROOT;
typedef struct LOG4_st LOG4;

/* One node of a relation. Slave nodes come from the relation's pool. */
struct RELATE4_st {
  LINK4 link;           /* in the master's slaves */
  EXPR4 *master_expr;   /* parsed against the master's data file; NULL for the top node */
  int16_t match_len;    /* leading key bytes sought and compared */
  TAG4 *slave_tag;      /* tag of data sought in; NULL: the expression gives a record number.
                           Top node: the tag selected in its data file at the last set-up */
  int16_t relation_type; /* relate4exact, relate4scan or relate4approx */
  int16_t sort_state;   /* 108, or relate4sort_skip */
  int16_t error_action; /* relate4blank, relate4skip_rec or relate4terminate */
  char *scan_key;       /* the key this scan node was last sought with (its own buffer) */
  int16_t scan_key_len; /* bytes of scan_key */
  int16_t is_read;      /* 1 while the record is current for the master's record */
  DATA4 *data;          /* the node's data file, not owned */
  RELATE4 *master;      /* NULL for the top node */
  LIST4 slaves;         /* slave nodes, in order of creation */
  F4FLAG flags;         /* records that can satisfy the query; without an array every record */
  RELATE4ROOT *root;
  VEXA4 *vexa;
  char *saved_record;   /* a copy of the record kept by a report run; NULL until one ran */
};

/* The parsed query of a relation (d4log.h): one term entry per step of expr. nodes is set on
 * the last step of each top-level .AND. term (the whole query is one term otherwise): the
 * nodes that must be read to evaluate it; tag is set on the step that is the tag side of a
 * comparison answered by a tag's set. */
typedef struct LOG4TERM_st {
  struct DATA_LIST4_st *nodes;
  TAG4 *tag;
} LOG4TERM;

/* A candidate set made for the query, as the explanation of a query shows it. */
typedef struct LOG4SET_st {
  TAG4 *tag;
  char text[96];     /* the comparisons the set answers */
  int8_t flipped;    /* the keys outside the range were walked and the set flipped */
  int8_t trivial;    /* no key was walked: the range admits no record (or every one) */
  int32_t keys;      /* keys walked */
} LOG4SET;

#define log4sets_max 16

struct LOG4_st {
  EXPR4 *expr;          /* the parsed query, owned */
  LOG4TERM *terms;      /* one entry per step of expr, or NULL (the query evaluated whole) */
  RELATE4ROOT *relation;
  VEXA4 *vexa;
  char *const_pool;     /* the bytes of the query's constants */
  uint16_t const_used;
  uint16_t const_len;
  int16_t term_count;   /* top-level terms */
  int16_t *order;       /* the last step of each term, in the order of evaluation */
  int32_t candidates;   /* records of the top file in its set; -1: no set, every record */
  int32_t set_records;  /* records the set was made for (n_bits) */
  int32_t reads;        /* composite records the query was evaluated on */
  int16_t set_count;    /* sets described in sets */
  LOG4SET sets[log4sets_max];
};

/* The relation: its top node first, so that a pointer to the root is one to the top node.
 * One allocation, zero-filled at creation. */
struct RELATE4ROOT_st {
  RELATE4 relate;        /* the top node */
  LIST4 sort_data_list;  /* nodes whose record numbers a sort entry stores */
  LIST4 scan_list;       /* the nodes stepped by scanning, deepest first; selected: the one
                            being stepped */
  char *query_text;      /* copy of the query, or NULL */
  int16_t is_locked;     /* 1 while relate4lock holds locks */
  SORT4 sort;            /* the relation sort */
  char *sort_text;
  char *sort_buffer;
  int16_t sort_entry_len;
  int32_t sort_count;
  int32_t sort_fetched;
  int32_t sort_position;
  FILE4 sort_file;       /* entries fetched, for reading backward; hand -1 while not open */
  int32_t sort_file_pos;
  void *sort_file_cache; /* the blocks of sort_file held in memory (the sort's own record) */
  int8_t sort_at_end;
  int8_t sort_exhausted;
  int8_t bitmaps_freed;  /* the query bitmaps were released or could not be built */
  LOG4 *query_log;       /* the parsed query, or NULL */
  RELATE4 *top;          /* the top node (the root itself) */
  VEXA4 *vexa;
  int16_t is_ready;      /* set up for scanning since the last change */
  int8_t sort_mode;      /* 0 unsorted, 120 while the sort is built, 121 in sorted order */
  int8_t skip_backward;  /* backward skipping is enabled */
  MEM4 *relate_pool;     /* slave nodes */
  MEM4 *scan_pool;       /* scan-list entries */
  MEM4 *term_pool;       /* query terms */
};

/* An entry of the scan list. */
typedef struct RELATE4LIST_st {
  LINK4 link;
  RELATE4 *relate;
} RELATE4LIST;

/* An entry of sort_data_list: a node whose record number every sort entry stores. */
typedef struct R4DATA_LIST_st {
  LINK4 link;
  DATA4 *data;
  RELATE4 *relate;
} R4DATA_LIST;

/* A growable array of nodes, 5 slots at a time. All zero is an empty list; the owner frees
 * items with u4free. */
typedef struct DATA_LIST4_st {
  RELATE4 **items;
  uint16_t bytes;    /* allocated bytes */
  uint16_t capacity; /* slots */
  uint16_t count;    /* slots used */
} DATA_LIST4;

/* ---- Building and freeing ---- */

/* A relation with data as its top file, or NULL (memory). */
V4API RELATE4 *relate4init(DATA4 *data);
/* A slave of master: data, found from master's records by expression (parsed against the
 * master's data file) sought in tag, or with tag NULL giving a record number. The tag's key
 * type must be the expression's: err4_relate "relate4create_slave() - master expression type
 * does not match tag type" (when report_relate_error is set). NULL on failure. */
V4API RELATE4 *relate4create_slave(RELATE4 *master, DATA4 *data, const char *expression, TAG4 *tag);
/* Frees the whole relation, with close set also closing its data files; 0, or -1 when a
 * close failed (or for NULL). */
V4API int16_t relate4free(RELATE4 *relate, int16_t close);
/* Frees the node and everything below it (the whole relation for the top node). */
V4API int16_t relate4free_relate(RELATE4 *relate, int16_t close);

/* ---- Settings ----
 * A changed type, match length, query or skip setting makes the next relate4top or
 * relate4bottom set the relation up again. Values outside the listed ones are refused with
 * err4_parm and -1, leaving the setting as it was. */

/* Sets relate4exact, relate4scan or relate4approx; the previous type. */
V4API int16_t relate4type(RELATE4 *relate, int16_t type);
/* Sets relate4blank, relate4skip_rec or relate4terminate; the previous action (-1 for NULL). */
V4API int16_t relate4error_action(RELATE4 *relate, int16_t action);
/* Seeks and compares only the first len key bytes: the length in force. len 0 or below
 * restores the whole key and returns len; a partial length needs a character expression when
 * the node has a tag (else -1, not reported). */
V4API int16_t relate4match_len(RELATE4 *relate, int16_t len);
/* Discards the scan list, query and sort state built from the settings. */
V4API void relate4changed(RELATE4 *relate);

/* ---- Reading ----
 * Slave lookups on a data file that other programs may change look for changes to the index
 * file first (as d4seek does) and check the record found against its tag entry, stepping on
 * past entries whose record no longer holds the key; no locks are taken. A file locked whole
 * or open exclusively is trusted. */

/* Positions the slave for its master's current record; direction 0 (no query candidates
 * checked), 1 forward or -1 backward (the relation must be set up). 0; stat4_filtered when
 * the composite record is left out; stat4_terminate (or the reported err4_slave_missing)
 * under relate4terminate; -1. */
V4API int16_t relate4lookup(RELATE4 *relate, int8_t direction);
/* Reads the node, reading its masters first when they are not read. */
V4API int16_t relate4read_in(RELATE4 *relate);
/* Reads the node (unless read) and every node below it. */
V4API int16_t relate4read_rest(RELATE4 *relate, int8_t direction);
/* Reads the node and everything below it again for the current master records; a left-out
 * record gives err4_slave_missing (report_relate_error) or stat4_terminate. */
V4API int16_t relate4do(RELATE4 *relate);
/* The same for the node alone (0 for the top node). */
V4API int16_t relate4do_one(RELATE4 *relate);
/* Positions the node and everything below it on a blank record: after the last record for
 * direction 1, before the first otherwise. */
V4API int16_t relate4blank_set(RELATE4 *relate, int8_t direction);
/* Marks the node and every read node below it as not read. */
V4API void relate4set_not_read(RELATE4 *relate);

/* ---- The tree ---- */

/* Steps *relate through the tree depth first, masters before slaves: 1 down to the first
 * slave, 0 to the next sibling, -n to a sibling n levels up, 2 past the end (*relate NULL). */
V4API int16_t relate4next(RELATE4 **relate);
/* The node of data at or below relate, or NULL. */
V4API RELATE4 *relate4lookup_relate(RELATE4 *relate, DATA4 *data);
/* 1 when data is a file of relate's relation, else 0. */
V4API int16_t relate4dbf_in_relation(RELATE4 *relate, DATA4 *data);

/* ---- Locking ----
 * relate4lock locks every data file of the relation whole, with its memo and index files,
 * or none: each round asks for every lock with lock_tries 1, so that no request waits long;
 * on contention it lets go of all and waits for the clock's next second before the next
 * round, as often as lock_tries allows (-1: until granted). 0, stat4_locked or -1.
 * relate4unlock lets go of what relate4lock took. */
V4API int16_t relate4lock(RELATE4 *relate);
V4API int16_t relate4unlock(RELATE4 *relate);

/* ---- Query scanning ----
 * Any node may be given; the calls work on the whole relation. */

/* Sets the query (a logical expression over fields of any file of the relation, ALIAS->FIELD
 * for slaves); NULL or "" clears it. 0 or -1. */
V4API int16_t relate4query_set(RELATE4 *relate, const char *query);
/* Enables (1) or disables (0) backward skipping. 0 or -1. */
V4API int16_t relate4skip_enable(RELATE4 *relate, int8_t flag);
/* The first composite record: 0; stat4_eof when there is none; stat4_terminate, stat4_locked
 * or -1. */
V4API int16_t relate4top(RELATE4 *relate);
/* The last composite record (enables backward skipping): 0; stat4_bof or stat4_eof when
 * there is none; as relate4top otherwise. */
V4API int16_t relate4bottom(RELATE4 *relate);
/* Moves count composite records (backward for a negative count, which needs backward
 * skipping): 0; stat4_eof or stat4_bof at the ends; stat4_terminate, stat4_locked or -1
 * (also before the relation was set up by relate4top or relate4bottom). */
V4API int16_t relate4skip(RELATE4 *relate, int32_t count);
/* 1 after the last composite record, else 0. */
V4API int16_t relate4eof(RELATE4 *relate);

/* Builds the scan list of relate's subtree into root (deepest scan nodes first, the top node
 * last); 0 or -1. */
V4API int16_t relate4build_scan_list(RELATE4 *relate, RELATE4ROOT *root);
/* The next (previous) combination of scan positions: 0, stat4_eof (stat4_bof), or a failure. */
V4API int16_t relate4next_scan_record(RELATE4ROOT *root);
V4API int16_t relate4prev_scan_record(RELATE4ROOT *root);
/* Steps one node to its next (previous) candidate record: stat4_scan_found, stat4_eof
 * (stat4_bof) when its matches are exhausted, or -1. */
V4API int16_t relate4next_record_in_scan(RELATE4 *relate);
V4API int16_t relate4prev_record_in_scan(RELATE4 *relate);

/* ---- Sorted relations ----
 * With a sort expression set, the set-up of relate4top and relate4bottom scans every
 * composite record once and sorts them by the expression's key (ties in scan order); the
 * walk then serves them in that order. A relate4scan node whose records the expression does
 * not tell apart gives one sorted entry per combination of the nodes above it, and the walk
 * steps through its matches within that entry. With backward skipping enabled, the entries
 * read so far are kept in a temporary file (TEMPnnnn.TMP, removed when the sort is freed). */

/* Sets the sort expression (evaluated against the top file, ALIAS->FIELD for slaves); NULL
 * or "" clears it. Marks the relation changed. 0 or -1. */
V4API int16_t relate4sort_set(RELATE4 *relate, const char *sort);
/* Positions the nodes on sorted entry n (from 1): 0, stat4_bof (n below 1), stat4_eof (past
 * the last entry), stat4_locked or -1 (also for an entry read before when backward skipping
 * is not enabled). */
V4API int16_t relate4sort_get_record(RELATE4ROOT *root, int32_t n);
/* The next (previous) sorted entry: as relate4sort_get_record. */
V4API int16_t relate4sort_next_record(RELATE4ROOT *root);
V4API int16_t relate4sort_prev_record(RELATE4ROOT *root);

/* sort_data_list: appends an entry for relate (0 or -1); 1 when relate has an entry, else 0;
 * gives every entry back. */
V4API int16_t r4data_list_add(LIST4 *list, VEXA4 *vexa, RELATE4 *relate);
V4API int16_t r4data_list_find(LIST4 *list, RELATE4 *relate);
V4API void r4data_list_free(LIST4 *list);
/* Appends the nodes of relate's subtree whose record numbers the sort entries of expr need
 * (slaves before their master) and marks the relate4scan nodes it leaves out with
 * relate4sort_skip; inherited is 108 (or relate4scan below a left-out scan node). 1 when
 * relate is needed, 0 when not, -1. */
V4API int16_t r4data_list_build(LIST4 *list, RELATE4 *relate, EXPR4 *expr, int16_t inherited);

/* ---- Lists of nodes ---- */

/* Adds relate unless it is NULL or present; 0 or -1. */
V4API int16_t data_list4add(DATA_LIST4 *list, VEXA4 *vexa, RELATE4 *relate);
/* 1 when relate is in the list, else 0. */
V4API int16_t data_list4is_in(DATA_LIST4 *list, RELATE4 *relate);
/* Removes every entry that is in other (the last entry takes its slot); the count left. */
V4API int16_t data_list4remove(DATA_LIST4 *list, DATA_LIST4 *other);
/* Adds every master above every entry; 0 or -1. */
V4API int16_t data_list4expand_from_db_tree(DATA_LIST4 *list, VEXA4 *vexa);
/* Reads every entry in (relate4read_in), the last first: 0, stat4_filtered, stat4_terminate
 * or -1. */
V4API int16_t data_list4read_records(DATA_LIST4 *list);

#ifdef __cplusplus
}
#endif
#endif /* D4RELATE_H */
