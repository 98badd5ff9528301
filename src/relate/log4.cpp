// The query of a relation: parsed against the top data file and split into its top-level
// .AND. terms. Each term knows the nodes it reads; the terms are evaluated one at a time on
// each composite record, those that read fewest nodes first, and the first false one ends
// the evaluation. The candidate sets of the top node (bitmap4.cpp) only narrow the records
// that are read: every term is evaluated on each of them.
#include <cstring>

#include "core/export.h"
#include "expr/expr4.h"
#include "relate/log4.h"
#include "relate/relate4.h"

namespace vexa {

namespace {

constexpr int16_t log4term_pool_first = 5;
constexpr int16_t log4term_pool_expand = 5;

// The first step of the sub-expression that ends at step.
int16_t log4first_step(EXPR4 *expr, int16_t step) {
  return static_cast<int16_t>(step - expr->steps[step].span + 1);
}

}  // namespace

void log4quiet(VEXA4 *vexa, int16_t before) {
  if (before >= 0 && vexa->error_code == err4_memory) e4set(vexa, before);
}

int16_t log4args(EXPR4 *expr, int16_t step, int16_t *args, int16_t max) {
  const int16_t n = expr->steps[step].arg_count;
  if (n > max || n < 0) return -1;
  int16_t at = static_cast<int16_t>(step - 1);
  for (int16_t i = static_cast<int16_t>(n - 1); i >= 0; i--) {
    if (at < 0) return -1;
    args[i] = at;
    at = static_cast<int16_t>(at - expr->steps[at].span);
  }
  return n;
}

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
  log->candidates = -1;
  root->query_log = log;
  return 0;
}

void log4free(RELATE4ROOT *root) {
  LOG4 *log = root->query_log;
  if (!log) return;
  if (log->terms) {
    for (int16_t i = 0; i < log->expr->step_count; i++) {
      DATA_LIST4 *list = log->terms[i].nodes;
      if (!list) continue;
      u4free(list->items);
      mem4free(root->term_pool, list);
    }
  }
  expr4free(log->expr);
  u4free(log->terms);
  u4free(log->order);
  u4free(log->const_pool);
  u4free(log);
  root->query_log = nullptr;
}

}  // namespace vexa

using namespace vexa;

extern "C" int16_t log4add_to_list(LOG4 *log, int16_t step, DATA_LIST4 *list) {
  if (!log || log->vexa->error_code < 0) return -1;
  EXPR4 *expr = log->expr;
  RELATE4 *top = log->relation->top;
  for (int16_t i = log4first_step(expr, step); i <= step; i++) {
    const EXPR4STEP &s = expr->steps[i];
    if (s.table_row > e4row_field_memo || !s.field_ref) continue;
    if (data_list4add(list, log->vexa, relate4lookup_relate(top, s.field_ref->data)) < 0) return -1;
  }
  return 0;
}
V4ALIAS(log4add_to_list, LOG4ADD_TO_LIST)

