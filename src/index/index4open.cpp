// Opening and closing index files, reading their tags, and describing them.
//
// Everything read from the file is checked before it is used: the header's sizes, the tag
// table's header block numbers, each tag's key length, group length and keys per block, and
// the expression texts, which must end inside their areas. A file that fails is refused with
// err4_index and its name.
#include <cstring>

#include "core/export.h"
#include "file/file4.h"
#include "index/index4data.h"
#include "index/index4format.h"
#include "index/index4.h"

namespace vexa {

// Turns the bytes of an index file into an INDEX4 with its TAG4 list, and takes them down again.
// i4open links the index, has i4read_head read and check the header and tag table, runs t4init for
// each entry and creates the block pool last. i4block_valid relies on block_chunks and eof_block,
// so i4header_check must accept those before table entries and roots are judged. Once the file is
// open, failures in i4open go through i4close, which releases what was built so far.
void i4header_get(I4HEADER *h, const unsigned char *b) {
  h->version = b[0];
  std::memcpy(h->reindex_date, b + 1, 3);
  std::memcpy(h->data_name, b + 4, 16);
  h->block_chunks = static_cast<int16_t>(le4_get16(b + i4h_block_chunks));
  h->block_bytes = static_cast<int16_t>(le4_get16(b + i4h_block_bytes));
  h->production = b[24];
  h->slot_count = b[25];
  h->slot_size = static_cast<int16_t>(le4_get16(b + 26));
  h->tag_count = static_cast<int16_t>(le4_get16(b + i4h_tag_count));
  h->reserved30 = static_cast<int16_t>(le4_get16(b + 30));
  h->eof_block = static_cast<int32_t>(le4_get32(b + i4h_eof_block));
  h->free_list = static_cast<int32_t>(le4_get32(b + i4h_free_list));
  h->reserved40 = static_cast<int32_t>(le4_get32(b + 40));
  std::memcpy(h->create_date, b + 44, 3);
  h->reserved47 = b[47];
}

void i4header_put(const I4HEADER *h, unsigned char *b) {
  b[0] = h->version;
  std::memcpy(b + 1, h->reindex_date, 3);
  std::memcpy(b + 4, h->data_name, 16);
  le4_put16(b + i4h_block_chunks, static_cast<uint16_t>(h->block_chunks));
  le4_put16(b + i4h_block_bytes, static_cast<uint16_t>(h->block_bytes));
  b[24] = h->production;
  b[25] = h->slot_count;
  le4_put16(b + 26, static_cast<uint16_t>(h->slot_size));
  le4_put16(b + i4h_tag_count, static_cast<uint16_t>(h->tag_count));
  le4_put16(b + 30, static_cast<uint16_t>(h->reserved30));
  le4_put32(b + i4h_eof_block, static_cast<uint32_t>(h->eof_block));
  le4_put32(b + i4h_free_list, static_cast<uint32_t>(h->free_list));
  le4_put32(b + 40, static_cast<uint32_t>(h->reserved40));
  std::memcpy(b + 44, h->create_date, 3);
  b[47] = h->reserved47;
}

void t4header_get(T4HEADER *h, const unsigned char *b) {
  h->root = static_cast<int32_t>(le4_get32(b + t4h_root));
  h->reserved4 = static_cast<int32_t>(le4_get32(b + 4));
  h->type_code = b[8];
  h->key_type = static_cast<char>(b[9]);
  h->reserved10 = static_cast<int16_t>(le4_get16(b + 10));
  h->key_len = static_cast<int16_t>(le4_get16(b + 12));
  h->keys_max = static_cast<int16_t>(le4_get16(b + 14));
  h->reserved16 = static_cast<int16_t>(le4_get16(b + 16));
  h->group_len = static_cast<int16_t>(le4_get16(b + 18));
  h->version = b[t4h_version];
  h->reserved21 = b[21];
  h->unique_flag = static_cast<int16_t>(le4_get16(b + 22));
}

void t4header_put(const T4HEADER *h, unsigned char *b) {
  le4_put32(b + t4h_root, static_cast<uint32_t>(h->root));
  le4_put32(b + 4, static_cast<uint32_t>(h->reserved4));
  b[8] = h->type_code;
  b[9] = static_cast<unsigned char>(h->key_type);
  le4_put16(b + 10, static_cast<uint16_t>(h->reserved10));
  le4_put16(b + 12, static_cast<uint16_t>(h->key_len));
  le4_put16(b + 14, static_cast<uint16_t>(h->keys_max));
  le4_put16(b + 16, static_cast<uint16_t>(h->reserved16));
  le4_put16(b + 18, static_cast<uint16_t>(h->group_len));
  b[t4h_version] = h->version;
  b[21] = h->reserved21;
  le4_put16(b + 22, static_cast<uint16_t>(h->unique_flag));
}

// With block_chunks 2 and eof_block 10, blocks 4, 6 and 8 pass; 5 is off the grid and 10 has no
// room before the end. Testing chunks first keeps the remainder from dividing by zero, and the
// 64-bit sum cannot overflow for a block number near INT32_MAX.
bool i4block_valid(const INDEX4 *index, int32_t block_no) {
  int32_t chunks = index->header.block_chunks;
  if (block_no < i4first_block || chunks < 1) return false;
  if ((block_no - i4first_block) % chunks != 0) return false;
  return static_cast<int64_t>(block_no) + chunks <= index->header.eof_block;
}

int16_t i4error_index(INDEX4 *index, const char *text) {
  const char *name = index->file.name ? index->file.name : "";
  if (text) return e4describe(index->vexa, err4_index, text, name, nullptr);
  return e4describe(index->vexa, err4_index, name, nullptr, nullptr);
}

// The block_chunks range is tested first, which keeps the products after it small. With
// block_chunks 2 and three tags, eof_block must be at least 4 + 3 * 2 = 10, so that each header
// block has room.
int16_t i4header_check(INDEX4 *index) {
  const I4HEADER &h = index->header;
  // A block must hold a tag header (1024 bytes) and its number times 512 must be a position.
  bool ok = h.block_chunks >= i4chunks_min && h.block_chunks <= i4chunks_max &&
            h.block_bytes == h.block_chunks * i4chunk && h.tag_count >= 0 && h.tag_count <= i4tags_max &&
            h.eof_block >= i4first_block + h.tag_count * h.block_chunks &&
            h.eof_block <= INT32_MAX / i4chunk;
  // Runs only once the sizes have passed, since i4block_valid depends on them. Just the first free
  // block is judged here; i4extend has the rest of the chain walked before it takes a block.
  if (ok && h.free_list != 0) ok = i4block_valid(index, h.free_list);
  return ok ? 0 : i4error_index(index);
}

// Needs a header that passed i4header_check. Two entries may not name the same header block, or
// two tags would write their roots and versions over each other.
int16_t i4table_check(INDEX4 *index, const unsigned char *table) {
  int16_t count = index->header.tag_count;
  for (int16_t i = 0; i < count; i++) {
    int32_t block = static_cast<int32_t>(le4_get32(table + i * i4entry_size + i4e_block));
    if (!i4block_valid(index, block)) return i4error_index(index);
    for (int16_t j = 0; j < i; j++)
      if (static_cast<int32_t>(le4_get32(table + j * i4entry_size + i4e_block)) == block)
        return i4error_index(index);
  }
  return 0;
}

int16_t i4read_head(INDEX4 *index, unsigned char *table, bool direct) {
  VEXA4 *vexa = index->vexa;
  unsigned char bytes[i4header_size];
  uint16_t got = 0, got_table = 0;
  {
    File4ReadDirect past_cache(&index->file, direct);
    got = file4read(&index->file, 0, bytes, i4header_size);
    if (got == i4header_size) got_table = file4read(&index->file, i4pos_table, table, i4table_size);
  }
  if (vexa->error_code < 0) return vexa->error_code;
  if (got != i4header_size || got_table != i4table_size) return i4error_index(index);
  i4header_get(&index->header, bytes);
  if (i4header_check(index) != 0) return err4_index;
  return i4table_check(index, table);
}

// Key length 10 gives group_len 17 & ~3 = 16, and a 1024-byte block then holds at most 1012 / 16 =
// 63 keys; a smaller keys_max is accepted down to t4keys_min. The tests run in this order so that
// group_len is at least 8 when t4keys_max_for divides by it.
int16_t t4header_check(TAG4 *tag) {
  INDEX4 *index = tag->index;
  const T4HEADER &h = tag->header;
  bool ok = h.key_len >= 1 && h.key_len <= t4key_len_max && h.group_len == t4group_len_for(h.key_len) &&
            h.keys_max >= t4keys_min && h.keys_max <= t4keys_max_for(index->header.block_bytes, h.group_len);
  if (ok && h.root != -1) ok = i4block_valid(index, h.root);
  return ok ? 0 : i4error_index(index);
}

int16_t t4header_read(TAG4 *tag, bool direct) {
  INDEX4 *index = tag->index;
  VEXA4 *vexa = index->vexa;
  unsigned char bytes[t4h_filter_keys + 1];
  uint16_t got = 0;
  {
    File4ReadDirect past_cache(&index->file, direct);
    got = file4read(&index->file, tag->header_offset, bytes, sizeof bytes);
  }
  if (vexa->error_code < 0) return vexa->error_code;
  if (got != sizeof bytes) return i4error_index(index);
  T4HEADER fresh;
  t4header_get(&fresh, bytes);
  // Another program may rebuild the tag, never change what it is.
  const T4HEADER &old = tag->header;
  // The compare routine, the parsed expression and the block layout in memory were settled from
  // the old values, and t4init does not run again here, so a differing value is refused rather
  // than taken over.
  if (fresh.key_len != old.key_len || fresh.key_type != old.key_type || fresh.type_code != old.type_code ||
      fresh.group_len != old.group_len || fresh.keys_max != old.keys_max)
    return i4error_index(index);
  tag->header = fresh;
  if (t4header_check(tag) != 0) return err4_index;
  // Both copies start equal, so i4update_header writes the byte only after the tag's state has
  // changed. A byte other than 1 counts as no keys.
  if (tag->filter) tag->filter_keys_saved = tag->filter_keys = bytes[t4h_filter_keys] == 1 ? 1 : 0;
  return 0;
}

namespace {

// The text of an expression area: NUL-terminated inside area_len bytes, trailing blanks
// removed. false when no NUL ends it there.
bool t4text(const unsigned char *area, int area_len, char *out) {
  const void *end = std::memchr(area, 0, static_cast<size_t>(area_len));
  if (!end) return false;
  size_t len = static_cast<size_t>(static_cast<const unsigned char *>(end) - area);
  std::memcpy(out, area, len);
  out[len] = '\0';
  c4trim_n(out, static_cast<int16_t>(len + 1));
  return true;
}

}  // namespace

// name may be a raw table field without a NUL, so the count also stops at max_len and at the room
// in alias. Upper-casing lets i4tag compare with a plain strcmp.
void t4alias_set(TAG4 *tag, const char *name, size_t max_len) {
  size_t n = 0;
  while (n < max_len && n < sizeof(tag->alias) - 1 && name[n] != '\0') n++;
  std::memcpy(tag->alias, name, n);
  tag->alias[n] = '\0';
  c4trim_n(tag->alias, sizeof(tag->alias));
  c4upper(tag->alias);
}

// The key type a key expression gives: dates and numbers by their letter, text otherwise.
char t4key_type_of(EXPR4 *expr) {
  int16_t type = expr4type(expr);
  if (type == 'd' || type == 'D') return 'D';
  if (type == 'n' || type == 'N') return 'N';
  return static_cast<char>(type);
}

int16_t t4filter_check(TAG4 *tag) {
  if (tag->filter && expr4type(tag->filter) != 'L') return i4error_index(tag->index, "Filter should be Logical");
  return 0;
}

INDEX4 *i4alloc(DATA4 *data) {
  VEXA4 *vexa = data->vexa;
  INDEX4 *index = static_cast<INDEX4 *>(mem4create_alloc(vexa, &vexa->index_pool, vexa->index_pool_first,
                                                          sizeof(INDEX4), vexa->index_pool_expand, 0));
  if (!index) {
    e4(vexa, err4_memory, nullptr);
    return nullptr;
  }
  index->data = data;
  index->vexa = vexa;
  // -1 marks a file that is not open. i4close takes a handle of 0 or more as an open file whose
  // index is on the data file's list, so a zero here would mislead it.
  index->file.hand = -1;
  return index;
}

TAG4 *t4alloc(INDEX4 *index) {
  VEXA4 *vexa = index->vexa;
  TAG4 *tag = static_cast<TAG4 *>(
      mem4create_alloc(vexa, &vexa->tag_pool, vexa->tag_pool_first, sizeof(TAG4), vexa->tag_pool_expand, 0));
  if (!tag) {
    e4(vexa, err4_memory, nullptr);
    return nullptr;
  }
  tag->index = index;
  tag->vexa = vexa;
  tag->header.root = -1;
  return tag;
}

// The tag must be off its index's list already, since its record is freed here. Its blocks go
// first: they come from the index's pool, and t4free_all still needs the tag to find them.
void t4release(TAG4 *tag) {
  t4free_all(tag);
  expr4free(tag->expr);
  expr4free(tag->filter);
  mem4free(tag->vexa->tag_pool, tag);
}

int16_t i4block_pool_create(INDEX4 *index) {
  VEXA4 *vexa = index->vexa;
  // Each unit is a B4BLOCK with the block image right behind it, where b4data looks for it. The
  // image size comes from the file, so the pool has to wait for a checked header.
  uint32_t unit = sizeof(B4BLOCK) + static_cast<uint32_t>(index->header.block_bytes);
  index->block_pool = mem4create(vexa, vexa->block_pool_first, static_cast<uint16_t>(unit),
                                 vexa->block_pool_expand, 0);
  if (!index->block_pool) return e4(vexa, err4_memory, nullptr);
  return 0;
}

void i4name_build(char *out, DATA4 *data, const char *name) {
  if (name) {
    u4ncpy(out, name, i4name_max + 1);
    u4name_ext(out, i4name_max + 1, "MDX", 0);
  } else {
    u4ncpy(out, data->file.name ? data->file.name : "", i4name_max + 1);
    u4name_ext(out, i4name_max + 1, "MDX", 1);
  }
  c4upper(out);
}

}  // namespace vexa

