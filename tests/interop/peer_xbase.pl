#!/usr/bin/perl
# Reads and writes data files with Perl's XBase module, in the dump format of peer_dbf.py.
#
#   peer_xbase.pl dump FILE    dump FILE as read by XBase
#   peer_xbase.pl write FILE   write the sample table with XBase (FILE gets exactly this name)
use strict;
use warnings;
use XBase;

sub text_of {
  my ($type, $dec, $value) = @_;
  if ($type eq 'L') { return !defined $value ? '?' : $value ? 'T' : 'F'; }
  return '' if !defined $value || $value eq '';
  if ($type eq 'C') { $value =~ s/ +$//; return $value; }
  if ($type eq 'N' || $type eq 'F') { return sprintf('%.*f', $dec, $value); }
  return $value;
}

sub dump_table {
  my ($name) = @_;
  my $table = XBase->new($name) or die XBase->errstr;
  my @names = $table->field_names;
  my @types = $table->field_types;
  my @lens = $table->field_lengths;
  my @decs = $table->field_decimals;
  print join(';', map { uc($names[$_]) . " $types[$_] $lens[$_] $decs[$_]" } 0 .. $#names), "\n";
  for my $i (0 .. $table->last_record) {
    my ($deleted, @values) = $table->get_record($i);
    die $table->errstr unless defined $deleted;
    print(($deleted ? '*' : ' ') . '|' . join('|', map { text_of($types[$_], $decs[$_], $values[$_]) } 0 .. $#values) . "\n");
  }
  $table->close;
}

# The sample table of peer_dbf.py: deletion flag, NAME, QTY, PRICE, RATIO, WHEN, OK.
my @sample = (
  [0, 'alpha', 12, 3.25, 1.5, '19950101', 1],
  [0, 'beta', -7, -0.5, -2.25, undef, 0],
  [1, 'gone', 1, 1, 1, '20000229', 1],
  [0, 'Zed', 99999999, 12345.67, 0.0001, '19000101', undef],
  [0, '', undef, 0, 0, undef, 0],
);

sub write_table {
  my ($name) = @_;
  # XBase adds ".dbf" to a name without that (lower-case) extension; write there and rename.
  my $made = "$name.tmp.dbf";
  my $table = XBase->create(name => $made,
    field_names => [qw(NAME QTY PRICE RATIO WHEN OK)], field_types => [qw(C N N F D L)],
    field_lengths => [20, 8, 10, 12, 8, 1], field_decimals => [0, 0, 2, 4, 0, 0]) or die XBase->errstr;
  for my $i (0 .. $#sample) {
    my ($deleted, @values) = @{ $sample[$i] };
    $table->set_record($i, @values) or die $table->errstr;
    $table->delete_record($i) if $deleted;
  }
  $table->close;
  rename($made, $name) or die "rename: $!";
}

my ($command, $file) = @ARGV;
die "usage: $0 dump|write FILE\n" unless defined $file;
if ($command eq 'dump') { dump_table($file); }
elsif ($command eq 'write') { write_table($file); }
else { die "unknown command $command\n"; }
