/* Vexa core services: the context, errors, lists, memory, conversions, names and dates. */
#ifndef D4CORE_H
#define D4CORE_H

#include "d4base.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Context ---- */

/* Zero-fills the context and sets every default (see VEXA4). The context holds nothing yet. */
V4API void d4init(VEXA4 *vexa);
/* Stops the cache, closes every data file, releases the pools and frees the work buffers,
 * also while error_code is negative; returns error_code. Named calculations stay: free them
 * first with expr4calc_reset. */
V4API int16_t d4init_undo(VEXA4 *vexa);
/* Closes every open data file of the context with d4close, also while error_code is
 * negative; -1 if any close failed or error_code is negative at the end, else 0. */
V4API int16_t d4close_all(VEXA4 *vexa);
/* A fixed bit set describing how the library was built (hexadecimal 20024). */
V4API int32_t u4switch(void);

/* ---- Errors ---- */

/* Records code in error_code and, unless errors_silent, shows "VEXA ERROR" with the code,
 * its table text and up to three texts (a NULL text ends the list). Returns code. With a NULL
 * context the box is shown and nothing is stored. */
V4API int16_t e4describe(VEXA4 *vexa, int16_t code, const char *s1, const char *s2, const char *s3);
/* e4describe with one text. */
V4API int16_t e4(VEXA4 *vexa, int16_t code, const char *text);
/* Shows "VEXA SEVERE ERROR" with the code, its table text and text, and ends the
 * application; errors_silent does not apply. */
V4API void e4severe(int16_t code, const char *text) __attribute__((noreturn));
/* Stores code without a message (0 clears an error); returns the previous code. */
V4API int16_t e4set(VEXA4 *vexa, int16_t code);
/* The context's error_code (0 for NULL). */
V4API int16_t e4code(VEXA4 *vexa);
/* The table text of code (static), or NULL when the table has no such code. */
V4API const char *e4text(int16_t code);
/* Ends the application with "EXITING APPLICATION". */
V4API void e4exit(VEXA4 *vexa) __attribute__((noreturn));
/* e4exit when error_code is negative. */
V4API void e4exit_test(VEXA4 *vexa);

/* A message box handler: receives the title and the text of each box; returns nonzero when
 * the message was shown (0 for an error box ends the application with "Memory Error").
 * The default writes the title line and the text to standard error. */
typedef int (*E4HANDLER)(const char *title, const char *text, void *user);
/* Installs handler with its user pointer for the whole process (NULL restores the default);
 * returns the previous handler. The handler receives exactly the box's title and text, on
 * the thread that shows the box, and may be running on several threads at once. */
V4API E4HANDLER e4message_handler(E4HANDLER handler, void *user);

/* ---- Lists ----
 * Intrusive circular lists: a link is a pointer to a record that begins with a LINK4. The
 * list never owns its links; removing one does not free it. */

/* Appends link behind the last link; returns link. */
V4API void *l4add(LIST4 *list, void *link);
/* Inserts link behind anchor (it becomes last when anchor was last); returns link. On an
 * empty list link becomes the only link whatever the anchor. */
V4API void *l4add_after(LIST4 *list, void *anchor, void *link);
/* Inserts link in front of anchor (last does not change); returns link. */
V4API void *l4add_before(LIST4 *list, void *anchor, void *link);
/* The first link, or NULL for an empty list. */
V4API void *l4first(const LIST4 *list);
/* The last link, or NULL for an empty list. */
V4API void *l4last(const LIST4 *list);
/* The link after link; the first link for NULL; NULL after the last. */
V4API void *l4next(const LIST4 *list, const void *link);
/* The link before link; the last link for NULL; NULL before the first. */
V4API void *l4prev(const LIST4 *list, const void *link);
/* Removes and returns the last link; NULL for an empty list. */
V4API void *l4pop(LIST4 *list);
/* Unchains link (NULL: nothing); a selected link passes the selection to its predecessor. */
V4API void l4remove(LIST4 *list, void *link);
/* 1 if link is in the list, else 0. */
V4API int16_t l4seek(const LIST4 *list, const void *link);

