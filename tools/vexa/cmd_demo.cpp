// vexa demo: writes a small sample database and shows it with the other commands.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "query.h"
#include "tool.h"

namespace vexa_tool {
namespace {

const char help[] =
    "usage: vexa demo [--dir DIR]\n"
    "\n"
    "Writes a sample database into DIR (default ./vexa-demo): CUSTOMER.DBF with 1200\n"
    "customers, ORDERS.DBF with 3600 orders and NOTES.DBF with 400 notes on customers\n"
    "whose texts live in its memo file NOTES.DBT, generated from a fixed seed so that\n"
    "every run writes the same files. Then shows them with vexa info, list, eval and\n"
    "export, indexes two with vexa index, walks and seeks their tags with vexa list\n"
    "--tag and vexa seek, appends two orders to the indexed ORDERS.DBF with vexa import,\n"
    "checks it with vexa check and seeks the new orders, relates the orders to their\n"
    "customers with vexa query, shows the notes with vexa list and vexa memo and\n"
    "compacts their memo file with vexa compress-memo, printing each command before\n"
    "its output.\n"
    "\n"
    "DIR is created when it does not exist. A DIR that holds other files is used only\n"
    "when an earlier demo made it (it then holds the file .vexa-demo); the demo's own\n"
    "files in it are replaced.\n";

// prepare_folder writes this file and accepts a folder that is not empty when it finds it there.
const char marker[] = ".vexa-demo";
constexpr int customer_count = 1200;
// The import step in run continues the numbering by hand: the last generated order is 100000 +
// 3600 = 103600, and its CSV rows are 103601 and 103602. A new count means changing those rows and
// the seek for 103601.
constexpr int order_count = 3600;
constexpr int note_count = 400;

// A small linear congruential generator: the same numbers on every platform and run.
class Random {
 public:
  explicit Random(uint32_t seed) : state_(seed) {}
  uint32_t next() {
    // Unsigned arithmetic wraps modulo 2 to the 32nd, which the generator counts on; a signed
    // state would overflow with undefined behaviour.
    state_ = state_ * 1103515245u + 12345u;
    // The low bits of such a generator repeat after short periods, so the lowest eight are
    // dropped. The result is 0 to 16777215.
    return (state_ >> 8) & 0xFFFFFF;
  }
  // Gives 0 to n - 1, so n itself does not occur; n has to be above zero because of the remainder.
  int below(int n) { return static_cast<int>(next() % static_cast<uint32_t>(n)); }
  // chance(6) is true for the draws 0 to 5 out of 0 to 99.
  bool chance(int percent) { return below(100) < percent; }
  // The array's size is deduced from the argument, so a table can grow without a count to
  // maintain, but a longer table makes the same seed pick other entries.
  template <size_t N>
  const char *pick(const char *const (&items)[N]) { return items[below(static_cast<int>(N))]; }

