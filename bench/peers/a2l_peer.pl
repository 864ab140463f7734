#!/usr/bin/env perl
# What a user would script in Perl instead of ravelkin: the same conversion and clean-up.
#
# Usage:
#   a2l_peer.pl convert SOURCE TARGET   check that SOURCE is strict UTF-8 (one leading byte-order
#                                       mark skipped) and write TARGET as EF BB BF + every line +
#                                       CR LF
#   a2l_peer.pl clean SOURCE TARGET     read SOURCE as UTF-8 and apply the four clean-up rules
#   a2l_peer.pl a2l SOURCE TARGET       convert, put every /include'd file (resolved against the
#                                       directory of SOURCE, converted the same way) in place of
#                                       its line, then clean up
#
# Only UTF-8 input is handled: core Perl has no GB18030 decoder, so other input is an error.
# The text is checked with Encode's strict UTF-8 decoder and then handled as bytes: the patterns
# are ASCII, so on well-formed UTF-8 they match exactly where they would match the characters
# (with \s, under /a, meaning space, tab, CR, LF, VT and FF), and Perl's engine is several times
# faster on bytes than on characters.
# Lines end at CR LF, a lone CR or a lone LF; the text form ends every line with CR LF. Every rule
# sees the text form of the lines the previous rule left, as splitting and joining would give it
# (computed without the lines: where every break already is a CR LF, as it is after each of the
# four rules, the split-and-join is the identity, and a count of the breaks shows that).
use strict;
use warnings;
use Encode qw(decode);
use File::Basename qw(dirname);
use File::Spec;

sub usage {
    print STDERR "usage: a2l_peer.pl convert|clean|a2l SOURCE TARGET\n";
    exit 2;
}

sub read_bytes {
    my ($path) = @_;
    open(my $fh, '<:raw', $path) or die "a2l_peer: $path: $!\n";
    local $/;
    my $data = <$fh>;
    close $fh;
    return defined $data ? $data : '';
}

# Dies unless the bytes are well-formed UTF-8; returns them without a leading mark.
sub check_utf8 {
    my ($data, $path) = @_;
    eval { decode('UTF-8', $data, Encode::FB_CROAK | Encode::LEAVE_SRC); 1 }
        or die "a2l_peer: $path is not UTF-8 (this peer reads UTF-8 only)\n";
    $data =~ s/\A\xEF\xBB\xBF//;
    return $data;
}

# Splits at CR LF, lone CR and lone LF and joins the lines again, each ending in CR LF (in place).
sub text_form {
    my $cr = ($_[0] =~ tr/\r//);
    if ($cr == ($_[0] =~ tr/\n//)) {
        my $pairs = 0;
        $pairs++ while $_[0] =~ /\r\n/g;
        if ($pairs == $cr) {
            $_[0] .= "\r\n" if length($_[0]) && substr($_[0], -1) ne "\n";
            return;
        }
    }
    $_[0] =~ s/\r\n?/\n/g;
    $_[0] .= "\n" if length($_[0]) && substr($_[0], -1) ne "\n";
    $_[0] =~ s/\n/\r\n/g;
}

sub write_utf8_file {
    my ($path, $text) = @_;
    open(my $fh, '>:raw', $path) or die "a2l_peer: $path: $!\n";
    print $fh "\xEF\xBB\xBF", $text or die "a2l_peer: $path: $!\n";
    close $fh or die "a2l_peer: $path: $!\n";
}

# Puts the converted lines of every included file in place of its include line.
sub expand_includes {
    my ($text, $base_dir) = @_;
    my @out;
    my $done = 0;
    while ($text =~ m{/include}gi) {
        my $kw_end = pos($text);
        my $line_start = rindex($text, "\n", $kw_end - 8) + 1;
        my $line_end = index($text, "\r\n", $kw_end);
        pos($text) = $line_end + 2;
        my $q1 = index($text, '"', $kw_end);
        next if $q1 < 0 || $q1 > $line_end;
        my $q2 = index($text, '"', $q1 + 1);
        next if $q2 < 0 || $q2 > $line_end;
        my $name = substr($text, $q1 + 1, $q2 - $q1 - 1);
        my $path = $name =~ m{\A/} ? $name : File::Spec->catfile($base_dir, $name);
        push @out, substr($text, $done, $line_start - $done);
        $done = $line_end + 2;
        my $inc = eval { check_utf8(read_bytes($path), $path) };
        if (defined $inc) {
            text_form($inc);
            push @out, $inc;
        } else {
            print STDERR "a2l_peer: dropped include $path: $@";
        }
        pos($text) = $done;
    }
    return $text unless @out;
    push @out, substr($text, $done);
    return join('', @out);
}

sub clean {
    text_form($_[0]);
    $_[0] =~ s/\/begin A2ML[\s\S]*?\/end A2ML//ga;
    text_form($_[0]);
    $_[0] =~ s/\/\*[\s\S]*?\*\///ga;
    text_form($_[0]);
    $_[0] =~ s/\/begin IF_DATA[\s\S]*?\/end IF_DATA//ga;
    text_form($_[0]);
    $_[0] =~ s/\s*?0x\s*?\n/ 0 \r\n/ga;
    text_form($_[0]);
}

usage() unless @ARGV == 3 && $ARGV[0] =~ /\A(?:convert|clean|a2l)\z/;
my ($command, $source, $target) = @ARGV;
my $text = check_utf8(read_bytes($source), $source);
text_form($text);
if ($command eq 'a2l') {
    $text = expand_includes($text, dirname(File::Spec->rel2abs($source)));
}
clean($text) unless $command eq 'convert';
write_utf8_file($target, $text);
