// The keys of a data file's records in every tag of every open index file: what a record
// write changes (d4write_keys), what an append adds, and how either is taken back when the
// record itself cannot be written.
//
//   write      for each tag whose key or filter result differs between the stored record
//              (record_old) and the buffer: remove the old entry, add the new one; a unique
//              refusal puts this tag and every tag before it back as they were
//   append     t4add_calc in tag order; a refusal or a failure takes back the keys added
//   take back  the reverse of either, for a record that did not reach the file
//
// Every key is copied out of the context's key buffer as soon as it is computed: the old and
// the new key of a record both come from that one buffer, and compared there they would
// always be equal. A record's entries are found by key and record number together, so a take-
// back removes only the entry of this record, and one that is not there (left out by a
// unique tag, or never added) does not stop it.
#include <cstring>
#include <vector>

#include "core/export.h"
#include "core/guard4.h"
#include "file/file4.h"
#include "index/index4.h"
#include "index/keys4.h"

namespace vexa {
namespace {

// What a tag holds for one version of a record: whether it passes the filter, and its key.
struct K4Entry {
  bool passes = false;
  unsigned char key[t4key_len_max];
};

// A tag whose entry differs between the stored record and the buffer.
struct K4Change {
  TAG4 *tag;
  K4Entry old_entry;
  K4Entry new_entry;
  bool removed = false;  // the old entry was found and taken out
};

// Points the data file's record at another buffer while it lives (by default its old-record
// buffer), so that keys and filters are computed from the record held there.
class D4OldRecord {
 public:
  explicit D4OldRecord(DATA4 *data) : D4OldRecord(data, data->record_old) {}
  D4OldRecord(DATA4 *data, char *buffer) : data_(data), kept_(data->record) { data_->record = buffer; }
  ~D4OldRecord() { data_->record = kept_; }
  D4OldRecord(const D4OldRecord &) = delete;
  D4OldRecord &operator=(const D4OldRecord &) = delete;

