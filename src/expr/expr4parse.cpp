// The grammar of the expression language: values, operators by priority, function calls.
//
// Operators go through a stack of 64 entries (row numbers and the markers -5 for an open
// bracket and -6 for one more operand of the operator above it); values become steps in
// postfix order in the context's shared work buffer. Equal priorities associate to the
// left, and a chain of one .AND. or .OR. becomes one step with many arguments.
//
// Blanks are skipped differently by place: before a value only spaces (32); before an
// operator, after a bracketed expression and after a function argument every code 1-32;
// between a name and a following "(" every code 0-32.
#include <cmath>
#include <cstring>

#include "core/export.h"
#include "expr/expr4parse.h"

namespace vexa {

// The code comes back whether or not anything was reported: with report_expr_error off the parse
// still fails, only silently.
int16_t expr4error(VEXA4 *vexa, int16_t code, const char *s1, const char *s2, const char *s3) {
  if (vexa->report_expr_error) e4describe(vexa, code, s1, s2, s3);
  return code;
}

// Copies raw bytes to the end of the constants and returns their offset, or -1 when they do not
// fit. Text and doubles are packed without padding: after 'abc' a number lands at offset 3, so a
// stored double may be unaligned and must not be read through a double pointer.
int Expr4Parser::add_constant(const void *bytes, int count) {
  if (n_constants + count > k_expr4_constants) {
    too_complex(err4_memory, "Constants Longer than 512 Bytes");
    return -1;
  }
  std::memcpy(constants + n_constants, bytes, static_cast<size_t>(count));
  n_constants += count;
  return n_constants - count;
}

bool Expr4Parser::fail(int16_t code) {
  expr4error(vexa, code, text);
  return false;
}

bool Expr4Parser::too_complex(int16_t code, const char *limit) {
  expr4error(vexa, code, k_expr4_too_complex, limit, text);
  return false;
}

namespace {

// The row that reads a field whose value has the type letter type in expressions (expr_type
// of its field type; a memo field's text is read from its memo state); -1 for none.
constexpr int16_t expr4field_row(int16_t type, bool memo) {
  if (memo) return type == 'C' ? e4row_field_memo : -1;
  switch (type) {
    case 'C': return e4row_field_c;
    case 'N': return e4row_field_n;
    case 'D': return e4row_field_d;
    case 'L': return e4row_field_l;
    default: return -1;
  }
}

// Recursive descent over one Expr4Parser. Each rule starts at p_.pos and leaves it behind what it
// accepted; false means the parse is over, and callers pass it straight up without restoring the
// position or the operator stack.
class Grammar {
 public:
  explicit Grammar(Expr4Parser &p) : p_(p) {}
  bool expression();

 private:
  Expr4Parser &p_;

  unsigned char ch() const { return at(0); }
  // Reading beyond the text yields 0, so the rules can look ahead without testing the length and
  // treat 0 as the end.
  unsigned char at(int k) const {
    return p_.pos + k < p_.len ? static_cast<unsigned char>(p_.text[p_.pos + k]) : 0;
  }
  void skip_spaces() {
    while (ch() == ' ') ++p_.pos;
  }
  void skip_controls() {
    while (ch() >= 1 && ch() <= 32) ++p_.pos;
  }
  // Code 0 counts as a blank here and is also what ch() gives at the end, so without the length
  // test this loop would never stop.
  void skip_to_bracket() {
    while (p_.pos < p_.len && ch() <= 32) ++p_.pos;
  }

  int16_t top() const { return p_.n_ops > 0 ? p_.ops[p_.n_ops - 1] : k_expr4_empty; }
  int16_t pop() { return p_.n_ops > 0 ? p_.ops[--p_.n_ops] : k_expr4_empty; }
  bool push(int16_t entry) {
    // Each .NOT. whose operand is still being read has one entry reserved through pending_not, so
    // other pushes cannot take the room it needs later.
    if (p_.n_ops + p_.pending_not >= k_expr4_op_stack)
      return p_.too_complex(err4_memory, k_expr4_nested_too_deep);
    p_.ops[p_.n_ops++] = entry;
    return true;
  }