/* ---- Memory ---- */

/* A zero-filled block of at most 65,535 bytes, or NULL. The caller frees it with u4free. */
V4API void *u4alloc(int32_t size);
/* u4alloc; when that fails while vexa's cache is started, the cache gives its memory back
 * for one more try and starts again. vexa may be NULL. */
V4API void *u4alloc_free(VEXA4 *vexa, int32_t size);
/* u4alloc_free that reports err4_memory with a message (when vexa is given) on failure. */
V4API void *u4alloc_er(VEXA4 *vexa, int32_t size);
/* Grows *block to new_len bytes keeping its contents, updating *block and *len; 0 (also
 * when *len is already new_len or more), or -920 reported, leaving the old block. */
V4API int16_t u4alloc_again(VEXA4 *vexa, char **block, uint16_t *len, uint16_t new_len);
/* Frees a block of u4alloc (NULL: nothing). A block the platform refuses ends the
 * application with a severe error. */
V4API void u4free(void *block);

/* Empties the process-wide pool registry, forgetting every pool (done when the library is
 * loaded; an application has no need of it). */
V4API void mem4init(void);
/* Frees every pool's memory and every pool header, whatever still uses them (done at exit;
 * every unit and pool handed out becomes invalid). */
V4API void mem4reset(void);
/* A pool of unit_size units. Unless is_private, a live pool of that unit size is shared
 * (across contexts) and gains a user. NULL when vexa's error_code is negative or memory runs
 * out (err4_memory set silently). Each user gives it back with mem4release. */
V4API MEM4 *mem4create(VEXA4 *vexa, int16_t first_units, uint16_t unit_size, int16_t expand_units,
                       int16_t is_private);
/* Creates *pool with mem4create when it is NULL, then takes a unit from it; NULL on failure. */
V4API void *mem4create_alloc(VEXA4 *vexa, MEM4 **pool, int16_t first_units, uint16_t unit_size,
                             int16_t expand_units, int16_t is_private);
/* A zero-filled unit, or NULL (err4_memory set silently in the pool's context). */
V4API void *mem4alloc(MEM4 *pool);
/* A zero-filled unit; NULL at once when vexa's error_code is negative, or NULL with
 * err4_memory set silently when no memory is left. Give it back with mem4free. */
V4API void *mem4alloc2(MEM4 *pool, VEXA4 *vexa);
/* Adds one chunk of units to the pool's free units; returns the chunk (the pool's) or NULL. */
V4API void *mem4alloc_chunk(MEM4 *pool);
/* Gives a unit back to its pool; it is handed out again first. NULL pool or unit: nothing. */
V4API void mem4free(MEM4 *pool, void *unit);
/* Drops one use; the last use frees the pool's chunks (units still held become invalid). */
V4API void mem4release(MEM4 *pool);

/* ---- Conversions ---- */

/* The decimal number at the start of the first len characters (all of them, however many);
 * 0 when none. */
V4API double c4atod(const char *text, int16_t len);
/* The integer at the start of the first len characters (all of them, however many), held to
 * the range of the result type; 0 when none. */
V4API int16_t c4atoi(const char *text, int16_t len);
V4API int32_t c4atol(const char *text, int16_t len);
/* Writes value right-aligned in exactly width characters with decimals (at most 15)
 * behind a "."; no NUL. All "*" when the value does not fit. */
V4API void c4dtoa45(double value, char *out, int16_t width, int16_t decimals);
/* Writes exactly |width| characters (no NUL); a negative width keeps leading zeros.
 * All "*" when the value does not fit. */
V4API void c4ltoa45(int32_t value, char *out, int16_t width);
/* Rearranges source laid out as from_picture into to_picture ("CCYYMMDD" into "MM/DD/YY");
 * out receives strlen(to_picture) characters and a NUL. */
