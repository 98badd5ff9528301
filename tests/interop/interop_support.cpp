/*
 * Writes a small sample table through the library, renders any open data file as lines of text,
 * and runs the peer programs' shell commands. append_sample stores the rows of kSample, and
 * kSampleDump is the text dump_data should give for them, so the two arrays change together.
 * dump_data moves through the file with d4go, so the caller's current record is lost. The peer
 * list supplies command prefixes; run_peer adds the file name to one of them.
 */
#include "interop_support.h"

#include <cstdio>
#include <map>
#include <sstream>

#include "test_support.h"

namespace vexa_interop {

namespace {

// One record of the sample table; an empty text is a blank value.
struct SampleRow {
  bool deleted;
  const char *name;
  // Kept as text so that "" can mean a field left blank, which dumps as nothing; price and ratio
  // are always assigned, so their zeros dump as 0.00 and 0.0000.
  const char *qty;   // N(8,0)
  double price;      // N(10,2)
  double ratio;      // F(12,4)
  const char *when;  // CCYYMMDD
  char ok;           // T, F, or a blank for "not set"
};

// The same records as SAMPLE in peer_dbf.py and @sample in peer_xbase.pl.
const SampleRow kSample[] = {
    {false, "alpha", "12", 3.25, 1.5, "19950101", 'T'},
    {false, "beta", "-7", -0.5, -2.25, "", 'F'},
    {true, "gone", "1", 1.0, 1.0, "20000229", 'T'},
    {false, "Zed", "99999999", 12345.67, 0.0001, "19000101", ' '},
    {false, "", "", 0.0, 0.0, "", 'F'},
};

const char *const kSampleDump[] = {
    "NAME C 20 0;QTY N 8 0;PRICE N 10 2;RATIO F 12 4;WHEN D 8 0;OK L 1 0",
    " |alpha|12|3.25|1.5000|19950101|T",
    " |beta|-7|-0.50|-2.2500||F",
    "*|gone|1|1.00|1.0000|20000229|T",
    " |Zed|99999999|12345.67|0.0001|19000101|?",
    " |||0.00|0.0000||F",
};

// Also true for an empty text, where the search finds nothing either.
bool is_blank(const std::string &text) { return text.find_first_not_of(' ') == std::string::npos; }

std::string field_text(FIELD4 *field) {
  const char *text = f4str(field);
  return text ? std::string(text) : std::string("<NULL>");
}

// One value in the dump's form.
std::string dump_value(FIELD4 *field) {
  std::string text = field_text(field);
  switch (field->type) {
    case 'C':
      // For a text of blanks only, the search gives npos, and npos + 1 wraps to 0, so the result
      // is empty. Leading blanks stay.
      return text.substr(0, text.find_last_not_of(' ') + 1);
    case 'N':
    case 'F': {
      if (is_blank(text)) return "";
      char buf[64];
      // The field's own decimals fix the form: 1.5 in RATIO, with 4 decimals, becomes 1.5000.
      std::snprintf(buf, sizeof buf, "%.*f", f4decimals(field), f4double(field));
      return buf;
    }
    case 'D':
      return is_blank(text) ? "" : text;
    case 'L': {
      char ch = f4char(field);
      // f4true is checked against the stored character; if they disagree, the odd text makes the
      // comparison of dumps fail.
      if (ch == 'T' || ch == 't' || ch == 'Y' || ch == 'y') return f4true(field) ? "T" : "T(f4true 0)";
      if (ch == 'F' || ch == 'f' || ch == 'N' || ch == 'n') return f4true(field) ? "F(f4true 1)" : "F";
      return f4true(field) ? "?(f4true 1)" : "?";
    }
    default:
      return text;
  }
}

}  // namespace

const FIELD4INFO *sample_fields() {
  static const FIELD4INFO fields[] = {
      {(char *)"NAME", 'C', 20, 0},
      {(char *)"QTY", 'N', 8, 0},
      {(char *)"PRICE", 'N', 10, 2},
      {(char *)"RATIO", 'F', 12, 4},
      {(char *)"WHEN", 'D', 8, 0},
      {(char *)"OK", 'L', 1, 0},
      {nullptr, 0, 0, 0},
  };
  return fields;
}

std::vector<std::string> sample_dump() { return {std::begin(kSampleDump), std::end(kSampleDump)}; }

int append_sample(DATA4 *data) {
  FIELD4 *name = d4field(data, "NAME"), *qty = d4field(data, "QTY"), *price = d4field(data, "PRICE");
  FIELD4 *ratio = d4field(data, "RATIO"), *when = d4field(data, "WHEN"), *ok = d4field(data, "OK");
  // Checked before the first append, so a table lacking one of the fields gets no records.
  if (!name || !qty || !price || !ratio || !when || !ok) return -1;
  for (const SampleRow &row : kSample) {
    int rc = d4append_start(data, 0);
    if (rc != 0) return rc;
    // QTY and WHEN are skipped below when their text is empty, so the blanks must already be in
    // the record.
    d4blank(data);
    f4assign(name, row.name);
    if (*row.qty) f4assign_long(qty, std::stol(row.qty));
    f4assign_double(price, row.price);
    f4assign_double(ratio, row.ratio);
    if (*row.when) f4assign_long(when, date4long(row.when));
    f4assign_char(ok, row.ok);
    // The mark is set before d4append, so it belongs to the record being added.
    if (row.deleted) d4delete(data);
    rc = d4append(data);
    if (rc != 0) return rc;
  }
  return 0;
}

std::vector<std::string> dump_data(DATA4 *data) {
  std::vector<std::string> out;
  std::string header;
  for (int16_t j = 1; j <= d4num_fields(data); ++j) {
    FIELD4 *field = d4field_j(data, j);
    if (j > 1) header += ";";
    header += std::string(f4name(field)) + " " + char(field->type) + " " + std::to_string(f4len(field)) +
              " " + std::to_string(f4decimals(field));
  }
  out.push_back(header);
  int32_t count = d4reccount(data);
  for (int32_t rec = 1; rec <= count; ++rec) {
    int rc = d4go(data, rec);
    // A record that can't be reached still gets a line, so the dump keeps one line per record
    // after the field line.
    if (rc != 0) {
      out.push_back("d4go(" + std::to_string(rec) + ") returned " + std::to_string(rc));
      continue;
    }
    std::string line = d4deleted(data) ? "*" : " ";
    for (int16_t j = 1; j <= d4num_fields(data); ++j) line += "|" + dump_value(d4field_j(data, j));
    out.push_back(line);
  }
  return out;
}

std::vector<std::string> live_first(const std::vector<std::string> &dump) {
  std::vector<std::string> out, deleted;
  for (size_t i = 0; i < dump.size(); ++i) (i > 0 && dump[i][0] == '*' ? deleted : out).push_back(dump[i]);
  out.insert(out.end(), deleted.begin(), deleted.end());
  return out;
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // A newline at the very end adds no empty line, but empty lines in between are kept.
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

const std::vector<Peer> &peers() {
  static const std::vector<Peer> list = {
      {"python3-dbf", "/usr/bin/python3 -c 'import dbf' >/dev/null 2>&1",
       "/usr/bin/python3 " VEXA_SOURCE_DIR "/tests/interop/peer_dbf.py dump-dbf",
       "/usr/bin/python3 " VEXA_SOURCE_DIR "/tests/interop/peer_dbf.py write-dbf", false, false},
      {"python3-dbfread", "/usr/bin/python3 -c 'import dbfread' >/dev/null 2>&1",
       "/usr/bin/python3 " VEXA_SOURCE_DIR "/tests/interop/peer_dbf.py dump-dbfread", nullptr, true, true},
      {"perl XBase", "perl -MXBase -e 1 >/dev/null 2>&1",
       "perl " VEXA_SOURCE_DIR "/tests/interop/peer_xbase.pl dump",
       "perl " VEXA_SOURCE_DIR "/tests/interop/peer_xbase.pl write", false, true},
  };
  return list;
}

bool peer_available(const Peer &peer) {
  static std::map<std::string, bool> known;
  auto it = known.find(peer.name);
  // A failed probe is remembered too, for the rest of the process; the name is the key, so names
  // in the list must differ.
  if (it == known.end()) it = known.emplace(peer.name, vexa_test::run_command(peer.probe) == 0).first;
  return it->second;
}

int run_peer(const char *prefix, const std::string &file, std::string *out) {
  // The prefix must not be null, so check a peer's write command first: python3-dbfread has none.
  return vexa_test::run_command(std::string(prefix) + " '" + file + "'", out);
}

}  // namespace vexa_interop
