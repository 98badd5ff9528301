// Data files exchanged with other programs that read and write the same format: python3-dbf,
// python3-dbfread and Perl's XBase. Each reads what this library writes, and this library reads
// (and appends to) what they write.
#include <gtest/gtest.h>

#include <cctype>

#include "core/le4.h"
#include "interop_support.h"
#include "test_support.h"

namespace vexa_interop {
namespace {

// Trades data files with each peer program in both directions and compares text dumps, one line
// for the field list and one per record. A peer runs as a separate command on a file that has been
// closed here first, and its output is split into lines and matched with what this library
// reports. The fixture skips absent peers and adjusts the expected record order; the suites at the
// end run each test once per peer.
class PeerExchange : public ::testing::TestWithParam<Peer> {
 protected:
  void SetUp() override {
    if (!peer_available(GetParam()))
      GTEST_SKIP() << GetParam().name << " is not installed (make deps installs it)";
  }
  std::vector<std::string> expected(std::vector<std::string> dump) const {
    return GetParam().live_first ? live_first(dump) : dump;
  }
  // A failing peer is recorded with EXPECT, as ASSERT cannot be used in a function that returns a
  // value; the caller still compares whatever was printed.
  std::vector<std::string> peer_dump(const std::string &file) const {
    std::string out;
    EXPECT_EQ(run_peer(GetParam().dump, file, &out), 0) << GetParam().name << " could not read " << file;
    return lines_of(out);
  }
  vexa_test::TempDir dir_;
};

TEST_P(PeerExchange, ReadsEveryFieldTypeWrittenHere) {
  {
    Context vexa;
    DATA4 *data = d4create(vexa.get(), "MADE", sample_fields(), nullptr);
    ASSERT_NE(data, nullptr) << "d4create failed with " << vexa->error_code;
    ASSERT_EQ(append_sample(data), 0);
    EXPECT_EQ(dump_data(data), sample_dump());
    ASSERT_EQ(d4close(data), 0);
  }
  // The peers rely on the header count and the end-of-file mark behind the last record.
  std::string bytes = vexa_test::read_file("MADE.DBF");
  // Guards the fixed header offsets read below, the highest of which is byte 11.
  ASSERT_GT(bytes.size(), 32u);
  const auto *raw = reinterpret_cast<const unsigned char *>(bytes.data());
  EXPECT_EQ(raw[0], 3);
  EXPECT_EQ(vexa::le4_get32(raw + 4), 5u);
  // Header length, five records of the stored width, and one byte for the closing mark.
  EXPECT_EQ(bytes.size(), vexa::le4_get16(raw + 8) + 5u * vexa::le4_get16(raw + 10) + 1);
  EXPECT_EQ(bytes.back(), '\x1a');

  EXPECT_EQ(peer_dump("MADE.DBF"), expected(sample_dump()));
}

TEST_P(PeerExchange, ReadsCharacterFieldsLongerThan255) {
  // 300 is 256 + 44, so such a peer would see a length of 44.
  if (!GetParam().long_char)
    GTEST_SKIP() << GetParam().name << " takes a character field's length from byte 16 only";
  // 5 + 290 + 3 makes 298 characters, two short of the field, so the expected line also shows that
  // padding is dropped.
  std::string text(290, '-');
  text = "start" + text + "end";
  {
    Context vexa;
    static const FIELD4INFO fields[] = {
        {(char *)"LONGTEXT", 'C', 300, 0}, {(char *)"AFTER", 'N', 5, 1}, {nullptr, 0, 0, 0}};
    DATA4 *data = d4create(vexa.get(), "WIDE", fields, nullptr);
    ASSERT_NE(data, nullptr) << "d4create failed with " << vexa->error_code;
    ASSERT_EQ(d4append_start(data, 0), 0);
    f4assign(d4field(data, "LONGTEXT"), text.c_str());
    // This field sits behind the long one, so a misread length would shift its value.
    f4assign_double(d4field(data, "AFTER"), -1.5);
    ASSERT_EQ(d4append(data), 0);
    ASSERT_EQ(d4close(data), 0);
  }
  EXPECT_EQ(peer_dump("WIDE.DBF"),
            (std::vector<std::string>{"LONGTEXT C 300 0;AFTER N 5 1", " |" + text + "|-1.5"}));
}

// The peers that also write data files.
using PeerWrites = PeerExchange;

std::vector<Peer> writers() {
  std::vector<Peer> out;
  for (const Peer &peer : peers())
    if (peer.write) out.push_back(peer);
  return out;
}

TEST_P(PeerWrites, FilesWrittenThereOpenWithEveryValue) {
  std::string out;
  ASSERT_EQ(run_peer(GetParam().write, "PEER.DBF", &out), 0) << GetParam().name << " could not write";

  std::vector<std::string> dump = sample_dump();
  {
    Context vexa;
    vexa->auto_open = 0;
    DATA4 *data = d4open(vexa.get(), "PEER");
    ASSERT_NE(data, nullptr) << "d4open failed with " << vexa->error_code;
    EXPECT_EQ(d4reccount(data), 5);
    EXPECT_EQ(dump_data(data), dump);

    // A record appended here lands where the other program expects it.
    ASSERT_EQ(d4append_start(data, 0), 0);
    d4blank(data);
    f4assign(d4field(data, "NAME"), "added here");
    f4assign_long(d4field(data, "QTY"), -1234567);
    f4assign_double(d4field(data, "PRICE"), 0.01);
    f4assign_double(d4field(data, "RATIO"), -9.8765);
    f4assign(d4field(data, "WHEN"), "20261222");
    f4assign_char(d4field(data, "OK"), 'T');
    ASSERT_EQ(d4append(data), 0);
    ASSERT_EQ(d4close(data), 0);
  }
  dump.push_back(" |added here|-1234567|0.01|-9.8765|20261222|T");
  // Reordering comes after the new line is added, so it covers the appended record too.
  EXPECT_EQ(peer_dump("PEER.DBF"), expected(dump));
}

std::string peer_test_name(const ::testing::TestParamInfo<Peer> &info) {
  std::string name;
  // Test names may not hold punctuation: "python3-dbf" becomes "python3dbf".
  for (const char *p = info.param.name; *p; ++p)
    if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
  return name;
}

INSTANTIATE_TEST_SUITE_P(Peers, PeerExchange, ::testing::ValuesIn(peers()), peer_test_name);
INSTANTIATE_TEST_SUITE_P(Peers, PeerWrites, ::testing::ValuesIn(writers()), peer_test_name);

}  // namespace
}  // namespace vexa_interop
