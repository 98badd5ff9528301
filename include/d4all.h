/* Vexa: a database engine library for DBF data files, DBT memo files and MDX indexes.
 * The umbrella header: applications include this file only.
 *
 * Errors. Each context (VEXA4) keeps the current code in error_code: 0, a positive stat4_
 * status, or a negative err4_ error (e4text gives its text). An error is reported once, where
 * it happens: its code is stored and, unless errors_silent is set, a message box shows it (on
 * standard error, or through the handler installed with e4message_handler). The code is
 * sticky: while it is negative, every call that goes to a file (opening, creating, reading,
 * writing, appending, locking), takes memory from a pool, parses or evaluates first looks at
 * it and returns -1 (NULL for a pointer, nothing for a void call) at once, touching nothing.
 * Calls that only look at what is there or work in the record buffer (d4recno, f4len, f4str,
 * f4assign ...) still do their work, and so do the calls that end things (d4close,
 * d4close_all, d4init_undo, file4close, expr4free, mem4release, u4free); each declaration
 * names its exceptions. e4set(vexa, 0) clears the code and e4code reads it. Opening or
 * creating a file first clears a positive status.
 *
 * Ownership. The application owns each VEXA4 (d4init fills it, d4init_undo empties it) and the
 * buffers it passes in. The context owns the data files opened or created through it until
 * d4close (or d4close_all, d4init_undo), and its work buffers: a text a call leaves there
 * (f4str, the value of expr4vary) is valid until the next such call on the context. A DATA4
 * owns its fields, record buffers, alias and memo texts: pointers from d4field, d4record,
 * d4alias, f4ptr and f4name are valid until the file is closed. What a call makes for the
 * caller is the caller's, freed with the matching call: an EXPR4 of expr4parse with
 * expr4free (while its data file is still open), a block of u4alloc or d4field_info with
 * u4free, a unit of mem4alloc with mem4free, a pool of mem4create with mem4release. A named
 * calculation owns the expression given to expr4calc_create.
 *
 * Threads. Several threads may use the library at once, one thread at a time per context
 * and everything reached from it (its data files, fields, expressions, calculations, cache
 * and buffers); a context may pass to another thread between calls. Shared by the whole
 * process, and safe from any thread: the memory pools (records of one size come from one
 * pool, whichever context asks), the table of the locks each file handle holds, and the
 * message handler, which may then be called from several threads at once. The function table
 * of the expression language is shared and only read. Each thread evaluates expressions in
 * its own evaluation state. Locks belong to the file handle: two contexts that open the same
 * file exclude each other as two programs do. */
#ifndef D4ALL_H
#define D4ALL_H

#include "d4base.h"
#include "d4core.h"
#include "d4file.h"
#include "d4data.h"
#include "d4memo.h"
#include "d4expr.h"
#include "d4index.h"
#include "d4nav.h"
#include "d4relate.h"
#include "d4log.h"

#endif /* D4ALL_H */
