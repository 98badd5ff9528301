// What the data files call of the index files: their list of open index files and their
// production index. Plain functions, for the data file operations to call.
#ifndef VEXA_INDEX_INDEX4DATA_H
#define VEXA_INDEX_INDEX4DATA_H

#include "d4all.h"
#include "d4index.h"

namespace vexa {

// Adds the index to its data file's list of open index files, and takes it off again.
void i4data_add(INDEX4 *index);
void i4data_remove(INDEX4 *index);
// Opens the data file's production index (i4open without a name); one that is not marked as
// a production index is closed again. 0, or -1 when it cannot be opened.
int16_t i4open_production(DATA4 *data);
// Creates the data file's production index from tags (i4create without a name); 0 or -1.
int16_t i4create_production(DATA4 *data, const TAG4INFO *tags);
// Closes every index file of the data file, taking the next one first; 0 or the last error.
int16_t i4close_all(DATA4 *data);

}  // namespace vexa

#endif
