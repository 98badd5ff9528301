// The index files of a data file.
#include "index/index4data.h"

namespace vexa {

// Keeps the list of index files a DATA4 holds, and opens, creates and closes them through the i4
// calls, reducing their results to status codes.
void i4data_add(INDEX4 *index) { l4add(&index->data->indexes, index); }

void i4data_remove(INDEX4 *index) { l4remove(&index->data->indexes, index); }

int16_t i4open_production(DATA4 *data) {
  INDEX4 *index = i4open(data, nullptr);
  if (!index) return -1;
  // An unmarked index is no error: the result stays 0 unless closing it fails.
  if (!i4is_production(index)) i4close(index);
  return data->vexa->error_code < 0 ? -1 : 0;
}

int16_t i4create_production(DATA4 *data, const TAG4INFO *tags) {
  return i4create(data, nullptr, tags) ? 0 : -1;
}

int16_t i4close_all(DATA4 *data) {
  int16_t result = 0;
  INDEX4 *next = static_cast<INDEX4 *>(l4first(&data->indexes));
  while (next) {
    INDEX4 *index = next;
    // Fetched first because i4close frees index.
    next = static_cast<INDEX4 *>(l4next(&data->indexes, index));
    int16_t rc = i4close(index);
    if (rc < 0) result = rc;
  }
  return result;
}

}  // namespace vexa
