// The relation tree: building it, the settings of a link, walking and searching the tree,
// locking every file of a relation, and freeing it.
#include <algorithm>
#include <vector>

#include "core/export.h"
#include "core/guard4.h"
#include "relate/relate4.h"

using namespace vexa;

namespace {

constexpr int16_t relate4pool_first = 5;
constexpr int16_t relate4pool_expand = 5;

// The record count taken here is what the scan trusts as known_recs: relate4candidate_from reads
// the count again only for a record number beyond it.
void relate4init_relate(RELATE4 *relate, RELATE4ROOT *root, DATA4 *data, VEXA4 *vexa) {
  relate->vexa = vexa;
  relate->root = root;
  relate->data = data;
  relate->relation_type = relate4exact;
  relate->error_action = relate4blank;
  data->known_recs = d4reccount(data);
}

// The key type a tag of this expression would have: dates 'D', numbers 'N', else the type.
int16_t relate4key_type(EXPR4 *expr) {
  // Folding the lower-case types lets relate4create_slave compare the result directly with t4type:
  // an expression of type 'd' fits a tag of type 'D'.
  switch (expr4type(expr)) {
    case 'd':
    case 'D': return 'D';
    case 'n':
    case 'N': return 'N';
    default: return expr4type(expr);
  }
}

bool relate4valid(int16_t value, int16_t first, int16_t last) { return value >= first && value <= last; }

// Refuses a setting outside its values: err4_parm, -1.
int16_t relate4refuse(RELATE4 *relate, const char *call) {
  e4describe(relate->vexa, err4_parm, call, "value outside the allowed ones", nullptr);
  return -1;
}

// Frees the node's own memory (expression, scan key, flags) and its slaves below it, deepest
// first, collecting the data files to close. Slaves are freed before the node's expression,
// and files are closed only after every expression that refers to them is gone.
void relate4free_tree(RELATE4 *relate, std::vector<DATA4 *> *files) {
  // The last slave is fetched afresh each round because the body unlinks it. Its own subtree goes
  // first, since the node's memory holds the list of its slaves.
  while (RELATE4 *slave = static_cast<RELATE4 *>(l4last(&relate->slaves))) {
    relate4free_tree(slave, files);
    l4remove(&relate->slaves, slave);
    mem4free(relate->root->relate_pool, slave);
  }
  expr4free(relate->master_expr);
  relate->master_expr = nullptr;
  u4free(relate->scan_key);
  relate->scan_key = nullptr;
  relate->scan_key_len = 0;
  u4free(relate->flags.bits);
  relate->flags = F4FLAG{};
  // A data file used by several nodes is collected once for each of them; relate4close_files drops
  // the repeats.
  if (files) files->push_back(relate->data);
}

// Closes each file once; false when a close failed.
bool relate4close_files(std::vector<DATA4 *> files, RELATE4 *still_in) {
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  bool ok = true;
  for (DATA4 *data : files) {
    // The search covers the whole relation of still_in, not just the nodes below it, so a node
    // being removed must be unlinked before this call or its own file would count as still in use.
    if (still_in && relate4dbf_in_relation(still_in, data)) continue;
    if (d4close(data) < 0) ok = false;
  }
  return ok;
}

}  // namespace

// The top node is embedded in the RELATE4ROOT, so the pointer returned lives exactly as long as
// the root and is never given back to relate_pool as slaves are.
extern "C" RELATE4 *relate4init(DATA4 *data) {
  if (!data) return nullptr;
  VEXA4 *vexa = data->vexa;
  if (vexa->error_code < 0) return nullptr;
  auto *root = static_cast<RELATE4ROOT *>(u4alloc_er(vexa, sizeof(RELATE4ROOT)));
  if (!root) return nullptr;
  relate4init_relate(&root->relate, root, data, vexa);
  root->top = &root->relate;
  root->vexa = vexa;
  // The handles start at -1, meaning no file, because 0 can be the number of an open file.
  root->sort_file.hand = -1;
  root->sort.spill_file.hand = -1;
  return &root->relate;
}
V4ALIAS(relate4init, RELATE4INIT)

