/* Vexa file access: positioned, locked I/O, the sequential reader and writer, and the
 * block cache's entry points. Positions and lengths are 32-bit byte offsets; every
 * transfer is at most 65,535 bytes. */
#ifndef D4FILE_H
#define D4FILE_H

#include "d4base.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Opens name with the context's open_read_only and open_exclusive settings into file (the
 * caller's record, zeroed first). 0; stat4_no_open when it cannot be opened and
 * report_open_error is 0; a negative code after an error (the message ends with the
 * platform's reason; a name longer than 257 characters is always err4_open). With copy_name
 * the FILE4 keeps its own copy of the name, else name must outlive it. Close it with
 * file4close. */
V4API int16_t file4open(FILE4 *file, VEXA4 *vexa, const char *name, int16_t copy_name);
/* Creates name and opens it as file4open does; an existing file is truncated when
 * create_no_overwrite is 0, else refused. 0; stat4_no_create when it cannot be created and
 * report_create_error is 0; a negative code after an error (a name longer than 257
 * characters is always err4_create). A file made but not reopened is removed again. */
V4API int16_t file4create(FILE4 *file, VEXA4 *vexa, const char *name, int16_t copy_name);
/* Creates a new TEMPnnnn.TMP in the current directory; its name goes into buf (13 bytes) when
 * given. With auto_remove the file is removed when closed; while the cache runs, such a file
 * lives in the cache alone (no file, buf untouched) until its blocks must reach the disk.
 * 0, or negative (err4_create when no free name can be created). */
V4API int16_t file4temp(FILE4 *file, VEXA4 *vexa, char *buf, int16_t auto_remove);
/* Closes the file (a closed or NULL file is harmless), also while error_code is negative;
 * a temporary file made with auto_remove is removed. 0, or -1 when error_code is negative
 * afterwards. */
V4API int16_t file4close(FILE4 *file);
/* 1 when the file has a platform handle (a temporary file that lives in the cache alone
 * has none), else 0. */
V4API int16_t file4open_test(const FILE4 *file);
/* The file's length (as the cache knows it for a cached file); negative after an error
 * (err4_len when the platform cannot give it or it lies beyond 32-bit positions). */
V4API int32_t file4len(FILE4 *file);
/* Cuts or extends the file to len bytes (new bytes are zero); 0 or negative (err4_len_set;
 * err4_parm for a read-only file). */
V4API int16_t file4len_set(FILE4 *file, int32_t len);
/* Bytes read, fewer at the end of the file; 0 after an error. */
V4API uint16_t file4read(FILE4 *file, int32_t pos, void *buf, uint16_t len);
/* 0 when exactly len bytes were read, else negative (err4_read for a short read). */
V4API int16_t file4read_all(FILE4 *file, int32_t pos, void *buf, uint16_t len);
/* Reports err4_read with the file's name; returns err4_read. */
V4API int16_t file4read_error(FILE4 *file);
/* Writes len bytes at pos: into the blocks of a cached file, and to the disk (committed at
 * once) unless the file holds its writes in the cache. 0, or negative (err4_write; err4_parm
 * for a read-only file). */
V4API int16_t file4write(FILE4 *file, int32_t pos, const void *buf, uint16_t len);
/* file4low_flush without dropping the cached blocks. */
V4API int16_t file4flush(FILE4 *file);
/* Writes the file's changed cached blocks back (with discard all its blocks then leave the
 * cache) and makes the written bytes visible to other programs; 0 or negative. */
V4API int16_t file4low_flush(FILE4 *file, int16_t discard);
/* Makes later reads see other programs' changes (drops the blocks of a shared cached file);
 * 0 or negative. */
V4API int16_t file4refresh(FILE4 *file);
/* Locks len bytes at pos without waiting on the platform: lock_tries tries a second apart
 * (-1: until granted), and while a try waits for its second the range is asked for again every
 * few milliseconds, so that it is taken soon after it is let go. 0 granted; stat4_locked
 * refused; negative after an error. Files open exclusively or read-only, and file systems
 * without locks, take no lock and give 0. */
V4API int16_t file4lock(FILE4 *file, uint32_t pos, uint32_t len);
/* Releases len bytes at pos (held writes of a shared file reach the disk first), also while
 * error_code is negative; 0, or err4_unlock. */
V4API int16_t file4unlock(FILE4 *file, uint32_t pos, uint32_t len);
/* The contents of new_contents become those of file; new_contents is closed and removed.
 * 0 or -1; when copying fails after file was cut, new_contents is closed but kept on disk. */
V4API int16_t file4replace(FILE4 *file, FILE4 *new_contents);

/* Sequential reader and writer over a caller's buffer (at least 1024 bytes; with a smaller
 * one, or none, they transfer unbuffered). The first transfer runs to the next multiple of
 * the usable buffer size, so that every later one is aligned on it. The caller owns the
 * reader or writer record and its buffer, which must outlive it; nothing is freed. */

/* Starts reading file at start through buf (size bytes); the file's cached blocks are
 * written back and dropped first, so that the reader sees the disk. */
V4API void file4seq_read_init(FILE4SEQ_READ *seq, FILE4 *file, int32_t start, void *buf, uint16_t size);
/* Copies the next len bytes into out; the bytes delivered, fewer at the end of the file, 0
 * after an error. */
V4API uint16_t file4seq_read(FILE4SEQ_READ *seq, void *out, uint16_t len);
/* file4seq_read of exactly len bytes: 0, else the error (err4_read when the file ends). */
V4API int16_t file4seq_read_all(FILE4SEQ_READ *seq, void *out, uint16_t len);
/* Starts writing file at start through buf (size bytes), after the file's cached blocks are
 * written back and dropped. Nothing is written until the buffer fills or is flushed. */
V4API void file4seq_write_init(FILE4SEQ_WRITE *seq, FILE4 *file, int32_t start, void *buf, uint16_t size);
/* Appends len bytes to the writer; 0 or a negative code. */
V4API int16_t file4seq_write(FILE4SEQ_WRITE *seq, const void *in, uint16_t len);
/* Writes what the buffer holds to the disk, not committed (into the cache for a file that
 * holds its writes there); 0 or negative. */
V4API int16_t file4seq_write_flush(FILE4SEQ_WRITE *seq);
/* Appends count copies of ch; 0 or a negative code. */
V4API int16_t file4seq_write_repeat(FILE4SEQ_WRITE *seq, int32_t count, char ch);

/* ---- Block cache ----
 * Blocks of the context's files in memory: reads served from them, writes held back and
 * written back gathered. A file that has joined (file4optimize) is `cached` while the cache
 * is started. Memory comes in buffer_size pieces up to cache_memory_max. */

/* Starts the cache with the context's block_size, buffer_size and cache_memory_max; the
 * files that have joined become cached. 0 (also when running already); -1 not possible. */
V4API int16_t d4opt_start(VEXA4 *vexa);
/* Writes back every cached file's blocks and frees the cache; the files stay joined.
 * 0, or err4_opt_removal when a file could not be written. */
V4API int16_t d4opt_suspend(VEXA4 *vexa);
/* The kinds of file in the cache (file4optimize's type, FILE4.cache_type, the bytes of
 * opt4set_priority): the blocks of each kind wait in a list of their own. */
#define opt4data 1  /* data files: OPT4.data_blocks */
#define opt4index 2 /* index files: OPT4.index_blocks */
#define opt4other 3 /* memo and temporary files: OPT4.other_blocks */

/* Joins (mode 1), leaves (0, writing the file's blocks back) or joins when exclusive or
 * read-only (-1); type is the file's kind (opt4data, opt4index, opt4other). 0 or a negative
 * code. */
V4API int16_t file4optimize(FILE4 *file, int16_t mode, int16_t type);
/* Write holding of a cached file: 1 an exclusive file holds writes (a shared one while it
 * is locked), 0 none (changed blocks written), -1 exclusive files only. 0 or the flush result. */
V4API int16_t file4optimize_write(FILE4 *file, int16_t mode);
/* Holding of writes on (1) or off (0, changed blocks written) for a file with mode 1;
 * file4lock and file4unlock call it around the locks. */
V4API void file4set_write_opt(FILE4 *file, int16_t on);
/* Recomputes which kind of block is given up first, and the read-ahead, from the operations
 * noted in recent_ops. 0, or err4_info for bits the cache does not know. */
V4API int16_t d4update_prio(VEXA4 *vexa);
/* Sets the order of protection from three bytes (kinds opt4data, opt4index, opt4other; the
 * first is the most protected, other values keep the entry). Returns 3. */
V4API int16_t opt4set_priority(OPT4 *opt, const char *order);
/* Reads len bytes at pos of a cached file through its blocks; the bytes delivered. */
V4API uint16_t opt4file_read(FILE4 *file, int32_t pos, void *buf, uint16_t len);
/* Places len bytes at pos into the file's blocks, marking them changed when changed is set;
 * the bytes placed. */
V4API uint16_t opt4file_write(FILE4 *file, int32_t pos, uint16_t len, const void *buf, int8_t changed);
/* Cuts the file's blocks at from: blocks wholly within [from, to) are dropped unwritten. */
V4API void opt4file_delete(FILE4 *file, int32_t from, int32_t to);
/* Writes back the file's changed blocks of list (and the write buffer when it holds the
 * file's bytes); with drop the file's unchanged blocks go back to avail. 0 or -1. */
V4API int16_t opt4file_flush_list(FILE4 *file, LIST4 *list, int16_t drop);
/* Writes back every changed block; with drop every written block goes back to avail.
 * 0 or the last failure. */
V4API int16_t opt4flush_all(OPT4 *opt, int16_t drop);
/* Writes the gathered blocks out; 0 or the failure (the blocks still cached stay changed). */
V4API int16_t opt4flush_write_buffer(OPT4 *opt);
/* The block list of the file's kind (avail for kind -1); NULL when it has not joined. */
V4API LIST4 *opt4file_find_list(FILE4 *file);
/* The hash chain of the block of file at pos. */
V4API uint32_t opt4file_hash(FILE4 *file, int32_t pos);
/* The block of file at pos (a multiple of block_len) in chain, or NULL; NULL when the file
 * is not cached. */
V4API OPT4BLOCK *opt4file_return_block(uint32_t chain, int32_t pos, FILE4 *file);
/* Takes the block with lru link out of the file's kind list; with at_lru_end set it goes
 * back at the least recently used end. */
V4API void opt4file_lru_top(FILE4 *file, LINK4 *link, int16_t at_lru_end);
/* Takes the block out of its hash chain (writing it back first when write is set and it is
 * changed) and clears it; it stays in its LRU list. 0 or the write's failure. */
V4API int16_t opt4block_remove(OPT4BLOCK *block, int16_t write);
/* Sets changed, len, file and pos of the block to 0. */
V4API void opt4block_clear(OPT4BLOCK *block);

#ifdef __cplusplus
}
#endif
#endif /* D4FILE_H */
