// The sequential reader and writer: 1024-byte alignment, buffer sizes, the end of the file,
// repeated characters and when bytes reach the file.
#include <cstring>

#include "file_fixture.h"

using vexa::Plat4Op;
using vexa_test::read_file;
using vexa_test::write_file;

namespace {

// Bytes whose value tells their position.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  // Since 7 * i alone repeats every 256 bytes, i / 251 is added to shift the run. Byte 0 is 0 but
  // byte 1024 is (7168 + 4) & 0xFF = 4, so data taken from the wrong block shows up.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

class SeqTest : public FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    contents = pattern(20000);
    write_file("s.dat", contents);
    open_file(&file, "s.dat");
  }
  void TearDown() override {
    // Closed while the fault platform is still installed; the base TearDown takes it away.
    file4close(&file);
    FileTest::TearDown();
  }
  FILE4 file;
  std::string contents;
  char buffer[8192];
};

TEST_F(SeqTest, ReaderFillsUpToTheNextBoundaryFirst) {
  FILE4SEQ_READ seq;
  file4seq_read_init(&seq, &file, 1500, buffer, 4096);
  EXPECT_EQ(seq.total, 4096);
  // The first fill ends at a multiple of the buffer size: 4096 - 1500 = 2596. Later fills are then
  // whole buffers that start on such a multiple.
  EXPECT_EQ(seq.next_len, 2596);
  char out[8192];
  ASSERT_EQ(file4seq_read(&seq, out, 1), 1);
  EXPECT_EQ(seq.avail, 2596);
  EXPECT_EQ(seq.pos, 4096);
  EXPECT_EQ(seq.next_len, 4096);
  // One byte of the first fill is used, so 2595 remain. Asking for 2596 drains them, fills again
  // from 4096 and takes one byte, which leaves 4095 and moves pos to 8192.
  ASSERT_EQ(file4seq_read(&seq, out + 1, 2596), 2596);
  EXPECT_EQ(seq.avail, 4096);
  EXPECT_EQ(seq.pos, 8192);
  EXPECT_EQ(seq.left, 4095);
  EXPECT_EQ(std::string(out, 2597), contents.substr(1500, 2597));
  EXPECT_EQ(fault.calls(Plat4Op::read), 2);

  // A request that takes a whole fill leaves the reader as a fill and a copy would.
  file4seq_read_init(&seq, &file, 1500, buffer, 4096);
  // 2600 is the first fill of 2596 plus 4 bytes of the next, hence 4096 - 4 = 4092 left.
  ASSERT_EQ(file4seq_read(&seq, out, 2600), 2600);
  EXPECT_EQ(seq.avail, 4096);
  EXPECT_EQ(seq.left, 4092);
  EXPECT_EQ(seq.pos, 8192);
  EXPECT_EQ(std::string(out, 2600), contents.substr(1500, 2600));

  file4seq_read_init(&seq, &file, 3072, buffer, 5000);
  EXPECT_EQ(seq.total, 4096) << "5000 is used as 4096";
  EXPECT_EQ(seq.next_len, 1024);
  file4seq_read_init(&seq, &file, 8192, buffer, 4096);
  EXPECT_EQ(seq.next_len, 4096) << "a start on a boundary fills the whole buffer";
}

TEST_F(SeqTest, ReaderDeliversTheWholeFileInAnyPieces) {
  // The starts cover the file's beginning, both sides of a 1024 boundary and the last byte, where
  // a request for 7 gets 1. Pieces run from one byte to more than the buffer holds.
  struct Case {
    int32_t start;
    uint16_t size, piece;
  } cases[] = {{0, 1024, 1}, {0, 4096, 4096}, {1500, 4096, 1000}, {1023, 8192, 5000}, {19999, 2048, 7},
               {700, 100, 333}};  // a buffer below 1024 bytes reads unbuffered
  for (const Case &c : cases) {
    FILE4SEQ_READ seq;
    file4seq_read_init(&seq, &file, c.start, buffer, c.size);
    std::string got;
    char out[8192];
    while (uint16_t n = file4seq_read(&seq, out, c.piece)) got.append(out, n);
    EXPECT_EQ(got, contents.substr(c.start)) << c.start << "/" << c.size << "/" << c.piece;
    EXPECT_EQ(file4seq_read(&seq, out, 10), 0);
  }
  EXPECT_TRUE(messages.empty());
}

TEST_F(SeqTest, ReadAllAtTheEnd) {
  FILE4SEQ_READ seq;
  file4seq_read_init(&seq, &file, 19990, buffer, 4096);
  char out[32];
  EXPECT_EQ(file4seq_read_all(&seq, out, 5), 0);
  // Ten bytes lie between 19990 and the end and five are taken, so a request for ten falls short.
  // Unlike file4seq_read, which returns a smaller count, this is an error with a message.
  EXPECT_EQ(file4seq_read_all(&seq, out, 10), err4_read);
  EXPECT_EQ(take_message(), "VEXA ERROR|Error #:  -70\nReading File\nFile Name:\ns.dat\n");
  // No e4set clears the error in between, and the second failing file4seq_read_all gives -1
  // instead of err4_read.
  EXPECT_EQ(file4seq_read(&seq, out, 1), 0);
  EXPECT_EQ(file4seq_read_all(&seq, out, 1), -1);
}

