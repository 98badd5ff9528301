// Memo texts of the newer layout: the new file, block allocation with the chain of free runs,
// rewrites, empty texts, damaged entries, the 16-bit limits, compression and the check.
#include <algorithm>

#include "memo_fixture.h"

using vexa_test::read_file;
using vexa_test::write_file;

TEST_F(MemoTest, ANewMemoFileIsItsHeaderAlone) {
  DATA4 *data = notes();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->version, 0x8B);
  d4close(data);
  std::string memo = read_file("NOTES.DBT");
  ASSERT_EQ(memo.size(), 24u);
  EXPECT_EQ(le32(memo, 0), 1u);  // the first free run: the end of the file
  EXPECT_EQ(memo.substr(8, 8), std::string("NOTES\0\0\0", 8));
  EXPECT_EQ(static_cast<unsigned char>(memo[18]), 2);
  EXPECT_EQ(static_cast<unsigned char>(memo[19]), 1);
  EXPECT_EQ(static_cast<unsigned char>(memo[20]) | static_cast<unsigned char>(memo[21]) << 8, 512);
}

TEST_F(MemoTest, TextsTakeWholeBlocksWithTheirEightByteHead) {
  DATA4 *data = notes();
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(append(data, 1, text(504)), 0) << joined();  // 512 bytes with its head: one block
  ASSERT_EQ(append(data, 2, text(505, 1)), 0);           // two blocks
  ASSERT_EQ(append(data, 3, ""), 0);                     // no entry
  EXPECT_EQ(block_of(data, 1), 1);
  EXPECT_EQ(block_of(data, 2), 2);
  d4go(data, 3);
  EXPECT_EQ(std::string(f4ptr(d4field(data, "TXT")), 10), std::string(10, ' '));
  EXPECT_EQ(text_of(data, 1), text(504));
  EXPECT_EQ(text_of(data, 2), text(505, 1));
  EXPECT_EQ(text_of(data, 3), "");
  d4close(data);
  std::string memo = read_file("NOTES.DBT");
  EXPECT_EQ(memo.size(), 4u * 512);  // the file ends on a block boundary
  EXPECT_EQ(le32(memo, 0), 4u);
  EXPECT_EQ(le32(memo, 512), 0x0008FFFFu);
  EXPECT_EQ(le32(memo, 516), 512u);
}

TEST_F(MemoTest, AShorterRewriteKeepsTheLastBlocksAndTheNextTextTakesTheFirst) {
  DATA4 *data = notes();
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(append(data, 1, text(1500)), 0);  // blocks 1-3
  ASSERT_EQ(append(data, 2, text(100, 2)), 0);  // block 4
  ASSERT_EQ(d4go(data, 1), 0);
  ASSERT_EQ(f4memo_assign(d4field(data, "TXT"), "short"), 0);
  ASSERT_EQ(d4write(data, 1), 0) << joined();
  EXPECT_EQ(block_of(data, 1), 3);  // the last block of the old entry
  EXPECT_EQ(text_of(data, 1), "short");
  std::string memo = read_file("NOTES.DBT");
  EXPECT_EQ(le32(memo, 0), 1u);        // blocks 1-2 are free
  EXPECT_EQ(le32(memo, 512), 5u);      // the run's next: the end of the file
  EXPECT_EQ(le32(memo, 516), 2u);      // its length
  // The next text that fits takes the run's last blocks.
  ASSERT_EQ(append(data, 3, text(600, 3)), 0);
  EXPECT_EQ(block_of(data, 3), 1);
  ASSERT_EQ(append(data, 4, text(10, 4)), 0);
  EXPECT_EQ(block_of(data, 4), 5);
  for (int rec = 1; rec <= 4; rec++) EXPECT_FALSE(text_of(data, rec).empty());
  EXPECT_EQ(f4memo_check(&data->memo_file), 0) << joined();
  d4close(data);
}

