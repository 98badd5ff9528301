// Error reporting: the error table, the "VEXA ERROR" and "VEXA SEVERE ERROR" boxes, the
// sticky error code of the context and the application's exit after an error.
//
// A box text is built in a 256-byte buffer:
//
//   "Error #: " code(4) LF           first line; a code wider than 4 characters is "****"
//   table text LF                    when the code has a row in the table
//   text 1 LF, text 2 LF, text 3 LF  up to the first NULL text, while each one fits
//   NUL
//
// and converted from the OEM to the ANSI character set before it is shown.
#include <cstring>
#include <initializer_list>

#include "core/export.h"
#include "platform/plat4.h"

namespace vexa {
namespace {

struct Error4Row {
  int16_t code;
  const char *text;
};

constexpr Error4Row k_error_table[] = {
    {err4_close, "Closing File"},
    {err4_create, "Creating File"},
    {err4_len, "Determining File Length"},
    {err4_len_set, "Setting File Length"},
    {err4_lock, "Locking File"},
    {err4_open, "Opening File"},
    {err4_read, "Reading File"},
    {err4_remove, "Removing File"},
    {err4_rename, "Renaming File"},
    {err4_seek, "Seeking to File Position"},
    {err4_unlock, "Unlocking File"},
    {err4_write, "Writing to File"},
    {err4_data, "File is not a Data File"},
    {err4_field_name, "Unrecognized Field Name"},
    {err4_field_type, "Unrecognized Field Type"},
    {err4_record_len, "Record Length is too Large"},
    {err4_entry, "Tag Entry Missing"},
    {err4_index, "Not a Correct Index File"},
    {err4_tag_name, "Tag Name not Found"},
    {err4_unique, "Unique Key Error"},
    {err4_comma_expected, "Comma or Bracket Expected"},
    {err4_complete, "Expression not Complete"},
    {err4_data_name, "Data File Name not Located"},
    {err4_iif_length, "IIF() Needs Parameters of Same Length"},
    {err4_constant_parms, "SUBSTR() and STR() need Constant Parameters"},
    {err4_num_parms, "Number of Parameters is Wrong"},
    {err4_overflow, "Overflow while Evaluating Expression"},
    {err4_right_missing, "Right Bracket Missing"},
    {err4_sub_type, "Sub-expression Type is Wrong"},
    {err4_unrec_function, "Unrecognized Function"},
    {err4_unrec_operator, "Unrecognized Operator"},
    {err4_unrec_value, "Unrecognized Value"},
    {err4_unterminated, "Unterminated String"},
    {err4_opt, "Optimization Error"},
    {err4_opt_removal, "Optimization Removal Failure"},
    {err4_opt_flush, "Optimization File Flushing Failure"},
    {err4_slave_missing, "Matching Slave Record Not Located"},
    {err4_relate, "Relation Error"},
    {err4_report, "Report Error"},
    {err4_info, "Unexpected Information"},
    {err4_memory, "Out of Memory"},
    {err4_parm, "Unexpected Parameter"},
    {err4_result, "Unexpected Result"},
    {err4_not_index, "Function unsupported: library compiled with S4OFF_INDEX"},
    {err4_not_memo, "Function unsupported: library compiled with S4OFF_MEMO"},
    {err4_not_rename, "Function unsupported: library compiled with S4NO_RENAME"},
    {err4_not_write, "Function unsupported: library compiled with S4OFF_WRITE"},
    {0, nullptr},
};

constexpr size_t k_box_len = 256;

// Appends text and an LF at *len; the caller has checked that both and a NUL fit.
void e4append_line(char *buf, size_t *len, const char *text) {
  size_t n = std::strlen(text);
  std::memcpy(buf + *len, text, n);
  *len += n;
  buf[(*len)++] = '\n';
  buf[*len] = '\0';
}

// Writes the first line: intro, " #: ", the code in 4 characters, LF.
size_t e4first_line(char *buf, const char *intro, int16_t code) {
  size_t len = std::strlen(intro);
  std::memcpy(buf, intro, len);
  std::memcpy(buf + len, " #: ", 4);
  len += 4;
  c4ltoa45(code, buf + len, 4);
  len += 4;
  buf[len++] = '\n';
  buf[len] = '\0';
  return len;
}

}  // namespace
}  // namespace vexa

using namespace vexa;

extern "C" const char *e4text(int16_t code) {
  for (const Error4Row *row = k_error_table; row->code != 0; ++row)
    if (row->code == code) return row->text;
  return nullptr;
}
V4ALIAS(e4text, E4TEXT)

extern "C" int16_t e4describe(VEXA4 *vexa, int16_t code, const char *s1, const char *s2,
                              const char *s3) {
  if (vexa) {
    vexa->error_code = code;
    if (vexa->errors_silent) return code;
  }
  char buf[k_box_len];
  size_t len = e4first_line(buf, "Error", code);
  if (const char *text = e4text(code)) e4append_line(buf, &len, text);
  // A text is taken while it, its LF and the NUL fit; the first NULL text ends the list.
  for (const char *text : {s1, s2, s3}) {
    if (!text || len + std::strlen(text) + 3 > k_box_len) break;
    e4append_line(buf, &len, text);
  }
  plat4_oem_to_ansi(buf);
  if (plat4().message_box("VEXA ERROR", buf, code == err4_memory) == 0)
    plat4().fatal_exit("Memory Error");
  return code;
}
V4ALIAS(e4describe, E4DESCRIBE)

extern "C" int16_t e4(VEXA4 *vexa, int16_t code, const char *text) {
  return e4describe(vexa, code, text, nullptr, nullptr);
}
V4ALIAS(e4, E4)

extern "C" void e4severe(int16_t code, const char *text) {
  char buf[k_box_len];
  size_t len = e4first_line(buf, "\r\n\r\nSevere Error Number", code);
  if (const char *table_text = e4text(code)) e4append_line(buf, &len, table_text);
  if (text && std::strlen(text) + len + 4 < k_box_len + 1) e4append_line(buf, &len, text);
  plat4_oem_to_ansi(buf);
  plat4().message_box("VEXA SEVERE ERROR", buf, 0);
  plat4().fatal_exit(buf);
  __builtin_trap();  // a platform's fatal exit never comes back
}
V4ALIAS_NORETURN(e4severe, E4SEVERE)

extern "C" int16_t e4set(VEXA4 *vexa, int16_t code) {
  if (!vexa) return 0;
  int16_t previous = vexa->error_code;
  vexa->error_code = code;
  return previous;
}
V4ALIAS(e4set, E4SET)

extern "C" int16_t e4code(VEXA4 *vexa) { return vexa ? vexa->error_code : 0; }
V4ALIAS(e4code, E4CODE)

extern "C" void e4exit(VEXA4 *) {
  plat4().fatal_exit("EXITING APPLICATION");
  __builtin_trap();
}
V4ALIAS_NORETURN(e4exit, E4EXIT)

extern "C" void e4exit_test(VEXA4 *vexa) {
  if (vexa && vexa->error_code < 0) e4exit(vexa);
}
V4ALIAS(e4exit_test, E4EXIT_TEST)

extern "C" E4HANDLER e4message_handler(E4HANDLER handler, void *user) {
  return plat4_message_handler(handler, user);
}
V4ALIAS(e4message_handler, E4MESSAGE_HANDLER)
