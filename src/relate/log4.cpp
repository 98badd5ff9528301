// The query of a relation: parsed against the top data file and evaluated whole on each
// composite record. Splitting it into terms and answering them from the tags with bitmaps of
// candidate records is not built yet: log4bitmap_do and log4determine_evaluation_order do
// nothing, so every record stays a candidate.
#include "core/export.h"
#include "relate/relate4.h"

namespace vexa {

int16_t log4init(RELATE4ROOT *root) {
  log4free(root);
  VEXA4 *vexa = root->vexa;
  EXPR4 *expr = expr4parse(root->top->data, root->query_text);
  if (!expr) return -1;
  if (expr4type(expr) != 'L') {
    expr4free(expr);
    e4describe(vexa, err4_result, "relate4top()", "Expecting logical result.", root->query_text);
    return -1;
  }
  auto *log = static_cast<LOG4 *>(u4alloc_er(vexa, sizeof(LOG4)));
  if (!log) {
    expr4free(expr);
    return -1;
  }
  log->expr = expr;
  log->relation = root;
  log->vexa = vexa;
  root->query_log = log;
  return 0;
}

void log4free(RELATE4ROOT *root) {
  LOG4 *log = root->query_log;
  if (!log) return;
  expr4free(log->expr);
  u4free(log->terms);
  u4free(log->const_pool);
  u4free(log);
  root->query_log = nullptr;
}

int16_t log4true(LOG4 *log) {
  if (log->vexa->error_code < 0) return -1;
  int16_t rc = expr4true(log->expr);
  return rc < 0 ? -1 : (rc ? 1 : 0);
}

int16_t log4bitmap_do(LOG4 *) { return 0; }
int16_t log4determine_evaluation_order(LOG4 *) { return 0; }

}  // namespace vexa