TEST_F(MemoTest, AnEmptyTextFreesItsEntryAndBlanksTheField) {
  DATA4 *data = notes();
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(append(data, 1, text(700)), 0);
  ASSERT_EQ(append(data, 2, text(20)), 0);
  ASSERT_EQ(d4go(data, 1), 0);
  ASSERT_EQ(f4memo_assign(d4field(data, "TXT"), ""), 0);
  ASSERT_EQ(d4write(data, 1), 0);
  d4go(data, 1);
  EXPECT_EQ(std::string(f4ptr(d4field(data, "TXT")), 10), std::string(10, ' '));
  EXPECT_EQ(f4memo_check(&data->memo_file), 0) << joined();
  // Freed blocks beside each other join into one run.
  ASSERT_EQ(d4go(data, 2), 0);
  ASSERT_EQ(f4memo_assign(d4field(data, "TXT"), ""), 0);
  ASSERT_EQ(d4write(data, 2), 0);
  std::string memo = read_file("NOTES.DBT");
  EXPECT_EQ(le32(memo, 0), 1u);
  EXPECT_EQ(le32(memo, 512 + 4), 3u);
  EXPECT_EQ(le32(memo, 512), 4u);
  EXPECT_EQ(f4memo_check(&data->memo_file), 0) << joined();
  d4close(data);
}

TEST_F(MemoTest, EveryAssignableLengthReadsBackAndLongerForeignTextsAreRead) {
  DATA4 *data = notes();
  ASSERT_NE(data, nullptr);
  for (size_t n : {size_t(0), size_t(1), size_t(65526), size_t(65535)}) ASSERT_EQ(append(data, int(n), text(n)), 0);
  for (int rec = 1; rec <= 4; rec++) EXPECT_TRUE(text_of(data, rec) == text(std::vector<size_t>{0, 1, 65526, 65535}[rec - 1])) << rec;
  EXPECT_EQ(f4memo_check(&data->memo_file), 0) << joined();
  d4close(data);
  // A text of 100,000 bytes as another program may write it, in place of record 4's.
  std::string memo = read_file("NOTES.DBT");
  std::string big = text(100000, 5);
  size_t at = memo.size() / 512;
  memo.resize(at * 512);
  std::string head("\xff\xff\x08\x00    ", 8);
  put32(head, 4, static_cast<uint32_t>(big.size() + 8));
  memo += head + big;
  memo.resize((memo.size() + 511) / 512 * 512, '\0');
  put32(memo, 0, static_cast<uint32_t>(memo.size() / 512));
  write_file("NOTES.DBT", memo);
  data = d4open(&vexa, "notes");
  ASSERT_NE(data, nullptr);
  d4go(data, 4);
  f4assign_long(d4field(data, "TXT"), static_cast<int32_t>(at));
  ASSERT_EQ(d4write_data(data, 4), 0);
  EXPECT_TRUE(text_of(data, 4) == big);  // not printed: 100,000 bytes
  EXPECT_EQ(f4memo_len(d4field(data, "TXT")), 65535);
  EXPECT_EQ(f4memo_len_long(d4field(data, "TXT")), 100000u);
  char buf[8];
  EXPECT_EQ(f4memo_ncpy(d4field(data, "TXT"), buf, sizeof buf), 7);
  EXPECT_EQ(std::string(buf), big.substr(0, 7));
  d4close(data);
}

TEST_F(MemoTest, DamagedEntriesReadAsEmptyOrAsAnErrorNeverPastTheFile) {
  DATA4 *data = notes();
  ASSERT_NE(data, nullptr);
  for (int i = 1; i <= 5; i++) ASSERT_EQ(append(data, i, text(100, i)), 0);
  d4close(data);
  std::string memo = read_file("NOTES.DBT");
  memo[2 * 512] = 'x';                  // record 2: no entry mark
  put32(memo, 3 * 512 + 4, 0x7FFFFFF0);  // record 3: a length beyond the file
  memo[4 * 512 + 2] = 9;                // record 4: a text offset other than 8
  write_file("NOTES.DBT", memo);
  data = d4open(&vexa, "notes");
  ASSERT_NE(data, nullptr);
  d4go(data, 5);
  f4assign_long(d4field(data, "TXT"), 99);  // record 5: a block beyond the file
  ASSERT_EQ(d4write_data(data, 5), 0);
  vexa.errors_silent = 1;
  EXPECT_EQ(text_of(data, 1), text(100, 1));
  EXPECT_EQ(text_of(data, 2), "");
  for (int rec = 3; rec <= 5; rec++) {
    EXPECT_EQ(text_of(data, rec), "<error>") << rec;
    EXPECT_EQ(e4code(&vexa), err4_info);
    e4set(&vexa, 0);
  }
  // Rewriting the damaged record frees nothing of what its entry claims.
  d4go(data, 3);
  ASSERT_EQ(f4memo_assign(d4field(data, "TXT"), "new"), 0);
  ASSERT_EQ(d4write(data, 3), 0) << joined();
  EXPECT_EQ(text_of(data, 3), "new");
  EXPECT_EQ(text_of(data, 1), text(100, 1));
  std::vector<std::string> problems;
  int32_t found = f4memo_check_each(&data->memo_file, [](void *user, const char *p) {
    static_cast<std::vector<std::string> *>(user)->push_back(p);
  }, &problems);
  EXPECT_GE(found, 2);
  EXPECT_EQ(found, static_cast<int32_t>(problems.size()));
  d4close(data);
}

