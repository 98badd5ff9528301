// Reading a relation: the lookup of one slave from its master's record, reading the nodes
// below a node, blank positions and the read marks.
//
// A slave with a tag is sought by its master expression's key over the match length; one
// without a tag is read by the record number the expression gives. On a data file that other
// programs may change (not locked whole, not exclusive) the lookup first looks for changes to
// the index file and then checks that the record found still has the key of its tag entry,
// stepping on past entries that no longer hold.
#include <algorithm>
#include <cstring>

#include "core/export.h"
#include "core/guard4.h"
#include "relate/relate4.h"
#include "relate/relate4seek.h"

using namespace vexa;

namespace vexa {

bool relate4shared(DATA4 *data) { return !d4lock_test_file(data); }

int16_t relate4entry_holds(TAG4 *tag) {
  const char *stored = t4key(tag);
  if (!stored) return 0;
  char *key = nullptr;
  int16_t len = expr4key(tag->expr, &key);
  if (len < 0) return -1;
  const int16_t key_len = tag->header.key_len;
  if (len < key_len) return 0;
  return tag->compare(key, stored, static_cast<uint16_t>(key_len)) == 0 ? 1 : 0;
}

int16_t relate4go(DATA4 *data, int32_t rec) {
  int16_t rc;
  {
    U4Setting<int16_t> quiet(data->vexa->report_go_error, 0);
    rc = d4go(data, rec);
  }
  if (rc < 0) return -1;
  return rc;
}

int16_t relate4sought_key(RELATE4 *relate, char *key) {
  char *value = nullptr;
  int16_t len = expr4key(relate->master_expr, &value);
  if (len < 0) return -1;
  int16_t seek_len = std::min<int16_t>(len, relate->match_len);
  seek_len = std::min<int16_t>(seek_len, relate->slave_tag->header.key_len);
  if (seek_len < 0) seek_len = 0;
  std::memcpy(key, value, static_cast<size_t>(seek_len));
  return seek_len;
}

int16_t relate4scan_key_set(RELATE4 *relate, const char *key, int16_t len) {
  if (!relate->scan_key || relate->scan_key_len != len) {
    u4free(relate->scan_key);
    relate->scan_key_len = 0;
    relate->scan_key = static_cast<char *>(u4alloc_er(relate->vexa, len + 1));
    if (!relate->scan_key) return -1;
    relate->scan_key_len = len;
  }
  std::memcpy(relate->scan_key, key, static_cast<size_t>(len));
  return 0;
}

bool relate4key_matches(RELATE4 *relate, const char *key, int16_t len) {
  const char *current = t4key(relate->slave_tag);
  return current && relate->slave_tag->compare(current, key, static_cast<uint16_t>(len)) == 0;
}

int16_t relate4seek_tag(RELATE4 *relate, int8_t direction, bool check, bool *found, int32_t *rec) {
  DATA4 *data = relate->data;
  TAG4 *tag = relate->slave_tag;
  *found = false;
  *rec = 0;
  char key[relate4key_max];
  int16_t len = relate4sought_key(relate, key);
  if (len < 0) return -1;
  if (relate->relation_type == relate4scan && relate4scan_key_set(relate, key, len) < 0) return -1;
  const bool shared = relate4shared(data);
  if (shared && t4version_check(tag, 0) < 0) return -1;
  if (t4seek(tag, key, len) < 0) return -1;
  const bool last_match = direction < 0 && relate->relation_type == relate4scan;
  bool at_last = false;
  for (;;) {
    if (t4eof(tag)) return 0;
    *found = relate4key_matches(relate, key, len);
    if (!*found && relate->relation_type != relate4approx) {
      *rec = t4recno(tag);
      return 0;
    }
    if (*found && last_match && !at_last) {
      // On to the last equal key; a skip that cannot move stands on the tag's last key, which
      // is then the last match itself.
      while (t4skip(tag, 1) == 1) {
        if (!relate4key_matches(relate, key, len)) {
          if (t4skip(tag, -1) != -1) return -1;
          break;
        }
      }
      if (relate4failed(relate)) return -1;
      at_last = true;
    }
    *rec = t4recno(tag);
    if (check && !f4flag_is_set_flip(&relate->flags, *rec)) return stat4_filtered;
    // An entry whose record is not in the file, or (shared) has another key by now, is stale.
    int16_t rc = relate4go(data, *rec);
    if (rc != 0 && rc != stat4_entry) return rc;
    int16_t holds = rc == stat4_entry ? 0 : shared ? relate4entry_holds(tag) : 1;
    if (holds < 0) return -1;
    if (holds) return 0;
    const int32_t step = last_match ? -1 : 1;
    if (t4skip(tag, step) != step) {
      if (relate4failed(relate)) return -1;
      *found = false;
      *rec = 0;
      return 0;
    }
  }
}

}  // namespace vexa

