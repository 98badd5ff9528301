// Memo files shared with other programs: tables made here read by Perl's XBase and the Python
// peers with the same texts, tables of theirs (both layouts) read here, texts appended here
// read back there, and the dBASE III fixture.
#include <cstdio>
#include <sstream>

#include "memo_fixture.h"

using vexa_test::read_file;
using vexa_test::run_command;

namespace {

const std::string k_python = "/usr/bin/python3 " VEXA_SOURCE_DIR "/tests/memo/peer_memo.py ";
const std::string k_perl = "perl " VEXA_SOURCE_DIR "/tests/memo/peer_memo.pl ";

std::string hex(const std::string &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The output lines of a peer command; ok false when it failed.
std::vector<std::string> run(const std::string &command, bool *ok) {
  std::string out;
  // Warnings on standard error stay out of the lines; a failure shows them as its one line.
  *ok = run_command(command + " 2>PEER.ERR", &out) == 0;
  if (!*ok) return {read_file("PEER.ERR")};
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool have(const std::string &probe) { return run_command(probe + " >/dev/null 2>&1") == 0; }
bool have_python() { return have("/usr/bin/python3 -c 'import dbf, dbfread'"); }
bool have_perl() { return have("perl -MXBase -e 1"); }

const std::vector<size_t> k_sizes = {0, 1, 504, 505, 3000, 60000};

}  // namespace

class MemoPeerTest : public MemoTest, public ::testing::WithParamInterface<int> {};

// Tables of the block-size layout made here, with block sizes 512 and 1024.
TEST_P(MemoPeerTest, PeersReadTheTextsWrittenHere) {
  vexa.memo_block_size = static_cast<int16_t>(GetParam());
  DATA4 *data = notes();
  ASSERT_NE(data, nullptr);
  for (size_t i = 0; i < k_sizes.size(); i++) ASSERT_EQ(append(data, int(i + 1), text(k_sizes[i], int(i))), 0);
  // A rewrite and a freed text, so that the peers also read entries placed in freed blocks.
  d4go(data, 5);
  f4memo_assign(d4field(data, "TXT"), text(200, 40).c_str());
  ASSERT_EQ(d4write(data, 5), 0);
  ASSERT_EQ(append(data, 7, text(700, 41)), 0);
  d4close(data);
  std::vector<std::string> want;
  for (size_t i = 0; i < k_sizes.size(); i++) want.push_back(hex(text(k_sizes[i], int(i))));
  want[4] = hex(text(200, 40));
  want.push_back(hex(text(700, 41)));

  if (!have_perl()) GTEST_SKIP() << "Perl's XBase is not installed";
  bool ok = false;
  std::vector<std::string> perl = run(k_perl + "dump NOTES.DBF", &ok);
  ASSERT_TRUE(ok) << (perl.empty() ? "" : perl[0]);
  ASSERT_EQ(perl.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) EXPECT_TRUE(perl[i] == want[i]) << "Perl, record " << i + 1;

  if (!have_python()) GTEST_SKIP() << "python3-dbfread is not installed for /usr/bin/python3";
  // python3-dbfread reads every memo file of this layout with 512-byte blocks, whatever its
  // header says ("Todo: read this from the file header" in its source).
  if (GetParam() != 512) GTEST_SKIP() << "python3-dbfread reads only memo files of 512-byte blocks";
  std::vector<std::string> py = run(k_python + "dump-dbfread NOTES.DBF", &ok);
  ASSERT_TRUE(ok) << (py.empty() ? "" : py[0]);
  ASSERT_EQ(py.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) {
    // python3-dbfread hands out the entry's length counted from the text, so it adds up to 8
    // bytes of what follows the text in its block: the text must be a prefix, followed by at
    // most 8 bytes.
    EXPECT_EQ(py[i].compare(0, want[i].size(), want[i]), 0) << "python3-dbfread, record " << i + 1;
    EXPECT_LE(py[i].size(), want[i].size() + 16) << "python3-dbfread, record " << i + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, MemoPeerTest, ::testing::Values(512, 1024));

// A peer writes a table of texts; it is opened here with every text, a text is appended here,
// and the peer reads every text back.
struct ForeignWriter {
  const char *name;
  std::string write;  // command prefix: file then texts
  std::string dump;   // command prefix: file
  uint8_t version;
};

class MemoForeignTest : public MemoTest, public ::testing::WithParamInterface<int> {};

TEST_P(MemoForeignTest, TablesOfPeersOpenHereAndTakeNewTexts) {
  const std::vector<ForeignWriter> writers = {
      {"python3-dbf, dBASE III", k_python + "write-dbf3 ", k_python + "dump-dbf ", 0x83},
      {"Perl XBase, version 3", k_perl + "write 3 ", k_perl + "dump ", 0x83},
      {"Perl XBase, version 4", k_perl + "write 4 ", k_perl + "dump ", 0x84},
  };
  const ForeignWriter &writer = writers[GetParam()];
  if (GetParam() == 0 ? !have_python() : !have_perl()) GTEST_SKIP() << writer.name << " is not installed";
  std::vector<std::string> texts;
  std::string command = writer.write + "PEER.DBF";
  for (size_t i = 0; i < k_sizes.size(); i++) {
    texts.push_back(text(k_sizes[i], int(i) + 7));
    command += " " + (texts.back().empty() ? std::string("''") : hex(texts.back()));
  }
  bool ok = false;
  std::vector<std::string> out = run(command, &ok);
  ASSERT_TRUE(ok) << writer.name << ": " << (out.empty() ? "" : out[0]);

  DATA4 *data = d4open(&vexa, "PEER.DBF");
  ASSERT_NE(data, nullptr) << joined();
  EXPECT_EQ(data->version, writer.version);
  ASSERT_EQ(d4reccount(data), static_cast<int32_t>(texts.size()));
  for (size_t i = 0; i < texts.size(); i++) EXPECT_TRUE(text_of(data, int(i + 1)) == texts[i]) << writer.name << " " << i + 1;
  // New texts appended here, and one rewritten.
  texts.push_back(text(1234, 50));
  ASSERT_EQ(append(data, 7, texts.back()), 0) << joined();
  texts.push_back(text(513, 51));
  ASSERT_EQ(append(data, 8, texts.back()), 0);
  d4go(data, 2);
  texts[1] = text(900, 52);
  f4memo_assign(d4field(data, "TXT"), texts[1].c_str());
  ASSERT_EQ(d4write(data, 2), 0) << joined();
  for (size_t i = 0; i < texts.size(); i++) EXPECT_TRUE(text_of(data, int(i + 1)) == texts[i]) << i + 1;
  d4close(data);

  out = run(writer.dump + "PEER.DBF", &ok);
  ASSERT_TRUE(ok) << (out.empty() ? "" : out[0]);
  ASSERT_EQ(out.size(), texts.size());
  for (size_t i = 0; i < texts.size(); i++) EXPECT_TRUE(out[i] == hex(texts[i])) << writer.name << ", record " << i + 1;

  // Compression keeps every text in the peer's layout, and the peer still reads them.
  data = d4open(&vexa, "PEER.DBF");
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(d4memo_compress(data), 0) << joined();
  EXPECT_EQ(f4memo_check(&data->memo_file), 0) << joined();
  d4close(data);
  out = run(writer.dump + "PEER.DBF", &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(out.size(), texts.size());
  for (size_t i = 0; i < texts.size(); i++) EXPECT_TRUE(out[i] == hex(texts[i])) << writer.name << " compressed, " << i + 1;
}

INSTANTIATE_TEST_SUITE_P(Writers, MemoForeignTest, ::testing::Values(0, 1, 2));

TEST_F(MemoTest, TheDbase3FixtureReadsItsClassTexts) {
  std::string fixtures = vexa_test::fixtures_dir();
  if (fixtures.empty()) GTEST_SKIP() << "the fixtures folder ../shared/fixtures is not there";
  for (const char *name : {"CLASS.DBF", "CLASS.DBT"})
    vexa_test::write_file(name, read_file(fixtures + "/foreign/dbase3-memo/" + name));
  DATA4 *data = d4open(&vexa, "CLASS.DBF");
  ASSERT_NE(data, nullptr) << joined();
  EXPECT_EQ(data->version, 0x83);
  EXPECT_EQ(data->memo_file.block_size, 512);
  FIELD4 *memo_field = nullptr;
  for (int16_t j = 1; j <= d4num_fields(data); j++)
    if (d4field_j(data, j)->memo) memo_field = d4field_j(data, j);
  ASSERT_NE(memo_field, nullptr);
  std::vector<std::string> texts;
  for (int32_t rec = 1; rec <= d4reccount(data); rec++) {
    ASSERT_EQ(d4go(data, rec), 0);
    texts.emplace_back(f4memo_ptr(memo_field), f4memo_len(memo_field));
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"Intro class", "itermediate class", "itermediate class"}));
  // A text appended goes at the header's next free block, behind the others.
  ASSERT_EQ(d4go(data, 1), 0);
  ASSERT_EQ(f4memo_assign(memo_field, "Advanced class"), 0);
  ASSERT_EQ(d4write(data, 1), 0) << joined();
  for (int32_t rec = 1; rec <= 3; rec++) {
    d4go(data, rec);
    EXPECT_EQ(std::string(f4memo_ptr(memo_field)), rec == 1 ? "Advanced class" : texts[rec - 1]);
  }
  d4close(data);
}
