// Creating index files: the empty file's layout, names and the production marks, the tags'
// descriptions and limits, and the checks of everything an open reads from the file.
#include "index_fixture.h"

namespace {

using vexa::le4_get16;
using vexa::le4_get32;
using vexa::le4_put16;
using vexa::le4_put32;
using vexa_test::read_file;
using vexa_test::write_file;

const std::vector<FIELD4INFO> kOrderFields = {{(char *)"NAME", 'C', 10, 0},
                                              {(char *)"AMOUNT", 'N', 8, 2},
                                              {(char *)"DUE", 'D', 8, 0},
                                              {(char *)"PAID", 'L', 1, 0}};

class IndexCreate : public IndexTest {
 protected:
  // ORDERS.DBF with its production index ORDERS.MDX of two tags, NAME and AMOUNT descending.
  INDEX4 *orders_index() {
    data = make_data("orders", kOrderFields);
    if (!data) return nullptr;
    TAG4INFO tags[] = {{(char *)"NAME", (char *)"NAME", nullptr, 0, 0},
                       {(char *)"amount", (char *)"AMOUNT", (char *)"PAID", 0, 1},
                       {nullptr, nullptr, nullptr, 0, 0}};
    INDEX4 *index = i4create(data, nullptr, tags);
    EXPECT_NE(index, nullptr) << joined();
    return index;
  }

  static unsigned byte(const std::string &bytes, size_t pos) { return static_cast<unsigned char>(bytes.at(pos)); }
  static uint32_t u32(const std::string &bytes, size_t pos) { return le4_get32(bytes.data() + pos); }
  static uint16_t u16(const std::string &bytes, size_t pos) { return le4_get16(bytes.data() + pos); }