namespace {

// What a slave without a match does; rec is the record the seek stopped at (0 for none).
int16_t relate4error_do(RELATE4 *relate, int32_t rec, bool check) {
  switch (relate->error_action) {
    case relate4skip_rec: return stat4_filtered;
    case relate4terminate:
      if (relate->vexa->report_relate_error) return e4(relate->vexa, err4_slave_missing, d4alias(relate->data));
      return stat4_terminate;
    default:
      if (d4go_eof(relate->data) < 0) return -1;
      if (check && !f4flag_is_set_flip(&relate->flags, rec)) return stat4_filtered;
      return 0;
  }
}

// The record number a master expression gives: its value cut to a whole number; 0 (no such
// record) for values outside the record numbers.
int32_t relate4record_number(EXPR4 *expr) {
  double value = 0.0;
  expr4double(expr, &value);
  return value >= 1.0 && value < 2147483648.0 ? static_cast<int32_t>(value) : 0;
}

int16_t relate4lookup_tag(RELATE4 *relate, int8_t direction, bool check) {
  bool found = false;
  int32_t rec = 0;
  int16_t rc = relate4seek_tag(relate, direction, check, &found, &rec);
  if (rc != 0) return rc;
  if (found || (relate->relation_type == relate4approx && rec != 0)) return 0;
  if (relate->relation_type == relate4approx) return d4go_eof(relate->data) < 0 ? -1 : 0;
  return relate4error_do(relate, rec, check);
}

int16_t relate4lookup_record(RELATE4 *relate, bool check) {
  int32_t rec = relate4record_number(relate->master_expr);
  if (relate4failed(relate)) return -1;
  if (check && !f4flag_is_set_flip(&relate->flags, rec)) return stat4_filtered;
  int16_t rc = relate4go(relate->data, rec);
  if (rc != stat4_entry) return rc;
  if (relate->relation_type == relate4approx) return d4go_eof(relate->data) < 0 ? -1 : 0;
  return relate4error_do(relate, rec, check);
}

// A result that ends the reading of a composite record.
bool relate4read_stops(int16_t rc) {
  return rc < 0 || rc == stat4_filtered || rc == stat4_terminate || rc == stat4_locked;
}

// relate4do's answer to a composite record that was left out.
int16_t relate4missing(RELATE4 *relate, int16_t rc) {
  if (rc != stat4_filtered) return rc;
  if (relate->vexa->report_relate_error) return e4(relate->vexa, err4_slave_missing, d4alias(relate->data));
  return stat4_terminate;
}

}  // namespace

extern "C" int16_t relate4lookup(RELATE4 *relate, int8_t direction) {
  if (!relate || relate4failed(relate)) return -1;
  const bool check = direction != 0;
  if (check && !relate->root->is_ready) return -1;
  relate->is_read = 1;
  if (!relate->master) return 0;
  d4tag_select(relate->data, relate->slave_tag);
  return relate->slave_tag ? relate4lookup_tag(relate, direction, check) : relate4lookup_record(relate, check);
}
V4ALIAS(relate4lookup, RELATE4LOOKUP)