V4API void c4encode(char *out, const char *source, const char *to_picture, const char *from_picture);
/* Cuts text to at most size - 1 characters and removes trailing blanks (size <= 0: nothing). */
V4API void c4trim_n(char *text, int16_t size);
/* Upper case in place, accented letters of code page 1252 included. */
V4API void c4upper(char *text);
/* A to Z into a to z, in place. */
V4API void c4lower(char *text);
/* The base-2 logarithm of value rounded down; 0 for 0 and 1. */
V4API int16_t c4calc_type(uint32_t value);

/* ---- Text and names ----
 * Names are paths: an optional drive ("C:"), directories separated by "/" or "\", a base
 * name and an optional extension. size is the capacity of the output, NUL included. A copy
 * (u4ncpy, u4ncat) and a base name (u4name_piece) that do not fit are cut at it; a name or
 * path that does not fit is refused instead: the output is left empty and -1 returned, since
 * a cut name would name another file. */

/* Copies at most size - 1 characters and a NUL; returns the characters copied. */
V4API int16_t u4ncpy(char *target, const char *source, uint16_t size);
/* Appends source within size; returns the new length, or size when target already fills it. */
V4API int16_t u4ncat(char *target, const char *source, uint16_t size);
/* Gives name the extension ext when it has none (or always, with replace) and upper-cases it;
 * 0, or -1 when the result would not fit. */
V4API int16_t u4name_ext(char *name, int16_t size, const char *ext, int16_t replace);
/* The name upper-cased, without its path (unless keep_path) and extension (unless keep_ext). */
V4API void u4name_piece(char *out, int16_t size, const char *name, int16_t keep_path, int16_t keep_ext);
/* The drive and directories of name, up to its last separator or ":"; returns the length, or
 * -1 when they do not fit. */
V4API int16_t u4name_path(char *out, int16_t size, const char *name);
/* Copies at most size characters of name's extension, without a NUL; returns the count. */
V4API int16_t u4name_ret_ext(char *out, int16_t size, const char *name);
/* Joins a default drive and directory with name, where name has no drive or root of its own;
 * 0, or -1 when the result would not fit. */
V4API int16_t u4name_make(char *out, int16_t size, const char *drive, const char *dir, const char *name);
/* 1 for letters, digits, "&", "@" and "_", else 0. */
V4API int16_t u4name_char(unsigned char ch);
/* 1 if a and b are the same pointer, else 0. */
V4API int16_t u4ptr_equal(const void *a, const void *b);
/* Today in 3 bytes: year - 1900, month, day. */
V4API void u4yymmdd(char *out);
/* Waits until the clock shows a later second (at most about one second). */
V4API void u4delay_sec(void);
/* Removes the file; 0 or negative. */
V4API int16_t u4remove(const char *name);
/* Renames the file; 0 or negative. */
V4API int16_t u4rename(const char *old_name, const char *new_name);

/* ---- Dates ----
 * The standard form is 8 characters "CCYYMMDD" without a NUL (8 blanks: an empty date).
 * Day numbers count days with 1 January of year 1 as day 1,721,426; 0 is an empty date and
 * -1 an invalid one. Pictures: C century, Y year, M month (three or more M: its name),
 * D day; other characters are literal. Pictures are read, never written. */

/* Writes the standard form of day (8 blanks for 0 or less). */
V4API void date4assign(char *out, int32_t day);
/* The day number of a standard form; 0 for 8 blanks, -1 for an invalid date. */
V4API int32_t date4long(const char *date);
/* Reads text laid out as picture into the standard form (8 characters, no NUL). */
V4API void date4init(char *out, const char *text, const char *picture);
/* Writes the date laid out as picture: strlen(picture) characters and a NUL. */
V4API void date4format(const char *date, char *out, const char *picture);
/* The key of a date tag: the day number, or 1.0E100 for an empty date. */
V4API double date4format_mdx(const char *date);
/* Stores date4format_mdx in *result; returns 0. */
V4API int16_t date4format_mdx2(const char *date, double *result);
/* The year, month and day digits as numbers. */
V4API int32_t date4year(const char *date);
V4API int32_t date4month(const char *date);
V4API int32_t date4day(const char *date);
/* Day of the week, 1 (Sunday) to 7 (Saturday); 0 for an invalid date. */
V4API int16_t date4dow(const char *date);
/* The day's name ("Sunday"), "" for an invalid date; static text. */
V4API const char *date4cdow(const char *date);
/* The month's name ("January"), "" for a month outside 1-12; static text. */
V4API const char *date4cmonth(const char *date);
/* Today's local date in the standard form (8 characters, no NUL). */
V4API void date4today(char *out);
/* The local time as "HH:MM:SS" (8 characters, no NUL). */
V4API void date4time_now(char *out);