TEST_F(SeqTest, WriterBytesReachTheFileOnlyWhenFlushed) {
  FILE4SEQ_WRITE seq;
  file4seq_write_init(&seq, &file, 1500, buffer, 4096);
  EXPECT_EQ(seq.window, 2596);
  EXPECT_EQ(seq.room, 2596);
  std::string data = pattern(2597);
  ASSERT_EQ(file4seq_write(&seq, data.data(), 2596), 0);
  EXPECT_EQ(read_file("s.dat"), contents) << "a full buffer waits for the next write";
  // There is no room left, so this byte first sends the 2596 waiting ones to the file, then takes
  // one place of a fresh 4096-byte window.
  ASSERT_EQ(file4seq_write(&seq, data.data() + 2596, 1), 0);
  EXPECT_EQ(read_file("s.dat").substr(1500, 2596), data.substr(0, 2596));
  EXPECT_EQ(seq.pos, 4096);
  EXPECT_EQ(seq.room, 4095);
  // The last byte is still only in the buffer: the file has its old value 16 here, and the flush
  // changes it to 6.
  EXPECT_EQ(read_file("s.dat")[4096], contents[4096]);
  ASSERT_EQ(file4seq_write_flush(&seq), 0);
  EXPECT_EQ(read_file("s.dat")[4096], data[2596]);
  EXPECT_EQ(read_file("s.dat").size(), contents.size());
  EXPECT_EQ(fault.calls(Plat4Op::write), 2);
  EXPECT_EQ(file4seq_write_flush(&seq), 0);
  EXPECT_EQ(fault.calls(Plat4Op::write), 2) << "an empty buffer writes nothing";
}

TEST_F(SeqTest, RepeatWritesPiecesOf512) {
  FILE4SEQ_WRITE seq;
  // Without a buffer each piece goes straight to the platform: 1024 bytes make two writes, and 513
  // make two more, of 512 and 1.
  file4seq_write_init(&seq, &file, 0, nullptr, 0);
  ASSERT_EQ(file4seq_write_repeat(&seq, 1024, ' '), 0);
  EXPECT_EQ(fault.calls(Plat4Op::write), 2);
  ASSERT_EQ(file4seq_write_repeat(&seq, 513, '*'), 0);
  EXPECT_EQ(fault.calls(Plat4Op::write), 4);
  EXPECT_EQ(file4seq_write_repeat(&seq, 0, '*'), 0);
  EXPECT_EQ(read_file("s.dat").substr(0, 1537), std::string(1024, ' ') + std::string(513, '*'));

  file4seq_write_init(&seq, &file, 100, buffer, 2048);
  ASSERT_EQ(file4seq_write_repeat(&seq, 5000, 'b'), 0);
  ASSERT_EQ(file4seq_write_flush(&seq), 0);
  // The extra byte at 5100 proves that the run stops where it should.
  EXPECT_EQ(read_file("s.dat").substr(100, 5001), std::string(5000, 'b') + contents[5100]);
}

TEST_F(SeqTest, WriterAndReaderRoundTrip) {
  std::string data = pattern(70000);
  FILE4SEQ_WRITE w;
  file4seq_write_init(&w, &file, 333, buffer, 3000);
  for (size_t at = 0; at < data.size();) {
    // Pieces grow 1, 2, 4, 8 and so on, then vary up to 4999, so they fall below and above the
    // buffer size. The 1 + keeps the loop moving, and the minimum trims the last piece.
    uint16_t n = static_cast<uint16_t>(std::min<size_t>(data.size() - at, 1 + at % 4999));
    ASSERT_EQ(file4seq_write(&w, data.data() + at, n), 0);
    at += n;
  }
  // Without this flush the tail would still be in the buffer, which the reader below reuses.
  ASSERT_EQ(file4seq_write_flush(&w), 0);
  EXPECT_EQ(read_file("s.dat"), contents.substr(0, 333) + data);
  FILE4SEQ_READ r;
  file4seq_read_init(&r, &file, 333, buffer, sizeof buffer);
  std::string back(data.size(), '\0');
  // A count is a uint16_t, so 70000 bytes cannot be asked for at once.
  for (size_t at = 0; at < back.size(); at += 10000)
    ASSERT_EQ(file4seq_read_all(&r, &back[at], static_cast<uint16_t>(std::min<size_t>(10000, back.size() - at))), 0);
  EXPECT_EQ(back, data);
}

TEST_F(SeqTest, WriterRefusesAReadOnlyFile) {
  file4close(&file);
  vexa.open_read_only = 1;
  vexa.open_exclusive = 1;  // a read-only exclusive handle can be written by the platform
  open_file(&file, "s.dat");
  FILE4SEQ_WRITE seq;
  file4seq_write_init(&seq, &file, 0, buffer, 4096);
  // Three bytes just go into the buffer, so the refusal comes only at the flush.
  ASSERT_EQ(file4seq_write(&seq, "abc", 3), 0);
  EXPECT_EQ(file4seq_write_flush(&seq), err4_parm);
  EXPECT_EQ(take_message(), "VEXA ERROR|Error #: -930\nUnexpected Parameter\nAttempt to write to a read-only file\n");
  EXPECT_EQ(read_file("s.dat"), contents);
}

}  // namespace
