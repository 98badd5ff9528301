// The typing pass: it walks the steps in postfix order with a stack of pending values,
// chooses each operation's overload by the argument types (turning date and numeric field
// references into their day-number and double forms where those are wanted), and lays out
// every result in the evaluation buffer.
//
// A function's result is written where its first argument's result starts, and sibling
// arguments lie one after another, so concatenating adjacent strings copies nothing.
// Numeric and date field texts shorter than 8 bytes keep 8 bytes of room, so that their
// conversion to a double fits in place.
#include <cstring>

#include "expr/expr4parse.h"

namespace vexa {
namespace {

// One value computed but not yet used by a later step. `step` is the index of the step that
// produced it, so that step can still be changed; `span` counts the steps of its whole subtree.
struct Pending {
  char type;
  int32_t len;
  int step;
  int32_t span;
};

// Arguments of these rows that are plain character fields get the copying field row instead.
// e4row_concat_nul is absent because run asks before it turns e4row_concat into that row.
bool is_copying_row(int16_t row) {
  switch (row) {
    case e4row_field_memo:
    case e4row_concat:
    case e4row_concat_blank:
    case e4row_substr:
    case e4row_upper:
    case e4row_trim:
    case e4row_ltrim: return true;
    default: return false;
  }
}

class Typing {
 public:
  explicit Typing(Expr4Parser &p) : p_(p) {}
  bool run();

 private:
  Expr4Parser &p_;
  Pending stack_[k_expr4_depth + 1] = {};
  // Entry d is the buffer offset where the value at depth d starts. Storing a result also sets the
  // entry above it, hence one element more than stack_.
  int32_t position_[k_expr4_depth + 2] = {};
  int depth_ = 0;
  bool met_nul_padding_ = false;  // a memo, TRIM, LTRIM or calculation came before

