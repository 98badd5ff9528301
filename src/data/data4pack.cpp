// Packing and zapping: records removed from a data file, the records behind them moving
// forward into their place.
//
//   | data file         | how the kept records move                                       |
//   |-------------------|-----------------------------------------------------------------|
//   | open exclusively  | the header and the kept records are copied into a temporary    |
//   |                   | file beside the data file, which is made durable and renamed   |
//   |                   | over it: at every moment the name holds the old file or the    |
//   |                   | new one, whole                                                  |
//   | shared            | moved forward in place, under the whole-file lock; the first   |
//   |                   | failure ends the move (nothing is written from a record that   |
//   |                   | was not read), and the header's new count is written before    |
//   |                   | the file is cut behind the last record kept                    |
//
// Records that keep their place are not written again, and a file from which nothing is
// removed is left as it is. d4pack and d4zap then rebuild every index file, since the records
// behind the first one removed have new numbers. Right before the data file first changes
// (the rename, or the first record moved), they mark each index file as being rebuilt, so
// that an index file left behind by a crash in between is taken by no open, rather than
// naming the old record numbers; after a failure past that point the index files are rebuilt
// over the records as they then lie. The memo file is left alone: the records keep their memo
// block numbers, and the texts of the records removed stay in it as unused entries until the
// memo file is compressed.
#include <algorithm>
#include <cstring>

#include "core/export.h"
#include "core/guard4.h"
#include "core/le4.h"
#include "data/data4format.h"
#include "data/data4hooks.h"
#include "data/data4write.h"
#include "file/file4.h"

namespace vexa {
namespace {

// What goes: the records marked deleted, or the records first to last; and whether the
// index files are marked as being rebuilt before the data file first changes (d4pack, d4zap).
struct D4Removal {
  bool deleted;
  int32_t first, last;
  bool mark_indexes = false;
  bool marked = false;  // the index files have been marked (or the marking was tried)

  bool removes(int32_t rec, const char *record) const {
    return deleted ? record[0] != ' ' : rec >= first && rec <= last;
  }
};

// Marks the index files as being rebuilt, once, when the removal asks for it. 0 or -1.
int16_t d4mark_indexes(DATA4 *data, D4Removal *removal) {
  if (!removal->mark_indexes || removal->marked) return 0;
  removal->marked = true;
  return d4index_reindex(data, 1) < 0 ? -1 : 0;
}

// Two buffers, one to read and one to write, of the largest size from buffer_size down in
// steps of 2048 bytes that is above the record width and can be had twice; with none the
// reader and writer transfer unbuffered.
class D4MoveBuffers {
 public:
  explicit D4MoveBuffers(const DATA4 *data) {
    for (int32_t size = data->vexa->buffer_size; size > data->record_width; size -= 2048) {
      read_.reset(static_cast<char *>(u4alloc(size)));
      write_.reset(static_cast<char *>(u4alloc(size)));
      if (read_ && write_) {
        size_ = static_cast<uint16_t>(size);
        return;
      }
      read_.reset();
      write_.reset();
    }
  }
  char *read() const { return read_.get(); }
  char *write() const { return write_.get(); }
  uint16_t size() const { return size_; }

