/* Vexa core services: the context, errors, lists, memory, conversions, names and dates. */
#ifndef D4CORE_H
#define D4CORE_H

#include "d4base.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Context ---- */

/* Zero-fills the context and sets every default. */
V4API void d4init(VEXA4 *vexa);
/* Stops the cache, closes every data file, releases the pools and work buffers; returns error_code. */
V4API int16_t d4init_undo(VEXA4 *vexa);
/* Closes every open data file of the context; -1 if any close failed, else 0. */
V4API int16_t d4close_all(VEXA4 *vexa);
/* A fixed bit set describing how the library was built (hexadecimal 20024). */
V4API int32_t u4switch(void);

/* ---- Errors ---- */

/* Records code in error_code and, unless errors_silent, shows "VEXA ERROR" with the code,
 * its table text and up to three texts (a NULL text ends the list). Returns code. */
V4API int16_t e4describe(VEXA4 *vexa, int16_t code, const char *s1, const char *s2, const char *s3);
/* e4describe with one text. */
V4API int16_t e4(VEXA4 *vexa, int16_t code, const char *text);
/* Shows "VEXA SEVERE ERROR" and ends the application. */
V4API void e4severe(int16_t code, const char *text) __attribute__((noreturn));
/* Stores code without a message; returns the previous code. */
V4API int16_t e4set(VEXA4 *vexa, int16_t code);
V4API int16_t e4code(VEXA4 *vexa);
/* The table text of code, or NULL. */
V4API const char *e4text(int16_t code);
/* Ends the application with "EXITING APPLICATION". */
V4API void e4exit(VEXA4 *vexa) __attribute__((noreturn));
/* e4exit when error_code is negative. */
V4API void e4exit_test(VEXA4 *vexa);

/* A message box handler: receives the title and the text of each box; returns nonzero when
 * the message was shown. The default writes the title line and the text to standard error. */
typedef int (*E4HANDLER)(const char *title, const char *text, void *user);
/* Installs handler with its user pointer (NULL restores the default); returns the previous
 * handler. The handler receives exactly the box's title and text. */
V4API E4HANDLER e4message_handler(E4HANDLER handler, void *user);

/* ---- Lists ---- */

V4API void *l4add(LIST4 *list, void *link);
V4API void *l4add_after(LIST4 *list, void *anchor, void *link);
V4API void *l4add_before(LIST4 *list, void *anchor, void *link);
V4API void *l4first(const LIST4 *list);
V4API void *l4last(const LIST4 *list);
/* The link after link; the first link for NULL; NULL after the last. */
V4API void *l4next(const LIST4 *list, const void *link);
/* The link before link; the last link for NULL; NULL before the first. */
V4API void *l4prev(const LIST4 *list, const void *link);
V4API void *l4pop(LIST4 *list);
V4API void l4remove(LIST4 *list, void *link);
V4API int16_t l4seek(const LIST4 *list, const void *link);

/* ---- Memory ---- */

/* A zero-filled block of at most 65,535 bytes, or NULL. Free it with u4free. */
V4API void *u4alloc(int32_t size);
V4API void *u4alloc_free(VEXA4 *vexa, int32_t size);
/* u4alloc_free that reports err4_memory on failure. */
V4API void *u4alloc_er(VEXA4 *vexa, int32_t size);
/* Grows *block to new_len bytes keeping its contents; 0, or -920 leaving the old block. */
V4API int16_t u4alloc_again(VEXA4 *vexa, char **block, uint16_t *len, uint16_t new_len);
V4API void u4free(void *block);

V4API void mem4init(void);
V4API void mem4reset(void);
/* A pool of unit_size units, shared with an existing pool of that size unless is_private. */
V4API MEM4 *mem4create(VEXA4 *vexa, int16_t first_units, uint16_t unit_size, int16_t expand_units,
                       int16_t is_private);
V4API void *mem4create_alloc(VEXA4 *vexa, MEM4 **pool, int16_t first_units, uint16_t unit_size,
                             int16_t expand_units, int16_t is_private);
/* A zero-filled unit, or NULL (err4_memory set silently). */
V4API void *mem4alloc(MEM4 *pool);
V4API void *mem4alloc2(MEM4 *pool, VEXA4 *vexa);
V4API void *mem4alloc_chunk(MEM4 *pool);
V4API void mem4free(MEM4 *pool, void *unit);
/* Drops one use; the last use frees the pool's chunks. */
V4API void mem4release(MEM4 *pool);

/* ---- Conversions ---- */

V4API double c4atod(const char *text, int16_t len);
V4API int16_t c4atoi(const char *text, int16_t len);
V4API int32_t c4atol(const char *text, int16_t len);
/* Writes exactly width characters (no NUL); "*" when the value does not fit. */
V4API void c4dtoa45(double value, char *out, int16_t width, int16_t decimals);
/* Writes exactly |width| characters (no NUL); a negative width keeps leading zeros. */
V4API void c4ltoa45(int32_t value, char *out, int16_t width);
/* Rearranges source laid out as from_picture into to_picture; NUL-terminated. */
V4API void c4encode(char *out, const char *source, const char *to_picture, const char *from_picture);
V4API void c4trim_n(char *text, int16_t size);
V4API void c4upper(char *text);
V4API void c4lower(char *text);
V4API int16_t c4calc_type(uint32_t value);

/* ---- Text and names ---- */

/* Copies at most size - 1 characters and a NUL; returns the characters copied. */
V4API int16_t u4ncpy(char *target, const char *source, uint16_t size);
V4API int16_t u4ncat(char *target, const char *source, uint16_t size);
V4API void u4name_ext(char *name, int16_t size, const char *ext, int16_t replace);
V4API void u4name_piece(char *out, int16_t size, const char *name, int16_t keep_path, int16_t keep_ext);
V4API int16_t u4name_path(char *out, int16_t size, const char *name);
V4API int16_t u4name_ret_ext(char *out, int16_t size, const char *name);
V4API void u4name_make(char *out, int16_t size, const char *drive, const char *dir, const char *name);
V4API int16_t u4name_char(unsigned char ch);
V4API int16_t u4ptr_equal(const void *a, const void *b);
/* Today: year - 1900, month, day. */
V4API void u4yymmdd(char *out);
/* Waits until the clock shows a later second. */
V4API void u4delay_sec(void);
V4API int16_t u4remove(const char *name);
V4API int16_t u4rename(const char *old_name, const char *new_name);

/* ---- Dates ---- */

V4API void date4assign(char *out, int32_t day);
V4API int32_t date4long(const char *date);
V4API void date4init(char *out, const char *text, const char *picture);
V4API void date4format(const char *date, char *out, const char *picture);
V4API double date4format_mdx(const char *date);
V4API int16_t date4format_mdx2(const char *date, double *result);
V4API int32_t date4year(const char *date);
V4API int32_t date4month(const char *date);
V4API int32_t date4day(const char *date);
V4API int16_t date4dow(const char *date);
V4API const char *date4cdow(const char *date);
V4API const char *date4cmonth(const char *date);
V4API void date4today(char *out);
V4API void date4time_now(char *out);

#ifdef __cplusplus
}
#endif
#endif /* D4CORE_H */
