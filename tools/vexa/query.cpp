// vexa: expressions over the current record.
#include "query.h"

#include <cstring>

namespace vexa_tool {
namespace {

EXPR4 *handle(void *expr) { return static_cast<EXPR4 *>(expr); }

const struct {
  int letter;
  const char *name;
} type_names[] = {{'C', "character"}, {'N', "numeric"}, {'n', "numeric"},
                  {'D', "date"},      {'d', "date"},    {'L', "logical"}};

}  // namespace

Expression::Expression(DATA4 *data, const std::string &text) : data_(data), text_(text) {
  expr_ = expr4parse(data, text.c_str());
  // The parser reports its fixed limits (64 pending operators and brackets, 512 bytes of
  // constants, its work buffer) as a lack of memory; the library's message names the limit.
  if (!expr_)
    throw Failure("cannot parse the expression " + text +
                  (e4code(data->vexa) == err4_memory ? ": it is too complex" : ""));
}

Expression::~Expression() { expr4free(handle(expr_)); }

int Expression::type() const { return expr4type(handle(expr_)); }
int Expression::length() const { return expr4len(handle(expr_)); }

std::string Expression::type_name() const {
  for (const auto &row : type_names)
    if (row.letter == type()) return row.name;
  return "unknown";
}

char *Expression::evaluate() {
  char *result = nullptr;
  if (expr4vary(handle(expr_), &result) < 0 || e4code(data_->vexa) < 0 || !result)
    throw Failure("cannot evaluate " + text_ + " for record " + std::to_string(d4recno(data_)));
  return result;
}

Cell Expression::value() { return result_cell(evaluate(), length(), type()); }

void Expression::require_logical() const {
  if (type() != 'L') throw Failure("the condition " + text_ + " is " + type_name() + ", not logical");
}

bool Expression::holds() {
  int16_t flag = 0;
  std::memcpy(&flag, evaluate(), sizeof flag);
  return flag != 0;
}

}  // namespace vexa_tool
