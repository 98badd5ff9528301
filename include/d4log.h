/* Vexa query optimisation: a relation's query split into terms, and the comparisons of a tag's
 * key expression with a constant answered from the tags of the top data file as sets of
 * candidate record numbers.
 *
 * A query is split into its top-level .AND. terms; each term lists the relation nodes it reads
 * and the terms are evaluated on each composite record, those reading fewest nodes first.
 * The comparisons that a tag answers become a tree of key ranges (BITMAP4), merged per tag,
 * walked in the tags and combined into one F4FLAG installed as the top node's flags: records
 * outside it are never read. The sets only narrow the candidates: every term is still
 * evaluated on every composite record that is read, so a set that cannot be made (no memory,
 * bitmaps_off, a tag that cannot answer exactly) costs speed, never a result. Records appended
 * after the set was made lie beyond its n_bits and stay candidates. */
#ifndef D4LOG_H
#define D4LOG_H

#include "d4relate.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A constant of a range: len bytes at offset in the query's const_pool; len 0: absent. The
 * bytes are a key of the leaf's tag (in the tag's key form); a not-equal value of a character
 * tag may be shorter, and then excludes every key that begins with it. */
typedef struct CONST4_st {
  LINK4 link; /* in a leaf's ne list */
  uint16_t offset;
  uint16_t len;
} CONST4;

/* A node of the range tree: a branch (.AND. or .OR. of its children) or a leaf (a range of the
 * keys of one tag). Nodes come from the context's bitmap_pool. */
typedef struct BITMAP4_st {
  LINK4 link;        /* in the parent's children */
  LOG4 *log;
  RELATE4 *relate;   /* the node whose data file the ranges concern: the top node */
  int16_t is_branch;
  int16_t and_or;    /* 1 .AND., 2 .OR.; a leaf takes its parent's */
  int8_t trivial;    /* 1: merging showed the node admits no record; 2: every record */
  LIST4 children;
  TAG4 *tag;         /* leaf: the tag whose keys the range is over */
  int16_t key_type;  /* leaf: the tag's key type, C, N or D */
  CONST4 lt, le, gt, ge, eq; /* leaf bounds: key < lt, <= le, > gt, >= ge, = eq. A leaf that
                                is made holds its range as ge and le (both inclusive) */
  LIST4 ne;          /* leaf: CONST4 values the key differs from */
  char text[96];     /* leaf: the comparisons it answers, for the explanation of a query */
} BITMAP4;

/* ---- Terms ---- */

/* Splits the query into terms, lists the nodes each reads and builds the candidate set of the
 * top node. 0, or -1 on a pending error (the relation then runs without sets). */
V4API int16_t log4bitmap_do(LOG4 *log);
/* Completes each term's node list with the masters of its nodes and orders the terms: those
 * that read fewest nodes first. 0 or -1. */
V4API int16_t log4determine_evaluation_order(LOG4 *log);
/* Exchanges the places in the evaluation order of the terms ending at the steps a and b.
 * 0, or -1 when one of them is no term. */
V4API int16_t log4swap_entries(LOG4 *log, int16_t a, int16_t b);
/* Adds to list the node of every field referenced in the sub-expression ending at step. 0 or
 * -1. */
V4API int16_t log4add_to_list(LOG4 *log, int16_t step, DATA_LIST4 *list);
/* The query on the current composite record, term by term, each after reading the nodes it
 * needs: 1 true, 0 false, stat4_terminate, -1. */
V4API int16_t log4true(LOG4 *log);

/* ---- The range tree ---- */

/* Builds the tree of the sub-expression ending at last, merges its ranges, walks the tags
 * and installs the set as the top node's flags. 0, or -1 on a failure of the files (memory
 * running out only leaves records candidates). */
V4API int16_t bitmap4evaluate(LOG4 *log, int16_t last);
/* A zeroed node of the pool under parent (NULL: none), or NULL when memory runs out (the
 * error is cleared). */
V4API BITMAP4 *bitmap4create(LOG4 *log, BITMAP4 *parent, int16_t and_or, int16_t is_branch);
/* Gives back the node and everything below it, unlinking it from parent when given. */
V4API void bitmap4destroy(BITMAP4 *map, BITMAP4 *parent);
/* Normalises the tree under map: branches of their parent's kind merged into it, the leaves
 * of one tag under one branch merged, branches of one child replaced by it. The new top. */
V4API BITMAP4 *bitmap4redistribute(BITMAP4 *map);
V4API void bitmap4redistribute_branch(BITMAP4 *map);
/* Merges leaf b into leaf a (same tag) under a's and_or: 0 merged (b is to be destroyed),
 * 1 the two cannot be merged. */
V4API int16_t bitmap4combine_leafs(BITMAP4 *a, BITMAP4 *b);
/* Moves the bounds of b into a under .AND.: the tighter of each; a contradiction makes a
 * trivial. */
V4API void bitmap4constant_combine(BITMAP4 *a, BITMAP4 *b);

/* ---- Constants ---- */

/* Evaluates the constant sub-expression ending at step and stores its value (bytes of a
 * character constant, a double for numbers and dates) as c. 0, or -1 when it could not be
 * stored (the pool is full or memory ran out; the comparison is then left to evaluation). */
V4API int16_t const4get(CONST4 *c, BITMAP4 *leaf, LOG4 *log, int16_t step);
/* Stores len bytes as c; 0 or -1 as const4get. */
V4API int16_t const4put(CONST4 *c, LOG4 *log, const void *bytes, uint16_t len);
/* The bytes of c. */
V4API char *const4return(LOG4 *log, const CONST4 *c);
/* Makes room for len more bytes in the pool; 0 or -1. */
V4API int16_t const4mem_alloc(LOG4 *log, uint16_t len);
/* Comparisons of two keys of the leaf's tag in the order of their values (whatever the tag's
 * direction). */
V4API int16_t const4less(const CONST4 *a, const CONST4 *b, BITMAP4 *leaf);
V4API int16_t const4less_eq(const CONST4 *a, const CONST4 *b, BITMAP4 *leaf);
V4API int16_t const4eq(const CONST4 *a, const CONST4 *b, BITMAP4 *leaf);
/* A copy of c to put in a leaf's ne list (freed with u4free); NULL when memory runs out. */
V4API CONST4 *const4duplicate(const CONST4 *c, BITMAP4 *leaf);
/* Adds a not-equal value unless an equal one is there; 0 or -1. */
V4API int16_t const4add_ne(BITMAP4 *leaf, const CONST4 *c);
/* Removes a not-equal value of the leaf. */
V4API void const4delete_ne(BITMAP4 *leaf, CONST4 *c);

/* 1 when the sub-expression ending at step is a constant: a number or text, .T. or .F., or
 * STOD or CTOD of constants. */
V4API int16_t e4is_constant(EXPR4 *expr, int16_t step);
/* 1 when the sub-expression ending at step is exactly the key expression of a tag of data
 * that can answer comparisons as a set: no filter, not unique (a unique tag holds one record
 * of each key), a key as long as its expression, and nothing in the key that changes with the
 * time (DATE(), TIME(), RECCOUNT()). The tag is stored in term. 0 otherwise. */
V4API int16_t e4is_tag(LOG4TERM *term, EXPR4 *expr, int16_t step, DATA4 *data);

#ifdef __cplusplus
}
#endif
#endif /* D4LOG_H */