using namespace vexa;

// entry_text is the raw 32-byte table entry, not text. A failure here frees nothing and leaves a
// half-filled tag, so the caller must already have it on a list to release it.
extern "C" int16_t t4init(TAG4 *tag, INDEX4 *index, const char *entry_text) {
  const unsigned char *entry = reinterpret_cast<const unsigned char *>(entry_text);
  VEXA4 *vexa = index->vexa;
  tag->index = index;
  tag->vexa = vexa;
  tag->unique_error = vexa->unique_default;
  tag->header_offset = i4block_pos(static_cast<int32_t>(le4_get32(entry + i4e_block)));

  unsigned char bytes[t4h_read_len];
  uint16_t got = file4read(&index->file, tag->header_offset, bytes, sizeof bytes);
  if (vexa->error_code < 0) return vexa->error_code;
  if (got != sizeof bytes) return i4error_index(index);
  t4header_get(&tag->header, bytes);
  // The root just read is not kept, as another program may move it before the tag is used. -1
  // means not yet known and passes t4header_check; t4header_read fills it in later.
  tag->header.root = -1;
  t4alias_set(tag, reinterpret_cast<const char *>(entry + i4e_name), i4e_name_len);
  if (t4header_check(tag) != 0) return err4_index;

  char text[t4h_expr_area];
  if (!t4text(bytes + t4h_expr, t4h_expr_area, text) || text[0] == '\0') return i4error_index(index);
  tag->expr = expr4parse(index->data, text);
  if (!tag->expr) return -1;
  int16_t len = expr4key_len(tag->expr);
  if (len < 0) return -1;
  // Keys are laid out in blocks by the stored length but built by the expression, so the two must
  // agree exactly.
  if (len != tag->header.key_len) return i4error_index(index);
  if (t4init_seek_conv(tag, tag->header.key_type) < 0) return err4_index;
  if (t4key_type_of(tag->expr) != tag->header.key_type)
    return i4error_index(index, "Invalid key type in index file");

  if (bytes[t4h_has_filter] != 1) return 0;
  // The area runs to the end of the block, 262 bytes in a 1024-byte one, but the NUL must come
  // within the first 221. A blank filter counts as none, while a blank key expression is an error.
  if (!t4text(bytes + t4h_filter, t4h_text_max + 1, text)) return i4error_index(index);
  if (text[0] == '\0') return 0;
  tag->filter_keys_saved = tag->filter_keys = bytes[t4h_filter_keys] == 1 ? 1 : 0;
  tag->filter = expr4parse(index->data, text);
  if (!tag->filter) return -1;
  return t4filter_check(tag);
}
V4ALIAS(t4init, T4INIT)

