#!/usr/bin/env perl
# The reference for the A2L clean-up: applies rules with Perl's own regular-expression engine.
#
# Standard input holds records, each a decimal length, an LF and that many bytes: first the number
# of rules, then a pattern and a replacement per rule, then any number of texts. For every text,
# each rule in order replaces all matches (s///g, the replacement taken literally), and the result
# is split at CR LF, lone CR and lone LF and joined again with CR LF after every line, as a string
# list does between rules. The results go to standard output as records of the same form.
use strict;
use warnings;
use bytes;

binmode STDIN;
binmode STDOUT;

my $data = do { local $/; <STDIN> };
my $pos = 0;

sub record {
  my $nl = index($data, "\n", $pos);
  die "bad record at $pos\n" if $nl < 0;
  my $length = substr($data, $pos, $nl - $pos);
  die "bad length at $pos\n" unless $length =~ /\A[0-9]+\z/;
  my $bytes = substr($data, $nl + 1, $length);
  $pos = $nl + 1 + $length;
  return $bytes;
}

my $count = record();
my @rules;
for (1 .. $count) {
  my $pattern = record();
  my $replacement = record();
  push @rules, [qr/$pattern/, $replacement];
}

while ($pos < length $data) {
  my $text = record();
  for my $rule (@rules) {
    my ($re, $replacement) = @$rule;
    $text =~ s/$re/$replacement/g;
    $text .= "\r\n" if length($text) && $text !~ /[\r\n]\z/;
    $text =~ s/\r\n|\r|\n/\r\n/g;
  }
  print length($text), "\n", $text;
}
