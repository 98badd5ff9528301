// Memo texts: appending records with texts, reading every text and rewriting every text, at
// 100 bytes, 4 KB and 60 KB, here (on a shared file, with its locks, and on a file open
// exclusively) and with Perl's XBase doing the same on a table of its own in the same run (perl
// is started from here); each line gives the rates and the ratios (Perl's time over ours).
// Neither side makes its writes durable (Perl's XBase never syncs; a sync here would time the
// disk instead).
//
//   bench_memo [--records N]   N records at 100 bytes (default 20000); fewer at the larger sizes
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_support.h"
#include "d4all.h"

namespace {

const char perl_script[] =
    "use strict; use warnings; use XBase; use Time::HiRes qw(time);\n"
    "my ($name, $n, $size) = @ARGV;\n"
    "my $t = XBase->create(name => $name, version => 4, field_names => ['ID', 'TXT'],\n"
    "  field_types => ['N', 'M'], field_lengths => [8, 10], field_decimals => [0, 0]) or die XBase->errstr;\n"
    "my @texts = map { chr(97 + $_ % 26) x $size } 0 .. 25;\n"
    "my $start = time;\n"
    "for my $i (0 .. $n - 1) { $t->set_record($i, $i + 1, $texts[$i % 26]) or die $t->errstr; }\n"
    "my $append = time - $start; $start = time; my $bytes = 0;\n"
    "for my $i (0 .. $n - 1) { my @r = $t->get_record($i); $bytes += length $r[2]; }\n"
    "my $read = time - $start; $start = time;\n"
    "for my $i (0 .. $n - 1) { $t->update_record_hash($i, TXT => $texts[($i + 1) % 26]) or die $t->errstr; }\n"
    "my $rewrite = time - $start; $t->close;\n"
    "die \"read $bytes bytes\\n\" unless $bytes == $n * $size;\n"
    "print \"$append $read $rewrite\\n\";\n";

struct Rates {
  double append = 0, read = 0, rewrite = 0;  // seconds
};

std::string text_of(size_t size, int k) { return std::string(size, static_cast<char>('a' + k % 26)); }

// The work here; with exclusive the files are opened for this program alone (no locks), as
// Perl's XBase, which takes no locks, uses them. The block cache is not started.
Rates ours(const std::string &name, long n, size_t size, bool exclusive) {
  Rates rates;
  VEXA4 vexa;
  d4init(&vexa);
  vexa.create_no_overwrite = 0;
  vexa.open_exclusive = exclusive ? 1 : 0;
  static const FIELD4INFO fields[] = {{(char *)"ID", 'N', 8, 0}, {(char *)"TXT", 'M', 10, 0}, {nullptr, 0, 0, 0}};
  DATA4 *data = d4create(&vexa, name.c_str(), fields, nullptr);
  if (!data) std::exit(1);
  FIELD4 *id = d4field(data, "ID"), *txt = d4field(data, "TXT");
  std::string texts[26];
  for (int k = 0; k < 26; k++) texts[k] = text_of(size, k);
  vexa_bench::Timer timer;
  for (long i = 0; i < n; i++) {
    d4append_start(data, 0);
    d4blank(data);
    f4assign_long(id, static_cast<int32_t>(i + 1));
    f4memo_assign_n(txt, texts[i % 26].data(), static_cast<uint16_t>(size));
    if (d4append(data) != 0) std::exit(1);
  }
  rates.append = timer.seconds();
  timer.restart();
  size_t bytes = 0;
  for (long i = 1; i <= n; i++) {
    if (d4go(data, static_cast<int32_t>(i)) != 0) std::exit(1);
    bytes += f4memo_len(txt) + (f4memo_ptr(txt) ? 0 : 1);
  }
  rates.read = timer.seconds();
  if (bytes != size_t(n) * size) std::exit(1);
  timer.restart();
  for (long i = 1; i <= n; i++) {
    d4go(data, static_cast<int32_t>(i));
    f4memo_assign_n(txt, texts[i % 26].data(), static_cast<uint16_t>(size));
    if (d4write(data, static_cast<int32_t>(i)) != 0) std::exit(1);
  }
  rates.rewrite = timer.seconds();
  d4close(data);
  d4init_undo(&vexa);
  return rates;
}

// Perl's XBase on the same work; false when it is not installed or fails.
bool perl(const std::string &dir, long n, size_t size, Rates *rates) {
  const std::string script = dir + "/memo.pl";
  FILE *out = std::fopen(script.c_str(), "w");
  if (!out) return false;
  std::fputs(perl_script, out);
  std::fclose(out);
  const std::string table = dir + "/perl" + std::to_string(size) + ".dbf";
  const std::string command = "perl " + script + " " + table + " " + std::to_string(n) + " " + std::to_string(size);
  FILE *pipe = popen(command.c_str(), "r");
  if (!pipe) return false;
  bool ok = std::fscanf(pipe, "%lf %lf %lf", &rates->append, &rates->read, &rates->rewrite) == 3;
  return pclose(pipe) == 0 && ok;
}

// One line: the rates of a shared and an exclusive file here, Perl's, and the ratios.
void line(const char *what, size_t size, long n, double shared, double alone, double them, bool have_them) {
  std::printf("memo %-7s %5zu B: vexa shared %8.0f/s, exclusive %8.0f/s", what, size, n / shared, n / alone);
  if (have_them)
    std::printf(", Perl XBase %7.0f/s; ratio shared %5.1fx, exclusive %5.1fx\n", n / them, them / shared, them / alone);
  else
    std::printf(", Perl XBase not run\n");
}

}  // namespace

int main(int argc, char **argv) {
  const long base = vexa_bench::records_arg(argc, argv, 20000);
  char tmpl[] = "/tmp/vexa-bench-memo-XXXXXX";
  const char *made = mkdtemp(tmpl);
  if (!made) return 1;
  const std::string dir = made;
  for (size_t size : {size_t(100), size_t(4096), size_t(60000)}) {
    long n = size == 100 ? base : size == 4096 ? base / 4 : base / 40;
    if (n < 1) n = 1;
    Rates shared = ours(dir + "/SHARED" + std::to_string(size), n, size, false);
    Rates alone = ours(dir + "/ALONE" + std::to_string(size), n, size, true);
    Rates them;
    bool have_them = perl(dir, n, size, &them);
    line("append", size, n, shared.append, alone.append, them.append, have_them);
    line("read", size, n, shared.read, alone.read, them.read, have_them);
    line("rewrite", size, n, shared.rewrite, alone.rewrite, them.rewrite, have_them);
  }
  std::system(("rm -rf " + dir).c_str());
  return 0;
}