extern "C" int16_t relate4read_in(RELATE4 *relate) {
  if (!relate || relate4failed(relate)) return -1;
  if (relate->is_read) return 0;
  if (relate->master && !relate->master->is_read) {
    int16_t rc = relate4read_in(relate->master);
    if (relate4read_stops(rc)) return rc;
  }
  return relate4lookup(relate, 1);
}
V4ALIAS(relate4read_in, RELATE4READ_IN)

// Among sibling scan slaves only one stands on real records at a time: a scan slave after one
// that did is put before its first record (the scan steps it when the earlier ones are done).
extern "C" int16_t relate4read_rest(RELATE4 *relate, int8_t direction) {
  if (!relate || relate4failed(relate)) return -1;
  if (!relate->is_read) {
    int16_t rc = relate4lookup(relate, direction);
    // A left-out node and the nodes below it, which were not looked up for the new master
    // record, stand before their first record, so that the scan passes them by instead of
    // stepping on from where earlier master records left them; and they stay unread, so that
    // the next combination looks the node up again rather than taking the blank as read.
    if (rc == stat4_filtered) {
      if (relate4blank_set(relate, 0) < 0) return -1;
      relate4set_not_read(relate);
    }
    if (relate4read_stops(rc)) return rc;
  }
  bool scan_on_record = false;
  for (RELATE4 *slave = relate4first_slave(relate); slave; slave = relate4next_slave(relate, slave)) {
    int16_t rc;
    if (slave->relation_type == relate4scan && scan_on_record) {
      rc = relate4blank_set(slave, static_cast<int8_t>(1 - direction));
      if (rc < 0) return -1;
      rc = relate4read_rest(slave, direction);
    } else {
      rc = relate4read_rest(slave, direction);
      if (rc == 0 && slave->relation_type == relate4scan && !slave->data->eof) scan_on_record = true;
    }
    if (relate4read_stops(rc)) return rc;
  }
  return 0;
}
V4ALIAS(relate4read_rest, RELATE4READ_REST)

extern "C" int16_t relate4do(RELATE4 *relate) {
  if (!relate || relate4failed(relate)) return -1;
  relate4set_not_read(relate);
  return relate4missing(relate, relate4read_rest(relate, 0));
}
V4ALIAS(relate4do, RELATE4DO)

extern "C" int16_t relate4do_one(RELATE4 *relate) {
  if (!relate || relate4failed(relate)) return -1;
  if (!relate->master) return 0;
  relate4set_not_read(relate);
  int16_t rc = relate4lookup(relate, 0);
  relate->is_read = relate->master->is_read;
  return relate4missing(relate, rc);
}
V4ALIAS(relate4do_one, RELATE4DO_ONE)

// Before the first record: the end-of-file position with the record number -1 and the
// beginning-of-file flag, so that a scan starts again from the top (the record is written
// back first, as any move does).
extern "C" int16_t relate4blank_set(RELATE4 *relate, int8_t direction) {
  if (!relate || relate4failed(relate)) return -1;
  relate->is_read = 1;
  DATA4 *data = relate->data;
  if (d4go_eof(data) < 0) return -1;
  if (direction != 1) {
    data->eof = 0;
    data->bof = 1;
    data->rec_num = -1;
    data->record_changed = 0;
  }
  for (RELATE4 *slave = relate4first_slave(relate); slave; slave = relate4next_slave(relate, slave)) {
    int16_t rc = relate4blank_set(slave, direction);
    if (rc < 0) return rc;
  }
  return 0;
}
V4ALIAS(relate4blank_set, RELATE4BLANK_SET)

// The whole subtree is walked: a left-out node stays unread while nodes below it that the
// scan positioned are read.
extern "C" void relate4set_not_read(RELATE4 *relate) {
  if (!relate) return;
  relate->is_read = 0;
  for (RELATE4 *slave = relate4first_slave(relate); slave; slave = relate4next_slave(relate, slave))
    relate4set_not_read(slave);
}
V4ALIAS(relate4set_not_read, RELATE4SET_NOT_READ)