  EXPR4STEP *append_step(int16_t row);
  bool emit_top();
  bool operator_rule(int16_t *op);
  bool value();
  bool number_or_name();
  bool name_rule();
  bool function_call(int32_t start, int32_t name_len);
  bool constant_argument(int32_t *value);
};

// Adds a cleared step with its table defaults. The work buffer may move when it grows, so a step
// pointer must not be used after a later append_step.
EXPR4STEP *Grammar::append_step(int16_t row) {
  VEXA4 *vexa = p_.vexa;
  size_t need = sizeof(EXPR4STEP) * static_cast<size_t>(p_.n_steps + 1);
  if (need > vexa->expr_buffer_len) {
    // Growth leaves room for nine steps beyond the one needed now, so most calls do not allocate.
    // The buffer length is 16 bits wide, which sets the upper limit tested next.
    size_t grown = sizeof(EXPR4STEP) * static_cast<size_t>(p_.n_steps + 10);
    if (grown > UINT16_MAX || p_.n_steps + 1 > INT16_MAX) {
      // Beyond the largest work buffer: reported even when parse errors are silent.
      e4describe(vexa, err4_memory, k_expr4_too_complex, "Too Many Steps", p_.text);
      return nullptr;
    }
    if (u4alloc_again(vexa, &vexa->expr_buffer, &vexa->expr_buffer_len,
                      static_cast<uint16_t>(grown)) < 0)
      return nullptr;
  }
  EXPR4STEP *s = p_.step(p_.n_steps++);
  std::memset(s, 0, sizeof *s);
  s->table_row = row;
  int8_t args = expr4table[row].arg_count;
  // Operators that can chain have -1 in the table and start with two operands; emit_top adds the
  // rest. For functions the count is replaced by function_call.
  s->arg_count = args < 0 ? 2 : args;
  s->routine = expr4table[row].routine;
  return s;
}

// Turns the top operator into a step, then takes the markers lying directly below it, one extra
// argument each. For A .AND. B .AND. C the stack holds -6 and .AND., which gives a single step
// with 3 arguments.
bool Grammar::emit_top() {
  EXPR4STEP *s = append_step(pop());
  if (!s) return false;
  while (top() == k_expr4_more) {
    pop();
    ++s->arg_count;
  }
  return true;
}

// Values are emitted as they are read, while an operator waits on the stack until one of no higher
// priority or the end arrives. In 8-3-2 the second minus first emits the waiting one, giving 8 3 -
// 2 - and so (8-3)-2.
bool Grammar::expression() {
  if (!value()) return false;
  for (;;) {
    int16_t op;
    if (!operator_rule(&op)) return false;
    if (op < 0) {
      // Row numbers are not negative and the bracket marker is, so a nested expression emits its
      // own operators only and leaves the marker for its caller to pop.
      while (top() >= 0)
        if (!emit_top()) return false;
      return true;
    }
    while (top() >= 0) {
      int16_t t = top();
      if (expr4table[op].priority > expr4table[t].priority) break;
      // The waiting operator is replaced by a marker and the new one goes on top of it, so every
      // further operand costs one stack entry: outside brackets, 64 entries allow a chain of 65
      // operands.
      if (op == t && expr4table[t].arg_count == -1) {
        pop();
        if (!push(k_expr4_more)) return false;
        break;
      }
      if (!emit_top()) return false;
    }
    if (!push(op) || !value()) return false;
  }
}

// Gives row -1 where the expression ends: at the end of the text, a closing bracket or a comma.
// That character is not consumed, because the bracket and argument code must still see it.
bool Grammar::operator_rule(int16_t *op) {
  skip_controls();
  unsigned char c = ch();
  if (c == 0 || c == ')' || c == ',') {
    *op = -1;
    return true;
  }
  int16_t row = e4lookup(p_.text + p_.pos, -1, e4rows_operator_first, e4rows_operator_last);
  if (row < 0) return p_.fail(err4_unrec_operator);
  p_.pos += expr4table[row].name_len;
  *op = row;
  return true;
}

bool Grammar::value() {
  skip_spaces();
  unsigned char c = ch();
  if (c == '(') {
    ++p_.pos;
    // The marker has to be pushed before the inner expression starts; otherwise that expression
    // would also emit operators waiting outside the bracket.
    if (!push(k_expr4_bracket) || !expression()) return false;
    skip_controls();
    if (ch() != ')') return p_.fail(err4_right_missing);
    ++p_.pos;
    pop();
    return true;
  }
  if (c == '.') {
    // A point can also begin a number such as .5, so when no dotted word matches, control falls
    // through to number_or_name.
    int16_t row = e4lookup(p_.text + p_.pos, -1, e4rows_dot_first, e4rows_dot_last);
    if (row >= 0) {
      p_.pos += expr4table[row].name_len;
      if (row != e4row_not) return append_step(row) != nullptr;
      // .NOT. applies to the whole comparison or sum that follows.
      if (p_.n_ops + p_.pending_not + 1 > k_expr4_op_stack)
        return p_.too_complex(err4_memory, k_expr4_nested_too_deep);
      ++p_.pending_not;
      bool ok = value();
      --p_.pending_not;
      return ok && push(e4row_not);
    }
  }
  if (c == '\'' || c == '"') {
    // Only the quote character that opened the text closes it, and there is no escape: "it's" is
    // valid and holds 4 characters. The position then moves by count + 2 to pass both quotes.
    const char *open = p_.text + p_.pos + 1;
    const char *close = static_cast<const char *>(
        std::memchr(open, c, static_cast<size_t>(p_.len - p_.pos - 1)));
    if (!close) return p_.fail(err4_unterminated);
    int count = static_cast<int>(close - open);
    int offset = p_.add_constant(open, count);
    if (offset < 0) return false;
    EXPR4STEP *s = append_step(e4row_const_c);
    if (!s) return false;
    s->result_len = static_cast<uint16_t>(count);
    s->aux_int = static_cast<int16_t>(offset);
    p_.pos += count + 2;
    return true;
  }
  return number_or_name();
}

// Whether text (left characters) starts with ".AND.", ".OR." or ".NOT.", in any letter case.
bool logical_word_at(const char *text, int32_t left) {
  static const char *const words[] = {".AND.", ".OR.", ".NOT."};
  for (const char *w : words) {
    int32_t n = static_cast<int32_t>(std::strlen(w));
    if (left < n) continue;
    int32_t i = 0;
    while (i < n && (text[i] == w[i] || (text[i] >= 'a' && text[i] <= 'z' && text[i] - 32 == w[i])))
      ++i;
    if (i == n) return true;
  }
  return false;
}

// A sign is part of the number only where a value is expected: in 7--3 the first minus is the
// operator and the second belongs to -3.
bool Grammar::number_or_name() {
  unsigned char c = ch();
  if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.') {
    int32_t start = p_.pos++;
    for (;;) {
      unsigned char d = ch();
      if (d == '.' && logical_word_at(p_.text + p_.pos, p_.len - p_.pos)) break;
      if (!((d >= '0' && d <= '9') || d == '.')) break;
      ++p_.pos;
    }
    unsigned char next = ch();
    if (next >= 'a' && next <= 'z') next = static_cast<unsigned char>(next - 32);
    if (next >= 'A' && next <= 'Z') {
      // A letter directly after the digits means this was no number, so the position goes back and
      // the whole word is tried as a name.
      p_.pos = start;
    } else {
      int32_t n = p_.pos - start;
      double v = c4atod(p_.text + start, static_cast<int16_t>(n > INT16_MAX ? INT16_MAX : n));
      int offset = p_.add_constant(&v, sizeof v);
      if (offset < 0) return false;
      EXPR4STEP *s = append_step(e4row_const_n);
      if (!s) return false;
      s->result_len = sizeof(double);
      s->aux_int = static_cast<int16_t>(offset);
      return true;
    }
  }
  if (u4name_char(ch())) return name_rule();
  return p_.fail(err4_unrec_value);
}

// Reads a name and decides by what follows: a bracket makes it a function, -> makes it an alias
// before a field name, and anything else makes it a field of the default data file.
bool Grammar::name_rule() {
  int32_t start = p_.pos;
  while (u4name_char(ch())) ++p_.pos;
  int32_t name_len = p_.pos - start;
  skip_to_bracket();
  if (ch() == '(') return function_call(start, name_len);

  DATA4 *data = p_.data;
  char field_name[12];
  int32_t field_start = start, field_len = name_len;
  if (ch() == '-' && at(1) == '>') {
    char alias[11];
    // An alias is cut to 10 characters to fit its buffer, whereas a field name longer than 10 is
    // rejected below.
    u4ncpy(alias, p_.text + start, static_cast<uint16_t>((name_len < 10 ? name_len : 10) + 1));
    data = d4data(p_.vexa, alias);
    if (!data) {
      expr4error(p_.vexa, err4_data_name, alias, p_.text);
      return false;
    }
    p_.pos += 2;
    field_start = p_.pos;
    while (u4name_char(ch())) ++p_.pos;
    field_len = p_.pos - field_start;
  }
  if (field_len > 10) return p_.fail(err4_unrec_value);
  u4ncpy(field_name, p_.text + field_start, static_cast<uint16_t>(field_len + 1));
  FIELD4 *field = d4field(data, field_name);
  if (!field) return false;
  const FIELD4TYPE *rule = d4field_type_rule(field->type);
  int16_t row = rule ? expr4field_row(rule->expr_type, rule->memo != 0) : -1;
  if (row < 0) {
    expr4error(p_.vexa, err4_sub_type, p_.text, "Unknown field type");
    return false;
  }
  // Dates are read as 8 characters CCYYMMDD: any other length would read beside the field.
  if (rule->expr_type == 'D' && field->len != 8) {
    expr4error(p_.vexa, err4_sub_type, p_.text, "Date Field Length is not 8", field->name);
    return false;
  }
  EXPR4STEP *s = append_step(row);
  if (!s) return false;
  s->field_ref = field;
  // The step keeps the address of the record member, not its present value, so the DATA4 must
  // outlive the expression.
  s->aux_ptr = &data->record;
  s->aux_int = static_cast<int16_t>(field->offset);
  return true;
}

// The last argument, which must be a numeric constant, taken off the steps and truncated
// toward zero.
bool Grammar::constant_argument(int32_t *value) {
  EXPR4STEP *last = p_.step(p_.n_steps - 1);
  if (last->table_row != e4row_const_n) return p_.fail(err4_constant_parms);
  double v = expr4get_d(p_.constants + last->aux_int);
  // Only NaN differs from itself. It becomes 0 and large values are limited to a million either
  // way, because converting a double outside the integer range is undefined.
  if (!(v == v)) v = 0;
  *value = v > 1e6 ? 1000000 : v < -1e6 ? -1000000 : static_cast<int32_t>(v);
  --p_.n_steps;
  return true;
}

int32_t clamp32(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

bool Grammar::function_call(int32_t start, int32_t name_len) {
  int16_t len16 = static_cast<int16_t>(name_len > INT16_MAX ? INT16_MAX : name_len);
  // The built-in table is searched first, so a calculation with the same name as a built-in
  // function is not reached.
  int16_t row = e4lookup(p_.text + start, len16, e4rows_function_first, e4row_end);
  void *aux_ptr = nullptr;
  const char *name = nullptr;
  if (row < 0) {
    EXPR4CALC *calc = expr4calc_lookup(p_.vexa, p_.text + start, len16);
    if (!calc) return p_.fail(err4_unrec_function);
    row = calc->total ? e4row_total : e4row_calc;
    aux_ptr = calc->total ? static_cast<void *>(calc->total) : static_cast<void *>(calc);
    name = calc->name;
  } else {
    name = expr4table[row].name;
  }

  // One marker serves all arguments: each expression empties the stack down to it, so operators
  // waiting outside the call stay untouched.
  if (!push(k_expr4_bracket)) return false;
  ++p_.pos;
  int16_t args = 0;
  for (;;) {
    if (ch() == 0) return p_.fail(err4_right_missing);
    if (ch() == ')') {
      ++p_.pos;
      break;
    }
    if (!expression()) return false;
    ++args;
    skip_controls();
    if (ch() == ')') {
      ++p_.pos;
      break;
    }
    if (ch() != ',') return p_.fail(err4_comma_expected);
    ++p_.pos;
  }
  pop();

  int32_t result_len = 0, aux_int = 0, v = 0;
  if (row == e4row_str) {
    int32_t width = 10, decimals = 0;
    if (args == 3) {
      if (!constant_argument(&decimals)) return false;
      --args;
    }
    if (args == 2) {
      if (!constant_argument(&width)) return false;
      --args;
    }
    if (width < 0) width = 10;
    // Leaves room for a digit and the point: width 5 with 4 decimals becomes 3 decimals, while
    // width 5 with 3 stays. A width of 1 gives -1 here, which the next line turns into 0.
    if (width <= decimals + 1) decimals = width - 2;
    if (decimals < 0) decimals = 0;
    // An oversized width ends one above the maximum, not at it as for SUBSTR and LEFT, so it can
    // still be told from a width that fits.
    result_len = clamp32(width, 0, k_expr4_extent_max + 1);
    aux_int = clamp32(decimals, 0, INT16_MAX);
  } else if (row == e4row_substr) {
    // Without a length SUBSTR takes the rest of the text.
    int32_t count = k_expr4_extent_max, first = 1;
    if (args == 3) {
      if (!constant_argument(&count)) return false;
      --args;
    }
    if (args == 2) {
      if (!constant_argument(&first)) return false;
      --args;
    }
    result_len = clamp32(count, 0, k_expr4_extent_max);
    // Positions in the language start at 1 and the stored offset at 0: SUBSTR(X,3,2) stores length
    // 2 and offset 2.
    aux_int = clamp32(first - 1, -INT16_MAX, INT16_MAX);
  } else if (row == e4row_left) {
    if (args == 2) {
      if (!constant_argument(&v)) return false;
      --args;
    }
    result_len = clamp32(v, 0, k_expr4_extent_max);
  }

  if (p_.vexa->error_code < 0) return false;
  // By now args counts only operands left among the steps, without the constants taken off above,
  // and the table count must be understood the same way. A table count of -1 accepts any number.
  int8_t wanted = expr4table[row].arg_count;
  if (args != wanted && wanted != -1) {
    expr4error(p_.vexa, err4_num_parms, p_.text, "Function", name);
    return false;
  }
  EXPR4STEP *s = append_step(row);
  if (!s) return false;
  s->aux_int = static_cast<int16_t>(aux_int);
  s->result_len = static_cast<uint16_t>(result_len);
  s->arg_count = args;
  if (aux_ptr) s->aux_ptr = aux_ptr;
  return true;
}

}  // namespace
}  // namespace vexa

