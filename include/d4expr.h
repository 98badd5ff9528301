/* Vexa expressions: the dBASE expression language, parsed, typed and evaluated. */
#ifndef D4EXPR_H
#define D4EXPR_H

#include "d4base.h"
#include "d4data.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif
#endif /* D4EXPR_H */