extern "C" INDEX4 *i4open(DATA4 *data, const char *name) {
  if (!data || !data->vexa || data->vexa->error_code < 0) return nullptr;
  VEXA4 *vexa = data->vexa;
  INDEX4 *index = i4alloc(data);
  if (!index) return nullptr;

  char file_name[i4name_max + 1];
  i4name_build(file_name, data, name);
  if (file4open(&index->file, vexa, file_name, 1) != 0) {
    mem4free(vexa->index_pool, index);
    return nullptr;
  }
  // Linked as soon as the file is open, because i4close unlinks an index whose handle is open;
  // each later failure can then use it.
  i4data_add(index);

  unsigned char table[i4table_size];
  if (i4read_head(index, table, false) != 0) {
    i4close(index);
    return nullptr;
  }
  for (int16_t i = 0; i < index->header.tag_count; i++) {
    TAG4 *tag = t4alloc(index);
    if (!tag) {
      i4close(index);
      return nullptr;
    }
    // Linked before t4init so that i4close finds and releases the tag when t4init fails halfway.
    l4add(&index->tags, tag);
    if (t4init(tag, index, reinterpret_cast<const char *>(table + i * i4entry_size)) != 0) {
      i4close(index);
      return nullptr;
    }
  }
  if (i4block_pool_create(index) != 0) {
    i4close(index);
    return nullptr;
  }
  file4optimize(&index->file, vexa->cache_default, 2);
  return index;
}
V4ALIAS(i4open, I4OPEN)

