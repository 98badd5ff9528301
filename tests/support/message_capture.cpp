/*
 * Registers one static function as the message handler and passes the object as its user pointer,
 * which leads each box back to the capture that installed it. The callback and the reading methods
 * take the same mutex.
 */
#include "message_capture.h"

#include "d4all.h"

namespace vexa_test {

MessageCapture::MessageCapture(int answer) : answer_(answer) { install(); }

MessageCapture::~MessageCapture() { e4message_handler(nullptr, nullptr); }

void MessageCapture::install() { e4message_handler(&MessageCapture::on_box, this); }

int MessageCapture::on_box(const char *title, const char *text, void *user) {
  auto *self = static_cast<MessageCapture *>(user);
  std::lock_guard<std::mutex> hold(self->mutex_);
  self->messages.push_back(std::string(title) + "|" + text);
  return self->answer_;
}

std::string MessageCapture::box_text(size_t i) const {
  std::lock_guard<std::mutex> hold(mutex_);
  const std::string &box = messages.at(i);
  // The cut is at the first bar, so "T|a|b" gives "a|b". An index past the end makes at() throw.
  return box.substr(box.find('|') + 1);
}

std::string MessageCapture::joined() const {
  std::lock_guard<std::mutex> hold(mutex_);
  std::string all;
  for (const std::string &m : messages) all += "[" + m + "]";
  return all;
}

int MessageCapture::count_of(const std::string &part) const {
  std::lock_guard<std::mutex> hold(mutex_);
  int n = 0;
  for (const std::string &m : messages) n += m.find(part) != std::string::npos;
  return n;
}

}  // namespace vexa_test