  DATA4 *data = nullptr;
};

TEST_F(IndexCreate, EmptyFileLayout) {
  INDEX4 *index = orders_index();
  ASSERT_NE(index, nullptr);
  ASSERT_EQ(i4close(index), 0);
  const std::string mdx = read_file(dir.file("ORDERS.MDX"));
  ASSERT_EQ(mdx.size(), 12u * 512);

  EXPECT_EQ(byte(mdx, 0), 2u);
  EXPECT_EQ(mdx.substr(4, 7), std::string("ORDERS\0", 7));
  EXPECT_EQ(u16(mdx, 20), 2u);     // block_chunks
  EXPECT_EQ(u16(mdx, 22), 1024u);  // block_bytes
  EXPECT_EQ(byte(mdx, 24), 1u);    // production
  EXPECT_EQ(byte(mdx, 25), 48u);
  EXPECT_EQ(u16(mdx, 26), 32u);
  EXPECT_EQ(u16(mdx, 28), 2u);     // tag_count
  EXPECT_EQ(u32(mdx, 32), 12u);    // eof_block
  EXPECT_EQ(u32(mdx, 36), 0u);     // free_list
  EXPECT_EQ(byte(mdx, 529), 1u);
  EXPECT_EQ(mdx.substr(48, 481), std::string(481, '\0'));

  // Tag table: NAME at block 4, AMOUNT at block 6; AMOUNT sorts before NAME, so it hangs
  // left of the first tag.
  const size_t t0 = 544, t1 = 576;
  EXPECT_EQ(u32(mdx, t0), 4u);
  EXPECT_EQ(mdx.substr(t0 + 4, 11), std::string("NAME\0\0\0\0\0\0\0", 11));
  EXPECT_EQ(byte(mdx, t0 + 15), 0x10u);
  EXPECT_EQ(byte(mdx, t0 + 16), 2u);  // left: the second tag
  EXPECT_EQ(byte(mdx, t0 + 17), 0u);
  EXPECT_EQ(byte(mdx, t0 + 18), 0u);
  EXPECT_EQ(byte(mdx, t0 + 19), 2u);
  EXPECT_EQ(byte(mdx, t0 + 20), unsigned('C'));
  EXPECT_EQ(u32(mdx, t1), 6u);
  EXPECT_EQ(mdx.substr(t1 + 4, 6), "AMOUNT");
  EXPECT_EQ(byte(mdx, t1 + 18), 1u);  // parent: the first tag
  EXPECT_EQ(byte(mdx, t1 + 20), unsigned('N'));
  EXPECT_EQ(mdx.substr(608, 2048 - 608), std::string(2048 - 608, '\0'));

  // Tag headers: roots 8 and 10, each an empty leaf.
  struct Head {
    size_t at;
    uint32_t root;
    unsigned type_code, key_type, key_len, keys_max, group_len;
    const char *expr;
  } heads[] = {{4 * 512, 8, 0x10, 'C', 10, 63, 16, "NAME"}, {6 * 512, 10, 0x18, 'N', 12, 63, 16, "AMOUNT"}};
  for (const Head &h : heads) {
    EXPECT_EQ(u32(mdx, h.at), h.root) << h.expr;
    EXPECT_EQ(byte(mdx, h.at + 8), h.type_code) << h.expr;
    EXPECT_EQ(byte(mdx, h.at + 9), h.key_type) << h.expr;
    EXPECT_EQ(u16(mdx, h.at + 12), h.key_len) << h.expr;
    EXPECT_EQ(u16(mdx, h.at + 14), h.keys_max) << h.expr;
    EXPECT_EQ(u16(mdx, h.at + 18), h.group_len) << h.expr;
    EXPECT_EQ(mdx.substr(h.at + 24, std::strlen(h.expr) + 1), std::string(h.expr) + '\0');
    EXPECT_EQ(mdx.substr(h.root * 512, 1024), std::string(1024, '\0'));
  }
  EXPECT_EQ(byte(mdx, 6 * 512 + 245), 1u);  // AMOUNT has a filter
  EXPECT_EQ(mdx.substr(6 * 512 + 762, 5), std::string("PAID\0", 5));
  EXPECT_EQ(byte(mdx, 4 * 512 + 245), 0u);

  // The data file knows its production index, and NAME is marked as a tag's field.
  const std::string dbf = read_file(dir.file("ORDERS.DBF"));
  EXPECT_EQ(byte(dbf, 28), 1u);
  EXPECT_EQ(byte(dbf, 32 + 31), 1u);      // NAME
  EXPECT_EQ(byte(dbf, 2 * 32 + 31), 1u);  // AMOUNT
  EXPECT_EQ(byte(dbf, 3 * 32 + 31), 0u);  // DUE
  EXPECT_EQ(data->has_mdx, 1);
}

TEST_F(IndexCreate, EmptyTagWalks) {
  INDEX4 *index = orders_index();
  ASSERT_NE(index, nullptr);
  for (TAG4 *tag = static_cast<TAG4 *>(l4first(&index->tags)); tag;
       tag = static_cast<TAG4 *>(l4next(&index->tags, tag))) {
    EXPECT_EQ(t4top(tag), 0);
    EXPECT_EQ(t4eof(tag), 1);
    EXPECT_EQ(t4recno(tag), 0);
    EXPECT_EQ(t4key(tag), nullptr);
    EXPECT_EQ(t4bottom(tag), 0);
    EXPECT_EQ(t4eof(tag), 1);
    EXPECT_EQ(t4recno(tag), 0);
    EXPECT_EQ(t4skip(tag, 1), 0);
    EXPECT_EQ(t4skip(tag, -1), 0);
    std::string key(static_cast<size_t>(tag->header.key_len), 'A');
    EXPECT_EQ(t4seek(tag, key.data(), static_cast<int16_t>(key.size())), 2);
    EXPECT_EQ(t4eof(tag), 1);
    EXPECT_EQ(t4go(tag, key.data(), 1), 2);
    EXPECT_EQ(t4position(tag), 0.0);
    EXPECT_EQ(t4position_set(tag, 0.5), 0);
    EXPECT_EQ(t4eof(tag), 1);
  }
  EXPECT_EQ(vexa.error_code, 0) << joined();
}

TEST_F(IndexCreate, NamesAndProduction) {
  data = make_data("orders", kOrderFields);
  ASSERT_NE(data, nullptr);
  TAG4INFO none[] = {{nullptr, nullptr, nullptr, 0, 0}};
  INDEX4 *extra = i4create(data, "extra", none);
  ASSERT_NE(extra, nullptr) << joined();
  EXPECT_EQ(i4is_production(extra), 0);
  EXPECT_EQ(data->has_mdx, 0);
  EXPECT_EQ(std::string(extra->file.name).substr(std::string(extra->file.name).size() - 9), "EXTRA.MDX");
  ASSERT_EQ(i4close(extra), 0);
  // A file of no tags is its header and table: 2048 bytes, eof_block 4.
  const std::string mdx = read_file(dir.file("EXTRA.MDX"));
  ASSERT_EQ(mdx.size(), 2048u);
  EXPECT_EQ(u16(mdx, 28), 0u);
  EXPECT_EQ(u32(mdx, 32), 4u);
  EXPECT_EQ(mdx.substr(544), std::string(1504, '\0'));
  EXPECT_EQ(byte(read_file(dir.file("ORDERS.DBF")), 28), 0u);

  INDEX4 *again = i4open(data, "EXTRA");
  ASSERT_NE(again, nullptr) << joined();
  EXPECT_EQ(again->tags.count, 0);
  EXPECT_EQ(i4close(again), 0);
  // An existing file is not overwritten.
  EXPECT_EQ(i4create(data, "extra", none), nullptr);
  EXPECT_NE(vexa.error_code, 0);
  take_messages();
  EXPECT_EQ(data->indexes.count, 0);
}

TEST_F(IndexCreate, TagDescriptions) {
  data = make_data("orders", kOrderFields);
  ASSERT_NE(data, nullptr);
  TAG4INFO tags[] = {{(char *)"customername", (char *)"UPPER(NAME)", nullptr, stat4_unique, 0},
                     {(char *)"due", (char *)"DUE", (char *)".NOT. PAID", 0, 1},
                     {nullptr, nullptr, nullptr, 0, 0}};
  vexa.unique_default = err4_unique;
  INDEX4 *index = i4create(data, nullptr, tags);
  ASSERT_NE(index, nullptr) << joined();
  TAG4 *name = i4tag(index, "CUSTOMERNAME_IS_LONG");  // cut to 10 characters
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(t4alias(name), "CUSTOMERNA");
  TAG4 *due = i4tag(index, "due");
  ASSERT_NE(due, nullptr);
  EXPECT_EQ(t4unique(name), stat4_unique);
  EXPECT_EQ(t4unique(due), 0);
  EXPECT_EQ(t4is_descending(name), 0);
  EXPECT_EQ(t4is_descending(due), tag4_descending);
  EXPECT_EQ(t4type(due), 'D');
  EXPECT_EQ(due->header.key_len, 8);
  EXPECT_EQ(i4tag(index, "nosuch"), nullptr);
  EXPECT_EQ(vexa.error_code, err4_tag_name);
  take_messages();
  vexa.report_tag_name_error = 0;
  EXPECT_EQ(i4tag(index, "nosuch"), nullptr);
  EXPECT_EQ(vexa.error_code, 0);

  TAG4INFO *info = i4tag_info(index);
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info[0].name, "CUSTOMERNA");
  EXPECT_STREQ(info[0].expression, "UPPER(NAME)");
  EXPECT_EQ(info[0].filter, nullptr);
  EXPECT_EQ(info[0].unique, stat4_unique);
  EXPECT_EQ(info[0].descending, 0);
  EXPECT_STREQ(info[1].filter, ".NOT. PAID");
  EXPECT_EQ(info[1].unique, 0);
  EXPECT_EQ(info[1].descending, tag4_descending);
  EXPECT_EQ(info[2].name, nullptr);
  u4free(info);
  ASSERT_EQ(i4close(index), 0);

