/* Vexa: a database engine library for DBF data files, DBT memo files and MDX indexes.
 * The umbrella header: applications include this file only. */
#ifndef D4ALL_H
#define D4ALL_H

#include "d4base.h"
#include "d4core.h"
#include "d4file.h"
#include "d4data.h"
#include "d4expr.h"
#include "d4index.h"

#endif /* D4ALL_H */
