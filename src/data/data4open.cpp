// Opening and closing data files, and finding them by alias.
#include <cstring>
#include <string>

#include "core/export.h"
#include "core/guard4.h"
#include "core/le4.h"
#include "core/lib4.h"
#include "core/name4.h"
#include "data/data4format.h"
#include "data/data4hooks.h"
#include "data/field4type.h"
#include "platform/plat4.h"

namespace vexa {

char f4memo_null[1] = {0};

int64_t d4record_offset(const DATA4 *data, int32_t rec) {
  if (rec < 1) return -1;
  int64_t pos = data->header_len + static_cast<int64_t>(rec - 1) * data->record_width;
  if (pos + data->record_width + 1 > INT32_MAX) return -1;
  return pos;
}

bool d4count_fits(const DATA4 *data, uint32_t count) {
  return count == 0 || (count <= INT32_MAX && d4record_offset(data, static_cast<int32_t>(count)) >= 0);
}

int16_t d4error_data(DATA4 *data) { return e4(data->vexa, err4_data, data->file.name); }

int16_t d4check_length(DATA4 *data, int32_t count) {
  int32_t len = file4len(&data->file);
  if (len < 0) return -1;
  int64_t held = len > data->header_len ? (int64_t(len) - data->header_len) / data->record_width : 0;
  if (held >= count) return 0;
  std::string counts = std::to_string(count) + " records counted, " + std::to_string(held) + " held";
  e4describe(data->vexa, err4_data, "File is Shorter than its Header Says", data->file.name, counts.c_str());
  return -1;
}

int16_t d4name_build(char *out, const char *name) { return u4name_file(out, d4name_max + 1, name, "DBF", 0); }

int16_t d4memo_name_build(char *out, const char *data_name) {
  return u4name_file(out, d4name_max + 1, data_name, "DBT", 1);
}

namespace {

// Reads the descriptors of a header of header_len bytes into the FIELD4 array.
int16_t d4read_fields(DATA4 *data) {
  VEXA4 *vexa = data->vexa;
  uint16_t table_len = static_cast<uint16_t>(data->header_len - d4header_size);
  U4Block<unsigned char> table(static_cast<unsigned char *>(u4alloc_er(vexa, table_len)));
  if (table == nullptr) return err4_memory;
  if (file4read(&data->file, d4header_size, table.get(), table_len) != table_len)
    return vexa->error_code < 0 ? vexa->error_code : d4error_data(data);

  // The table ends at a descriptor starting with 0D, or where the header ends.
  int32_t pos = 0;
  while (pos < table_len && table.get()[pos] != d4header_end) pos += d4descriptor_size;
  int32_t count = pos / d4descriptor_size;
  if (count > table_len / d4descriptor_size) return d4error_data(data);

  if (count > 0) {
    data->fields = static_cast<FIELD4 *>(plat4().alloc(sizeof(FIELD4) * count));
    if (data->fields == nullptr) return e4(vexa, err4_memory, nullptr);
  }
  data->n_fields = static_cast<int16_t>(count);

  uint32_t offset = 1;
  for (int32_t j = 0; j < count; j++) {
    const unsigned char *d = table.get() + j * d4descriptor_size;
    FIELD4 *field = data->fields + j;
    for (int k = 0; k < d4field_name_len && d[d4field_pos_name + k] != 0; k++)
      field->name[k] = static_cast<char>(d[d4field_pos_name + k]);
    field->type = f4upper_type(d[d4field_pos_type]);
    const FIELD4TYPE &rule = f4type_rule(field->type);
    field->len = d[d4field_pos_len];
    if (rule.len_high_byte)
      field->len = static_cast<uint16_t>(field->len + 256 * d[d4field_pos_dec]);
    if (rule.decimals) field->dec = d[d4field_pos_dec];
    if (rule.memo) data->n_memo_fields++;
    // A field that would end beyond the 16-bit record is refused with the record check.
    field->offset = static_cast<uint16_t>(offset > UINT16_MAX ? UINT16_MAX : offset);
    offset += field->len;
    field->data = data;
  }
  table.reset();

  if (data->n_memo_fields > 0) {
    data->memo_fields =
        static_cast<F4MEMO *>(u4alloc_er(vexa, static_cast<int32_t>(sizeof(F4MEMO)) * data->n_memo_fields));
    if (data->memo_fields == nullptr) return err4_memory;
    F4MEMO *memo = data->memo_fields;
    for (int16_t j = 0; j < data->n_fields; j++) {
      FIELD4 *field = data->fields + j;
      if (!f4is_memo_type(field->type)) continue;
      memo->status = 1;
      memo->contents = f4memo_null;
      memo->field = field;
      field->memo = memo++;
    }
  }

  if (offset != data->record_width) return d4error_data(data);
  return 0;
}

}  // namespace
}  // namespace vexa

