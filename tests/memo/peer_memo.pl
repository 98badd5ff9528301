#!/usr/bin/perl
# Memo texts read and written by Perl's XBase module.
#
#   peer_memo.pl dump FILE                 one line per record: the text of TXT in hexadecimal
#   peer_memo.pl write VERSION FILE HEX... a table (ID N(6,0), TXT M) of version 3 or 4 with these texts
#   peer_memo.pl append FILE HEX           appends a record with this text
use strict;
use warnings;
use XBase;

my ($command, @args) = @ARGV;
if ($command eq 'dump') {
  my $table = XBase->new($args[0]) or die XBase->errstr;
  for my $i (0 .. $table->last_record) {
    my $values = $table->get_record_as_hash($i) or die $table->errstr;
    my $text = defined $values->{TXT} ? $values->{TXT} : '';
    print unpack('H*', $text), "\n";
  }
  $table->close;
} elsif ($command eq 'write') {
  my ($version, $name, @texts) = @args;
  # XBase names the memo file after the data file's name with ".dbt" behind it: the table is
  # made under a lower-case name and then takes the names given (NAME.DBF and NAME.DBT).
  (my $base = $name) =~ s/\.dbf$//i;
  my $made = lc($base) . '.dbf';
  my $table = XBase->create(name => $made, version => $version, field_names => ['ID', 'TXT'],
                            field_types => ['N', 'M'], field_lengths => [6, 10], field_decimals => [0, 0])
    or die XBase->errstr;
  for my $i (0 .. $#texts) { $table->set_record($i, $i + 1, pack('H*', $texts[$i])) or die $table->errstr; }
  $table->close;
  rename($made, $name) or die "rename: $!";
  (my $memo = $made) =~ s/\.dbf$/.dbt/;
  rename($memo, uc($base) . '.DBT') or die "rename: $!";
} elsif ($command eq 'append') {
  my ($name, $text) = @args;
  my $table = XBase->new($name) or die XBase->errstr;
  my $n = $table->last_record + 1;
  $table->set_record($n, $n + 1, pack('H*', $text)) or die $table->errstr;
  $table->close;
} else {
  die "unknown command $command\n";
}