// Each failing step leaves its code and clears it, so that the next steps still run.
extern "C" int16_t i4close(INDEX4 *index) {
  if (!index) return -1;
  VEXA4 *vexa = index->vexa;
  // The earlier code is set aside because i4unlock gives up at once while error_code is negative,
  // which would leave changed blocks unwritten. It comes back at the end unless a step fails; then
  // the last failure is returned.
  int16_t kept = e4set(vexa, 0);
  auto note = [&]() {
    if (vexa->error_code < 0) kept = e4set(vexa, 0);
  };
  int16_t kept_tries = vexa->lock_tries;
  vexa->lock_tries = -1;

  DATA4 *data = index->data;
  if (data && data->file.hand >= 0) {
    // Runs while the index is still linked and its file open, so index changes made by this call
    // are written by i4unlock below.
    d4update_record(data, 0);
    note();
  }
  if (index->file.hand >= 0) {
    i4unlock(index);
    note();
  }
  while (TAG4 *tag = static_cast<TAG4 *>(l4first(&index->tags))) {
    l4remove(&index->tags, tag);
    t4release(tag);
    note();
  }
  // Waits until the tags have given up their blocks, which lie in this pool.
  mem4release(index->block_pool);
  index->block_pool = nullptr;
  if (index->file.hand >= 0) {
    i4data_remove(index);
    file4close(&index->file);
    note();
  }
  mem4free(vexa->index_pool, index);
  vexa->lock_tries = kept_tries;
  e4set(vexa, kept);
  return kept;
}
V4ALIAS(i4close, I4CLOSE)

