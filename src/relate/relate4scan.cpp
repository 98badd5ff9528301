// Query scanning: a relation read as a sequence of composite records. The top file is stepped
// in the order of its selected tag (or record order) and each scan node below it through its
// matches, like an odometer: the scan list holds the stepped nodes deepest first, and the
// first node that can still move moves, the ones before it being looked up again from their
// new masters. A query filters the composite records.
#include <cstring>

#include "core/export.h"
#include "core/guard4.h"
#include "relate/relate4.h"
#include "relate/relate4seek.h"

using namespace vexa;

namespace {

constexpr int16_t relate4scan_pool_first = 5;
constexpr int16_t relate4scan_pool_expand = 5;

RELATE4 *relate4entry_node(LINK4 *entry) { return reinterpret_cast<RELATE4LIST *>(entry)->relate; }

bool relate4is_top(RELATE4 *relate) { return relate->master == nullptr; }

// Candidates of the query in the top node's flags (every record while it has no array).
bool relate4candidate(RELATE4 *relate, int32_t rec) { return f4flag_is_set_flip(&relate->flags, rec) != 0; }

// The next (direction 1) or previous (-1) candidate record number from rec without a tag;
// 0 when there is none. A number beyond the remembered count is checked against the count
// read again (records may have been appended).
int32_t relate4candidate_from(RELATE4 *relate, int32_t rec, int8_t direction, int16_t *rc) {
  DATA4 *data = relate->data;
  *rc = 0;
  if (rec < 1) return direction > 0 ? relate4candidate_from(relate, 1, direction, rc) : 0;
  int32_t r = direction > 0 ? rec + f4flag_get_next_flip(&relate->flags, rec, 1)
                            : rec - f4flag_get_next_flip(&relate->flags, rec, -1);
  if (r <= 0) return 0;
  if (r > data->known_recs) {
    int32_t count = d4reccount(data);
    if (count < 0) {
      *rc = -1;
      return 0;
    }
    data->known_recs = count;
    if (r > count) return direction > 0 ? 0 : (count > 0 ? relate4candidate_from(relate, count, -1, rc) : 0);
  }
  return r;
}

// Reads rec for a step of the scan: stat4_scan_found, end (stat4_eof or stat4_bof) for a
// record that is not there, stat4_locked, or -1.
int16_t relate4step_go(RELATE4 *relate, int32_t rec, int16_t end) {
  int16_t rc = relate4go(relate->data, rec);
  if (rc == stat4_entry) return end;
  if (rc != 0) return rc;
  relate->is_read = 1;
  return stat4_scan_found;
}

// A scan slave standing before its first record (a later sibling of a scan slave that had
// matches) is positioned by its own lookup; stat4_scan_found on its first match (last going
// backward), else end.
int16_t relate4step_seek(RELATE4 *relate, int8_t direction, int16_t end) {
  d4tag_select(relate->data, relate->slave_tag);
  bool found = false;
  int32_t rec = 0;
  int16_t rc = relate4seek_tag(relate, direction, true, &found, &rec);
  if (rc < 0 || rc == stat4_locked) return rc;
  if (rc != 0 || !found) return end;
  relate->is_read = 1;
  return stat4_scan_found;
}

// One step of a node with a tag: t4top (start) or t4skip, passing non-candidates and, on a
// shared file, stale entries; a slave's matches end where the key no longer equals the key
// it was sought with.
int16_t relate4step_tag(RELATE4 *relate, int8_t direction, bool from_end, int16_t end) {
  DATA4 *data = relate->data;
  TAG4 *tag = relate->slave_tag;
  const bool shared = relate4shared(data);
  if (shared && t4version_check(tag, from_end ? 0 : 1) < 0) return -1;
  for (bool first = true;; first = false) {
    if (first && from_end) {
      int32_t count = d4reccount(data);
      if (count < 0) return -1;
      if (count == 0) return end;
      if ((direction > 0 ? t4top(tag) : t4bottom(tag)) < 0) return -1;
      if (t4eof(tag)) return end;
    } else {
      int32_t moved = t4skip(tag, direction);
      if (relate4failed(relate)) return -1;
      if (moved != direction) return end;
    }
    if (relate->master && !relate4key_matches(relate, relate->scan_key, relate->scan_key_len)) return end;
    int32_t rec = t4recno(tag);
    if (!relate4candidate(relate, rec)) continue;
    int16_t rc = relate4step_go(relate, rec, end);
    if (rc == end) continue;  // an entry of a record the file no longer holds
    if (rc != stat4_scan_found || !shared) return rc;
    int16_t holds = relate4entry_holds(tag);
    if (holds < 0) return -1;
    if (holds) return rc;
  }
}

// Set-up of the relation for scanning.
int16_t relate4setup(RELATE4ROOT *root) {
  VEXA4 *vexa = root->vexa;
  RELATE4 *top = root->top;
  if (vexa->lock_on_read) {
    int16_t rc = relate4lock(top);
    if (rc < 0) return rc;
  }
  const bool cache_on = vexa->opt.active != 0;
  top->slave_tag = d4tag_selected(top->data);
  root->bitmaps_freed = 0;
  if (root->query_text) {
    if (log4init(root) < 0) return -1;
    if (log4bitmap_do(root->query_log) < 0) root->bitmaps_freed = 1;
    if (log4determine_evaluation_order(root->query_log) < 0) return -1;
  }
  // A set-up that failed half-way may have left entries behind.
  relate4scan_list_free(root);
  if (relate4build_scan_list(top, root) < 0) return -1;
  root->scan_list.selected = static_cast<LINK4 *>(l4first(&root->scan_list));
  root->is_ready = 1;
  int16_t rc = 0;
  // A sort that could not be built leaves the relation to be set up again (never unsorted);
  // an empty relation has an empty sorted order.
  if (root->sort_text) {
    rc = relate4sort(root);
    if (rc == stat4_eof) rc = 0;
    if (rc != 0) root->is_ready = 0;
  }
  // The sorter's memory callback may have suspended the cache.
  if (cache_on && !vexa->opt.active) d4opt_start(vexa);
  return rc;
}

// While the sort is being built, scan nodes the sort does not need are not stepped. A
// composite record left out (by the query or a missing slave) may be one of theirs, so the
// skip past it steps them: sort_mode is 0 for the rest of that skip.
class Relate4BuildSkip {
 public:
  explicit Relate4BuildSkip(RELATE4ROOT *root) : root_(root), mode_(root->sort_mode) {}
  ~Relate4BuildSkip() {
    if (mode_ == 120) root_->sort_mode = 120;
  }
  void passed() {
    if (root_->sort_mode == 120) root_->sort_mode = 0;
  }
  Relate4BuildSkip(const Relate4BuildSkip &) = delete;
  Relate4BuildSkip &operator=(const Relate4BuildSkip &) = delete;

