// Collects the message boxes the library shows, through the application's message handler, for
// as long as the object lives. Each box is kept as "title|text". The handler is process-wide:
// one capture at a time.
//
//   vexa_test::MessageCapture capture;   // or a fixture that derives from it
//   d4open(&vexa, "missing");
//   EXPECT_EQ(capture.messages.size(), 1u) << capture.joined();
#ifndef VEXA_TESTS_SUPPORT_MESSAGE_CAPTURE_H
#define VEXA_TESTS_SUPPORT_MESSAGE_CAPTURE_H

#include <mutex>
#include <string>
#include <vector>

namespace vexa_test {

class MessageCapture {
 public:
  // answer: what each box returns to the library (0: the box could not be shown).
  explicit MessageCapture(int answer = 1);
  // Takes the handler away: boxes go to standard error again.
  ~MessageCapture();
  MessageCapture(const MessageCapture &) = delete;
  MessageCapture &operator=(const MessageCapture &) = delete;

  // Installs the handler again (the constructor installs it once).
  void install();

  // The text of the i-th box, without its title.
  std::string box_text(size_t i) const;
  // Every box as "[title|text]", for the output of a failed check.
  std::string joined() const;
  // The number of boxes whose "title|text" holds part; safe while other threads show boxes.
  int count_of(const std::string &part) const;

  // The boxes in the order shown. Boxes may come from any thread; read this once they stop.
  std::vector<std::string> messages;

 private:
  static int on_box(const char *title, const char *text, void *user);

  mutable std::mutex mutex_;
  int answer_;
};

}  // namespace vexa_test

#endif