extern "C" TAG4 *i4tag(INDEX4 *index, const char *name) {
  if (!index || index->vexa->error_code < 0) return nullptr;
  // Tag names have at most 10 characters, so a longer name is cut before the search: CUSTOMER_NAME
  // finds the tag CUSTOMER_N.
  char wanted[11];
  u4ncpy(wanted, name ? name : "", sizeof wanted);
  c4upper(wanted);
  for (TAG4 *tag = static_cast<TAG4 *>(l4first(&index->tags)); tag;
       tag = static_cast<TAG4 *>(l4next(&index->tags, tag)))
    if (std::strcmp(tag->alias, wanted) == 0) return tag;
  if (index->vexa->report_tag_name_error) e4(index->vexa, err4_tag_name, name);
  return nullptr;
}
V4ALIAS(i4tag, I4TAG)

extern "C" TAG4INFO *i4tag_info(INDEX4 *index) {
  if (!index || index->vexa->error_code < 0) return nullptr;
  int32_t count = index->tags.count;
  TAG4INFO *info = static_cast<TAG4INFO *>(u4alloc_free(index->vexa, (count + 1) * static_cast<int32_t>(sizeof(TAG4INFO))));
  if (!info) return nullptr;
  int32_t i = 0;
  for (TAG4 *tag = static_cast<TAG4 *>(l4first(&index->tags)); tag;
       tag = static_cast<TAG4 *>(l4next(&index->tags, tag)), i++) {
    // The name points into the tag itself, so the array must not be used after i4close.
    info[i].name = tag->alias;
    info[i].expression = const_cast<char *>(expr4source(tag->expr));
    info[i].filter = tag->filter ? const_cast<char *>(expr4source(tag->filter)) : nullptr;
    info[i].unique = t4unique(tag);
    info[i].descending = static_cast<uint16_t>(t4is_descending(tag));
  }
  return info;
}
V4ALIAS(i4tag_info, I4TAG_INFO)

