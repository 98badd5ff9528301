// Safe copies and file names. A name is a path: an optional drive ("C:"), directories
// separated by "/" or "\", a base name and an optional extension behind a ".".
//
// Every routine here writes at most the capacity it is given, NUL included. A file name that
// does not fit is refused (the output is left empty): cut, it would name another file. Only
// the copies (u4ncpy, u4ncat) and the base name of u4name_piece, which gives aliases, are cut
// at the capacity.
#include <cerrno>
#include <cstring>

#include "core/export.h"
#include "core/name4.h"
#include "platform/plat4.h"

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

// Appends text (n characters) to out at *len while it fits into size - 1; false when it had
// to be cut.
bool u4put(char *out, size_t size, size_t *len, const char *text, size_t n) {
  size_t room = size - 1 - *len;
  bool whole = n <= room;
  if (!whole) n = room;
  if (n) std::memcpy(out + *len, text, n);
  *len += n;
  out[*len] = '\0';
  return whole;
}

// True when text (n characters) has small letters and no capitals.
bool u4is_small(const char *text, size_t n) {
  bool small = false;
  for (size_t i = 0; i < n; ++i) {
    if (text[i] >= 'A' && text[i] <= 'Z') return false;
    if (text[i] >= 'a' && text[i] <= 'z') small = true;
  }
  return small;
}

// Where an extension goes into a name of len characters: the name keeps its first keep
// characters, followed (when put is set) by "." and ext, spelt in small letters when small
// is set.
struct U4NameExt {
  size_t keep;
  bool put;
  const char *ext;
  size_t ext_len;
  bool small;
  size_t len() const { return keep + (put ? 1 + ext_len : 0); }
};

// The extension's place in name: behind it when it has none, in place of its own with
// replace; nowhere when ext is nullptr. With follow_case, the extension takes the small
// letters of the text it goes in place of (the old extension, else the base name).
U4NameExt u4name_ext_place(const char *name, size_t len, const char *ext, bool replace, bool follow_case) {
  size_t dot = u4name_ext_start(name, len);
  bool has_ext = dot < len;
  U4NameExt place{len, ext && (!has_ext || replace), ext, 0, false};
  if (!place.put) return place;
  if (place.ext[0] == '.') ++place.ext;
  place.ext_len = std::strlen(place.ext);
  place.keep = dot;
  if (follow_case) {
    size_t base = u4name_base_start(name, len);
    place.small = has_ext ? u4is_small(name + dot + 1, len - dot - 1) : u4is_small(name + base, len - base);
  }
  return place;
}

// Writes the extension into out, which holds the name's first place.keep characters and has
// room for place.len() more and a NUL.
void u4name_ext_write(char *out, const U4NameExt &place) {
  if (!place.put) return;
  char *at = out + place.keep;
  *at++ = '.';
  for (size_t i = 0; i < place.ext_len; ++i) {
    char c = place.ext[i];
    *at++ = place.small && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  *at = '\0';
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

// A name that has no NUL within size, or would not fit into size with its new extension, is
// refused: the buffer is left empty and -1 returned.
extern "C" int16_t u4name_ext(char *name, int16_t size, const char *ext, int16_t replace) {
  if (size <= 0) return -1;
  size_t cap = static_cast<size_t>(size);
  size_t len = strnlen(name, cap);
  U4NameExt place = u4name_ext_place(name, len, ext ? ext : "", replace != 0, false);
  if (len >= cap || place.len() >= cap) {
    name[0] = '\0';
    return -1;
  }
  name[place.keep] = '\0';
  u4name_ext_write(name, place);
  c4upper(name);
  return 0;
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

// Returns the path's length; a path that does not fit is refused (-1, the output empty).
extern "C" int16_t u4name_path(char *out, int16_t size, const char *name) {
  if (size <= 0) return -1;
  size_t n = 0;
  out[0] = '\0';
  if (name && !u4put(out, static_cast<size_t>(size), &n, name, u4name_base_start(name, std::strlen(name)))) {
    out[0] = '\0';
    return -1;
  }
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
// (behind its drive) does not start at the root; "/" joins the pieces where needed. A result
// that does not fit is refused (-1, the output empty).
extern "C" int16_t u4name_make(char *out, int16_t size, const char *drive, const char *dir,
                               const char *name) {
  if (size <= 0) return -1;
  size_t cap = static_cast<size_t>(size), n = 0;
  out[0] = '\0';
  if (!name) name = "";
  bool has_drive = name[0] && name[1] == ':';
  const char *rest = has_drive ? name + 2 : name;
  bool whole = true;
  if (!has_drive && drive) whole = u4put(out, cap, &n, drive, strnlen(drive, 2));
  if (has_drive) whole = whole && u4put(out, cap, &n, name, 2);
  if (!u4is_separator(rest[0]) && dir && dir[0]) {
    if (!u4is_separator(dir[0])) whole = whole && u4put(out, cap, &n, "/", 1);
    size_t dir_len = std::strlen(dir);
    whole = whole && u4put(out, cap, &n, dir, dir_len);
    if (!u4is_separator(dir[dir_len - 1]) && rest[0]) whole = whole && u4put(out, cap, &n, "/", 1);
  }
  whole = whole && u4put(out, cap, &n, rest, std::strlen(rest));
  if (!whole) {
    out[0] = '\0';
    return -1;
  }
  return 0;
}
V4ALIAS(u4name_make, U4NAME_MAKE)

extern "C" int16_t u4name_char(unsigned char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
         ch == '&' || ch == '@' || ch == '_';
}
V4ALIAS(u4name_char, U4NAME_CHAR)

extern "C" int16_t u4ptr_equal(const void *a, const void *b) { return a == b; }
V4ALIAS(u4ptr_equal, U4PTR_EQUAL)

namespace vexa {

int16_t u4name_file(char *out, uint16_t size, const char *name, const char *ext, int16_t replace) {
  if (size == 0) return -1;
  out[0] = '\0';
  if (!name) name = "";
  size_t len = strnlen(name, size);
  U4NameExt place = u4name_ext_place(name, len, ext, replace != 0, true);
  if (len >= size || place.len() >= size) return -1;
  std::memcpy(out, name, place.keep);
  out[place.keep] = '\0';
  u4name_ext_write(out, place);
  if (!plat4_exists_as_written(out)) c4upper(out);
  return 0;
}

int16_t u4name_error(VEXA4 *vexa, int16_t code, const char *name, const char *ext, int16_t replace) {
  // Room for the name beside the longest first line, table text and reason of a file error.
  constexpr size_t shown_max = 150;
  if (!name) name = "";
  U4NameExt place = u4name_ext_place(name, std::strlen(name), ext, replace != 0, true);
  char ext_text[16] = "";  // "." and the extension, as u4name_file puts them in
  if (place.put && place.ext_len + 2 <= sizeof ext_text)
    u4name_ext_write(ext_text, U4NameExt{0, true, place.ext, place.ext_len, place.small});
  size_t ext_len = std::strlen(ext_text);
  const char *from = name;
  size_t keep = place.keep, room = shown_max - ext_len, n = 0;
  char shown[shown_max + 1];
  shown[0] = '\0';
  if (keep > room) {
    u4put(shown, sizeof shown, &n, "...", 3);
    from += keep - (room - 3);
    keep = room - 3;
  }
  u4put(shown, sizeof shown, &n, from, keep);
  u4put(shown, sizeof shown, &n, ext_text, ext_len);
  return e4describe(vexa, code, "File Name:", shown, plat4_reason_text(ENAMETOOLONG));
}

}  // namespace vexa
