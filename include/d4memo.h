/* Vexa memo files: the texts of memo fields (M and G), kept in the data file's "DBT" file.
 *
 * Two layouts are read and written, chosen by the data file's version byte:
 *  - 0x83 (the older layout): 512-byte blocks, the header holds only the next free block;
 *    each text ends at its first 1A byte. New texts are appended at the next free block as
 *    the text and 1A 1A; blocks are never reused.
 *  - every other version with a memo file (0x8B): the block size in the header; each entry
 *    starts with FFFF, the text offset 8 and its length; freed blocks form a chain of free
 *    runs in block order that new texts reuse.
 *
 * A memo field's text for the current record is read when first asked for and kept in the
 * field's memo state; an assigned text is written with the record (d4write, d4append). Texts
 * are assigned with 16-bit lengths (up to 65,535 bytes); texts of any length that other
 * programs wrote are read, and f4memo_len_long gives their whole length. */
#ifndef D4MEMO_H
#define D4MEMO_H

#include "d4data.h"

#ifdef __cplusplus
extern "C" {
#endif

/* f4memo_assign_n with the text's length (a text longer than 65,535 bytes is refused with
 * err4_parm); -1 while error_code is negative. */
V4API int16_t f4memo_assign(FIELD4 *field, const char *text);
/* For a memo field: f4memo_set_len and a copy of len bytes of text; for other fields
 * f4assign_n. 0 or negative. */
V4API int16_t f4memo_assign_n(FIELD4 *field, const char *text, uint16_t len);
/* Makes the memo text len bytes long (the text kept as far as it reaches, zeros behind it),
 * NUL-terminated, assigned (written with the record) and the record changed. 0, or -920
 * when memory is short (the state is then empty and unread); err4_parm for a field that is
 * not a memo field. */
V4API int16_t f4memo_set_len(FIELD4 *field, uint16_t len);
/* The text length of the current record (read first when needed; 0 if that fails), at most
 * 65,535; for other fields the field length. */
V4API uint16_t f4memo_len(FIELD4 *field);
/* The whole text length, also beyond 65,535 bytes; for other fields the field length. */
V4API uint32_t f4memo_len_long(FIELD4 *field);
/* The text, NUL-terminated, owned by the data file until the record changes (read first
 * when needed; NULL if the read fails); for other fields f4ptr. */
V4API char *f4memo_ptr(FIELD4 *field);
/* f4memo_ptr for memo fields, f4str for the others. */
V4API char *f4memo_str(FIELD4 *field);
/* Copies min(text length, size - 1) bytes and a NUL into buf (nothing for size 0); the count
 * copied; 0 when error_code is negative (a positive status is cleared first). */
V4API uint16_t f4memo_ncpy(FIELD4 *field, char *buf, uint16_t size);
/* Reads the text of the current record into the memo state; 0 or negative. */
V4API int16_t f4memo_read(FIELD4 *field);
/* Forgets the text: it is read again when asked for. */
V4API void f4memo_reset(FIELD4 *field);
/* Frees the text's memory; the text is read again when asked for. */
V4API void f4memo_free(FIELD4 *field);
/* f4memo_write when the text was assigned and not yet written, else 0. */
V4API int16_t f4memo_update(FIELD4 *field);
/* Writes the assigned text to the memo file (an empty text frees the entry and blanks the
 * field) and stores its block number in the record buffer; 0, stat4_locked when the record or
 * the memo file stays locked by another program, or negative. */
V4API int16_t f4memo_write(FIELD4 *field);
/* Makes the buffer's memo block numbers those on the disk, under the record's lock: 0, the
 * lock's result, or negative. Nothing to do after a read under the record's lock. */
V4API int16_t d4validate_memo_ids(DATA4 *data);
/* Rewrites the memo file without free space, every text kept and every memo field's block
 * number written with leading zeros. Takes the whole data file and the memo file locks (and
 * keeps them). The new memo file is built whole and made durable first; when a step fails,
 * the data file and the memo file are left as they were. 0, the lock's result, or negative;
 * 0 for a file without memo fields. */
V4API int16_t d4memo_compress(DATA4 *data);
/* Checks the memo file: the blocks of every record's texts (records in number order) and the
 * free runs may not overlap, and every block must be used. Reports the first problem:
 * err4_info "A memo block is used twice.", err4_result "Wasted Space in Memo File", err4_info
 * for an entry or chain that cannot be read. Takes the whole data file lock (kept). 0 when
 * all is well, else negative. */
V4API int16_t f4memo_check(MEMO4FILE *memo);

/* Called by f4memo_check_each once per problem met, with a sentence describing it. */
typedef void (*F4MEMO_PROBLEM)(void *user, const char *problem);
/* The check of f4memo_check without reporting: note is called with each problem found (at
 * most 100; a last one says when more were left out). The number of problems found, or
 * negative when the check could not be made (the reason is reported). */
V4API int32_t f4memo_check_each(MEMO4FILE *memo, F4MEMO_PROBLEM note, void *user);

/* Locks the memo file (the 2 bytes at EFFFFFFE) under the context's lock_tries and reads it
 * fresh; 0 (also when held already), stat4_locked or negative. */
V4API int16_t memo4file_lock(MEMO4FILE *memo);
/* Releases the memo file lock if held; 0 or negative. */
V4API int16_t memo4file_unlock(MEMO4FILE *memo);

#ifdef __cplusplus
}
#endif
#endif /* D4MEMO_H */
