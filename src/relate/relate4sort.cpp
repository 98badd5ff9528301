// The relation sort is not built yet: relate4sort leaves the relation unsorted (sort_mode 0),
// so composite records come in the top file's tag order or record order.
#include "relate/relate4.h"

namespace vexa {

int16_t relate4sort(RELATE4ROOT *root) {
  root->sort_mode = 0;
  return 0;
}

void relate4sort_free(RELATE4ROOT *root, bool free_text) {
  root->sort_mode = 0;
  if (free_text) {
    u4free(root->sort_text);
    root->sort_text = nullptr;
  }
}

}  // namespace vexa