using namespace vexa;

extern "C" DATA4 *d4open(VEXA4 *vexa, const char *name) {
  if (vexa == nullptr || vexa->error_code < 0) return nullptr;
  char file_name[d4name_max + 1];
  if (d4name_build(file_name, name) != 0) {
    u4name_error(vexa, err4_open, name, "DBF", 0);
    return nullptr;
  }
  if (vexa->data_pool == nullptr)
    vexa->data_pool = mem4create(vexa, vexa->data_pool_first, sizeof(DATA4), vexa->data_pool_expand, 0);
  // Every early return closes what is open so far.
  U4Closing<DATA4, d4close> data(vexa->data_pool ? static_cast<DATA4 *>(mem4alloc(vexa->data_pool))
                                                 : nullptr);
  if (data == nullptr) {
    e4(vexa, err4_memory, nullptr);
    return nullptr;
  }
  data->vexa = vexa;
  data->locks = &data->lock_slot;
  data->locks_allocated = 1;
  data->memo_file.file.hand = -1;
  data->file.hand = -1;
  data->rec_num = data->rec_num_old = -1;

  if (file4open(&data->file, vexa, file_name, 1) != 0) return nullptr;
  l4add(&vexa->data_list, data.get());
  u4name_piece(data->alias, sizeof(data->alias), file_name, 0, 0);

  unsigned char header[d4header_size];
  if (file4read(&data->file, 0, header, d4header_size) != d4header_size) {
    if (vexa->error_code >= 0) d4error_data(data.get());
    return nullptr;
  }
  data->version = static_cast<uint8_t>(header[d4pos_version]);
  data->update_year = static_cast<uint8_t>(header[d4pos_update_year]);
  data->update_month = static_cast<uint8_t>(header[d4pos_update_month]);
  data->update_day = static_cast<uint8_t>(header[d4pos_update_day]);
  data->num_recs = -1;
  data->header_len = le4_get16(header + d4pos_header_len);
  data->record_width = le4_get16(header + d4pos_record_len);
  data->has_mdx = static_cast<int8_t>(header[d4pos_has_mdx]);

  // A count beyond the 32-bit positions cannot be a count of records of this file.
  if (data->header_len <= d4header_size ||
      !d4count_fits(data.get(), le4_get32(header + d4pos_count))) {
    d4error_data(data.get());
    return nullptr;
  }
  if (d4read_fields(data.get()) < 0 || vexa->error_code < 0) return nullptr;

  data->record = static_cast<char *>(u4alloc_er(vexa, data->record_width + 1));
  data->record_old = static_cast<char *>(u4alloc_er(vexa, data->record_width + 1));
  if (data->record == nullptr || data->record_old == nullptr) return nullptr;
  memset(data->record, ' ', data->record_width);
  memset(data->record_old, ' ', data->record_width);

  file4optimize(&data->file, vexa->cache_default, opt4data);

  if (data->has_mdx && vexa->auto_open && d4index_open_production(data.get()) != 0) return nullptr;
  if (static_cast<uint8_t>(data->version) & d4version_memo_bit) {
    char memo_name[d4name_max + 1];
    if (d4memo_name_build(memo_name, data->file.name) != 0) u4name_error(vexa, err4_open, name, "DBT", 1);
    if (vexa->error_code < 0 || d4memo_file_open(data.get(), memo_name) != 0) return nullptr;
  }
  return data.release();
}
V4ALIAS(d4open, D4OPEN)

