// Collects the message boxes the library shows, through the application's handler.
#ifndef VEXA_TESTS_CORE_MESSAGE_CAPTURE_H
#define VEXA_TESTS_CORE_MESSAGE_CAPTURE_H

#include <string>
#include <vector>

#include "d4all.h"

struct MessageBox {
  std::string title, text;
};

class MessageCapture {
 public:
  // The handler keeps this pointer, so the object cannot be copied, and the destructor clears the
  // handler rather than restoring an earlier one.
  explicit MessageCapture(int answer = 1) : answer_(answer) { e4message_handler(&on_box, this); }
  ~MessageCapture() { e4message_handler(nullptr, nullptr); }
  MessageCapture(const MessageCapture &) = delete;
  MessageCapture &operator=(const MessageCapture &) = delete;

  std::vector<MessageBox> boxes;

 private:
  // Static to serve as a plain callback; user brings the object back, and both texts are copied
  // into strings.
  static int on_box(const char *title, const char *text, void *user) {
    auto *self = static_cast<MessageCapture *>(user);
    self->boxes.push_back({title, text});
    return self->answer_;
  }
  int answer_;
};

#endif