TEST_F(MemoTest, TheCheckReportsABlockUsedTwiceAndWastedSpace) {
  DATA4 *data = notes();
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(append(data, 1, text(900)), 0);  // blocks 1-2
  ASSERT_EQ(append(data, 2, text(100)), 0);  // block 3
  ASSERT_EQ(f4memo_check(&data->memo_file), 0) << joined();
  // Record 2 pointing into record 1's entry.
  d4go(data, 2);
  f4assign_long(d4field(data, "TXT"), 1);
  ASSERT_EQ(d4write_data(data, 2), 0);
  vexa.errors_silent = 1;
  EXPECT_EQ(f4memo_check(&data->memo_file), err4_info);
  e4set(&vexa, 0);
  vexa.errors_silent = 0;
  messages.clear();
  EXPECT_EQ(f4memo_check(&data->memo_file), err4_info);
  EXPECT_NE(joined().find("A memo block is used twice."), std::string::npos) << joined();
  e4set(&vexa, 0);
  messages.clear();
  // Record 2 blank: block 3 is used by nothing.
  d4go(data, 2);
  f4blank(d4field(data, "TXT"));
  ASSERT_EQ(d4write_data(data, 2), 0);
  EXPECT_EQ(f4memo_check(&data->memo_file), err4_result);
  EXPECT_NE(joined().find("Wasted Space in Memo File"), std::string::npos) << joined();
  e4set(&vexa, 0);
  d4close(data);
}

TEST_F(MemoTest, CompressionLeavesNoFreeRunsAndKeepsEveryText) {
  DATA4 *data = notes("notes", true);
  ASSERT_NE(data, nullptr);
  std::vector<std::string> texts;
  for (int i = 1; i <= 30; i++) {
    texts.push_back(text(static_cast<size_t>(i * 97 % 2000), i));
    ASSERT_EQ(append(data, i, texts.back()), 0);
    if (i % 3 == 0) {
      f4memo_assign(d4field(data, "MORE"), text(i * 10, i + 100).c_str());
      ASSERT_EQ(d4write(data, i), 0);
    }
  }
  for (int i = 1; i <= 30; i += 2) {  // free space in the middle
    d4go(data, i);
    texts[i - 1] = i % 4 == 1 ? "" : "x";
    f4memo_assign(d4field(data, "TXT"), texts[i - 1].c_str());
    ASSERT_EQ(d4write(data, i), 0);
  }
  int64_t before = static_cast<int64_t>(read_file("NOTES.DBT").size());
  ASSERT_EQ(d4memo_compress(data), 0) << joined();
  d4unlock(data);
  EXPECT_EQ(f4memo_check(&data->memo_file), 0) << joined();
  for (int i = 1; i <= 30; i++) {
    EXPECT_EQ(text_of(data, i), texts[i - 1]) << i;
    EXPECT_EQ(text_of(data, i, "MORE"), i % 3 == 0 ? text(i * 10, i + 100) : "") << i;
    d4go(data, i);
    std::string stored(f4ptr(d4field(data, "TXT")), 10);
    if (!texts[i - 1].empty()) {
      EXPECT_EQ(stored[0], '0') << stored;
    }
  }
  d4close(data);
  std::string memo = read_file("NOTES.DBT");
  EXPECT_LT(static_cast<int64_t>(memo.size()), before);
  EXPECT_EQ(le32(memo, 0), (memo.size() + 511) / 512);  // no free run: the chain ends at once
  EXPECT_EQ(vexa_test::entries_in("."), 2u);  // no work file left behind
}