 private:
  uint32_t state_;
};

const char *const first_names[] = {"Ana",   "Bruno", "Chloe", "David",  "Elena", "Farid", "Greta", "Hugo",
                                   "Ines",  "Jonas", "Keiko", "Liam",   "Maya",  "Nils",  "Olga",  "Pedro",
                                   "Quinn", "Rosa",  "Sven",  "Tamara", "Ugo",   "Vera",  "Wim",   "Yara"};
const char *const last_names[] = {"Almeida", "Berg",   "Costa",  "Dubois", "Eriksen", "Fischer", "Garcia",
                                  "Hansen",  "Ivanova", "Jensen", "Kowalski", "Lopez", "Moreau",  "Novak",
                                  "O'Brien", "Petrov",  "Rossi",  "Schmidt", "Tanaka", "Weber"};
const char *const cities[] = {"Lisbon", "Porto", "Madrid", "Lyon", "Hamburg", "Oslo", "Krakow", "Turin", "Ghent"};
// Three of the eight entries are empty, which leaves the NOTE of about three customers in eight
// blank. The texts have to fit the 32 bytes of that column; the longest now has 28.
const char *const notes[] = {"", "", "", "prefers email", "call before noon", "VIP, handle with care",
                             "asked for \"express\" shipping", "new address, check it"};

const char *const note_sentences[] = {
    "Called about the last delivery.",      "Asked for a refund of the shipping costs.",
    "Wants the invoices by email from now on.", "Moved to a new address; the old one is still on file.",
    "Very happy with the service.",          "The parcel arrived damaged, a replacement was sent.",
    "Prefers deliveries in the morning.",    "Asked whether bulk orders get a discount.",
    "Paid twice by mistake, the second payment goes back.", "Will be away in August."};

// A day number from the year, month and day (the library's day numbering).
int32_t day_of(int year, int month, int day) {
  // Eight digits and the terminator: 2023, 1, 1 becomes "20230101", the form date4long reads.
  char text[9];
  std::snprintf(text, sizeof text, "%04d%02d%02d", year, month, day);
  return date4long(text);
}

FIELD4INFO column(const char *name, char type, int16_t len, int16_t dec = 0) {
  // The description takes a pointer to non-const char, while callers pass string literals; the
  // cast holds as long as nothing writes through that pointer.
  return FIELD4INFO{const_cast<char *>(name), type, len, dec};
}

// records counts the deleted ones as well, since a deleted record is still appended and only
// carries a mark.
struct Built {
  int records = 0;
  int deleted = 0;
};

// Appends count records, each filled by fill(i) on a blank buffer; fill returns true for a
// record to be marked deleted. Closes the file at the end.
template <class Fill>
Built append_generated(Session &session, DATA4 *data, const std::string &name, int count, Fill fill) {
  Built built;
  // Counting from 1 makes i the record number too, because the file has just been created empty.
  for (int i = 1; i <= count; ++i) {
    if (d4append_start(data, 0) != 0) throw Failure("cannot append to " + name);
    // Blanking comes before fill, so a field that fill leaves out, such as SINCE for some
    // customers, is blank and does not keep old contents of the buffer.
    d4blank(data);
    if (fill(i)) {
      // The mark is set in the record buffer and has to be there before d4append writes the
      // record.
      d4delete(data);
      ++built.deleted;
    }
    if (d4append(data) != 0) throw Failure("cannot append to " + name);
    ++built.records;
  }
  session.close(data, "cannot close " + name);
  return built;
}

Built write_customers(Session &session, const std::string &name) {
  DATA4 *data = session.create(name,
                               {column("ID", 'N', 6), column("NAME", 'C', 24), column("CITY", 'C', 12),
                                column("SINCE", 'D', 8), column("ACTIVE", 'L', 1), column("CREDIT", 'N', 10, 2),
                                column("RATING", 'F', 6, 2), column("NOTE", 'C', 32)},
                               true);
  // The fields are looked up once and used for every record. The pointers belong to the open file,
  // which append_generated closes after its last call of the lambda.
  FIELD4 *id = d4field(data, "ID"), *cust_name = d4field(data, "NAME"), *city = d4field(data, "CITY"),
         *since = d4field(data, "SINCE"), *active = d4field(data, "ACTIVE"), *credit = d4field(data, "CREDIT"),
         *rating = d4field(data, "RATING"), *note = d4field(data, "NOTE");
  // A fixed seed per file keeps the files independent: another draw in the customers does not
  // shift the orders. Within one file, an added or removed draw changes what follows it.
  Random random(20240611);
  const int32_t first_day = day_of(1995, 1, 1), last_day = day_of(2024, 12, 31);
  return append_generated(session, data, name, customer_count, [&](int i) {
    // ID equals the record number. The query step relies on this when it relates CUST_ID to
    // customers by record number.
    f4assign_long(id, i);
    const std::string full = std::string(random.pick(first_names)) + " " + random.pick(last_names);
    f4assign(cust_name, full.c_str());
    f4assign(city, random.pick(cities));
    // About six customers in a hundred keep a blank SINCE. As below leaves out its bound, the
    // latest date drawn is the day before last_day, 2024-12-30.
    if (!random.chance(6)) f4assign_long(since, first_day + random.below(last_day - first_day));
    f4assign_char(active, random.chance(80) ? 'T' : 'F');
    // Drawn in hundredths to match the two decimals of the column: 0.00 to 19999.99. RATING works
    // the same way and runs from 0.00 to 5.00.
    f4assign_double(credit, random.below(2000000) / 100.0);
    f4assign_double(rating, random.below(501) / 100.0);
    f4assign(note, random.pick(notes));
    return random.chance(3);
  });
}

Built write_orders(Session &session, const std::string &name) {
  DATA4 *data = session.create(name,
                               {column("ORDER_NO", 'N', 7), column("CUST_ID", 'N', 6), column("ORDERED", 'D', 8),
                                column("SHIPPED", 'D', 8), column("QTY", 'N', 4), column("PRICE", 'N', 9, 2),
                                column("WEIGHT", 'F', 8, 3), column("PAID", 'L', 1)},
                               true);
  FIELD4 *order_no = d4field(data, "ORDER_NO"), *cust_id = d4field(data, "CUST_ID"),
         *ordered = d4field(data, "ORDERED"), *shipped = d4field(data, "SHIPPED"), *qty = d4field(data, "QTY"),
         *price = d4field(data, "PRICE"), *weight = d4field(data, "WEIGHT"), *paid = d4field(data, "PAID");
  Random random(19930427);
  const int32_t first_day = day_of(2023, 1, 1);
  return append_generated(session, data, name, order_count, [&](int i) {
    f4assign_long(order_no, 100000 + i);
    // Draws from 1 to customer_count, so each order points at an existing customer record.
    f4assign_long(cust_id, 1 + random.below(customer_count));
    // Five orders share a base day, and up to two days are added, so dates rise only roughly with
    // the record number. Order 3600 falls at most 720 + 2 days after 2023-01-01, on 2024-12-23,
    // before the dates of the imported orders.
    const int32_t day = first_day + i / 5 + random.below(3);
    f4assign_long(ordered, day);
    const bool sent = !random.chance(12);
    // An order that was not sent keeps a blank SHIPPED, and further down it cannot be paid either.
    if (sent) f4assign_long(shipped, day + 1 + random.below(14));
    // One order in five draws from 1 to 120 items, the others from 1 to 12. The steps that ask for
    // QTY above 50 or 100 find their rows among the first kind.
    const int count = 1 + random.below(random.chance(20) ? 120 : 12);
    f4assign_long(qty, count);
    f4assign_double(price, (99 + random.below(25000)) / 100.0);
    // The product is computed in whole grams and divided last: at most 120 * 4049 / 1000.0 =
    // 485.88, which fits the 8 characters with 3 decimals.
    f4assign_double(weight, count * (50 + random.below(4000)) / 1000.0);
    // The chance is drawn only for a sent order, so the number of draws differs from record to
    // record.
    f4assign_char(paid, sent && random.chance(85) ? 'T' : 'F');
    return random.chance(4);
  });
}

// A note of several sentences (some on lines of their own), from a few words to a few KB.
std::string note_text(Random &random) {
  std::string text;
  // One note in ten has 40 to 99 sentences, the others 1 to 6. With sentences of at most 53
  // characters and one separator, a text stays below 6 KB.
  const int sentences = random.chance(10) ? 40 + random.below(60) : 1 + random.below(6);
  for (int k = 0; k < sentences; ++k) {
    if (!text.empty()) text += random.chance(25) ? "\n" : " ";
    text += random.pick(note_sentences);
  }
  return text;
}

Built write_notes(Session &session, const std::string &name) {
  DATA4 *data = session.create(
      name, {column("NOTE_NO", 'N', 5), column("CUST_ID", 'N', 6), column("WRITTEN", 'D', 8), column("TEXT", 'M', 10)},
      true);
  FIELD4 *note_no = d4field(data, "NOTE_NO"), *cust_id = d4field(data, "CUST_ID"),
         *written = d4field(data, "WRITTEN"), *text = d4field(data, "TEXT");
  Random random(20010911);
  const int32_t first_day = day_of(2022, 1, 1);
  // The library takes the size in 16 bits. The longest text passed here joins two notes and stays
  // below 12 KB, so the cast keeps its value.
  auto assign = [&](const std::string &t) {
    if (f4memo_assign_n(text, t.data(), static_cast<uint16_t>(t.size())) != 0)
      throw Failure("cannot hold a note for " + name);
  };
  Built built;
  // This loop is separate from append_generated because that function closes the file, and the
  // second pass below needs it open.
  for (int i = 1; i <= note_count; ++i) {
    if (d4append_start(data, 0) != 0) throw Failure("cannot append to " + name);
    d4blank(data);
    f4assign_long(note_no, i);
    f4assign_long(cust_id, 1 + random.below(customer_count));
    f4assign_long(written, first_day + i * 2);
    assign(note_text(random));
    if (d4append(data) != 0) throw Failure("cannot append to " + name);
    ++built.records;
  }
  // Some notes are written again, shorter or longer: their old blocks are left free.
  for (int i = 3; i <= note_count; i += 7) {
    // d4go brings the whole record into the buffer; only TEXT is replaced, and d4write puts it
    // back under the same number with the other fields intact.
    if (d4go(data, i) != 0) throw Failure("cannot read note " + std::to_string(i) + " of " + name);
    assign(random.chance(50) ? std::string(random.pick(note_sentences)) : note_text(random) + " " + note_text(random));
    if (d4write(data, i) != 0) throw Failure("cannot write note " + std::to_string(i) + " of " + name);
  }
  session.close(data, "cannot close " + name);
  return built;
}

// DIR is ours to write when it is new, empty, or made by an earlier demo.
void prepare_folder(const std::string &dir) {
  namespace fs = std::filesystem;
  // With an error code the filesystem calls report a failure by returning false instead of
  // throwing, so an unreadable folder ends in one of the messages below.
  std::error_code ec;
  if (fs::exists(dir, ec)) {
    if (!fs::is_directory(dir, ec)) throw Failure(dir + " exists and is not a folder");
    if (!fs::is_empty(dir, ec) && !fs::exists(fs::path(dir) / marker, ec))
      throw Failure(dir + " holds other files; choose another folder with --dir");
  } else if (!fs::create_directories(dir, ec)) {
    throw Failure("cannot create the folder " + dir);
  }
  // The marker is written before any data file, so a demo that stops half way leaves a folder the
  // next run accepts.
  std::ofstream(fs::path(dir) / marker) << "made by vexa demo\n";
}

std::string shown_word(const std::string &word) {
  // Quotes are for the printed line alone; show passes the plain words to run_tool, which involves
  // no shell.
  return word.find_first_of(" \"'*<>|&;$()") == std::string::npos ? word : "\"" + word + "\"";
}

// Prints the step's title with its number (an empty title continues the step before), then the
// command line; runs it, and stops the demo when it fails.
void show(const std::string &title, const std::vector<std::string> &words) {
  // Kept across calls. The increment sits in the branch for a title, so a step with an empty title
  // does not use up a number.
  static int step = 0;
  std::string line = "$ vexa";
  for (const std::string &word : words) line += " " + shown_word(word);
  // Printed before the command runs, so that the command line stands above its output.
  out((title.empty() ? "" : "\n" + std::to_string(++step) + ". " + title + "\n") + line + "\n");
  if (run_tool(words) != exit_ok) throw Failure("the step \"" + title + "\" failed");
}

int run(const Args &args) {
  if (!args.positional.empty()) throw UsageError("the demo takes no file names; use --dir DIR");
  const std::string dir = args.get("dir", "vexa-demo");
  const std::string customers = dir + "/CUSTOMER.DBF", orders = dir + "/ORDERS.DBF", notes_file = dir + "/NOTES.DBF";
  // Has to come before the removals and writes below, since it refuses a folder with somebody
  // else's files.
  prepare_folder(dir);
  // The indexes of an earlier run go: the demo builds them anew.
  for (const char *index : {"CUSTOMER.MDX", "ORDERS.MDX"}) {
    std::error_code ec;
    // The error is ignored because on a first run there is no index to remove.
    std::filesystem::remove(std::filesystem::path(dir) / index, ec);
  }

  out("Vexa demo\n"
      "=========\n"
      "Vexa is a library for dBASE data files (.DBF). This demo writes a small sample\n"
      "database into " + dir + "/ and looks at it with the vexa tool.\n\n");
  {
    // The session lives in this block, so it has ended, with its files closed, before the steps
    // below open the same files through run_tool.
    Session session(false);
    Built c = write_customers(session, customers);
    out("wrote " + customers + ": " + std::to_string(c.records) + " customers (" + std::to_string(c.deleted) +
        " marked deleted)\n");
    Built o = write_orders(session, orders);
    out("wrote " + orders + ": " + std::to_string(o.records) + " orders (" + std::to_string(o.deleted) +
        " marked deleted)\n");
    Built n = write_notes(session, notes_file);
    out("wrote " + notes_file + ": " + std::to_string(n.records) + " notes, their texts in " + dir + "/NOTES.DBT\n");
  }

  show("The header and the fields of a data file:", {"info", customers});
  show("Some records; a \"*\" under DEL marks a deleted record:",
       {"list", customers, "--start", "94", "--count", "6"});
  show("Chosen fields, deleted records left out (see the gaps in REC):",
       {"list", orders, "--fields", "ORDER_NO,ORDERED,SHIPPED,QTY,PRICE,PAID", "--start", "55", "--count", "6",
        "--deleted", "hide"});
  show("A query: unpaid orders of more than 50 items, with a computed total:",
       {"list", orders, "--fields", "ORDER_NO,CUST_ID,QTY,PRICE", "--where", "QTY > 50 .AND. .NOT. PAID", "--expr",
        "QTY * PRICE", "--count", "5"});
  show("Customers in Lisbon with a credit above 15000:",
       {"list", customers, "--fields", "ID,NAME,CREDIT", "--where", "CITY = 'Lisbon' .AND. CREDIT > 15000",
        "--expr", "YEAR(SINCE)", "--count", "5"});
  show("One expression for one record, with its type:",
       {"eval", customers, "UPPER(TRIM(NAME)) + ' of ' + TRIM(CITY)", "--record", "7"});
  show("", {"eval", orders, "SHIPPED - ORDERED", "--record", "3"});
  // Comes before the steps that use --tag, which need these tags. --unique and --descending follow
  // the tag they apply to: CITY is unique, CREDIT descending.
  show("Indexes: tags built from the records (--unique keeps the first record of each key,\n"
       "   --descending turns the order round):",
       {"index", customers, "--tag", "NAME:UPPER(NAME)", "--tag", "CITY:CITY", "--unique", "--tag", "CREDIT:CREDIT",
        "--descending"});
  // The third part of UNPAID is a condition: the tag holds the numbers of unpaid orders alone.
  show("", {"index", orders, "--tag", "CUST_ID:CUST_ID", "--tag", "ORDERED:ORDERED", "--tag",
            "UNPAID:ORDER_NO:.NOT. PAID"});
  show("vexa info lists the tags after the fields:", {"info", orders});
  show("Records in the order of a tag: the largest credits first, then one customer of each city:",
       {"list", customers, "--tag", "CREDIT", "--fields", "ID,NAME,CITY,CREDIT", "--count", "5"});
  // No --count is needed: the unique tag has one key per city, and the table of cities has nine.
  show("", {"list", customers, "--tag", "CITY", "--fields", "ID,NAME,CITY"});
  // The tag's expression is UPPER(NAME), so the key is given in capitals.
  show("Seeking a key: a text finds the first key that begins with it, or else the next key;\n"
       "   a date tag takes a date:",
       {"seek", customers, "--tag", "NAME", "MAYA N", "--fields", "ID,NAME,CITY", "--count", "3"});
  // No last name begins with Q, so this seek shows the case where the next key is taken.
  show("", {"seek", customers, "--tag", "NAME", "MAYA Q", "--fields", "ID,NAME,CITY"});
  show("", {"seek", orders, "--tag", "ORDERED", "2023-06-01", "--fields", "ORDER_NO,CUST_ID,ORDERED", "--count", "3"});
  show("Orders related to their customers (CUST_ID is the customer's record number):",
       {"query", orders, "--relate", customers + ":CUST_ID", "--where", "QTY > 100 .AND. CUSTOMER->CITY = 'Lisbon'",
        "--fields", "ORDER_NO,QTY,CUSTOMER->NAME,CUSTOMER->CITY", "--count", "4"});
  // The same relation from the other side, one customer to many orders; ID <= 2 keeps the output
  // short.
  show("", {"query", customers, "--relate", orders + ":ID:CUST_ID", "--type", "ORDERS=scan", "--where", "ID <= 2",
            "--fields", "ID,NAME,ORDERS->ORDER_NO,ORDERS->ORDERED"});
  show("Every tag rebuilt from the records:", {"reindex", orders});
  // Two new orders, imported into the indexed table: each tag takes their keys as they come.
  const std::string new_orders = dir + "/new-orders.csv";
  // The temporary stream closes at the end of the statement, so the file is complete when the
  // import reads it. It has no shipped or weight column, and those fields stay blank in the new
  // records.
  std::ofstream(new_orders) << "order_no,cust_id,ordered,qty,price,paid\n"
                               "103601,17,2025-01-15,3,19.90,false\n"
                               "103602,852,2025-01-16,12,4.75,true\n";
  show("Records appended to an indexed table: every tag takes their keys at once:",
       {"import", orders, "--csv", new_orders});
  show("The check: each tag holds exactly the keys of the records, the new ones too, and every\n"
       "   block of the index is accounted for:",
       {"check", orders});
  // No generated order is as late as 2025-01-15, so the seek lands on the first imported one.
  show("A seek finds a new record by its date, and the unpaid one by its number:",
       {"seek", orders, "--tag", "ORDERED", "2025-01-15", "--fields", "ORDER_NO,CUST_ID,ORDERED,QTY,PAID", "--count",
        "2"});
  // Order 103601 was imported as unpaid and is in this tag; 103602 is paid and is left out.
  show("", {"seek", orders, "--tag", "UNPAID", "103601", "--fields", "ORDER_NO,CUST_ID,ORDERED,PAID"});
  show("Customers 94 and 95 as JSON (numbers as numbers, blank dates as null):",
       {"export", customers, "--json", "--start", "94", "--count", "2"});
  show("Memo fields (type M) keep texts of any length in the memo file beside the data file;\n"
       "   list shows them, here cut short by an expression:",
       {"list", notes_file, "--fields", "NOTE_NO,CUST_ID,WRITTEN", "--expr", "SUBSTR(TEXT, 1, 44)", "--count", "5"});
  show("vexa memo prints whole texts:", {"memo", notes_file, "--record", "2"});
  // In dBASE expressions, $ asks whether the left text occurs in the right one.
  show("Expressions read memo texts too: the notes that ask for a refund:",
       {"list", notes_file, "--fields", "NOTE_NO,CUST_ID", "--where", "'refund' $ TEXT", "--count", "4"});
  // The free blocks come from the second pass in write_notes.
  show("Notes written again left their old blocks free; compress-memo takes that space away:",
       {"compress-memo", notes_file});
  show("All orders as CSV, to a file:", {"export", orders, "--csv", "--output", dir + "/orders.csv"});
  out("\nwrote " + dir + "/orders.csv\n"
      "\nThat is all. \"vexa --help\" lists the commands; \"vexa COMMAND --help\" explains one.\n");
  return exit_ok;
}

}  // namespace

const Command command_demo = {"demo", "write a sample database and show it", help, {{"dir", true, false}}, run};

}  // namespace vexa_tool