extern "C" int16_t i4is_production(INDEX4 *index) { return index->header.production; }
V4ALIAS(i4is_production, I4IS_PRODUCTION)

extern "C" char *t4alias(TAG4 *tag) { return tag->alias; }
V4ALIAS(t4alias, T4ALIAS)

extern "C" int16_t t4is_descending(TAG4 *tag) {
  // The type code is a set of bits: 0x18 is descending, 0x58 descending and unique, 0x10 neither.
  return (tag->header.type_code & t4type_descending) ? tag4_descending : 0;
}
V4ALIAS(t4is_descending, T4IS_DESCENDING)

extern "C" int16_t t4unique(TAG4 *tag) { return tag->header.unique_flag ? tag->unique_error : 0; }
V4ALIAS(t4unique, T4UNIQUE)

extern "C" int16_t t4type(TAG4 *tag) { return tag->header.key_type; }
V4ALIAS(t4type, T4TYPE)

namespace {

// The key routines of each key type, ascending and descending.
struct T4KeyRoutines {
  char type;
  KEY4COMPARE compare;
  KEY4COMPARE compare_descending;
  KEY4SEEK_CONVERT seek_convert;
  KEY4DOUBLE_CONVERT double_convert;
};

// Direction changes only the comparison; a seek value is converted the same way for both.
// Character keys have no conversion from a double, so double_convert is null for them and must be
// tested before a call.
constexpr T4KeyRoutines k_key_routines[] = {
    {'C', t4memcmp, t4desc_memcmp, t4str_copy, nullptr},
    {'N', c4bcd_cmp, t4desc_bcd_cmp, c4bcd_from_str, c4bcd_from_double},
    {'D', t4cmp_doub, t4desc_cmp_doub, t4str_to_date, t4double_copy},
};

}  // namespace

// Success returns the key type letter, a positive number, so callers test for a negative result,
// not for zero. type_code must be set before, as it decides the direction.
extern "C" int16_t t4init_seek_conv(TAG4 *tag, int16_t key_type) {
  bool descending = (tag->header.type_code & t4type_descending) != 0;
  for (const T4KeyRoutines &row : k_key_routines) {
    if (row.type != key_type) continue;
    tag->compare = descending ? row.compare_descending : row.compare;
    tag->seek_convert = row.seek_convert;
    tag->double_convert = row.double_convert;
    return key_type;
  }
  return i4error_index(tag->index, "Invalid key type in index file");
}
V4ALIAS(t4init_seek_conv, T4INIT_SEEK_CONV)