extern "C" RELATE4 *relate4create_slave(RELATE4 *master, DATA4 *data, const char *expression, TAG4 *tag) {
  if (!master || !data) return nullptr;
  VEXA4 *vexa = master->vexa;
  if (vexa->error_code < 0) return nullptr;
  RELATE4ROOT *root = master->root;
  // The set-up is dropped before anything can fail, so even an unsuccessful call leaves the
  // relation to be set up again by relate4top or relate4bottom.
  relate4changed(master);
  auto *relate = static_cast<RELATE4 *>(mem4create_alloc(vexa, &root->relate_pool, relate4pool_first,
                                                         sizeof(RELATE4), relate4pool_expand, 0));
  if (!relate) {
    e4(vexa, err4_memory, "relate4create_slave()");
    return nullptr;
  }
  relate4init_relate(relate, root, data, vexa);
  // The expression is parsed against the master's data file, since its value is taken from the
  // master's current record to find the slave's.
  relate->master_expr = expr4parse(master->data, expression ? expression : "");
  if (!relate->master_expr) {
    mem4free(root->relate_pool, relate);
    return nullptr;
  }
  // Keys of another type could not be compared with the tag's. The slave is refused in either
  // case; report_relate_error only decides whether an error is raised too.
  if (tag && t4type(tag) != relate4key_type(relate->master_expr)) {
    if (vexa->report_relate_error)
      e4(vexa, err4_relate, "relate4create_slave() - master expression type does not match tag type");
    expr4free(relate->master_expr);
    mem4free(root->relate_pool, relate);
    return nullptr;
  }
  relate->slave_tag = tag;
  relate->master = master;
  // The node joins the tree only after every check has passed, so the failure paths above need no
  // unlinking. The match length comes last because it reads slave_tag and master_expr.
  l4add(&master->slaves, relate);
  relate4match_len(relate, -1);
  return relate;
}
V4ALIAS(relate4create_slave, RELATE4CREATE_SLAVE)

extern "C" int16_t relate4type(RELATE4 *relate, int16_t type) {
  if (!relate || relate4failed(relate)) return -1;
  if (!relate4valid(type, relate4exact, relate4approx)) return relate4refuse(relate, "relate4type()");
  int16_t previous = relate->relation_type;
  // Setting the type already in force keeps the set-up, including any sorted order.
  if (previous != type) {
    relate->relation_type = type;
    relate4changed(relate);
  }
  return previous;
}
V4ALIAS(relate4type, RELATE4TYPE)

extern "C" int16_t relate4error_action(RELATE4 *relate, int16_t action) {
  if (!relate || relate4failed(relate)) return -1;
  if (!relate4valid(action, relate4blank, relate4terminate)) return relate4refuse(relate, "relate4error_action()");
  int16_t previous = relate->error_action;
  // No relate4changed here: the action is read at the moment a lookup finds no match, so nothing
  // built at the set-up depends on it.
  relate->error_action = action;
  return previous;
}
V4ALIAS(relate4error_action, RELATE4ERROR_ACTION)

extern "C" int16_t relate4match_len(RELATE4 *relate, int16_t len) {
  if (!relate || relate4failed(relate) || !relate->master_expr) return -1;
  int16_t whole = expr4key_len(relate->master_expr);
  TAG4 *tag = relate->slave_tag;
  // A key is never sought or compared past the tag's keys.
  if (tag && whole > tag->header.key_len) whole = tag->header.key_len;
  // Zero or less selects the whole key, and the answer is then the len passed in, not the length
  // set. Otherwise the length is capped: with a 20-byte expression key and a 10-byte tag key, 15
  // becomes 10 and 4 stays 4.
  if (len <= 0) {
    relate->match_len = whole;
    relate4changed(relate);
    return len;
  }
  // Only character keys can be matched on a leading part, so with a tag a positive length for
  // another type is refused and match_len stays as it was.
  if (tag && expr4type(relate->master_expr) != 'C') return -1;
  relate->match_len = std::min(len, whole);
  relate4changed(relate);
  return relate->match_len;
}
V4ALIAS(relate4match_len, RELATE4MATCH_LEN)

extern "C" void relate4changed(RELATE4 *relate) {
  if (!relate || relate4failed(relate)) return;
  RELATE4ROOT *root = relate->root;
  root->is_ready = 0;
  relate4sort_free(root, false);
  relate4scan_list_free(root);
  u4free(root->relate.flags.bits);
  root->relate.flags = F4FLAG{};
  relate4free_bitmaps(&root->relate);
  log4free(root);
  // With 121 left here, relate4eof would go on answering from the sorted walk just freed.
  root->sort_mode = 0;
}
V4ALIAS(relate4changed, RELATE4CHANGED)

extern "C" int16_t relate4next(RELATE4 **relate) {
  RELATE4 *at = *relate;
  if (!at) return 2;
  if (RELATE4 *first = relate4first_slave(at)) {
    *relate = first;
    return 1;
  }
  for (int16_t level = 0; at->master; level++, at = at->master) {
    if (RELATE4 *next = relate4next_slave(at->master, at)) {
      *relate = next;
      return static_cast<int16_t>(-level);
    }
  }
  *relate = nullptr;
  return 2;
}
V4ALIAS(relate4next, RELATE4NEXT)

extern "C" RELATE4 *relate4lookup_relate(RELATE4 *relate, DATA4 *data) {
  if (!relate) return nullptr;
  if (relate->data == data) return relate;
  for (RELATE4 *slave = relate4first_slave(relate); slave; slave = relate4next_slave(relate, slave))
    if (RELATE4 *found = relate4lookup_relate(slave, data)) return found;
  return nullptr;
}
V4ALIAS(relate4lookup_relate, RELATE4LOOKUP_RELATE)

