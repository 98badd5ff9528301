// The data file format and the helpers the data operations share.
//
// Header, 32 bytes at offset 0 (numbers little-endian):
//
//   | Offset | Size | Content                                                      |
//   |--------|------|--------------------------------------------------------------|
//   |      0 |    1 | version: 03 plain, 8B with memo fields (bit 80: memo file)    |
//   |      1 |    3 | date of the last update: year - 1900, month, day              |
//   |      4 |    4 | record count, unsigned                                        |
//   |      8 |    2 | header length = 32 * (fields + 1) + 1; records start here     |
//   |     10 |    2 | record length, deletion flag included                         |
//   |     12 |   16 | zero                                                          |
//   |     28 |    1 | production index flag                                         |
//   |     29 |    3 | zero                                                          |
//
// Field descriptors, 32 bytes each, follow in record order:
//
//   | Offset | Size | Content                                                      |
//   |--------|------|--------------------------------------------------------------|
//   |      0 |   11 | name, upper case, NUL-padded, at most 10 characters           |
//   |     11 |    1 | type letter                                                   |
//   |     12 |    4 | zero                                                          |
//   |     16 |    1 | length (for C and unknown types its low byte)                 |
//   |     17 |    1 | decimals for N and F; for C and unknown types the high byte   |
//   |     18 |   13 | zero                                                          |
//   |     31 |    1 | 1 when a production tag has exactly this field as its key     |
//
// Behind the last descriptor one byte 0D; a new file ends there with the end-of-file
// byte 1A. Record n (from 1) lies at header length + (n - 1) * record length and starts
// with its deletion flag: a blank for a live record, anything else (normally "*") deleted.
#ifndef VEXA_DATA_DATA4FORMAT_H
#define VEXA_DATA_DATA4FORMAT_H

#include <cstdint>

#include "d4all.h"

namespace vexa {

constexpr int d4header_size = 32;
constexpr int d4descriptor_size = 32;
constexpr int d4pos_version = 0;
constexpr int d4pos_update_year = 1;
constexpr int d4pos_update_month = 2;
constexpr int d4pos_update_day = 3;
constexpr int d4pos_count = 4;
constexpr int d4pos_header_len = 8;
constexpr int d4pos_record_len = 10;
constexpr int d4pos_has_mdx = 28;
constexpr int d4field_pos_name = 0;
constexpr int d4field_pos_type = 11;
constexpr int d4field_pos_len = 16;
constexpr int d4field_pos_dec = 17;
constexpr int d4field_name_len = 10;  // characters of a stored field name (11 bytes with the NUL)
constexpr char d4header_end = 0x0D;
constexpr char d4eof_mark = 0x1A;
constexpr uint8_t d4version_plain = 0x03;
constexpr uint8_t d4version_memo = 0x8B;
constexpr uint8_t d4version_memo_bit = 0x80;
constexpr int d4name_max = 257;  // longest file name taken by d4open and d4create
constexpr int32_t d4record_len_limit = 65535;  // a record, deletion flag included, is shorter

// The header length of a file of n_fields fields: the header, the descriptors and the 0D.
constexpr int32_t d4header_len_of(int32_t n_fields) { return d4header_size * (n_fields + 1) + 1; }
// d4create refuses a field count whose header and end-of-file byte reach 65,535 bytes.
constexpr bool d4field_count_fits(int32_t n_fields) {
  return d4header_len_of(n_fields) + 1 < 65535;
}
static_assert(d4field_count_fits(2046) && !d4field_count_fits(2047), "2046 fields at the most");

// The shared empty text of memo states that hold no text of their own (never freed).
extern char f4memo_null[1];

// Byte offset of record rec in the file; -1 when rec is below 1 or the record would start
// or end beyond the 32-bit positions of the file layer.
int64_t d4record_offset(const DATA4 *data, int32_t rec);

// True when count records fit within the 32-bit positions of the file layer: the last of
// them (and the end mark behind it) starts and ends at a position d4record_offset accepts, so
// that the record number count + 1 exists too.
bool d4count_fits(const DATA4 *data, uint32_t count);

// Reports err4_data with the data file's name; returns the code.
int16_t d4error_data(DATA4 *data);

// Builds the data file's name from name in out (d4name_max + 1 bytes): the extension "DBF"
// is added when it has none, and the name upper-cased unless it names a file exactly as
// written (u4name_file). 0, or -1 when the name does not fit.
int16_t d4name_build(char *out, const char *name);
// Builds the name of the data file's memo file from the data file's name in out (d4name_max
// + 1 bytes); 0, or -1 when it does not fit.
int16_t d4memo_name_build(char *out, const char *data_name);

// 0 when the file is long enough for the count records its header counts. Else -1, after a
// failed length query or after reporting the file as cut short: err4_data with the words, the
// file name and the records counted and held.
int16_t d4check_length(DATA4 *data, int32_t count);

}  // namespace vexa

#endif