extern "C" int16_t d4close(DATA4 *data) {
  if (data == nullptr) return -1;
  VEXA4 *vexa = data->vexa;
  // The code put back at the end: the pending one, or the last failure of a step.
  E4Aside kept(vexa);
  if (kept.code() == err4_unique) data->record_changed = 0;
  // Each failing step leaves its code here and clears it, so that the next steps still run.
  auto note = [&]() {
    if (vexa->error_code == err4_unique) data->record_changed = 0;
    kept.take_pending();
  };

  bool open = data->file.hand >= 0;
  if (open) {
    d4update(data);
    note();
    if (data->file_changed) {
      d4update_header(data, 1, 0);
      note();
    }
    d4unlock(data);
    note();
  }
  d4index_close_all(data);
  note();
  // Listed from the opening of its file on; it stays listed when the file was lost later (a
  // pack whose renamed file could not be opened again).
  if (data->link.next) l4remove(&vexa->data_list, data);
  file4close(&data->file);
  note();

  u4free(data->record);
  u4free(data->record_old);
  if (data->fields) plat4().free(data->fields);
  if (data->memo_fields) {
    for (int16_t j = 0; j < data->n_memo_fields; j++)
      if (data->memo_fields[j].contents != f4memo_null) u4free(data->memo_fields[j].contents);
    u4free(data->memo_fields);
  }
  if (file4open_test(&data->memo_file.file)) {
    file4close(&data->memo_file.file);
    note();
  }
  if (data->locks_allocated > 1) u4free(data->locks);
  mem4free(vexa->data_pool, data);
  return kept.code();
}
V4ALIAS(d4close, D4CLOSE)

extern "C" int16_t d4close_all(VEXA4 *vexa) {
  int16_t result = 0;
  DATA4 *next = static_cast<DATA4 *>(l4first(&vexa->data_list));
  while (next != nullptr) {
    DATA4 *data = next;
    next = static_cast<DATA4 *>(l4next(&vexa->data_list, data));
    if (d4close(data) < 0) result = -1;
  }
  return vexa->error_code < 0 ? -1 : result;
}
V4ALIAS(d4close_all, D4CLOSE_ALL)

// The data files' row of the context's end: every data file closes (with its memo and index
// files), and then the pools of their records go. The index files hang off the data files,
// so their pools go here too, and the bitmap pool with them, until the index and relation
// code install rows of their own.
namespace {
void d4end(VEXA4 *vexa) {
  d4close_all(vexa);
  lib4release_pool(&vexa->index_pool);
  lib4release_pool(&vexa->bitmap_pool);
  lib4release_pool(&vexa->data_pool);
  lib4release_pool(&vexa->tag_pool);
}

__attribute__((constructor)) void d4row_install() {
  lib4row_install(lib4data, {d4end, nullptr, nullptr});
}
}  // namespace

extern "C" DATA4 *d4data(VEXA4 *vexa, const char *alias) {
  if (alias == nullptr) return nullptr;
  char wanted[12];
  u4ncpy(wanted, alias, sizeof(wanted));
  c4upper(wanted);
  for (DATA4 *data = static_cast<DATA4 *>(l4first(&vexa->data_list)); data != nullptr;
       data = static_cast<DATA4 *>(l4next(&vexa->data_list, data)))
    if (strcmp(data->alias, wanted) == 0) return data;
  return nullptr;
}
V4ALIAS(d4data, D4DATA)

extern "C" const char *d4alias(DATA4 *data) { return data->alias; }
V4ALIAS(d4alias, D4ALIAS)

extern "C" void d4alias_set(DATA4 *data, const char *alias) {
  char copy[sizeof(data->alias)];
  u4ncpy(copy, alias ? alias : "", sizeof(copy));
  c4upper(copy);
  memcpy(data->alias, copy, sizeof(copy));
}
V4ALIAS(d4alias_set, D4ALIAS_SET)

extern "C" int16_t d4num_fields(DATA4 *data) { return data->n_fields; }
V4ALIAS(d4num_fields, D4NUM_FIELDS)
