// Dates: the standard form "CCYYMMDD" (eight blanks for an empty date), day numbers on the
// proleptic Gregorian calendar (1 January of year 1 is day 1,721,426), display pictures and
// the floating keys of date tags.
//
// Picture letters: C century digit, Y year digit, M month digit (three or more M: the month's
// name), D day digit; every other character is literal text. Pictures are read upper-cased
// from a copy; the caller's picture is never written.
#include <cstring>

#include "core/export.h"
#include "platform/plat4.h"

namespace {

constexpr int32_t k_day_offset = 1721425;  // day number of the day before 1 January, year 1
constexpr int k_cumulative[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

const char *const k_day_names[8] = {"",         "Sunday",   "Monday", "Tuesday",
                                    "Wednesday", "Thursday", "Friday", "Saturday"};

// Month names in slots of ten characters, padded with blanks behind the NUL.
constexpr char k_month_slots[13][10] = {
    {'\0', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '},
    {'J', 'a', 'n', 'u', 'a', 'r', 'y', '\0', ' ', ' '},
    {'F', 'e', 'b', 'r', 'u', 'a', 'r', 'y', '\0', ' '},
    {'M', 'a', 'r', 'c', 'h', '\0', ' ', ' ', ' ', ' '},
    {'A', 'p', 'r', 'i', 'l', '\0', ' ', ' ', ' ', ' '},
    {'M', 'a', 'y', '\0', ' ', ' ', ' ', ' ', ' ', ' '},
    {'J', 'u', 'n', 'e', '\0', ' ', ' ', ' ', ' ', ' '},
    {'J', 'u', 'l', 'y', '\0', ' ', ' ', ' ', ' ', ' '},
    {'A', 'u', 'g', 'u', 's', 't', '\0', ' ', ' ', ' '},
    {'S', 'e', 'p', 't', 'e', 'm', 'b', 'e', 'r', '\0'},
    {'O', 'c', 't', 'o', 'b', 'e', 'r', '\0', ' ', ' '},
    {'N', 'o', 'v', 'e', 'm', 'b', 'e', 'r', '\0', ' '},
    {'D', 'e', 'c', 'e', 'm', 'b', 'e', 'r', '\0', ' '},
};

bool date4leap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }
int date4year_len(int64_t year) { return date4leap(year) ? 366 : 365; }

int64_t date4floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Days from 1 January of year 1 to 1 January of year. The divisions round down, so that
// year 0 (a leap year) has its 366 days like every other year.
int64_t date4days_before(int64_t year) {
  int64_t y = year - 1;
  return 365 * y + date4floor_div(y, 4) - date4floor_div(y, 100) + date4floor_div(y, 400);
}

bool date4all_blank(const char *date) {
  for (int i = 0; i < 8; ++i)
    if (date[i] != ' ') return false;
  return true;
}

// The picture upper-cased into pic; a picture longer than 255 characters is used up to its
// 255th. Returns the length used.
size_t date4picture(char (&pic)[256], const char *picture) {
  size_t n = picture ? strnlen(picture, sizeof pic - 1) : 0;
  if (n) std::memcpy(pic, picture, n);
  pic[n] = '\0';
  vexa::plat4_ansi_upper(pic);
  return n;
}

// Month 1-12 of a name's first n (1 to 3) characters, compared as "Mar"; 0 when none.
int date4month_of_name(const char *text, size_t n) {
  char name[4] = {0, 0, 0, 0};
  while (n > 0 && text[n - 1] == ' ') --n;
  if (n == 0) return 0;
  for (size_t i = 0; i < n; ++i) {
    char c = text[i];
    if (i == 0 && c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
    if (i > 0 && c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    name[i] = c;
  }
  for (int month = 1; month <= 12; ++month)
    if (std::memcmp(k_month_slots[month], name, n) == 0) return month;
  return 0;
}

}  // namespace

extern "C" void date4assign(char *out, int32_t day) {
  if (day <= 0) {
    std::memset(out, ' ', 8);
    return;
  }
  int64_t d = static_cast<int64_t>(day) - k_day_offset;
  int64_t year = static_cast<int64_t>(static_cast<double>(d) / 365.2425) + 1;
  int64_t doy = d - date4days_before(year);
  while (doy <= 0) doy = d - date4days_before(--year);
  while (doy > date4year_len(year)) doy -= date4year_len(year++);
  int leap = date4leap(year) ? 1 : 0;
  int month = 1;
  while (month < 12 && doy > k_cumulative[month] + (month >= 2 ? leap : 0)) ++month;
  int before = k_cumulative[month - 1] + (month > 2 ? leap : 0);
  c4ltoa45(static_cast<int32_t>(year), out, -4);
  c4ltoa45(month, out + 4, -2);
  c4ltoa45(static_cast<int32_t>(doy - before), out + 6, -2);
}
V4ALIAS(date4assign, DATE4ASSIGN)

extern "C" int32_t date4long(const char *date) {
  int32_t year = c4atoi(date, 4);
  if (year == 0 && date4all_blank(date)) return 0;
  int month = c4atoi(date + 4, 2);
  int day = c4atoi(date + 6, 2);
  if (year < 0 || month < 1 || month > 12) return -1;
  int leap = date4leap(year) ? 1 : 0;
  int month_len = k_cumulative[month] - k_cumulative[month - 1] + (month == 2 ? leap : 0);
  if (day < 1 || day > month_len) return -1;
  int doy = day + k_cumulative[month - 1] + (month > 2 ? leap : 0);
  return static_cast<int32_t>(date4days_before(year) + doy + k_day_offset);
}
V4ALIAS(date4long, DATE4LONG)

// An empty month name, or one that no month starts with, leaves the month "00".
extern "C" void date4init(char *out, const char *text, const char *picture) {
  static constexpr char k_kinds[] = "CYMD";  // century, year, month and day: 2 places each
  char pic[256];
  date4picture(pic, picture);
  std::memset(out, ' ', 8);
  if (!text) text = "";
  int taken[4] = {0, 0, 0, 0};
  for (size_t i = 0; pic[i] && text[i]; ++i) {
    const char *kind = std::strchr(k_kinds, pic[i]);
    if (!kind) continue;
    int k = static_cast<int>(kind - k_kinds);
    if (taken[k] < 2) out[2 * k + taken[k]++] = text[i];
  }
  if (date4all_blank(out)) return;

  static constexpr char k_defaults[4][3] = {"19", "01", "01", "01"};
  for (int k = 0; k < 4; ++k)
    if (!std::strchr(pic, k_kinds[k])) std::memcpy(out + 2 * k, k_defaults[k], 2);

  const char *first_m = std::strchr(pic, 'M');
  size_t m_count = 0;
  for (const char *c = pic; *c; ++c) m_count += *c == 'M';
  if (m_count >= 3) {
    size_t at = static_cast<size_t>(first_m - pic);
    size_t text_len = std::strlen(text);
    size_t n = 3;
    if (at >= text_len) n = 0;
    else if (n > text_len - at) n = text_len - at;
    int month = n ? date4month_of_name(text + at, n) : 0;
    if (month) c4ltoa45(month, out + 4, -2);
    else std::memset(out + 4, ' ', 2);
  }
  for (int i = 0; i < 8; ++i)
    if (out[i] == ' ') out[i] = '0';
}
V4ALIAS(date4init, DATE4INIT)

extern "C" void date4format(const char *date, char *out, const char *picture) {
  char pic[256];
  size_t len = date4picture(pic, picture);
  std::memset(out, ' ', len);
  out[len] = '\0';
  c4encode(out, date, pic, "CCYYMMDD");

  const char *first_m = std::strchr(pic, 'M');
  if (!first_m) return;
  size_t at = static_cast<size_t>(first_m - pic), run = 0;
  while (first_m[run] == 'M') ++run;
  if (run < 3) return;
  if (date[4] == ' ' && date[5] == ' ') {
    std::memset(out + at, ' ', run);
    return;
  }
  int month = c4atoi(date + 4, 2);
  month = month < 1 ? 1 : month > 12 ? 12 : month;
  const char *name = k_month_slots[month];
  size_t name_len = std::strlen(name);
  for (size_t i = 0; i < run; ++i) out[at + i] = i < name_len ? name[i] : ' ';
}
V4ALIAS(date4format, DATE4FORMAT)

extern "C" double date4format_mdx(const char *date) {
  int32_t day = date4long(date);
  return day == 0 ? 1.0E100 : static_cast<double>(day);
}
V4ALIAS(date4format_mdx, DATE4FORMAT_MDX)

extern "C" int16_t date4format_mdx2(const char *date, double *result) {
  *result = date4format_mdx(date);
  return 0;
}
V4ALIAS(date4format_mdx2, DATE4FORMAT_MDX2)

extern "C" int32_t date4year(const char *date) { return c4atol(date, 4); }
V4ALIAS(date4year, DATE4YEAR)

extern "C" int32_t date4month(const char *date) { return c4atol(date + 4, 2); }
V4ALIAS(date4month, DATE4MONTH)

extern "C" int32_t date4day(const char *date) { return c4atol(date + 6, 2); }
V4ALIAS(date4day, DATE4DAY)

extern "C" int16_t date4dow(const char *date) {
  int32_t day = date4long(date);
  if (day < 0) return 0;
  return static_cast<int16_t>((day + 1) % 7 + 1);
}
V4ALIAS(date4dow, DATE4DOW)

extern "C" const char *date4cdow(const char *date) { return k_day_names[date4dow(date)]; }
V4ALIAS(date4cdow, DATE4CDOW)

// A month outside 1-12 has the empty name.
extern "C" const char *date4cmonth(const char *date) {
  int32_t month = date4month(date);
  return k_month_slots[month >= 1 && month <= 12 ? month : 0];
}
V4ALIAS(date4cmonth, DATE4CMONTH)

namespace {
vexa::Plat4Time date4now() {
  vexa::Platform &plat = vexa::plat4();
  return plat.local_time(plat.time_now());
}
}  // namespace

extern "C" void date4today(char *out) {
  vexa::Plat4Time now = date4now();
  c4ltoa45(now.year, out, -4);
  c4ltoa45(now.month, out + 4, -2);
  c4ltoa45(now.day, out + 6, -2);
}
V4ALIAS(date4today, DATE4TODAY)

extern "C" void date4time_now(char *out) {
  vexa::Plat4Time now = date4now();
  c4ltoa45(now.hour, out, -2);
  out[2] = ':';
  c4ltoa45(now.minute, out + 3, -2);
  out[5] = ':';
  c4ltoa45(now.second, out + 6, -2);
}
V4ALIAS(date4time_now, DATE4TIME_NOW)