  bool fail(int16_t code) { return p_.fail(code); }
  bool choose_row(EXPR4STEP *s, int16_t *row);
  bool argument_matches(Pending &value, char wanted);
  bool length_of(EXPR4STEP *s, int16_t row, char type, int32_t *len);
  int16_t add_picture();
};

// The date picture of the context, copied with its NUL into the constant area.
int16_t Typing::add_picture() {
  const char *picture = p_.vexa->date_picture;
  // The bound leaves one byte of `copy` for the NUL even when the picture fills its array.
  size_t n = strnlen(picture, sizeof p_.vexa->date_picture - 1);
  char copy[sizeof p_.vexa->date_picture];
  std::memcpy(copy, picture, n);
  copy[n] = '\0';
  return static_cast<int16_t>(p_.add_constant(copy, static_cast<int>(n + 1)));
}

// Accepts an equal type, or rewrites the producing step when it is a field reference that has the
// wanted form. A computed value is not converted.
bool Typing::argument_matches(Pending &value, char wanted) {
  if (value.type == wanted) return true;
  EXPR4STEP *producer = p_.step(value.step);
  // The pending type stays 'D' after the switch, so the row already switched must be accepted too
  // when another overload asks again.
  if (value.type == 'D' && wanted == 'd' &&
      (producer->table_row == e4row_field_d || producer->table_row == e4row_field_d_day)) {
    producer->table_row = e4row_field_d_day;
    value.len = 8;
    return true;
  }
  if (value.type == 'N' && wanted == 'n' &&
      (producer->table_row == e4row_field_n || producer->table_row == e4row_field_n_double)) {
    producer->table_row = e4row_field_n_double;
    value.len = 8;
    // The double is written over the field text's place: keep room for it.
    uint32_t end = static_cast<uint32_t>(producer->result_offset) + 8;
    // A 5-byte number at offset 10 had raised buffer_len to at least 15; its double needs it to be
    // at least 18.
    if (end > p_.buffer_len) p_.buffer_len = static_cast<uint16_t>(end);
    return true;
  }
  return false;
}

// Tries the consecutive table rows that share the operation's code, starting at the step's own
// row; the first whose argument types all match wins.
bool Typing::choose_row(EXPR4STEP *s, int16_t *row) {
  int16_t r = s->table_row;
  int16_t code = expr4table[r].code;
  int k = s->arg_count;
  for (;; ++r) {
    if (r >= e4row_end || expr4table[r].code != code) return fail(err4_sub_type);
    const EXPR4FUNC_ROW &f = expr4table[r];
    bool ok = true;
    for (int j = 0; j < k && ok; ++j) {
      // A count of -1 marks a row taking any number of arguments, all of the first type. Otherwise
      // an argument past the fourth has no type to match.
      char wanted = f.arg_count == -1 ? f.arg_types[0] : j < 4 ? f.arg_types[j] : 0;
      ok = argument_matches(stack_[depth_ - k + j], wanted);
    }
    if (ok) break;
  }
  *row = r;
  return true;
}

// Besides the length, this fills in the step's aux fields. The caller must already have lowered
// depth_ by the argument count, and s->result_len must still hold what the parse put there.
bool Typing::length_of(EXPR4STEP *s, int16_t row, char type, int32_t *len) {
  const Pending *a = stack_ + depth_;  // the arguments, now above the depth
  int k = s->arg_count;
  int32_t a0 = k > 0 ? a[0].len : 0, a1 = k > 1 ? a[1].len : 0;
  if (row == e4row_calc) {
    *len = static_cast<EXPR4CALC *>(s->aux_ptr)->expr->result_len;
    return true;
  }
  switch (type) {
    case 'C':
      switch (row) {
        case e4row_field_c:
        case e4row_field_c_copy: *len = f4len(s->field_ref); break;
        case e4row_field_memo: *len = p_.vexa->memo_expr_len < 0 ? 0 : p_.vexa->memo_expr_len; break;
        case e4row_concat:
        case e4row_concat_nul:
        case e4row_concat_blank:
          *len = a0 + a1;
          // The routine gets the first operand's length here: lengths 5 and 3 give a result of 8
          // and aux_int 5.
          s->aux_int = static_cast<int16_t>(a0);
          break;
        case e4row_del:
          *len = 1;
          s->aux_ptr = &p_.data->record;
          break;
        case e4row_substr:
        case e4row_left: {
          // Start and length are cut to the argument. With 10 characters, start 7 and length 5, 3
          // remain; a start of 12 becomes 10 and leaves length 0.
          int32_t start = s->aux_int < 0 ? 0 : s->aux_int > a0 ? a0 : s->aux_int;
          s->aux_int = static_cast<int16_t>(start);
          *len = s->result_len < a0 - start ? s->result_len : a0 - start;
          break;
        }
        case e4row_upper: *len = a0; break;
        case e4row_dtoc:
        case e4row_dtoc_day: {
          int16_t at = add_picture();
          if (at < 0) return false;
          s->aux_int = at;
          *len = static_cast<int32_t>(std::strlen(p_.constants + at));
          break;
        }
        case e4row_trim:
        case e4row_ltrim:
          *len = a0;
          p_.pad_key_blanks = 1;
          break;
        case e4row_iif:
          // The result has one length, fixed before evaluation, so both branches must agree on it.
          if (a[1].len != a[2].len) return fail(err4_iif_length);
          *len = a[1].len;
          break;
        case 55:
        case 57:
        case 58: *len = 8; break;
        default: *len = s->result_len; break;
      }
      return true;
    case 'N': *len = f4len(s->field_ref); return true;
    case 'D': *len = 8; return true;
    case 'd':
    case 'n':
      *len = 8;
      if (row == e4row_ctod) {
        int16_t at = add_picture();
        if (at < 0) return false;
        s->aux_int = at;
      }
      if (row == e4row_reccount || row == e4row_recno) s->aux_ptr = p_.data;
      return true;
    case 'L':
      *len = 2;
      if (row == e4row_deleted) s->aux_ptr = &p_.data->record;
      if (row >= 26 && row <= e4row_contains) {
        // Lengths 3 and 5 give aux_int 3. For the two rows below, aux_ptr carries a 0 or 1 telling
        // which side is longer, not an address.
        s->aux_int = static_cast<int16_t>(a0 < a1 ? a0 : a1);
        if (row == e4row_gt_c) s->aux_ptr = reinterpret_cast<void *>(static_cast<intptr_t>(a0 > a1));
        if (row == e4row_lt_c) s->aux_ptr = reinterpret_cast<void *>(static_cast<intptr_t>(a0 < a1));
      }
      return true;
    default: return fail(err4_result);
  }
}

// Each step takes its arguments off the stack and pushes its own result, so a well-formed
// expression ends with exactly one value.
bool Typing::run() {
  VEXA4 *vexa = p_.vexa;
  for (int i = 0; i < p_.n_steps; ++i) {
    EXPR4STEP *s = p_.step(i);
    int16_t row = s->table_row;
    int8_t wanted = expr4table[row].arg_count;
    if (wanted > 0 && wanted != s->arg_count) return fail(err4_num_parms);
    int k = s->arg_count;
    // Keeps the stack indexes below from going negative.
    if (k > depth_) return fail(err4_result);
    if (!choose_row(s, &row)) return false;

    if (is_copying_row(row))
      for (int j = 0; j < k; ++j) {
        EXPR4STEP *producer = p_.step(stack_[depth_ - k + j].step);
        if (producer->table_row == e4row_field_c) producer->table_row = e4row_field_c_copy;
      }
    // The flag stays set for the rest of the pass, so this applies even when the padded value is
    // not an operand here.
    if (row == e4row_concat && met_nul_padding_) row = e4row_concat_nul;
    s->table_row = row;

    // The step itself plus its arguments' subtrees: adding two plain fields gives 3.
    int32_t span = 1;
    for (int j = 0; j < k; ++j) span += stack_[depth_ - k + j].span;
    depth_ -= k;
    char type = expr4table[row].result_type;
    if (row == e4row_calc) {
      EXPR4 *inner = static_cast<EXPR4CALC *>(s->aux_ptr)->expr;
      type = static_cast<char>(inner->result_type);
    }
    int32_t len = 0;
    if (!length_of(s, row, type, &len)) return false;

    // Every step's result is considered, not just the last: a 20-character value asks for 21
    // bytes, a number for 13.
    int32_t key_len = type == 'D' || type == 'd' ? 8 : type == 'N' || type == 'n' ? 12 : len;
    if (key_len < k_expr4_extent_max + 1 &&
        u4alloc_again(vexa, &vexa->key_buffer, &vexa->key_buffer_len,
                      static_cast<uint16_t>(key_len + 1)) < 0)
      return false;
    if (vexa->error_code < 0) return false;

    // With the arguments popped, this is the first argument's start. Strings of 5 and 3 lie at 0
    // and 5, and their concatenation takes offset 0 with length 8.
    int32_t at = position_[depth_];
    // A calculation needs its expression's whole evaluation buffer while it runs, but the next
    // sibling starts right after its value.
    int32_t extent = row == e4row_calc ? static_cast<EXPR4CALC *>(s->aux_ptr)->expr->buffer_len : len;
    // Must precede the casts to 16 bits below.
    if (extent > k_expr4_extent_max || at + extent >= UINT16_MAX - 1) {
      e4(vexa, err4_overflow, p_.text);
      return false;
    }
    s->result_offset = static_cast<uint16_t>(at);
    position_[depth_ + 1] = at + ((type == 'N' || type == 'D') && len < 8 ? 8 : len);
    if (at + extent > p_.buffer_len) p_.buffer_len = static_cast<uint16_t>(at + extent);

    s->result_len = static_cast<uint16_t>(len);
    s->span = static_cast<uint16_t>(span > UINT16_MAX ? UINT16_MAX : span);
    stack_[depth_] = Pending{type, len, i, span};
    // Stopping here also keeps the next step's writes inside stack_ and position_.
    if (++depth_ >= k_expr4_depth) return p_.too_complex(err4_overflow, "Too Many Pending Values");
    if (row == e4row_field_memo || row == e4row_trim || row == e4row_ltrim || row == e4row_calc)
      met_nul_padding_ = true;
  }
  // An expression without steps fails here as well.
  if (depth_ != 1) return fail(err4_result);
  // Routines are set last because a later step may still change the row of an earlier one.
  for (int i = 0; i < p_.n_steps; ++i) {
    EXPR4STEP *s = p_.step(i);
    s->routine = expr4table[s->table_row].routine;
  }
  p_.buffer_len = static_cast<uint16_t>(p_.buffer_len + 1);
  // The steps live in this buffer, so a step pointer taken earlier must be fetched again through
  // step().
  if (u4alloc_again(vexa, &vexa->expr_buffer, &vexa->expr_buffer_len, p_.buffer_len) < 0)
    return false;
  p_.result_len = stack_[0].len < 0 ? 0 : static_cast<uint16_t>(stack_[0].len);
  p_.result_type = stack_[0].type;
  return true;
}

}  // namespace

// A new Typing for each parse starts with an empty stack and offset 0.
bool expr4type_steps(Expr4Parser &p) { return Typing(p).run(); }

}  // namespace vexa
