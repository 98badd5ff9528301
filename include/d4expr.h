/* Vexa expressions: the dBASE expression language, parsed, typed and evaluated. */
#ifndef D4EXPR_H
#define D4EXPR_H

#include "d4base.h"
#include "d4data.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Value types: the letters are the stored values.
 *   C  fixed-length text, blank-padded, not NUL-terminated
 *   N  numeric field text exactly as stored in the record
 *   n  8-byte double
 *   D  date text CCYYMMDD
 *   d  day number held in an 8-byte double
 *   L  16-bit logical, any non-zero value is true */

typedef struct TOTAL4_st TOTAL4; /* a report total */

/* The routine of one function-table row; it works on the evaluation state. */
typedef void (*EXPR4ROUTINE)(void);

/* One compiled step, in postfix order. */
typedef struct EXPR4STEP_st {
  FIELD4 *field_ref;     /* the field of a field-reference step (rows 0-7) */
  void *aux_ptr;         /* record-buffer pointer location, DATA4, EXPR4CALC, TOTAL4 or the
                            flag 1/0 of a character > or < */
  uint16_t result_len;   /* length of this step's result */
  uint16_t span;         /* steps of the sub-expression that ends here */
  int16_t arg_count;     /* arguments consumed */
  uint16_t result_offset; /* place of the result in the evaluation buffer */
  int16_t aux_int;       /* field offset, constant offset, SUBSTR start, STR decimals,
                            compared length or length of the first operand */
  int16_t table_row;     /* row of the function table */
  EXPR4ROUTINE routine;  /* that row's routine */
} EXPR4STEP;

/* A parsed expression: one allocation holding this header, the steps, the 512-byte constant
 * area and the source text. Free it with expr4free. */
typedef struct EXPR4_st {
  EXPR4STEP *steps;       /* step_count steps in postfix order */
  int16_t step_count;
  char *source;           /* the text as given */
  char *constants;        /* the constants' bytes the steps refer to */
  uint16_t result_len;    /* length of the value */
  int16_t result_type;    /* its type letter */
  DATA4 *data;            /* the data file of the unqualified names; not owned */
  VEXA4 *vexa;            /* its context, whose buffer holds the results */
  uint16_t buffer_len;    /* evaluation buffer bytes the expression needs */
  int8_t pad_key_blanks;  /* set when the text uses TRIM or LTRIM */
} EXPR4;

/* One row of the function table. */
typedef struct EXPR4FUNC_ROW_st {
  EXPR4ROUTINE routine; /* computes the row's result */
  const char *name;   /* upper case; NULL for rows reached only as overloads */
  int16_t code;       /* equal codes are overloads of one operation; -1 ends the table */
  uint8_t name_len;   /* characters of name */
  uint8_t priority;   /* operators only */
  char result_type;   /* type letter of the result */
  int8_t arg_count;   /* -1: two or more, all of arg_types[0] */
  char arg_types[4];  /* type letters of the arguments */
} EXPR4FUNC_ROW;

/* A named calculation: NAME() in an expression evaluates expr in place. */
typedef struct EXPR4CALC_st {
  LINK4 link;      /* in the context's calc_list */
  EXPR4 *expr;     /* owned */
  TOTAL4 *total;   /* the report total it belongs to, or NULL */
  char name[20];   /* upper case, at most 19 characters */
  uint16_t result_offset; /* where the expression's results start in the buffer */
} EXPR4CALC;

/* Number of rows of the function table, the end marker included. */
#define expr4function_rows 85

/* ---- Parsing ---- */

/* Parses text against data (unqualified names are its fields). Returns a new EXPR4 the
 * caller frees with expr4free, or NULL on a pending error, a parse error (reported unless
 * report_expr_error is 0) or no memory. */
V4API EXPR4 *expr4parse(DATA4 *data, const char *text);
/* The first table row from first to last whose name matches name (len characters, or a
 * prefix match of the text when len is negative); -1 when none does. */
V4API int16_t e4lookup(const char *name, int16_t len, int16_t first, int16_t last);
/* Stores the address of the function table in *table (when table is not NULL) and returns
 * it. The table is the library's, shared by every thread: read it, never change it. */
V4API EXPR4FUNC_ROW *expr4functions(EXPR4FUNC_ROW **table);

/* ---- Evaluation (each thread evaluates in its own state; results live in the context's
 * buffer or, for a bare field, in the record buffer) ---- */

/* Evaluates against the current records; *result points at the value (valid until the next
 * evaluation in the context or record change). Returns the result length, or -1 on a
 * pending error or when the buffer cannot grow. */
V4API int16_t expr4vary(EXPR4 *expr, char **result);
/* Evaluates only the sub-expression that ends with step index; returns error_code
 * (0 when all went well), -1 on a pending error. */
V4API int16_t expr4execute(EXPR4 *expr, int16_t index, char **result);
/* The logical value, 1 true or 0 false; -1 when the evaluation fails; err4_result (reported)
 * for an expression that is not logical. */
V4API int16_t expr4true(EXPR4 *expr);
/* Evaluates and converts to a double in *result (0.0 for logicals and failures); returns
 * result. */
V4API double *expr4double(EXPR4 *expr, double *result);
/* Length of a key made from the expression: 8 for dates, 12 for numbers, else the length. */
V4API int16_t expr4key_len(EXPR4 *expr);
/* Length of the result as evaluated: 8 for doubles and day numbers, 2 for logicals. */
V4API int16_t expr4len(EXPR4 *expr);
/* The type letter of the result. */
V4API int16_t expr4type(EXPR4 *expr);
/* The source text; "" for NULL. */
V4API const char *expr4source(EXPR4 *expr);
/* Frees the expression; NULL is ignored. */
V4API void expr4free(EXPR4 *expr);
/* The row of the negated character comparison: 35 and 44, 38 and 41; others unchanged. */
V4API int16_t expr4compare_flip(int16_t row);

/* ---- Named calculations ---- */

/* A new calculation named name (upper case, at most 19 characters) in the context's list;
 * it owns expr from then on. NULL on a pending error or when no memory (expr stays the
 * caller's). */
V4API EXPR4CALC *expr4calc_create(VEXA4 *vexa, EXPR4 *expr, const char *name);
/* The oldest calculation whose name is the first len characters of name, or NULL. */
V4API EXPR4CALC *expr4calc_lookup(VEXA4 *vexa, const char *name, int16_t len);
/* Takes the calculation out of its list and frees it, its expression and its total. */
V4API void expr4calc_delete(EXPR4CALC *calc);
/* Deletes every calculation of the context (d4init_undo leaves them). */
V4API void expr4calc_reset(VEXA4 *vexa);
/* Turns a bare numeric-field calculation into one that yields a double. */
V4API void expr4calc_massage(EXPR4CALC *calc);
/* Moves the calculation's results to start at offset in the evaluation buffer. */
V4API void expr4calc_result_pos(EXPR4CALC *calc, uint16_t offset);
/* Rewrites *expr with whole-name references to old_name renamed new_name and parses it
 * again (the old expression stays when the new text fails). 1 when nothing referred to
 * old_name, 0 otherwise, -1 when memory runs out. */
V4API int16_t expr4calc_name_change(EXPR4 **expr, const char *old_name, const char *new_name);

#ifdef __cplusplus
}
#endif
#endif /* D4EXPR_H */
