/* Vexa ordered navigation of data files: tag selection, top, bottom, skip, seek and
 * positions, in record-number order or in the order of the selected tag. */
#ifndef D4NAV_H
#define D4NAV_H

#include "d4base.h"
#include "d4data.h"
#include "d4index.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Tags of a data file ----
 * The tags of a data file are taken index file by index file in order of opening, and
 * within an index file in tag-table order; index files without tags are passed over. The
 * selected tag is the selected tag of the selected index file; with none, the data file is
 * in record-number order. */

/* The tag called name (cut to 10 characters, any case) among all the data file's tags, or
 * NULL (err4_tag_name reported when report_tag_name_error is set). */
V4API TAG4 *d4tag(DATA4 *data, const char *name);
/* The selected tag, else the first tag of the first index file with tags, else NULL. */
V4API TAG4 *d4tag_default(DATA4 *data);
/* The tag after tag (the first for NULL), NULL after the last. */
V4API TAG4 *d4tag_next(DATA4 *data, TAG4 *tag);
/* The tag before tag (the last for NULL), NULL before the first. */
V4API TAG4 *d4tag_prev(DATA4 *data, TAG4 *tag);
/* Selects tag; NULL selects record-number order. */
V4API void d4tag_select(DATA4 *data, TAG4 *tag);
/* The selected tag or NULL. */
V4API TAG4 *d4tag_selected(DATA4 *data);

/* ---- Moving ----
 * Each operation writes back a changed record first and, in tag order, looks for changes
 * other programs made to the index file. Results of reading and locking records are passed
 * on. */

/* The first record: 0, stat4_eof (no records; the bof flag is set too), or a failure. */
V4API int16_t d4top(DATA4 *data);
/* The last record: 0, stat4_eof (no records), or a failure. */
V4API int16_t d4bottom(DATA4 *data);
/* Moves count records (backwards for a negative count): 0; stat4_bof when a backward skip
 * stopped on the first record; stat4_eof past the last; or a failure (err4_info "Skip must be
 * made from valid record number" without a current record, when report_skip_error is 1). */
V4API int16_t d4skip(DATA4 *data, int32_t count);
/* d4seek_n with the text's length. */
V4API int16_t d4seek(DATA4 *data, const char *text);
/* Seeks text, converted to the default tag's key form: on a character tag the first len bytes
 * (all of them for len 0 or below), so that a shorter text seeks on a prefix; on numeric and
 * date tags the number or the date text "CCYYMMDD". 0 found, stat4_after on the next greater
 * key, stat4_eof past every key, stat4_no_tag without a tag (nothing reported), or a failure.
 * On a file other programs may change, the record found is checked against the tag and the
 * seek steps on past entries its record no longer has. */
V4API int16_t d4seek_n(DATA4 *data, const char *text, int16_t len);
/* Seeks a number (numeric tags) or a day number (date tags); as d4seek_n. A character tag has
 * no key for a double: err4_info, -1. */
V4API int16_t d4seek_double(DATA4 *data, double value);

/* ---- Positions ----
 * A position is the current record's place as a fraction: 0.0 for the first record, up to
 * 1.0 for the last, 1.1 at end of file, -1.0 when not known. */

V4API double d4position(DATA4 *data);
/* Stores d4position in *result; 0, or -1 when it is negative. */
V4API int16_t d4position2(DATA4 *data, double *result);
/* Reads the record at fraction: 0 or below gives d4top, above 1.0 the end of file. The read's
 * result, stat4_eof, or a failure. */
V4API int16_t d4position_set(DATA4 *data, double fraction);

#ifdef __cplusplus
}
#endif
#endif /* D4NAV_H */