// The terms are made first; a set that cannot be made leaves them to be evaluated on every
// record. Memory running out while the terms are made leaves the query whole (terms NULL).
extern "C" int16_t log4bitmap_do(LOG4 *log) {
  if (!log || log->vexa->error_code < 0) return -1;
  VEXA4 *vexa = log->vexa;
  RELATE4ROOT *root = log->relation;
  EXPR4 *expr = log->expr;
  const int16_t last = static_cast<int16_t>(expr->step_count - 1);
  const int16_t before = vexa->error_code;
  int16_t count = expr->steps[last].table_row == e4row_and ? expr->steps[last].arg_count : 1;
  if (count < 1) count = 1;
  log->terms = static_cast<LOG4TERM *>(u4alloc_free(vexa, static_cast<int32_t>(sizeof(LOG4TERM)) * expr->step_count));
  log->order = static_cast<int16_t *>(u4alloc_free(vexa, static_cast<int32_t>(sizeof(int16_t)) * count));
  bool made = log->terms && log->order;
  if (made) {
    if (count == 1) {
      log->order[0] = last;
    } else {
      // Evaluated from the last term to the first unless the order says otherwise.
      int16_t at = static_cast<int16_t>(last - 1);
      for (int16_t i = 0; i < count; i++) {
        log->order[i] = at;
        at = static_cast<int16_t>(at - expr->steps[at].span);
      }
    }
    log->term_count = count;
    for (int16_t i = 0; made && i < count; i++) {
      auto *list = static_cast<DATA_LIST4 *>(mem4create_alloc(vexa, &root->term_pool, log4term_pool_first,
                                                               sizeof(DATA_LIST4), log4term_pool_expand, 0));
      if (!list) {
        made = false;
        break;
      }
      std::memset(list, 0, sizeof *list);
      log->terms[log->order[i]].nodes = list;
      if (log4add_to_list(log, log->order[i], list) < 0) made = false;
    }
  }
  if (!made) {
    log4quiet(vexa, before);
    if (vexa->error_code < 0) return -1;
    if (log->terms)
      for (int16_t i = 0; i < expr->step_count; i++)
        if (DATA_LIST4 *list = log->terms[i].nodes) {
          u4free(list->items);
          mem4free(root->term_pool, list);
        }
    u4free(log->terms);
    u4free(log->order);
    log->terms = nullptr;
    log->order = nullptr;
    log->term_count = 0;
    return -1;
  }
  return bitmap4evaluate(log, last);
}
V4ALIAS(log4bitmap_do, LOG4BITMAP_DO)

extern "C" int16_t log4swap_entries(LOG4 *log, int16_t a, int16_t b) {
  if (!log || !log->order) return -1;
  int16_t ia = -1, ib = -1;
  for (int16_t i = 0; i < log->term_count; i++) {
    if (log->order[i] == a) ia = i;
    if (log->order[i] == b) ib = i;
  }
  if (ia < 0 || ib < 0) return -1;
  log->order[ia] = b;
  log->order[ib] = a;
  return 0;
}
V4ALIAS(log4swap_entries, LOG4SWAP_ENTRIES)

// Selection: the next place goes to the term that reads fewest nodes not read by the terms
// placed before it (ties keep the earlier place); its nodes are then struck from the lists of
// the terms still to place, as they are read by then.
extern "C" int16_t log4determine_evaluation_order(LOG4 *log) {
  if (!log || log->vexa->error_code < 0) return -1;
  if (!log->terms) return 0;
  VEXA4 *vexa = log->vexa;
  for (int16_t i = 0; i < log->term_count; i++)
    if (data_list4expand_from_db_tree(log->terms[log->order[i]].nodes, vexa) < 0) return -1;
  for (int16_t place = 0; place + 1 < log->term_count; place++) {
    int16_t best = place;
    for (int16_t i = static_cast<int16_t>(place + 1); i < log->term_count; i++)
      if (log->terms[log->order[i]].nodes->count < log->terms[log->order[best]].nodes->count) best = i;
    if (best != place && log4swap_entries(log, log->order[place], log->order[best]) < 0) return -1;
    DATA_LIST4 *chosen = log->terms[log->order[place]].nodes;
    for (int16_t i = static_cast<int16_t>(place + 1); i < log->term_count; i++)
      data_list4remove(log->terms[log->order[i]].nodes, chosen);
  }
  return 0;
}
V4ALIAS(log4determine_evaluation_order, LOG4DETERMINE_EVALUATION_ORDER)

extern "C" int16_t log4true(LOG4 *log) {
  if (!log || log->vexa->error_code < 0) return -1;
  log->reads++;
  if (!log->terms) {
    int16_t rc = expr4true(log->expr);
    return rc < 0 ? -1 : (rc ? 1 : 0);
  }
  for (int16_t i = 0; i < log->term_count; i++) {
    const int16_t step = log->order[i];
    int16_t rc = data_list4read_records(log->terms[step].nodes);
    if (rc == stat4_filtered) return 0;
    if (rc == stat4_terminate) return rc;
    if (rc < 0) return -1;
    char *value = nullptr;
    if (expr4execute(log->expr, step, &value) != 0 || !value) return -1;
    if (expr4get_l(value) == 0) return 0;
  }
  return log->vexa->error_code < 0 ? -1 : 1;
}
V4ALIAS(log4true, LOG4TRUE)