 private:
  DATA4 *data_;
  char *kept_;
};

// The tag's entry for the data file's current record: 0 or -1.
int16_t k4entry(TAG4 *tag, K4Entry *entry) {
  entry->passes = true;
  if (tag->filter) {
    int16_t passes = expr4true(tag->filter);
    if (passes < 0) return -1;
    entry->passes = passes != 0;
  }
  char *key = nullptr;
  if (t4key_calc(tag, &key) != 0) return -1;
  std::memcpy(entry->key, key, static_cast<uint16_t>(tag->header.key_len));
  return 0;
}

bool k4same(TAG4 *tag, const K4Entry &a, const K4Entry &b) {
  if (a.passes != b.passes) return false;
  return !a.passes || std::memcmp(a.key, b.key, static_cast<uint16_t>(tag->header.key_len)) == 0;
}

// The tags whose entries for record rec differ between record_old and the buffer; 0 or -1.
int16_t k4changes(DATA4 *data, std::vector<K4Change> *changes) {
  for (TAG4 *tag = d4tag_next(data, nullptr); tag; tag = d4tag_next(data, tag)) {
    K4Change change{tag, {}, {}, false};
    if (k4entry(tag, &change.new_entry) != 0) return -1;
    {
      D4OldRecord old(data);
      if (k4entry(tag, &change.old_entry) != 0) return -1;
    }
    if (!k4same(tag, change.old_entry, change.new_entry)) changes->push_back(change);
  }
  return 0;
}

bool k4refused(int16_t rc) { return rc == stat4_unique || rc == err4_unique; }

// Every open index file of the data file holds its lock.
bool k4all_locked(DATA4 *data) {
  for (INDEX4 *index = static_cast<INDEX4 *>(l4first(&data->indexes)); index;
       index = static_cast<INDEX4 *>(l4next(&data->indexes, index)))
    if (!index->file_locked) return false;
  return true;
}

// Puts one tag's entry for rec back from `to` to `from`: the entry `to` is taken out (when
// it is there) and `from` put in again. 0, or the failure met.
int16_t k4put_back(TAG4 *tag, int32_t rec, const K4Entry &from, const K4Entry &to) {
  if (to.passes) {
    int16_t rc = t4remove(tag, to.key, rec);
    if (rc < 0) return rc;
  }
  if (from.passes) {
    int16_t rc = t4add(tag, from.key, rec);
    if (rc < 0 || k4refused(rc)) return rc < 0 ? rc : -1;
  }
  return 0;
}

// A unique tag holds one record of each key. When a write takes out the record that held a
// key, the record of lowest number that still has the key (and passes the filter) takes its
// place, as a rebuild would give: found by reading the data file. The entries added are
// noted in promoted, to be taken out again if the write is undone. 0 or -1.
struct K4Promoted {
  TAG4 *tag;
  K4Entry entry;
  int32_t rec;
};

int16_t k4promote(DATA4 *data, TAG4 *tag, const K4Entry &left, int32_t except,
                  std::vector<K4Promoted> *promoted) {
  const int32_t count = d4reccount(data);
  if (count < 0) return -1;
  std::vector<char> record(static_cast<size_t>(data->record_width) + 1, ' ');
  for (int32_t r = 1; r <= count; r++) {
    if (r == except) continue;
    int16_t rc = d4read(data, r, record.data());
    if (rc < 0) return -1;
    if (rc != 0) continue;
    K4Entry entry;
    {
      D4OldRecord other(data, record.data());
      if (k4entry(tag, &entry) != 0) return -1;
    }
    if (!entry.passes || !k4same(tag, entry, left)) continue;
    rc = t4add(tag, entry.key, r);
    if (rc < 0) return -1;
    if (rc == 0) promoted->push_back({tag, entry, r});
    return 0;
  }
  return 0;
}

// The promotions for the changes that took a record out of a unique tag's key.
int16_t k4promote_all(DATA4 *data, const std::vector<K4Change> &changes, int32_t rec,
                      std::vector<K4Promoted> *promoted) {
  for (const K4Change &change : changes) {
    if (!t4unique(change.tag) || !change.removed) continue;
    if (k4promote(data, change.tag, change.old_entry, rec, promoted) != 0) return -1;
  }
  return 0;
}

// Takes the promoted entries out again, the last first; 0 or the first failure.
int16_t k4unpromote(const std::vector<K4Promoted> &promoted) {
  for (size_t n = promoted.size(); n > 0; n--) {
    const K4Promoted &p = promoted[n - 1];
    int16_t rc = t4remove(p.tag, p.entry.key, p.rec);
    if (rc < 0) return rc;
  }
  return 0;
}

// Takes back the first n changes, the last first; the first failure ends the take-back and
// is returned. Called with the pending error put aside.
int16_t k4undo(const std::vector<K4Change> &changes, size_t n, int32_t rec) {
  while (n > 0) {
    const K4Change &change = changes[--n];
    int16_t rc = k4put_back(change.tag, rec, change.old_entry, change.new_entry);
    if (rc != 0) return rc;
  }
  return 0;
}

// Holds the index locks of a data file for a change of keys: taken once, when the first
// tag changes and this program does not hold them, and given back by release (which writes
// the changed blocks and headers) or at the end of the scope. The index files of a data file
// open exclusively need no lock, but they are "locked" all the same (which asks nothing of
// the platform): each tag's change would otherwise lock and write back on its own, and the
// headers would be written once a tag rather than once a record.
class K4Locks {
 public:
  explicit K4Locks(DATA4 *data) : data_(data) {}
  ~K4Locks() { release(); }
  K4Locks(const K4Locks &) = delete;
  K4Locks &operator=(const K4Locks &) = delete;

  int16_t take() {
    if (taken_ || (d4lock_test_index(data_) && !(data_->file.is_exclusive && !k4all_locked(data_)))) return 0;
    int16_t rc = d4lock_index(data_);
    if (rc == 0) taken_ = true;
    return rc;
  }
  // 0, or -1 when writing the changes failed: the locks are then still held, and the
  // changed blocks kept in memory for the next try.
  int16_t release() {
    if (!taken_) return 0;
    if (d4unlock_index(data_) != 0) return -1;
    taken_ = false;
    return 0;
  }