 private:
  RELATE4ROOT *root_;
  int8_t mode_;
};

bool relate4sorted(RELATE4ROOT *root) { return root->sort_mode == 121; }

// A sorted walk that ran off an end: the relation stands on blank records, after the last
// (stat4_eof) or before the first, as an unsorted walk leaves it.
int16_t relate4sort_off_end(RELATE4ROOT *root, int16_t rc) {
  if (rc != stat4_eof && rc != stat4_bof) return rc;
  int16_t blank = relate4blank_set(root->top, rc == stat4_eof ? 1 : -1);
  return blank < 0 ? blank : rc;
}

// The next (forward) or previous sorted entry, every node to be read again from it.
int16_t relate4sort_step(RELATE4ROOT *root, bool forward) {
  relate4set_not_read(root->top);
  int16_t rc = forward ? relate4sort_next_record(root) : relate4sort_prev_record(root);
  return relate4sort_off_end(root, rc);
}

// The query on the current composite record: 1 when it holds (or there is none), 0 when
// not, stat4_terminate or -1.
int16_t relate4query_holds(RELATE4ROOT *root) {
  if (!root->query_log) return 1;
  return log4true(root->query_log);
}

// The end of relate4top and relate4bottom: the composite record read (s), checked against the
// query; a record left out moves one record on in the direction.
int16_t relate4end_finish(RELATE4ROOT *root, int16_t s, int32_t direction) {
  if (s != stat4_filtered) {
    if (s < 0 || s == stat4_terminate || !root->query_log) return s;
    int16_t t = relate4query_holds(root);
    if (t == stat4_terminate || t < 0) return t;
    if (t) return s;
  }
  Relate4BuildSkip build(root);
  build.passed();
  return relate4skip(root->top, direction);
}

}  // namespace

