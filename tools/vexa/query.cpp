// vexa: expressions over the current record. This build has no expression engine yet, so every
// expression is refused with a clear message.
#include "query.h"

namespace vexa_tool {

bool expressions_available() { return false; }

Expression::Expression(DATA4 *data, const std::string &text) : data_(data), text_(text) {
  throw Failure("expressions are not available in this build (" + text + ")");
}

Expression::~Expression() {}
int Expression::type() const { return 0; }
int Expression::length() const { return 0; }
std::string Expression::type_name() const { return "unknown"; }
char *Expression::evaluate() { return nullptr; }
Cell Expression::value() { return {}; }
bool Expression::holds() { return false; }

}  // namespace vexa_tool
