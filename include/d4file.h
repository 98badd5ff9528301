/* Vexa file access: positioned, locked I/O, the sequential reader and writer, and the
 * block cache's entry points. Positions and lengths are 32-bit byte offsets; every
 * transfer is at most 65,535 bytes. */
#ifndef D4FILE_H
#define D4FILE_H

#include "d4base.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Opens name with the context's open_read_only and open_exclusive settings. 0; stat4_no_open
 * when it cannot be opened and report_open_error is 0; a negative code after an error. With
 * copy_name the FILE4 keeps its own copy of the name, else name must outlive it. */
V4API int16_t file4open(FILE4 *file, VEXA4 *vexa, const char *name, int16_t copy_name);
/* Creates (or, with create_no_overwrite 0, truncates) name. 0; stat4_no_create; negative. */
V4API int16_t file4create(FILE4 *file, VEXA4 *vexa, const char *name, int16_t copy_name);
/* Creates a new TEMPnnnn.TMP in the current directory; its name goes into buf (13 bytes) when
 * given. With auto_remove the file is removed when closed. */
V4API int16_t file4temp(FILE4 *file, VEXA4 *vexa, char *buf, int16_t auto_remove);
/* Closes the file (a closed or NULL file is harmless); 0, or -1 when error_code is negative. */
V4API int16_t file4close(FILE4 *file);
V4API int16_t file4open_test(const FILE4 *file);
V4API int32_t file4len(FILE4 *file);
V4API int16_t file4len_set(FILE4 *file, int32_t len);
/* Bytes read, fewer at the end of the file; 0 after an error. */
V4API uint16_t file4read(FILE4 *file, int32_t pos, void *buf, uint16_t len);
/* 0 when exactly len bytes were read, else err4_read. */
V4API int16_t file4read_all(FILE4 *file, int32_t pos, void *buf, uint16_t len);
V4API int16_t file4read_error(FILE4 *file);
V4API int16_t file4write(FILE4 *file, int32_t pos, const void *buf, uint16_t len);
V4API int16_t file4flush(FILE4 *file);
V4API int16_t file4low_flush(FILE4 *file, int16_t discard);
/* Makes later reads see other programs' changes. */
V4API int16_t file4refresh(FILE4 *file);
/* Locks len bytes at pos without waiting, retried once a second under lock_tries.
 * 0 granted; stat4_locked refused; negative after an error. */
V4API int16_t file4lock(FILE4 *file, uint32_t pos, uint32_t len);
V4API int16_t file4unlock(FILE4 *file, uint32_t pos, uint32_t len);
/* The contents of new_contents become those of file; new_contents is closed and removed.
 * 0 or -1; when copying fails after file was cut, new_contents is closed but kept on disk. */
V4API int16_t file4replace(FILE4 *file, FILE4 *new_contents);

/* Sequential reader and writer over a caller's buffer (at least 1024 bytes; with a smaller
 * one, or none, they transfer unbuffered). The first transfer runs to the next multiple of
 * the usable buffer size, so that every later one is aligned on it. */
V4API void file4seq_read_init(FILE4SEQ_READ *seq, FILE4 *file, int32_t start, void *buf, uint16_t size);
V4API uint16_t file4seq_read(FILE4SEQ_READ *seq, void *out, uint16_t len);
V4API int16_t file4seq_read_all(FILE4SEQ_READ *seq, void *out, uint16_t len);
V4API void file4seq_write_init(FILE4SEQ_WRITE *seq, FILE4 *file, int32_t start, void *buf, uint16_t size);
V4API int16_t file4seq_write(FILE4SEQ_WRITE *seq, const void *in, uint16_t len);
V4API int16_t file4seq_write_flush(FILE4SEQ_WRITE *seq);
V4API int16_t file4seq_write_repeat(FILE4SEQ_WRITE *seq, int32_t count, char ch);

/* Block cache entry points. The cache is not started by this version of the library:
 * d4opt_start answers -1 (not possible) and no file is ever cached. */
V4API int16_t d4opt_start(VEXA4 *vexa);
V4API int16_t d4opt_suspend(VEXA4 *vexa);
V4API int16_t file4optimize(FILE4 *file, int16_t mode, int16_t type);
V4API int16_t file4optimize_write(FILE4 *file, int16_t mode);
V4API void file4set_write_opt(FILE4 *file, int16_t on);

#ifdef __cplusplus
}
#endif
#endif /* D4FILE_H */