namespace vexa {

int16_t relate4text_set(RELATE4 *relate, char **text, const char *value, const char *where) {
  relate4changed(relate);
  u4free(*text);
  *text = nullptr;
  if (!value || !*value) return 0;
  size_t len = std::strlen(value);
  if (len >= 65535) {
    e4(relate->vexa, err4_memory, where);
    return -1;
  }
  *text = static_cast<char *>(u4alloc_er(relate->vexa, static_cast<int32_t>(len + 1)));
  if (!*text) return -1;
  std::memcpy(*text, value, len + 1);
  return 0;
}

}  // namespace vexa

extern "C" int16_t relate4query_set(RELATE4 *relate, const char *query) {
  if (!relate || relate4failed(relate)) return -1;
  return relate4text_set(relate, &relate->root->query_text, query, "relate4query_set()");
}
V4ALIAS(relate4query_set, RELATE4QUERY_SET)

extern "C" int16_t relate4skip_enable(RELATE4 *relate, int8_t flag) {
  if (!relate || relate4failed(relate)) return -1;
  RELATE4ROOT *root = relate->root;
  const int8_t value = flag ? 1 : 0;
  if (root->skip_backward != value) {
    root->skip_backward = value;
    relate4changed(relate);
  }
  return 0;
}
V4ALIAS(relate4skip_enable, RELATE4SKIP_ENABLE)

extern "C" int16_t relate4build_scan_list(RELATE4 *relate, RELATE4ROOT *root) {
  for (RELATE4 *slave = relate4first_slave(relate); slave; slave = relate4next_slave(relate, slave))
    if (relate4build_scan_list(slave, root) < 0) return -1;
  if (relate->relation_type == relate4scan || relate4is_top(relate)) {
    auto *entry = static_cast<RELATE4LIST *>(mem4create_alloc(root->vexa, &root->scan_pool, relate4scan_pool_first,
                                                              sizeof(RELATE4LIST), relate4scan_pool_expand, 0));
    if (!entry) return -1;
    entry->relate = relate;
    l4add(&root->scan_list, entry);
  }
  return 0;
}
V4ALIAS(relate4build_scan_list, RELATE4BUILD_SCAN_LIST)

// A slave is stepped only while its master stands on a record; one that stands before its
// first record is looked up, one at its end has no further matches. A slave without a tag
// has one match only, the record its master gives.
extern "C" int16_t relate4next_record_in_scan(RELATE4 *relate) {
  if (!relate || relate4failed(relate) || !relate->root->is_ready) return -1;
  RELATE4ROOT *root = relate->root;
  if (root->sort_mode == 120 && relate->sort_state == relate4sort_skip) return stat4_eof;
  DATA4 *data = relate->data;
  if (relate->master) {
    if (relate4before_first(relate->master)) return stat4_eof;
    if (!relate->slave_tag) return stat4_eof;
    if (relate4before_first(relate)) return relate4step_seek(relate, 1, stat4_eof);
    if (data->eof) return stat4_eof;
    return relate4step_tag(relate, 1, false, stat4_eof);
  }
  if (relate->slave_tag) return relate4step_tag(relate, 1, data->bof != 0, stat4_eof);
  int16_t rc;
  int32_t rec = relate4candidate_from(relate, data->bof ? 1 : data->rec_num + 1, 1, &rc);
  if (rc < 0) return -1;
  if (rec == 0) return stat4_eof;
  return relate4step_go(relate, rec, stat4_eof);
}
V4ALIAS(relate4next_record_in_scan, RELATE4NEXT_RECORD_IN_SCAN)

