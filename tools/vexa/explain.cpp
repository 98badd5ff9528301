// The explanation of a query: the terms the library evaluates, in its order, and the sets of
// candidate records the tags gave.
#include "explain.h"

#include <cstring>
#include <vector>

namespace vexa_tool {
namespace {

// The name a row is written with: its own, or that of the row it overloads.
std::string row_name(int16_t row) {
  // The walk goes back from the given row while the code stays the same, and the first row with a
  // name gives the answer. A row without a name therefore takes that of the nearest named row
  // above it in its group. The order of the table's rows matters here.
  EXPR4FUNC_ROW *table = expr4functions(nullptr);
  for (int16_t r = row; r >= 0 && table[r].code == table[row].code; r--)
    if (table[r].name) return table[r].name;
  return "?";
}

// Row 14, .NOT., lies in this range too, but expression_text writes it as a prefix before it comes
// to the infix case.
bool is_operator(int16_t row) { return row >= 14 && row <= 51; }

// Every operator inside another operator is bracketed, whatever its precedence, so the text shows
// how the steps are nested: A .AND. (B = C). The outermost operator gets no brackets, since
// callers reach it through expression_text.
std::string argument_text(EXPR4 *expr, int16_t step) {
  std::string text = expression_text(expr, step);
  return is_operator(expr->steps[step].table_row) ? "(" + text + ")" : text;
}

}  // namespace

// The steps are in postfix order, an operator or function after its arguments, so the last step
// stands for the whole sub-expression. The text is built by recursion from there towards the
// earlier steps.
std::string expression_text(EXPR4 *expr, int16_t step) {
  const EXPR4STEP &s = expr->steps[step];
  const int16_t row = s.table_row;
  if (row <= 7) {
    if (!s.field_ref) return "?";
    std::string name = f4name(s.field_ref);
    // A field of another data file than the expression's own is written with its alias, as in
    // ALIAS->NAME.
    return s.field_ref->data == expr->data ? name : std::string(d4alias(s.field_ref->data)) + "->" + name;
  }
  if (row == 8) {
    // The constants are packed as bytes, and the offset need not be aligned for a double, hence
    // the copy.
    double v;
    std::memcpy(&v, expr->constants + s.aux_int, sizeof v);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.15g", v);
    return buf;
  }
  if (row == 9) {
    std::string bytes(expr->constants + s.aux_int, s.result_len);
    // Double quotes serve only when the text itself holds a single quote, so O'Neil is written
    // "O'Neil".
    const char quote = bytes.find('\'') == std::string::npos ? '\'' : '"';
    return quote + bytes + quote;
  }
  if (row >= 10 && row <= 13) return row_name(row);
  std::vector<int16_t> args(static_cast<size_t>(s.arg_count > 0 ? s.arg_count : 0));
  // The last argument ends just before this step, and each earlier one ends where the span of its
  // successor begins. For A + B * C the steps are A, B, C, *, + (0 to 4): the second argument of +
  // ends at 3, its span is 3, so the first ends at 0.
  int16_t at = static_cast<int16_t>(step - 1);
  for (size_t i = args.size(); i-- > 0 && at >= 0;) {
    args[i] = at;
    at = static_cast<int16_t>(at - expr->steps[at].span);
  }
  if (row == 14) return ".NOT. " + argument_text(expr, args.empty() ? 0 : args[0]);
  if (is_operator(row)) {
    std::string text;
    // The name goes between the arguments, so a step with three of them reads A .AND. B .AND. C.
    for (int16_t a : args) text += (text.empty() ? "" : " " + row_name(row) + " ") + argument_text(expr, a);
    return text;
  }
  if (row == 81) return std::string(static_cast<EXPR4CALC *>(s.aux_ptr)->name) + "()";
  std::string text = row_name(row) + "(";
  for (size_t i = 0; i < args.size(); i++) text += (i ? ", " : "") + expression_text(expr, args[i]);
  // These functions keep their constant arguments in the step itself and not as steps of their
  // own, so they are added here. The start of SUBSTR is held from 0 and written from 1: aux_int 2
  // with result_len 4 gives ", 3, 4".
  if (row == 54) text += ", " + std::to_string(s.aux_int + 1) + ", " + std::to_string(s.result_len);  // SUBSTR
  if (row == 63) text += ", " + std::to_string(s.result_len);                                         // LEFT
  if (row == 53) text += ", " + std::to_string(s.result_len) + ", " + std::to_string(s.aux_int);      // STR
  return text + ")";
}

void explain_query(RELATE4 *relation, bool bitmaps_off, FILE *out) {
  LOG4 *log = relation->root->query_log;
  if (!log) {
    std::fprintf(out, "No query: every composite record is shown.\n");
    return;
  }
  EXPR4 *expr = log->expr;
  std::fprintf(out, "Query: %s\n", expr4source(expr));
  std::fprintf(out, "Terms, in the order of evaluation:\n");
  // Without a list of terms the whole expression counts as one, which ends at its last step.
  const int16_t count = log->terms ? log->term_count : 1;
  for (int16_t i = 0; i < count; i++) {
    const int16_t last = log->terms ? log->order[i] : static_cast<int16_t>(expr->step_count - 1);
    std::string notes;
    if (log->terms) {
      // The term covers span steps up to last: with last 6 and span 3 these are 4, 5 and 6. A tag
      // may belong to an inner step, so each is looked at.
      for (int16_t j = static_cast<int16_t>(last - expr->steps[last].span + 1); j <= last; j++)
        if (TAG4 *tag = log->terms[j].tag) notes += std::string(notes.empty() ? "" : ", ") + "tag " + t4alias(tag);
      if (DATA_LIST4 *nodes = log->terms[last].nodes)
        for (uint16_t n = 0; n < nodes->count; n++)
          if (nodes->items[n]->master)
            notes += std::string(notes.empty() ? "" : ", ") + "reads " + d4alias(nodes->items[n]->data);
    }
    std::fprintf(out, "  %d. %s%s%s%s\n", i + 1, expression_text(expr, last).c_str(), notes.empty() ? "" : "  [",
                 notes.c_str(), notes.empty() ? "" : "]");
  }
  std::fprintf(out, "Sets from the tags:");
  // The option is tested before the count, so that an empty list is put down to the option and not
  // to a lack of tags.
  if (bitmaps_off) {
    std::fprintf(out, " none (--no-bitmaps)\n");
  } else if (log->set_count == 0) {
    std::fprintf(out, " none (no tag answers the query)\n");
  } else {
    std::fprintf(out, "\n");
    for (int16_t i = 0; i < log->set_count; i++) {
      const LOG4SET &set = log->sets[i];
      // The string made from the key count lives until the whole call has ended, so its c_str()
      // stays valid while fprintf reads it.
      std::fprintf(out, "  tag %s: %s: %s%s\n", t4alias(set.tag), set.text,
                   set.trivial ? "no record can match" : (std::to_string(set.keys) + " keys walked").c_str(),
                   set.flipped ? ", the keys outside the range (set flipped)" : "");
    }
  }
  const int32_t records = d4reccount(relation->data);
  // A negative number means that no candidate set narrowed the walk. Zero is a real result: a set
  // that holds no record.
  if (log->candidates >= 0)
    std::fprintf(out, "Candidates: %ld of %ld records\n", static_cast<long>(log->candidates),
                 static_cast<long>(log->set_records));
  else
    std::fprintf(out, "Candidates: every record (%ld)\n", static_cast<long>(records));
  std::fprintf(out, "Records read: %ld\n", static_cast<long>(log->reads));
}

}  // namespace vexa_tool