/* ---- Record flag sets ----
 *
 * An F4FLAG is a set of record numbers, one bit per record: record r is bit r % 8 (least
 * significant first) of byte r / 8 of an array of n_bits / 8 + 2 zero-filled bytes. A set
 * may be flipped: it then means the complement of its bits. A set without an array (never
 * initialised, n_bits 0, or released) counts every record as a member in f4flag_is_set_flip.
 * The application releases the array with u4free(set->bits) and zeroes the set. Sets of any
 * record count are made: an array of more than 65,535 bytes comes from the platform directly.
 * Every operation that sets, resets or tests a bit first looks at error_code: while it is
 * negative the array is released and the call returns -1. */
typedef struct F4FLAG_st {
  VEXA4 *vexa;
  unsigned char *bits; /* the bit array, or NULL */
  int32_t n_bits;      /* highest record number the set holds */
  int16_t flipped;     /* 1: membership is the complement of the bits */
} F4FLAG;

/* Zeroes the set and makes an array for records 0 to n (none for n 0). 0, or -1 when
 * error_code is negative or the array cannot be had (nothing is reported; err4_info for a
 * negative n). */
V4API int16_t f4flag_init(F4FLAG *set, VEXA4 *vexa, int32_t n);
/* Sets, clears or tests the bit of record r: 0 (f4flag_is_set: nonzero when set, 0 when
 * clear), err4_info "f4flag_set()" (and so on) reported for r outside 0 to n_bits or a set
 * without an array, -1 while error_code is negative. */
V4API int16_t f4flag_set(F4FLAG *set, int32_t r);
V4API int16_t f4flag_reset(F4FLAG *set, int32_t r);
V4API int16_t f4flag_is_set(F4FLAG *set, int32_t r);
/* Sets count records from first; 0, or the result of the first record that fails. */
V4API int16_t f4flag_set_range(F4FLAG *set, int32_t first, int32_t count);
/* 1 when every (any) bit from first to last is set, else 0; -1 on an error. */
V4API int16_t f4flag_is_all_set(F4FLAG *set, int32_t first, int32_t last);
V4API int16_t f4flag_is_any_set(F4FLAG *set, int32_t first, int32_t last);
/* The target becomes the intersection (union) of both sets as they mean, flips respected;
 * it is then not flipped. Nothing is done unless both have arrays and the same n_bits. */
V4API void f4flag_and(F4FLAG *target, const F4FLAG *other);
V4API void f4flag_or(F4FLAG *target, const F4FLAG *other);
/* Toggles flipped; returns its new value. */
V4API int16_t f4flag_flip_returns(F4FLAG *set);
/* Sets the bits of records 0 to n_bits. */
V4API void f4flag_set_all(F4FLAG *set);
/* 1 when r is a member: always without an array and above n_bits, else the bit read
 * through the flip. */
V4API int16_t f4flag_is_set_flip(F4FLAG *set, int32_t r);
/* The distance from r to the nearest member (records 1 to n_bits, read through the flip):
 * forward (direction 1) the first at or after r, n_bits - r + 1 when there is none;
 * backward (-1) the last at or before r, r when there is none. 0 without an array or for r
 * outside 0 to n_bits. */
V4API int32_t f4flag_get_next_flip(F4FLAG *set, int32_t r, int8_t direction);

#ifdef __cplusplus
}
#endif
#endif /* D4CORE_H */