 private:
  DATA4 *data_;
  bool taken_ = false;
};

// Undoes the first n changes and gives the locks back, with the pending error put aside;
// a failure met meanwhile becomes the pending error. 0, or the failure.
int16_t k4undo_all(DATA4 *data, K4Locks &locks, const std::vector<K4Change> &changes, size_t n,
                   int32_t rec, const std::vector<K4Promoted> &promoted = {}) {
  E4Aside aside(data->vexa);
  int16_t rc = k4unpromote(promoted);
  if (rc == 0) rc = k4undo(changes, n, rec);
  if (locks.release() != 0 && rc == 0) rc = -1;
  if (rc != 0) aside.take_pending();
  return rc;
}

// Replaces the entries of record rec by the changes, all or nothing: on a refusal or a
// failure every tag changed so far is put back. The result is as d4write_keys gives.
int16_t k4apply(DATA4 *data, std::vector<K4Change> &changes, int32_t rec) {
  K4Locks locks(data);
  if (!changes.empty()) {
    int16_t rc = locks.take();
    if (rc != 0) return rc;
  }
  for (size_t i = 0; i < changes.size(); i++) {
    K4Change &change = changes[i];
    size_t touched = i;  // the changes to put back when this one fails
    int16_t rc = 0;
    if (change.old_entry.passes) {
      rc = t4remove(change.tag, change.old_entry.key, rec);
      change.removed = rc == 0;
      if (rc == stat4_entry) rc = 0;  // an entry missing already is tolerated
    }
    if (rc == 0 && change.new_entry.passes) {
      // From here this tag's old entry is out: a refusal gives it back (its new entry is
      // not there, so nothing is taken out).
      touched = i + 1;
      rc = t4add(change.tag, change.new_entry.key, rec);
      if (rc == stat4_unique_continue) {
        rc = 0;
        change.new_entry.passes = false;  // the tag keeps the record out: nothing to take back
      }
    }
    if (rc == 0) continue;
    change.new_entry.passes = false;
    int16_t undo = k4undo_all(data, locks, changes, touched, rec);
    if (undo != 0) return undo < 0 ? undo : -1;
    return k4refused(rc) ? rc : -1;
  }
  std::vector<K4Promoted> promoted;
  if (k4promote_all(data, changes, rec, &promoted) == 0 && locks.release() == 0) return 0;
  // The records that take the place of this one in unique tags could not be found, or the
  // changed blocks could not all be written: the changes are taken back in memory and the
  // blocks written again, so that the file holds the tags as they were.
  k4undo_all(data, locks, changes, changes.size(), rec, promoted);
  return -1;
}

}  // namespace

int16_t d4keys_write(DATA4 *data, int32_t rec) {
  if (d4tag_next(data, nullptr) == nullptr) return 0;
  if (d4read_old(data, rec) < 0) return -1;
  if (std::memcmp(data->record, data->record_old, data->record_width) == 0) return 0;
  std::vector<K4Change> changes;
  if (k4changes(data, &changes) != 0) return -1;
  return k4apply(data, changes, rec);
}

int16_t d4keys_unwrite(DATA4 *data, int32_t rec) {
  if (d4tag_next(data, nullptr) == nullptr) return 0;
  std::vector<K4Change> changes;
  {
    E4Aside aside(data->vexa);
    int16_t rc = k4changes(data, &changes);
    if (rc == 0 && !changes.empty()) {
      K4Locks locks(data);
      rc = locks.take();
      if (rc == 0) return k4undo_all(data, locks, changes, changes.size(), rec);
    }
    if (rc != 0) aside.take_pending();
    return rc != 0 ? -1 : 0;
  }
}

int16_t d4keys_add(DATA4 *data) {
  const int32_t rec = data->rec_num;
  std::vector<K4Change> added;
  size_t tags = 0;  // room for every tag's change at once
  for (INDEX4 *index = static_cast<INDEX4 *>(l4first(&data->indexes)); index;
       index = static_cast<INDEX4 *>(l4next(&data->indexes, index)))
    tags += static_cast<size_t>(index->tags.count);
  added.reserve(tags);
  K4Locks locks(data);
  for (TAG4 *tag = d4tag_next(data, nullptr); tag; tag = d4tag_next(data, tag)) {
    K4Change change{tag, {}, {}, false};
    int16_t rc = k4entry(tag, &change.new_entry);
    if (rc == 0 && change.new_entry.passes) rc = locks.take();
    if (rc == 0 && change.new_entry.passes) rc = t4add(tag, change.new_entry.key, rec);
    if (rc == stat4_unique_continue) continue;
    if (rc == 0) {
      if (change.new_entry.passes) added.push_back(change);
      continue;
    }
    int16_t undo = k4undo_all(data, locks, added, added.size(), rec);
    if (undo != 0) return undo < 0 ? undo : -1;
    return k4refused(rc) || rc > 0 ? rc : -1;
  }
  if (locks.release() == 0) return 0;
  k4undo_all(data, locks, added, added.size(), rec);
  return -1;
}

int16_t d4keys_remove(DATA4 *data) {
  const int32_t rec = data->rec_num;
  int16_t result = 0;
  for (TAG4 *tag = d4tag_prev(data, nullptr); tag; tag = d4tag_prev(data, tag)) {
    K4Entry entry;
    if (k4entry(tag, &entry) != 0) {
      result = -1;
      continue;
    }
    if (!entry.passes) continue;
    int16_t rc = t4remove(tag, entry.key, rec);
    if (rc < 0) result = -1;
  }
  return result;
}

}  // namespace vexa

using namespace vexa;

extern "C" int16_t d4write_keys(DATA4 *data, int32_t rec) {
  if (data->vexa->error_code < 0) return -1;
  data->bof = data->eof = 0;
  file4note_op(&data->file, opt4_op_write_keys);
  int16_t rc = d4lock(data, rec);
  if (rc != 0) return rc;
  rc = d4keys_write(data, rec);
  data->rec_num_old = -1;
  return rc;
}
V4ALIAS(d4write_keys, D4WRITE_KEYS)