  // Opened again, a unique tag answers with the context's unique_default.
  INDEX4 *again = i4open(data, nullptr);
  ASSERT_NE(again, nullptr) << joined();
  EXPECT_EQ(t4unique(i4tag(again, "customerna")), err4_unique);
  EXPECT_STREQ(expr4source(i4tag(again, "DUE")->filter), ".NOT. PAID");
  EXPECT_EQ(t4is_descending(i4tag(again, "DUE")), tag4_descending);
}

// Tags the file could not hold, or that could not be walked safely, are refused at creation.
TEST_F(IndexCreate, RefusedTags) {
  std::vector<FIELD4INFO> fields = kOrderFields;
  fields.push_back({(char *)"WIDE", 'C', 107, 0});
  fields.push_back({(char *)"EDGE", 'C', 106, 0});
  data = make_data("orders", fields);
  ASSERT_NE(data, nullptr);
  vexa.create_no_overwrite = 0;
  std::string long_expr = "NAME";
  while (long_expr.size() < 221) long_expr += " ";  // 221 characters
  struct Case {
    const char *what, *expression, *filter;
  } cases[] = {
      {"key longer than the saved-key area", "WIDE", nullptr},
      {"logical key", "PAID", nullptr},
      {"filter not logical", "NAME", "AMOUNT"},
      {"expression beyond 220 characters", long_expr.c_str(), nullptr},
      {"expression that does not parse", "NAME +", nullptr},
  };
  for (const Case &c : cases) {
    TAG4INFO tags[] = {{(char *)"T", (char *)c.expression, (char *)c.filter, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
    EXPECT_EQ(i4create(data, "refused", tags), nullptr) << c.what;
    EXPECT_LT(vexa.error_code, 0) << c.what;
    take_messages();
    EXPECT_EQ(data->indexes.count, 0) << c.what;
  }
  // 47 tags are the most; 48 are refused before any file is made.
  std::vector<std::string> names;
  for (int i = 0; i < 48; i++) names.push_back("T" + std::to_string(i));
  std::vector<TAG4INFO> many;
  for (const std::string &n : names) many.push_back({(char *)n.c_str(), (char *)"NAME", nullptr, 0, 0});
  many.push_back({nullptr, nullptr, nullptr, 0, 0});
  EXPECT_EQ(i4create(data, "many", many.data()), nullptr);
  EXPECT_EQ(vexa.error_code, err4_index);
  EXPECT_NE(take_messages().find("Too Many Tags"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir.file("MANY.MDX")));
  many.erase(many.begin());
  INDEX4 *full = i4create(data, "many", many.data());
  ASSERT_NE(full, nullptr) << joined();
  EXPECT_EQ(full->tags.count, 47);
  ASSERT_EQ(i4close(full), 0);
  full = i4open(data, "many");
  ASSERT_NE(full, nullptr) << joined();
  EXPECT_EQ(full->tags.count, 47);
  EXPECT_EQ(i4close(full), 0);
  // A key of exactly the saved-key area is taken.
  TAG4INFO edge[] = {{(char *)"EDGE", (char *)"EDGE", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
  INDEX4 *index = i4create(data, "edge", edge);
  ASSERT_NE(index, nullptr) << joined();
  EXPECT_EQ(i4tag(index, "EDGE")->header.key_len, 106);
  EXPECT_EQ(i4close(index), 0);
}

// Everything an open reads is checked; a file that fails is refused with err4_index and its
// name, and nothing of it stays linked to the data file.
TEST_F(IndexCreate, CorruptHeadersAreRefused) {
  INDEX4 *index = orders_index();
  ASSERT_NE(index, nullptr);
  ASSERT_EQ(i4close(index), 0);
  const std::string good = read_file(dir.file("ORDERS.MDX"));
  const size_t name_head = 4 * 512, amount_head = 6 * 512;
  struct Case {
    const char *what;
    std::function<void(std::string &)> patch;
    const char *text;  // expected in the message besides the file name
  } cases[] = {
      {"block_bytes not block_chunks * 512", [](std::string &b) { le4_put16(&b[22], 1536); }, nullptr},
      {"one-chunk blocks", [](std::string &b) { le4_put16(&b[20], 1), le4_put16(&b[22], 512); }, nullptr},
      {"64-chunk blocks", [](std::string &b) { le4_put16(&b[20], 64), le4_put16(&b[22], 32768); }, nullptr},
      {"48 tags", [](std::string &b) { le4_put16(&b[28], 48); }, nullptr},
      {"negative tag count", [](std::string &b) { le4_put16(&b[28], 0xFFFF); }, nullptr},
      {"eof_block 0", [](std::string &b) { le4_put32(&b[32], 0); }, nullptr},
      {"eof_block before the tag headers", [](std::string &b) { le4_put32(&b[32], 6); }, nullptr},
      {"eof_block beyond 32-bit positions", [](std::string &b) { le4_put32(&b[32], 0x00800000); }, nullptr},
      {"free block off the grid", [](std::string &b) { le4_put32(&b[36], 9); }, nullptr},
      {"free block past the end", [](std::string &b) { le4_put32(&b[36], 12); }, nullptr},
      {"tag header in the table's blocks", [](std::string &b) { le4_put32(&b[544], 2); }, nullptr},
      {"tag header off the grid", [](std::string &b) { le4_put32(&b[544], 5); }, nullptr},
      {"tag header past the end", [](std::string &b) { le4_put32(&b[576], 12); }, nullptr},
      {"two tags on one header", [](std::string &b) { le4_put32(&b[576], 4); }, nullptr},
      {"key length 0", [=](std::string &b) { le4_put16(&b[name_head + 12], 0); }, nullptr},
      {"key length beyond the saved-key area",
       [=](std::string &b) { le4_put16(&b[name_head + 12], 107), le4_put16(&b[name_head + 18], 112); }, nullptr},
      {"group length not from the key length", [=](std::string &b) { le4_put16(&b[name_head + 18], 20); }, nullptr},
      {"keys_max beyond the block", [=](std::string &b) { le4_put16(&b[name_head + 14], 64); }, nullptr},
      {"keys_max below three", [=](std::string &b) { le4_put16(&b[name_head + 14], 2); }, nullptr},
      {"key expression not terminated", [=](std::string &b) { b.replace(name_head + 24, 221, 221, 'N'); }, nullptr},
      {"key expression empty", [=](std::string &b) { b.replace(name_head + 24, 4, 4, '\0'); }, nullptr},
      {"filter not terminated", [=](std::string &b) { b.replace(amount_head + 762, 262, 262, 'P'); }, nullptr},
      {"key length other than the expression's", [=](std::string &b) {
         le4_put16(&b[name_head + 12], 11);  // group length and keys per block stay right
       }, nullptr},
      {"logical key type", [=](std::string &b) { b[name_head + 9] = 'L'; }, "Invalid key type in index file"},
      {"key type other than the expression's", [=](std::string &b) { b[name_head + 9] = 'N'; },
       "Invalid key type in index file"},
      {"filter not logical", [=](std::string &b) { b.replace(amount_head + 762, 5, std::string("NAME\0", 5)); },
       "Filter should be Logical"},
      {"cut after the tag table", [](std::string &b) { b.resize(2048); }, nullptr},
      {"cut inside a tag header", [=](std::string &b) { b.resize(amount_head + 700); }, nullptr},
  };
  for (const Case &c : cases) {
    std::string bytes = good;
    c.patch(bytes);
    write_file(dir.file("ORDERS.MDX"), bytes);
    EXPECT_EQ(i4open(data, nullptr), nullptr) << c.what;
    EXPECT_EQ(vexa.error_code, err4_index) << c.what;
    std::string shown = take_messages();
    EXPECT_NE(shown.find("ORDERS.MDX"), std::string::npos) << c.what << shown;
    if (c.text) {
      EXPECT_NE(shown.find(c.text), std::string::npos) << c.what << shown;
    }
    EXPECT_EQ(data->indexes.count, 0) << c.what;
  }
}

// Bytes the file's layout leaves reserved may hold anything in files of other programs; they
// are read, kept and written back as found.
TEST_F(IndexCreate, ReservedBytesAreTolerated) {
  INDEX4 *index = orders_index();
  ASSERT_NE(index, nullptr);
  ASSERT_EQ(i4close(index), 0);
  std::string bytes = read_file(dir.file("ORDERS.MDX"));
  bytes[30] = 0x1B, bytes[31] = 0x09, bytes[40] = 7, bytes[47] = 5, bytes[100] = 'x';
  bytes[4 * 512 + 4] = 2, bytes[4 * 512 + 10] = 0x1B, bytes[4 * 512 + 246] = 1, bytes[4 * 512 + 400] = 'y';
  bytes[544 + 25] = 'z';  // behind the entry's key type
  write_file(dir.file("ORDERS.MDX"), bytes);
  index = i4open(data, nullptr);
  ASSERT_NE(index, nullptr) << joined();
  EXPECT_EQ(walk(i4tag(index, "NAME")).size(), 0u);
  // A header written back keeps them.
  ASSERT_EQ(i4lock(index), 0);
  ASSERT_GT(i4extend(index), 0);
  ASSERT_EQ(i4unlock(index), 0);
  ASSERT_EQ(i4close(index), 0);
  std::string after = read_file(dir.file("ORDERS.MDX"));
  EXPECT_EQ(after.substr(30, 2), "\x1B\x09");
  EXPECT_EQ(after[40], 7);
  EXPECT_EQ(after[47], 5);
  EXPECT_EQ(u32(after, 32), 14u);
}

TEST_F(IndexCreate, FreeChain) {
  INDEX4 *index = orders_index();
  ASSERT_NE(index, nullptr);
  ASSERT_EQ(i4lock(index), 0);
  EXPECT_EQ(i4extend(index), 12);
  EXPECT_EQ(i4extend(index), 14);
  EXPECT_EQ(index->header.eof_block, 16);
  EXPECT_EQ(i4shrink(index, 12), 0);
  EXPECT_EQ(i4shrink(index, 14), 0);
  EXPECT_EQ(index->header.free_list, 14);
  EXPECT_EQ(i4extend(index), 14);
  EXPECT_EQ(i4extend(index), 12);
  EXPECT_EQ(i4extend(index), 16);
  EXPECT_EQ(i4shrink(index, 13), -1);  // not a block of the file
  EXPECT_EQ(vexa.error_code, err4_index);
  take_messages();
  ASSERT_EQ(i4unlock(index), 0);

  // Chains that loop, leave the grid or lead into a live block are refused when used.
  struct Case {
    const char *what;
    int32_t first, second_next;  // free_list, and the next of block 12
  } cases[] = {
      {"a block that leads to itself", 12, 12},
      {"two blocks that lead to each other", 14, 14},
      {"a next block off the grid", 12, 15},
      {"a next block past the end", 12, 40},
      {"the chain leads into a root", 12, 8},
  };
  ASSERT_EQ(i4close(index), 0);
  std::string base = read_file(dir.file("ORDERS.MDX"));
  base.resize(18 * 512, '\0');
  le4_put32(&base[32], 18);
  for (const Case &c : cases) {
    std::string bytes = base;
    le4_put32(&bytes[36], static_cast<uint32_t>(c.first));
    le4_put32(&bytes[12 * 512 + 4], static_cast<uint32_t>(c.second_next));
    le4_put32(&bytes[14 * 512 + 4], 12);
    write_file(dir.file("ORDERS.MDX"), bytes);
    index = i4open(data, nullptr);
    ASSERT_NE(index, nullptr) << c.what << joined();
    ASSERT_EQ(i4lock(index), 0);
    // Load the root so that it is in memory.
    ASSERT_EQ(t4top(i4tag(index, "NAME")), 0);
    int32_t got = 0;
    for (int i = 0; i < 4 && got >= 0; i++) got = i4extend(index);
    EXPECT_EQ(got, -1) << c.what;
    EXPECT_EQ(vexa.error_code, err4_index) << c.what;
    EXPECT_NE(take_messages().find("ORDERS.MDX"), std::string::npos) << c.what;
    i4close(index);
    take_messages();
  }
}

}  // namespace

namespace {

// Changes reach the file only under the lock: the header, the version byte of each changed
// tag, a filter-keys byte that changed, and a root that moved.
TEST_F(IndexCreate, UpdateWritesWhatChangedUnderTheLock) {
  INDEX4 *index = orders_index();
  ASSERT_NE(index, nullptr);
  TAG4 *name = i4tag(index, "NAME"), *amount = i4tag(index, "AMOUNT");
  const std::string before = read_file(dir.file("ORDERS.MDX"));
  index->changed = amount->changed = 1;
  amount->filter_keys = 1;
  EXPECT_EQ(i4update(index), 0);
  EXPECT_EQ(i4flush(index), 0);
  EXPECT_EQ(read_file(dir.file("ORDERS.MDX")), before);

  ASSERT_EQ(i4lock(index), 0);
  index->changed = amount->changed = 1;
  amount->filter_keys = 1;
  ASSERT_EQ(t4top(name), 0);
  name->header.root = 8;  // as if the root had moved (to where it is)
  name->root_changed = 1;
  ASSERT_GT(i4extend(index), 0);
  ASSERT_EQ(i4unlock(index), 0);
  const std::string after = read_file(dir.file("ORDERS.MDX"));
  EXPECT_EQ(u32(after, 32), 14u);  // eof_block
  EXPECT_EQ(byte(after, 6 * 512 + 20), byte(before, 6 * 512 + 20) + 1u);
  EXPECT_EQ(byte(after, 4 * 512 + 20), byte(before, 4 * 512 + 20));
  EXPECT_EQ(byte(after, 6 * 512 + 246), 1u);
  EXPECT_EQ(u32(after, 4 * 512), 8u);
  EXPECT_EQ(name->root_changed, 0);
  EXPECT_EQ(index->changed, 0);
  EXPECT_EQ(amount->filter_keys_saved, 1);
  EXPECT_EQ(name->header.root, -1);  // read again before the next descent
  EXPECT_EQ(walk(name).size(), 0u);
  EXPECT_EQ(i4flush(index), 0);
}

}  // namespace

namespace {

// An index file made while the block cache runs (making it suspends the cache) joins the
// cache holding its writes, as every exclusive file does, so that its blocks are not written
// through at each change of a key; and the records appended then reach the file on flush.
TEST_F(IndexTest, AFileMadeWhileTheCacheRunsHoldsItsWrites) {
  vexa.open_exclusive = 1;
  ASSERT_EQ(d4opt_start(&vexa), 0);
  DATA4 *data = make_data("HELD", {{(char *)"NAME", 'C', 10, 0}});
  ASSERT_NE(data, nullptr);
  TAG4INFO tags[] = {{(char *)"NAME", (char *)"NAME", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
  INDEX4 *index = i4create(data, nullptr, tags);
  ASSERT_NE(index, nullptr) << joined();
  EXPECT_EQ(index->file.cached, 1);
  EXPECT_EQ(index->file.write_held, 1);
  for (const char *name : {"b", "a", "c"}) {
    ASSERT_EQ(d4append_start(data, 0), 0);
    f4assign(d4field(data, "NAME"), name);
    ASSERT_EQ(d4append(data), 0) << joined();
  }
  ASSERT_EQ(d4flush(data), 0) << joined();
  EXPECT_EQ(d4check(data), 0) << joined();
  close_data(data);
  vexa.open_exclusive = 0;
  data = open_data("HELD");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(recnos(walk(d4tag(data, "NAME"))), (std::vector<int32_t>{2, 1, 3}));
}

}  // namespace