extern "C" int16_t relate4dbf_in_relation(RELATE4 *relate, DATA4 *data) {
  if (!relate) return 0;
  // Starts at the top whichever node is given, so any node can stand for its relation.
  for (RELATE4 *at = relate->root->top; at; relate4next(&at))
    if (at->data == data) return 1;
  return 0;
}
V4ALIAS(relate4dbf_in_relation, RELATE4DBF_IN_RELATION)

// Each round asks for every lock with lock_tries 1, so that no request waits for long (the
// memo and index locks follow the same setting); a refused lock lets go of all of them.
extern "C" int16_t relate4lock(RELATE4 *relate) {
  if (!relate || relate4failed(relate)) return -1;
  VEXA4 *vexa = relate->vexa;
  RELATE4ROOT *root = relate->root;
  int16_t rc;
  {
    U4Setting<int16_t> tries(vexa->lock_tries, 1);
    // The caller's own lock_tries counts the repeats after the first round: 3 allows four rounds,
    // 0 just one, and a negative value repeats until the locks are granted or another result ends
    // it.
    int16_t rounds = tries.kept();
    for (;;) {
      // Set before the first request, because relate4unlock returns at once while it is 0 and
      // would leave the locks of a half-finished round in place.
      root->is_locked = 1;
      rc = 0;
      // Going through the open files rather than the nodes asks for each file once, even when
      // several nodes share it.
      for (DATA4 *data = static_cast<DATA4 *>(l4first(&vexa->data_list)); data && rc == 0;
           data = static_cast<DATA4 *>(l4next(&vexa->data_list, data)))
        if (relate4dbf_in_relation(relate, data)) rc = d4lock_all(data);
      if (rc == 0) break;
      {
        E4Aside aside(vexa);
        relate4unlock(relate);
      }
      if (rc != stat4_locked || rounds == 0 || vexa->error_code < 0) break;
      u4delay_sec();
      if (rounds > 0) rounds--;
    }
  }
  return vexa->error_code < 0 ? -1 : rc;
}
V4ALIAS(relate4lock, RELATE4LOCK)

extern "C" int16_t relate4unlock(RELATE4 *relate) {
  if (!relate) return -1;
  VEXA4 *vexa = relate->vexa;
  RELATE4ROOT *root = relate->root;
  if (!root->is_locked) return 0;
  for (DATA4 *data = static_cast<DATA4 *>(l4first(&vexa->data_list)); data;
       data = static_cast<DATA4 *>(l4next(&vexa->data_list, data)))
    if (relate4dbf_in_relation(relate, data)) d4unlock(data);
  root->is_locked = 0;
  return 0;
}
V4ALIAS(relate4unlock, RELATE4UNLOCK)

// Frees everything also while error_code is negative (the pending code is put back).
extern "C" int16_t relate4free(RELATE4 *relate, int16_t close) {
  if (!relate) return -1;
  RELATE4ROOT *root = relate->root;
  // Kept in a local because the root is freed before the files are closed and the result is worked
  // out.
  VEXA4 *vexa = root->vexa;
  bool ok;
  {
    E4Aside aside(vexa);
    // Unlocking walks the tree to find the relation's files, so it has to come before the nodes
    // are freed.
    relate4unlock(&root->relate);
    relate4changed(&root->relate);
    std::vector<DATA4 *> files;
    relate4free_tree(&root->relate, close ? &files : nullptr);
    mem4release(root->relate_pool);
    mem4release(root->scan_pool);
    mem4release(root->term_pool);
    relate4sort_free(root, true);
    u4free(root->query_text);
    u4free(root);
    // No relation is left to search by now, hence no still_in node.
    ok = relate4close_files(files, nullptr);
    aside.take_pending();
  }
  return ok && vexa->error_code >= 0 ? 0 : -1;
}
V4ALIAS(relate4free, RELATE4FREE)

extern "C" int16_t relate4free_relate(RELATE4 *relate, int16_t close) {
  if (!relate) return -1;
  // Removing the top node would leave its slaves without a master, so the whole relation is freed
  // instead.
  if (!relate->master) return relate4free(relate, close);
  VEXA4 *vexa = relate->vexa;
  RELATE4 *master = relate->master;
  bool ok;
  {
    E4Aside aside(vexa);
    relate4changed(relate);
    std::vector<DATA4 *> files;
    // The subtree is emptied first, then the node is unlinked, and only then is its memory given
    // back, as the list link is part of the node.
    relate4free_tree(relate, close ? &files : nullptr);
    l4remove(&master->slaves, relate);
    mem4free(relate->root->relate_pool, relate);
    // A file that another node of the relation still uses stays open.
    ok = relate4close_files(files, master);
    aside.take_pending();
  }
  return ok && vexa->error_code >= 0 ? 0 : -1;
}
V4ALIAS(relate4free_relate, RELATE4FREE_RELATE)