using namespace vexa;

// Parses text into a new EXPR4, or returns null on failure. Steps are built in the context's work
// buffer, which the next parse on that context overwrites, so the result gets its own copy.
extern "C" EXPR4 *expr4parse(DATA4 *data, const char *text) {
  if (!data) return nullptr;
  VEXA4 *vexa = data->vexa;
  if (vexa->error_code < 0) return nullptr;
  if (!text) text = "";
  if (vexa->expr_buffer) std::memset(vexa->expr_buffer, 0, vexa->expr_buffer_len);

  Expr4Parser p;
  p.vexa = vexa;
  p.data = data;
  p.text = text;
  size_t text_len = std::strlen(text);
  // This limit is what lets positions and lengths within the text be narrowed to 16 bits elsewhere
  // in the parser.
  if (text_len > INT16_MAX) {
    expr4error(vexa, err4_overflow, text);
    return nullptr;
  }
  p.len = static_cast<int32_t>(text_len);

  Grammar grammar(p);
  if (!grammar.expression()) return nullptr;
  // Must run after the grammar, which sets none of the result type, result length and buffer
  // length copied below.
  if (!expr4type_steps(p)) return nullptr;

  size_t steps_size = sizeof(EXPR4STEP) * static_cast<size_t>(p.n_steps);
  // Header, steps, constants and source text share one allocation, so the inner pointers must not
  // be freed on their own. The constants area is copied at full size, and the offsets stored in
  // the steps stay valid because they count from its start.
  size_t total = sizeof(EXPR4) + steps_size + k_expr4_constants + text_len + 1;
  EXPR4 *expr = static_cast<EXPR4 *>(
      total > INT32_MAX ? nullptr : u4alloc_er(vexa, static_cast<int32_t>(total)));
  if (!expr) return nullptr;
  char *block = reinterpret_cast<char *>(expr);
  expr->steps = reinterpret_cast<EXPR4STEP *>(block + sizeof(EXPR4));
  expr->step_count = static_cast<int16_t>(p.n_steps);
  expr->constants = block + sizeof(EXPR4) + steps_size;
  expr->source = expr->constants + k_expr4_constants;
  expr->result_len = p.result_len;
  expr->result_type = p.result_type;
  expr->data = data;
  expr->vexa = vexa;
  expr->buffer_len = p.buffer_len;
  expr->pad_key_blanks = p.pad_key_blanks;
  std::memcpy(expr->steps, vexa->expr_buffer, steps_size);
  std::memcpy(expr->constants, p.constants, k_expr4_constants);
  std::memcpy(expr->source, text, text_len + 1);
  return expr;
}
V4ALIAS(expr4parse, EXPR4PARSE)
