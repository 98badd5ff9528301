// vexa: expressions of the dBASE language over the current record, for --where, --expr and eval.
#ifndef VEXA_TOOL_QUERY_H
#define VEXA_TOOL_QUERY_H

#include <string>

#include "tool.h"
#include "values.h"

namespace vexa_tool {

class Expression {
 public:
  // Parses text against data; Failure (with the library's message) when it does not parse.
  Expression(DATA4 *data, const std::string &text);
  ~Expression();
  Expression(const Expression &) = delete;
  Expression &operator=(const Expression &) = delete;

  const std::string &text() const { return text_; }
  // The result type letter (C, N, n, D, d or L) and its length.
  int type() const;
  int length() const;
  // "numeric", "character" ...
  std::string type_name() const;
  // The value for the current record; Failure when the evaluation fails.
  Cell value();
  // Failure unless the result is logical.
  void require_logical() const;
  // The logical value for the current record (of an expression that passed require_logical).
  bool holds();

 private:
  // Evaluates and returns the result pointer; Failure when the evaluation fails.
  char *evaluate();
  DATA4 *data_;
  std::string text_;
  void *expr_ = nullptr;  // the EXPR4
};

}  // namespace vexa_tool

#endif