TEST_F(MemoTest, TheBlockSizeOfTheHeaderIsReadUnsignedAndChecked) {
  DATA4 *data = notes();
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(append(data, 1, text(700)), 0);
  d4close(data);
  std::string memo = read_file("NOTES.DBT");
  for (unsigned size : {0u, 16u, 23u, 0x8000u}) {
    std::string changed = memo;
    changed[20] = static_cast<char>(size & 0xFF);
    changed[21] = static_cast<char>(size >> 8);
    write_file("NOTES.DBT", changed);
    vexa.errors_silent = 1;
    data = d4open(&vexa, "notes");
    if (size == 0) {  // 0 stands for 512
      ASSERT_NE(data, nullptr);
      EXPECT_EQ(data->memo_file.block_size, 512);
      EXPECT_EQ(text_of(data, 1), text(700));
      d4close(data);
    } else if (size < 24) {
      EXPECT_EQ(data, nullptr) << size;
      EXPECT_EQ(e4code(&vexa), err4_info);
      e4set(&vexa, 0);
    } else {
      // 32768-byte blocks: block 1 lies beyond this file, an error and no read past it.
      ASSERT_NE(data, nullptr);
      EXPECT_EQ(static_cast<uint16_t>(data->memo_file.block_size), 0x8000);
      EXPECT_EQ(text_of(data, 1), "<error>");
      e4set(&vexa, 0);
      d4close(data);
    }
  }
}

// The older layout: texts at the next free block behind the others, each ending with 1A 1A;
// blocks are never reused; compression and the check work on it too.
TEST_F(MemoTest, TheOlderLayoutAppendsEveryTextAndCompressionTakesTheOldOnesAway) {
  DATA4 *data = notes();
  ASSERT_NE(data, nullptr);
  d4close(data);
  std::string dbf = read_file("NOTES.DBF");
  dbf[0] = static_cast<char>(0x83);
  write_file("NOTES.DBF", dbf);
  std::string header(512, '\0');
  put32(header, 0, 1);
  write_file("NOTES.DBT", header);

  data = d4open(&vexa, "notes");
  ASSERT_NE(data, nullptr) << joined();
  ASSERT_EQ(append(data, 1, text(510)), 0) << joined();  // with its marks: one block
  ASSERT_EQ(append(data, 2, text(511)), 0);               // two
  ASSERT_EQ(append(data, 3, ""), 0);
  EXPECT_EQ(block_of(data, 1), 1);
  EXPECT_EQ(block_of(data, 2), 2);
  std::string memo = read_file("NOTES.DBT");
  EXPECT_EQ(le32(memo, 0), 4u);
  EXPECT_EQ(memo.substr(512 + 510, 2), "\x1a\x1a");
  EXPECT_EQ(memo.substr(1024 + 511, 2), "\x1a\x1a");
  // A shorter text still goes behind the others.
  d4go(data, 1);
  ASSERT_EQ(f4memo_assign(d4field(data, "TXT"), "short"), 0);
  ASSERT_EQ(d4write(data, 1), 0);
  EXPECT_EQ(block_of(data, 1), 4);
  EXPECT_EQ(le32(read_file("NOTES.DBT"), 0), 5u);
  for (int rec = 1; rec <= 3; rec++) EXPECT_EQ(text_of(data, rec), std::vector<std::string>({"short", text(511), ""})[rec - 1]);
  vexa.errors_silent = 1;
  EXPECT_EQ(f4memo_check(&data->memo_file), err4_result);  // block 1 holds nothing now
  e4set(&vexa, 0);
  ASSERT_EQ(d4memo_compress(data), 0) << joined();
  EXPECT_EQ(f4memo_check(&data->memo_file), 0) << joined();
  EXPECT_EQ(block_of(data, 1), 1);  // in record order, without the freed blocks
  EXPECT_EQ(block_of(data, 2), 2);
  EXPECT_EQ(le32(read_file("NOTES.DBT"), 0), 4u);
  for (int rec = 1; rec <= 3; rec++) EXPECT_EQ(text_of(data, rec), std::vector<std::string>({"short", text(511), ""})[rec - 1]);
  d4close(data);
}