extern "C" int16_t relate4prev_record_in_scan(RELATE4 *relate) {
  if (!relate || relate4failed(relate) || !relate->root->is_ready) return -1;
  DATA4 *data = relate->data;
  if (relate->master) {
    if (relate4before_first(relate->master) || relate4before_first(relate)) return stat4_bof;
    if (!relate->slave_tag) return stat4_bof;
    // At the end (no match ahead): the last match, found by its own lookup.
    if (data->eof) return relate4step_seek(relate, -1, stat4_bof);
    return relate4step_tag(relate, -1, false, stat4_bof);
  }
  if (relate4before_first(relate)) return stat4_bof;
  if (relate->slave_tag) return relate4step_tag(relate, -1, data->eof != 0, stat4_bof);
  int16_t rc;
  int32_t from = data->rec_num - 1;
  int32_t rec = from >= 1 ? relate4candidate_from(relate, from, -1, &rc) : 0;
  if (from >= 1 && rc < 0) return -1;
  if (rec == 0) return stat4_bof;
  return relate4step_go(relate, rec, stat4_bof);
}
V4ALIAS(relate4prev_record_in_scan, RELATE4PREV_RECORD_IN_SCAN)

extern "C" int16_t relate4next_scan_record(RELATE4ROOT *root) {
  if (!root || root->vexa->error_code < 0) return -1;
  for (LINK4 *entry = static_cast<LINK4 *>(l4first(&root->scan_list)); entry;
       entry = static_cast<LINK4 *>(l4next(&root->scan_list, entry))) {
    root->scan_list.selected = entry;
    RELATE4 *relate = relate4entry_node(entry);
    if (relate4sorted(root) && r4data_list_find(&root->sort_data_list, relate)) return relate4sort_step(root, true);
    relate4set_not_read(relate);
    int16_t rc = relate4next_record_in_scan(relate);
    if (rc == stat4_scan_found) return 0;
    if (rc < 0 || rc == stat4_locked) return rc < 0 ? -1 : rc;
    rc = relate4blank_set(relate, 1);
    if (rc < 0) return rc;
    if (relate4is_top(relate) && relate->data->eof) return stat4_eof;
  }
  return stat4_eof;
}
V4ALIAS(relate4next_scan_record, RELATE4NEXT_SCAN_RECORD)

extern "C" int16_t relate4prev_scan_record(RELATE4ROOT *root) {
  if (!root || root->vexa->error_code < 0) return -1;
  VEXA4 *vexa = root->vexa;
  // Sorted, from after the last entry: the last entry again.
  if (relate4sorted(root) && root->sort_at_end) return relate4sort_step(root, false);
  if (relate4eof(root->top) && !relate4sorted(root)) {
    int16_t rc;
    {
      U4Setting<int16_t> no_lock(vexa->lock_on_read, 0);
      rc = relate4bottom(root->top);
    }
    return rc == stat4_eof ? stat4_bof : rc;
  }
  for (LINK4 *entry = static_cast<LINK4 *>(l4first(&root->scan_list)); entry;
       entry = static_cast<LINK4 *>(l4next(&root->scan_list, entry))) {
    root->scan_list.selected = entry;
    RELATE4 *relate = relate4entry_node(entry);
    if (relate4sorted(root) && r4data_list_find(&root->sort_data_list, relate)) return relate4sort_step(root, false);
    relate4set_not_read(relate);
    int16_t rc = relate4prev_record_in_scan(relate);
    if (rc == stat4_scan_found) return 0;
    if (rc < 0 || rc == stat4_locked) return rc < 0 ? -1 : rc;
    int16_t blank = relate4blank_set(relate, -1);
    if (blank < 0) return blank;
    if (relate4is_top(relate)) return rc == stat4_eof ? stat4_eof : stat4_bof;
  }
  return stat4_bof;
}
V4ALIAS(relate4prev_scan_record, RELATE4PREV_SCAN_RECORD)