 private:
  U4Block<char> read_, write_;
  uint16_t size_ = 0;
};

// The position of record rec, which the record count's check has shown to fit.
int32_t d4pos(const DATA4 *data, int32_t rec) { return static_cast<int32_t>(d4record_offset(data, rec)); }

// Writes count as the record count of the header of file. 0 or negative.
int16_t d4count_write(FILE4 *file, int32_t count) {
  unsigned char bytes[4];
  le4_put32(bytes, static_cast<uint32_t>(count));
  return file4write(file, d4pos_count, bytes, sizeof bytes);
}

// Moves the kept records from record from on forward in place, the first one kept to record
// *kept + 1; the records before from stay. *kept ends as the count of records kept in all.
// Then, when a record went, the end mark behind the last one kept, the count in the header,
// and the file cut behind the end mark. 0, or -1 at the first failure.
int16_t d4move_in_place(DATA4 *data, D4Removal *removal, int32_t count, int32_t from, int32_t *kept,
                        const D4MoveBuffers &buffers) {
  FILE4 *file = &data->file;
  FILE4SEQ_READ reader;
  FILE4SEQ_WRITE writer;
  bool writing = false;
  file4seq_read_init(&reader, file, d4pos(data, from), buffers.read(), buffers.size());
  for (int32_t rec = from; rec <= count; rec++) {
    if (file4seq_read_all(&reader, data->record, data->record_width) != 0) return -1;
    if (removal->removes(rec, data->record)) continue;
    ++*kept;
    if (!writing) {
      if (*kept == rec) continue;  // still in its place
      if (d4mark_indexes(data, removal) != 0) return -1;
      file4seq_write_init(&writer, file, d4pos(data, *kept), buffers.write(), buffers.size());
      writing = true;
    }
    if (file4seq_write(&writer, data->record, data->record_width) != 0) return -1;
  }
  if (*kept == count) return 0;
  if (d4mark_indexes(data, removal) != 0) return -1;
  if (writing) {
    if (file4seq_write(&writer, &d4eof_mark, 1) != 0 || file4seq_write_flush(&writer) != 0) return -1;
  } else if (file4write(file, d4pos(data, *kept + 1), &d4eof_mark, 1) != 0) {
    return -1;
  }
  if (d4count_write(file, *kept) != 0) return -1;
  return file4len_set(file, d4pos(data, *kept + 1) + 1) != 0 ? -1 : 0;
}

// Copies the header of the data file and its kept records, with the end mark, into target,
// and writes the count kept (*kept) into target's header. 0 or -1.
int16_t d4copy_kept(DATA4 *data, FILE4 *target, const D4Removal &removal, int32_t count, int32_t *kept,
                    const D4MoveBuffers &buffers) {
  FILE4SEQ_READ reader;
  FILE4SEQ_WRITE writer;
  file4seq_read_init(&reader, &data->file, 0, buffers.read(), buffers.size());
  file4seq_write_init(&writer, target, 0, buffers.write(), buffers.size());
  char piece[512];
  for (uint16_t left = data->header_len; left > 0;) {
    uint16_t len = std::min<uint16_t>(left, sizeof piece);
    if (file4seq_read_all(&reader, piece, len) != 0 || file4seq_write(&writer, piece, len) != 0) return -1;
    left = static_cast<uint16_t>(left - len);
  }
  for (int32_t rec = 1; rec <= count; rec++) {
    if (!removal.deleted && rec == removal.first) {  // the range is passed over unread
      rec = removal.last + 1;
      if (rec > count) break;
      file4seq_read_init(&reader, &data->file, d4pos(data, rec), buffers.read(), buffers.size());
    }
    if (file4seq_read_all(&reader, data->record, data->record_width) != 0) return -1;
    if (removal.removes(rec, data->record)) continue;
    ++*kept;
    if (file4seq_write(&writer, data->record, data->record_width) != 0) return -1;
  }
  if (file4seq_write(&writer, &d4eof_mark, 1) != 0 || file4seq_write_flush(&writer) != 0) return -1;
  return d4count_write(target, *kept) != 0 ? -1 : 0;
}

// Builds the data file without the records removed in a temporary file beside it and, when
// a record went, makes that file durable and renames it over the data file. The temporary
// file is removed on every other way out. 0 or -1.
int16_t d4compact_by_copy(DATA4 *data, D4Removal *removal, int32_t count, int32_t *kept,
                          const D4MoveBuffers &buffers) {
  FILE4 temp{};
  temp.hand = -1;
  if (file4temp_beside(&temp, data->vexa, data->file.name, 1) != 0) return -1;
  U4Closing<FILE4, file4close> closing(&temp);
  if (d4copy_kept(data, &temp, *removal, count, kept, buffers) != 0) return -1;
  if (*kept == count) return 0;
  if (file4flush(&temp) != 0 || d4sync(&temp) != 0) return -1;
  if (d4mark_indexes(data, removal) != 0) return -1;
  if (file4replace_by_rename(&data->file, &temp) != 0) return -1;
  closing.release();  // closed by the replacement
  return 0;
}

// d4pack_data and d4zap_data (and the move of d4pack and d4zap).
int16_t d4compact(DATA4 *data, D4Removal *removal) {
  VEXA4 *vexa = data->vexa;
  if (vexa->error_code < 0) return -1;
  if (data->file.is_read_only) return e4(vexa, err4_parm, "Attempt to write to a read-only file");
  int16_t rc = d4lock_file(data);
  if (rc != 0) return rc;
  if (d4update(data) != 0) return -1;
  int32_t count = d4reccount(data);
  if (count < 0) return -1;
  data->file_changed = 1;
  if (!removal->deleted) {
    // A first record below 1 counts as 1 (a record 0 or below would lie in the header).
    removal->first = std::max<int32_t>(removal->first, 1);
    if (removal->first > count || removal->last < removal->first) return 0;
    removal->last = std::min(removal->last, count);
  }

  // The data file leaves the cache for the work: it may take the place of the temporary file.
  const int8_t kind = data->file.cache_type;
  const int8_t write_mode = data->file.write_mode;
  int32_t kept = 0;
  {
    File4CacheSuspended suspended(vexa);
    D4MoveBuffers buffers(data);
    if (data->file.is_exclusive) {
      rc = d4compact_by_copy(data, removal, count, &kept, buffers);
    } else {
      const int32_t from = removal->deleted ? 1 : removal->last + 1;
      kept = removal->deleted ? 0 : removal->first - 1;
      rc = d4move_in_place(data, removal, count, from, &kept, buffers);
    }
  }
  if (kind && !data->file.cache_type && file4open_test(&data->file)) {
    file4optimize(&data->file, 1, kind);
    file4optimize_write(&data->file, write_mode);
  }
  // The buffer holds the last record read, which is no longer at any number.
  data->rec_num = data->rec_num_old = -1;
  std::memset(data->record, ' ', data->record_width);
  d4memo_reset(data);
  data->num_recs = rc == 0 ? kept : -1;
  return rc == 0 ? 0 : -1;
}

// d4pack and d4zap: everything locked, the records moved (the index files marked as being
// rebuilt first) and the index files built again, also after a failure once they were marked.
// Each step stops the block cache for its work.
int16_t d4compact_all(DATA4 *data, D4Removal removal) {
  VEXA4 *vexa = data->vexa;
  if (vexa->error_code < 0) return -1;
  int16_t rc = d4lock_all(data);
  if (rc != 0) return rc;
  removal.mark_indexes = true;
  rc = d4compact(data, &removal);
  if (rc != 0) {
    if (removal.marked) {
      E4Aside failure(vexa);  // the failure stays the result
      d4index_reindex(data, 0);
    }
    return rc;
  }
  int32_t count = d4reccount(data);
  if (count < 0) return -1;
  data->bof = data->eof = count == 0 ? 1 : 0;
  rc = d4index_reindex(data, 0);
  if (d4update_header(data, 1, 1) != 0 && rc == 0) rc = -1;
  return rc;
}

}  // namespace
}  // namespace vexa

using namespace vexa;

extern "C" int16_t d4pack(DATA4 *data) { return d4compact_all(data, D4Removal{true, 0, 0}); }
V4ALIAS(d4pack, D4PACK)

extern "C" int16_t d4pack_data(DATA4 *data) {
  D4Removal removal{true, 0, 0};
  return d4compact(data, &removal);
}
V4ALIAS(d4pack_data, D4PACK_DATA)

extern "C" int16_t d4zap(DATA4 *data, int32_t first, int32_t last) {
  return d4compact_all(data, D4Removal{false, first, last});
}
V4ALIAS(d4zap, D4ZAP)

extern "C" int16_t d4zap_data(DATA4 *data, int32_t first, int32_t last) {
  D4Removal removal{false, first, last};
  return d4compact(data, &removal);
}
V4ALIAS(d4zap_data, D4ZAP_DATA)