TEST_F(MemoTest, EveryWayToAnotherRecordReadsItsOwnTexts) {
  DATA4 *data = notes();
  ASSERT_NE(data, nullptr);
  for (int i = 1; i <= 3; i++) ASSERT_EQ(append(data, i, text(50 * i, i)), 0);
  FIELD4 *txt = d4field(data, "TXT");
  ASSERT_EQ(d4go(data, 1), 0);
  EXPECT_EQ(std::string(f4memo_ptr(txt)), text(50, 1));
  ASSERT_EQ(d4go_data(data, 2), 0);
  EXPECT_EQ(std::string(f4memo_ptr(txt)), text(100, 2));
  ASSERT_EQ(d4top(data), 0);
  EXPECT_EQ(std::string(f4memo_ptr(txt)), text(50, 1));
  ASSERT_EQ(d4skip(data, 2), 0);
  EXPECT_EQ(std::string(f4memo_ptr(txt)), text(150, 3));
  // The expression engine reads the text through the memo state.
  EXPR4 *expr = expr4parse(data, "UPPER(TXT)");
  ASSERT_NE(expr, nullptr) << joined();
  char *result = nullptr;
  int len = expr4vary(expr, &result);
  ASSERT_GE(len, 150);
  std::string upper = text(150, 3);
  for (char &c : upper) c = static_cast<char>(toupper(c));
  EXPECT_EQ(std::string(result, 150), upper);
  expr4free(expr);
  d4close(data);
}

TEST_F(MemoTest, AnAppendThatCopiesTheTextsGivesTheNewRecordEntriesOfItsOwn) {
  DATA4 *data = notes("notes", true);
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(append(data, 1, text(900, 1)), 0);
  f4memo_assign(d4field(data, "MORE"), "more text");
  ASSERT_EQ(d4write(data, 1), 0);
  ASSERT_EQ(d4go(data, 1), 0);
  ASSERT_EQ(d4append_start(data, 1), 0) << joined();
  f4assign_long(d4field(data, "ID"), 2);
  ASSERT_EQ(d4append(data), 0) << joined();
  EXPECT_NE(block_of(data, 2), block_of(data, 1));
  EXPECT_EQ(text_of(data, 2), text(900, 1));
  EXPECT_EQ(text_of(data, 2, "MORE"), "more text");
  // Changing the copy leaves the original alone.
  d4go(data, 2);
  f4memo_assign(d4field(data, "TXT"), "the copy");
  ASSERT_EQ(d4write(data, 2), 0);
  EXPECT_EQ(text_of(data, 1), text(900, 1));
  EXPECT_EQ(text_of(data, 2), "the copy");
  EXPECT_EQ(f4memo_check(&data->memo_file), 0) << joined();
  // With lock_on_read the block numbers come from the disk under the record's lock.
  vexa.lock_on_read = 1;
  EXPECT_EQ(text_of(data, 1, "MORE"), "more text");
  EXPECT_EQ(d4lock_test(data, 1), 1);
  d4close(data);
}

TEST_F(MemoTest, CompressionOfAnExclusiveFileThroughTheCache) {
  vexa.open_exclusive = 1;
  ASSERT_EQ(d4opt_start(&vexa), 0);
  DATA4 *data = notes();
  ASSERT_NE(data, nullptr);
  std::vector<std::string> texts;
  for (int i = 1; i <= 40; i++) {
    texts.push_back(text(size_t(i * 53 % 1700), i));
    ASSERT_EQ(append(data, i, texts.back()), 0);
  }
  for (int i = 1; i <= 40; i += 3) {
    d4go(data, i);
    texts[i - 1] = text(size_t(i % 2 ? 3 : 2500), i + 50);
    f4memo_assign(d4field(data, "TXT"), texts[i - 1].c_str());
    ASSERT_EQ(d4write(data, i), 0);
  }
  ASSERT_EQ(d4memo_compress(data), 0) << joined();
  EXPECT_EQ(f4memo_check(&data->memo_file), 0) << joined();
  for (int i = 1; i <= 40; i++) EXPECT_TRUE(text_of(data, i) == texts[i - 1]) << i;
  d4close(data);
  d4init_undo(&vexa);
  d4init(&vexa);
  data = d4open(&vexa, "notes");
  ASSERT_NE(data, nullptr);
  for (int i = 1; i <= 40; i++) EXPECT_TRUE(text_of(data, i) == texts[i - 1]) << i;
  std::string memo = read_file("NOTES.DBT");
  EXPECT_EQ(le32(memo, 0), (memo.size() + 511) / 512);
  d4close(data);
}