extern "C" int16_t relate4top(RELATE4 *relate) {
  if (!relate || relate4failed(relate)) return -1;
  RELATE4ROOT *root = relate->root;
  RELATE4 *top = root->top;
  if (!root->is_ready) {
    int16_t rc = relate4setup(root);
    if (rc != 0) return rc;
  }
  if (relate4sorted(root)) {
    // Without backward skipping (or after its temporary file failed) the entries read are
    // gone: the sort is built again.
    if (root->sort_fetched > 0 && (!root->skip_backward || !root->sort_file_cache)) {
      int16_t rc = relate4sort(root);
      if (rc != 0 && rc != stat4_eof) {
        root->is_ready = 0;
        return rc;
      }
    }
    root->sort_position = 0;
    int16_t rc = relate4sort_step(root, true);
    if (rc != 0) return rc;
    return relate4end_finish(root, relate4read_rest(top, 1), 1);
  }
  relate4set_not_read(top);
  DATA4 *data = top->data;
  int16_t rc = d4top(data);
  if (rc != 0) return rc;
  if (root->query_log) {
    int32_t rec = d4recno(data);
    if (!relate4candidate(top, rec)) {
      if (top->slave_tag) {
        rc = relate4step_tag(top, 1, false, stat4_eof);
      } else {
        int32_t next = relate4candidate_from(top, rec, 1, &rc);
        if (rc < 0) return -1;
        rc = next == 0 ? stat4_eof : relate4step_go(top, next, stat4_eof);
      }
      if (rc == stat4_eof) return d4go_eof(data) < 0 ? -1 : stat4_eof;
      if (rc != stat4_scan_found) return rc;
    }
  }
  return relate4end_finish(root, relate4read_rest(top, 1), 1);
}
V4ALIAS(relate4top, RELATE4TOP)

extern "C" int16_t relate4bottom(RELATE4 *relate) {
  if (!relate || relate4failed(relate)) return -1;
  RELATE4ROOT *root = relate->root;
  RELATE4 *top = root->top;
  if (!root->skip_backward) {
    relate4sort_free(root, false);
    relate4skip_enable(top, 1);
  }
  // Only the set-up is needed first: the first composite record has no say in where the last
  // one is (a missing slave of the first must not stop the walk from the end).
  if (!root->is_ready) {
    int16_t rc = relate4setup(root);
    if (rc != 0) return rc;
  }
  if (relate4sorted(root)) {
    relate4set_not_read(top);
    int16_t rc = relate4sort_off_end(root, relate4sort_get_record(root, root->sort_count));
    if (rc == stat4_bof) rc = stat4_eof;  // no entry at all
    if (rc != 0) return rc;
    root->sort_position = root->sort_count;
    return relate4end_finish(root, relate4read_rest(top, -1), -1);
  }
  relate4set_not_read(top);
  DATA4 *data = top->data;
  int16_t rc = d4bottom(data);
  if (rc != 0) return rc < 0 ? -1 : rc;
  if (root->query_log && !relate4candidate(top, d4recno(data))) {
    if (top->slave_tag) {
      rc = relate4step_tag(top, -1, false, stat4_bof);
    } else {
      int32_t prev = relate4candidate_from(top, d4recno(data), -1, &rc);
      if (rc < 0) return -1;
      rc = prev == 0 ? stat4_bof : relate4step_go(top, prev, stat4_bof);
    }
    if (rc != stat4_scan_found) return rc;
  }
  relate4set_not_read(top);
  return relate4end_finish(root, relate4read_rest(top, -1), -1);
}
V4ALIAS(relate4bottom, RELATE4BOTTOM)

extern "C" int16_t relate4skip(RELATE4 *relate, int32_t count) {
  if (!relate || relate4failed(relate)) return -1;
  RELATE4ROOT *root = relate->root;
  if (!root->is_ready) return -1;
  const bool forward = count >= 0;
  if (!forward && !root->skip_backward) return -1;
  const int8_t direction = forward ? 1 : -1;
  Relate4BuildSkip build(root);
  int16_t rc = 0;
  while (count != 0) {
    rc = forward ? relate4next_scan_record(root) : relate4prev_scan_record(root);
    if (rc != 0) break;
    rc = relate4read_rest(root->top, direction);
    if (rc == stat4_filtered) {
      build.passed();
      continue;
    }
    if (rc < 0 || rc == stat4_terminate || rc == stat4_locked) break;
    int16_t t = relate4query_holds(root);
    if (t < 0 || t == stat4_terminate) {
      rc = t;
      break;
    }
    if (t == 0) {
      build.passed();
      continue;
    }
    count += forward ? -1 : 1;
  }
  return rc;
}
V4ALIAS(relate4skip, RELATE4SKIP)

extern "C" int16_t relate4eof(RELATE4 *relate) {
  if (!relate) return -1;
  RELATE4ROOT *root = relate->root;
  if (root->sort_mode == 121) return root->sort_at_end;
  return d4eof(root->top->data);
}
V4ALIAS(relate4eof, RELATE4EOF)
