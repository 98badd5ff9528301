// Safe copies and file names. A name is a path: an optional drive ("C:"), directories
// separated by "/" or "\", a base name and an optional extension behind a ".".
//
// Every routine here writes at most the capacity it is given, NUL included. Where a result
// does not fit, it is cut at the capacity (a name cut this way no longer names the file the
// caller meant, but nothing outside the buffer is touched).
#include <cstring>

#include "core/export.h"

namespace {

bool u4is_separator(char c) { return c == '/' || c == '\\'; }

// Index just behind the path part (drive and directories) of name: after its last
// separator or ":", 0 when it has none.
size_t u4name_base_start(const char *name, size_t len) {
  for (size_t i = len; i > 0; --i)
    if (u4is_separator(name[i - 1]) || name[i - 1] == ':') return i;
  return 0;
}

// Index of the "." that starts the extension (the last "." of the base name), or len.
size_t u4name_ext_start(const char *name, size_t len) {
  size_t base = u4name_base_start(name, len);
  for (size_t i = len; i > base; --i)
    if (name[i - 1] == '.') return i - 1;
  return len;
}

// Appends text (n characters) to out at *len while it fits into size - 1.
void u4put(char *out, size_t size, size_t *len, const char *text, size_t n) {
  size_t room = size - 1 - *len;
  if (n > room) n = room;
  if (n) std::memcpy(out + *len, text, n);
  *len += n;
  out[*len] = '\0';
}

}  // namespace

extern "C" int16_t u4ncpy(char *target, const char *source, uint16_t size) {
  if (size == 0) return 0;
  size_t n = source ? strnlen(source, size - 1u) : 0;
  if (n) std::memcpy(target, source, n);
  target[n] = '\0';
  return static_cast<int16_t>(n);
}
V4ALIAS(u4ncpy, U4NCPY)

extern "C" int16_t u4ncat(char *target, const char *source, uint16_t size) {
  size_t len = strnlen(target, size);
  if (len >= size) return static_cast<int16_t>(size);
  return static_cast<int16_t>(len + u4ncpy(target + len, source, static_cast<uint16_t>(size - len)));
}
V4ALIAS(u4ncat, U4NCAT)

// A name (or a new extension) that does not fit into size is cut at size - 1 characters.
extern "C" void u4name_ext(char *name, int16_t size, const char *ext, int16_t replace) {
  if (size <= 0) return;
  size_t cap = static_cast<size_t>(size);
  size_t len = strnlen(name, cap - 1);
  name[len] = '\0';
  size_t dot = u4name_ext_start(name, len);
  if (dot == len || replace) {
    if (ext && ext[0] == '.') ++ext;
    name[dot] = '\0';
    u4put(name, cap, &dot, ".", 1);
    if (ext) u4put(name, cap, &dot, ext, std::strlen(ext));
  }
  c4upper(name);
}
V4ALIAS(u4name_ext, U4NAME_EXT)

// The piece is cut at size - 1 characters when it does not fit.
extern "C" void u4name_piece(char *out, int16_t size, const char *name, int16_t keep_path,
                             int16_t keep_ext) {
  if (size <= 0) return;
  if (!name) name = "";
  size_t len = std::strlen(name);
  size_t from = keep_path ? 0 : u4name_base_start(name, len);
  size_t to = keep_ext ? len : u4name_ext_start(name, len);
  if (to < from) to = from;
  size_t n = 0;
  out[0] = '\0';
  u4put(out, static_cast<size_t>(size), &n, name + from, to - from);
  c4upper(out);
}
V4ALIAS(u4name_piece, U4NAME_PIECE)

// Returns the length written, which is the path's length unless it had to be cut.
extern "C" int16_t u4name_path(char *out, int16_t size, const char *name) {
  if (size <= 0) return 0;
  size_t n = 0;
  out[0] = '\0';
  if (name) u4put(out, static_cast<size_t>(size), &n, name, u4name_base_start(name, std::strlen(name)));
  return static_cast<int16_t>(n);
}
V4ALIAS(u4name_path, U4NAME_PATH)

// The extension is the text behind the last "." of the base name, so a "." in a directory
// name ("./data", "old.v2/data") is never taken for one. No NUL is written.
extern "C" int16_t u4name_ret_ext(char *out, int16_t size, const char *name) {
  if (size <= 0 || !name) return 0;
  size_t len = std::strlen(name);
  size_t dot = u4name_ext_start(name, len);
  if (dot == len) return 0;
  size_t n = len - dot - 1;
  if (n > static_cast<size_t>(size)) n = static_cast<size_t>(size);
  std::memcpy(out, name + dot + 1, n);
  return static_cast<int16_t>(n);
}
V4ALIAS(u4name_ret_ext, U4NAME_RET_EXT)

// The default drive is used when the name has none, the default directory when the name
// (behind its drive) does not start at the root; "/" joins the pieces where needed.
extern "C" void u4name_make(char *out, int16_t size, const char *drive, const char *dir,
                            const char *name) {
  if (size <= 0) return;
  size_t cap = static_cast<size_t>(size), n = 0;
  out[0] = '\0';
  if (!name) name = "";
  bool has_drive = name[0] && name[1] == ':';
  const char *rest = has_drive ? name + 2 : name;
  if (!has_drive && drive) u4put(out, cap, &n, drive, strnlen(drive, 2));
  if (has_drive) u4put(out, cap, &n, name, 2);
  if (!u4is_separator(rest[0]) && dir && dir[0]) {
    if (!u4is_separator(dir[0])) u4put(out, cap, &n, "/", 1);
    size_t dir_len = std::strlen(dir);
    u4put(out, cap, &n, dir, dir_len);
    if (!u4is_separator(dir[dir_len - 1]) && rest[0]) u4put(out, cap, &n, "/", 1);
  }
  u4put(out, cap, &n, rest, std::strlen(rest));
}
V4ALIAS(u4name_make, U4NAME_MAKE)

extern "C" int16_t u4name_char(unsigned char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
         ch == '&' || ch == '@' || ch == '_';
}
V4ALIAS(u4name_char, U4NAME_CHAR)

extern "C" int16_t u4ptr_equal(const void *a, const void *b) { return a == b; }
V4ALIAS(u4ptr_equal, U4PTR_EQUAL)
