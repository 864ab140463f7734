#!/usr/bin/env python3
"""The golden corpus of the table-based code pages: inputs, and what the converter makes of them.

    make_golden.py --cli PATH check      rebuild everything in a scratch directory and compare it,
                                         byte for byte, with the committed files (the default)
    make_golden.py --cli PATH generate   write in/, out/ and MANIFEST.tsv beside this script

PATH is the build's tool (build/release/cli/ravelkin). Every expected file and every winning code
page comes from that tool; every input comes from this script: real-looking text from the UTF-8
files under text/, encoded with `iconv -f UTF-8 -t <code page>`, and ill-formed and random bytes
written out below.

PROVENANCE. The committed expected files were produced by the Linux build at main a26ece7, when
GB18030, EUC-CN, EUC-KR, EUC-TW, UTF-7, EUC-JP and ISO-2022-CN were still decoded by glibc's iconv
(glibc 2.36, Debian 12), through the library's lenient wrapper. They are the reference: converted
files that callers keep hold exactly these bytes, and the library's own decoders must give them.
Do not run `generate` casually once the library decodes these code pages itself: a difference
then is a fault of the new decoders, not a reason to rewrite the expected files. `check` must
report no difference; run it (the Linux suite does) before and after any change here, and only
add cases, made by a build that still matches every existing one.

LATER CASES. The code pages that came with the registry of code pages (the Windows, DOS, ISO,
KOI8 and Mac single-byte pages and the Windows double-byte 932, 936, 949, 950) were added by the
Linux build that gave every existing case unchanged, with `generate` run once for them. Their
texts (text/<language>.txt) are lines of the translated manual pages Debian installs (ls, cp,
mv, diff and some more under /usr/share/man/<language>/) and, for Hebrew, Arabic, Lithuanian and
Thai, which have no manual pages there, of the translated message catalogs (apt, glib and others
under /usr/share/locale/); only lines that the language's code pages can all encode were kept.

MANIFEST.tsv, one case a line, tab-separated, '#' starts a comment line:
    id          a name for the case (letters, digits and '_')
    entry       convert (ravelkin_convert) or a2l (ravelkin_convert_a2l, base file = source)
    input       the source, relative to this directory
    code_pages  "default" (the built-in table) or a comma-separated list for options.code_pages
    result      1 if the call converts the file, 0 if it fails
    code_page   report.code_page after the call (-1: none)
    expected    the target's exact bytes, relative to this directory, or "-": no target is written
"""

import argparse
import filecmp
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

GB18030, EUC_CN, EUC_KR, EUC_TW, UTF_7, EUC_JP, ISO_2022_CN = (
    54936, 51936, 51949, 51950, 65000, 51932, 50227)
TABLE_BASED = [GB18030, EUC_CN, EUC_KR, EUC_TW, UTF_7, EUC_JP, ISO_2022_CN]

# The code pages of the registry's tables: language text -> {code page: iconv's name}.
SINGLE_BYTE_TEXTS = {
    'cs': {1250: 'CP1250', 852: 'CP852', 28592: 'ISO-8859-2'},
    'ru': {1251: 'CP1251', 866: 'CP866', 20866: 'KOI8-R', 28595: 'ISO-8859-5'},
    'uk': {21866: 'KOI8-U'},
    'el': {1253: 'CP1253', 28597: 'ISO-8859-7'},
    'tr': {1254: 'CP1254', 28599: 'ISO-8859-9'},
    'he': {1255: 'CP1255'},
    'ar': {1256: 'CP1256'},
    'lt': {1257: 'CP1257'},
    'vi': {1258: 'CP1258'},
    'th': {874: 'CP874'},
    'de': {1252: 'CP1252', 437: 'CP437', 850: 'CP850', 28605: 'ISO-8859-15', 10000: 'MACINTOSH'},
}
DOUBLE_BYTE_TEXTS = {
    'man_ja': {932: 'CP932'},
    'man_zh_cn': {936: 'CP936'},
    'man_ko': {949: 'CP949'},
    'man_zh_tw': {950: 'CP950'},
}
SINGLE_BYTE = sorted(cp for pages in SINGLE_BYTE_TEXTS.values() for cp in pages)
DOUBLE_BYTE = [932, 936, 949, 950]


# ----- inputs ------------------------------------------------------------------------------------

def iconv(text_name, charset):
    """The UTF-8 file text/<text_name>.txt in `charset`, as glibc's iconv writes it."""
    with open(os.path.join(HERE, 'text', text_name + '.txt'), 'rb') as f:
        data = f.read()
    return subprocess.run(['iconv', '-f', 'UTF-8', '-t', charset], input=data,
                          stdout=subprocess.PIPE, check=True).stdout


def text(text_name):
    with open(os.path.join(HERE, 'text', text_name + '.txt'), 'rb') as f:
        return f.read()


def random_bytes(seed, size, alphabet=None):
    """`size` bytes from a fixed generator (xorshift32), the same on every machine."""
    state = seed
    out = bytearray()
    while len(out) < size:
        state ^= (state << 13) & 0xFFFFFFFF
        state ^= state >> 17
        state ^= (state << 5) & 0xFFFFFFFF
        out.append(state & 0xFF if alphabet is None else alphabet[state % len(alphabet)])
    return bytes(out)


def line_ends(data, style):
    """`data` (LF line ends) with other line ends."""
    lines = data.split(b'\n')
    if style == 'crlf':
        return b'\r\n'.join(lines)
    if style == 'cr':
        return b'\r'.join(lines)
    if style == 'mixed':
        # CR LF, LF, CR in turn, an empty line of each kind, and a stray CR CR LF.
        ends = [b'\r\n', b'\n', b'\r', b'\r\r\n']
        out = b''
        for i, line in enumerate(lines[:-1]):
            out += line + ends[i % len(ends)]
        return out + b'\r\n\n\r' + lines[-1]
    if style == 'nofinal':
        return data.rstrip(b'\n')
    raise ValueError(style)


# Ill-formed text in each code page: valid characters around lone lead bytes, bad trail bytes,
# 0x80 and 0xFF, unassigned codes, a lead byte before a line break, and a last character cut
# short at the very end of the file.
BAD = {
    GB18030: (
        b'valid \xc4\xe3\xba\xc3 \x81\x30\x81\x30 \x95\x32\x82\x36 \xa2\xe3\r\n'
        b'lone lead \x81\r\n'
        b'lead before LF \xc4\n\xe3 after\n'
        b'bad trail \x81\x7f \xfe\xff \x81\x20 \xc4\x30\x41 \xa1\x40\n'
        b'bad four-byte \x81\x30\xff\x30 \x81\x30\x81\x20 \x81\x30\x81\n'
        b'edges \x84\x31\xa4\x39 \x84\x31\xa5\x30 \x8f\x39\xfe\x39 \x90\x30\x81\x30 '
        b'\xe3\x32\x9a\x35 \xe3\x32\x9a\x36 \xfe\x39\xfe\x39\n'
        b'single 0x80 \x80 and 0xFF \xff and 0x7F \x7f\n'
        b'user areas \xaa\xa1 \xfe\xfe \xa1\x40 \xa8\xbf \xa6\xd9 \xfe\x51\n'
        b'truncated at the end \xc4'),
    EUC_CN: (
        b'valid \xc4\xe3\xba\xc3 \xa1\xa1\xa3\xa8\r\n'
        b'lone lead \xb0\r\n'
        b'lead before LF \xc4\n\xe3 after\n'
        b'bad trail \xb0\x20 \xb0\x7f \xa1\xa0 \xb0\xff\n'
        b'unassigned \xaa\xa1 \xa2\xa1 \xd7\xfa \xf8\xa1 \xfe\xfe\n'
        b'single 0x80 \x80 and 0xFF \xff and SS2 \x8e\xa1\xa1\n'
        b'GBK only \x81\x40 \xa1\x40\n'
        b'truncated at the end \xc4'),
    EUC_KR: (
        b'valid \xc7\xd1\xb1\xb9\xbe\xee \xa4\xa1\xa4\xd3\r\n'
        b'lone lead \xb0\r\n'
        b'lead before LF \xc7\n\xd1 after\n'
        b'bad trail \xb0\x41 \xb0\x7f \xa1\xa0 \xc7\xff\n'
        b'unassigned \xa2\xe8 \xa9\xff \xad\xa1 \xc9\xa1 \xfe\xa1 \xa4\xd4\n'
        b'single 0x80 \x80 and 0xFF \xff and \x8e\xa1\n'
        b'UHC only \x81\x41 \xc6\x53\n'
        b'truncated at the end \xc7'),
    EUC_TW: (
        b'valid \xc4\xa1\xc4\xa2 \x8e\xa2\xa1\xa1 \x8e\xa3\xa1\xa1 \x8e\xa7\xa1\xa1\r\n'
        b'plane 1 by SS2 \x8e\xa1\xc4\xa1\n'
        b'lone lead \xc4\r\n'
        b'lead before LF \xc4\n\xa1 after\n'
        b'lone SS2 \x8e and SS2 plane only \x8e\xa2 and \x8e\xa2\xa1\n'
        b'bad planes \x8e\xa8\xa1\xa1 \x8e\xa0\xa1\xa1 \x8e\xb0\xa1\xa1 \x8e\xaf\xa1\xa1\n'
        b'bad trail \xc4\x20 \xc4\x7f \xa1\xa0 \x8e\xa2\xa1\x41\n'
        b'unassigned \xfe\xfe \xa2\xe8 \x8e\xa2\xf2\xc5 \x8e\xa7\xfe\xfe\n'
        b'single 0x80 \x80 and 0xFF \xff and SS3 \x8f\xa1\xa1\n'
        b'truncated at the end \x8e\xa2\xa1'),
    UTF_7: (
        b'valid +ZeVnLIqe- and +AGEAYgBj-x and +ImIDkQ.\r\n'
        b'plus sign +- and +-+- and a lone + followed by space\r\n'
        b'implicit end +ZeVnLIqe. and +AGE!\n'
        b'run ended by CR +ZeVnLIqe\r'
        b'run ended by LF +ZeVnLIqe\n'
        b'not direct ~ \\ and 8-bit \x80 \xff \xc3\xa4\n'
        b'empty run +- vs +--\n'
        b'truncated at the end +ZeVnLI'),
    EUC_JP: (
        b'valid \xc6\xfc\xcb\xdc \x8e\xb1\x8e\xdd \x8f\xb0\xa1\r\n'
        b'lone lead \xc6\r\n'
        b'lead before LF \xc6\n\xfc after\n'
        b'bad half-width \x8e\xa0 \x8e\xe0 \x8e\xff \x8e\n'
        b'bad JIS X 0212 \x8f\xa1\xa1 \x8f\xb0 \x8f\xb0\x41 \x8f\n'
        b'bad trail \xc6\x20 \xc6\x7f \xa1\xa0\n'
        b'unassigned \xa9\xa1 \xad\xa1 \xf5\xa1 \xfe\xfe \xa2\xaf\n'
        b'single 0x80 \x80 and 0xFF \xff\n'
        b'truncated at the end \x8f\xb0'),
    ISO_2022_CN: (
        b'valid \x1b$)A\x0eDc\x0f and \x1b$)G\x0eD!\x0f and \x1b$*H\x1bN!!\r\n'
        b'SO without designation \x0eDc\x0f\n'
        b'unknown designation \x1b$)X\x0eDc\x0f and \x1b$A\n'
        b'SS2 without designation \x1bN!!\n'
        b'redesignation while shifted \x1b$)A\x0e71\x1b$)GD!\x0f\n'
        b'odd byte before SI \x1b$)A\x0eDcD\x0f\n'
        b'line break while shifted \x1b$)A\x0eDc\nDc\x0f\n'
        b'8-bit \x80 \xff \xc4\xe3 and ESC alone \x1b\n'
        b'bad pairs \x1b$)A\x0e\x21\x20\x7f\x7f\x0f\n'
        b'truncated at the end \x1b$)A\x0eD'),
}

# Ill-formed text in the Windows double-byte code pages: lone lead bytes, bad trail bytes (ASCII
# ones stand for themselves after one U+FFFD), unmapped pairs, the user-defined areas (private
# use), the single bytes of 80 or more, and a lead byte cut short at the end.
BAD_DOUBLE_BYTE = {
    932: (b'valid \x93\xfa\x96\x7b\x8c\xea \xb1\xdd \x81\x5c\x81\x60\r\n'
          b'lone lead \x82\r\n'
          b'lead before LF \x93\n\xfa after\n'
          b'bad trail \x82\x20 \x82\x7f \xe0\xfd \x81\x0a\n'
          b'unmapped \x85\x40 \x86\x9f \xeb\x40 \xef\xfc\n'
          b'user area \xf0\x40 \xf9\xfc and NEC \x87\x40 \xed\x40 \xfa\x40\n'
          b'single 0x80 \x80 0xA0 \xa0 0xFD \xfd 0xFE \xfe 0xFF \xff\n'
          b'truncated at the end \x93'),
    936: (b'valid \xc4\xe3\xba\xc3 \x81\x40 \xfe\x4f \xa1\xa1\r\n'
          b'lone lead \x81\r\n'
          b'lead before LF \xc4\n\xe3 after\n'
          b'bad trail \x81\x20 \x81\x7f \xc4\xff \x81\x30\n'
          b'user areas \xaa\xa1 \xfe\xfe \xa1\x40 \xa2\xab \xd7\xfa \xf8\xa1\n'
          b'single 0x80 \x80 and 0xFF \xff\n'
          b'truncated at the end \xc4'),
    949: (b'valid \xc7\xd1\xb1\xb9\xbe\xee \x81\x41 \xc6\x52\r\n'
          b'lone lead \xb0\r\n'
          b'lead before LF \xc7\n\xd1 after\n'
          b'bad trail \xb0\x20 \x81\x40 \xc7\xff \xa1\x5b\n'
          b'unmapped \xa2\xe8 \xa5\xab \xad\xa1\n'
          b'user areas \xc9\xa1 \xfe\xfe\n'
          b'single 0x80 \x80 and 0xFF \xff\n'
          b'truncated at the end \xc7'),
    950: (b'valid \xa4\xa4\xa4\xe5 \xa3\xe1 \xf9\xd6 \xf9\xfe\r\n'
          b'lone lead \xa4\r\n'
          b'lead before LF \xa4\n\xa4 after\n'
          b'bad trail \xa4\x20 \xa4\x7f \xa4\xff \xa4\x80\n'
          b'unmapped \xa3\xc0 \xc6\xa1 \xc8\xfe\n'
          b'user areas \x81\x40 \x8e\xa1 \xfa\x40 \xfe\xfe\n'
          b'single 0x80 \x80 and 0xFF \xff\n'
          b'truncated at the end \xa4'),
}


def every_pair():
    """Every pair of a byte of 80 or more and any byte, each followed by a space, a line for
    each first byte."""
    out = bytearray()
    for lead in range(0x80, 0x100):
        for trail in range(0x100):
            out += bytes([lead, trail]) + b' '
        out += b'\n'
    return bytes(out)


# More ill-formed UTF-7, one fault to a file: the decoder's state after a fault lasts to the end.
BAD_MORE = {
    'bad_bits.utf7': (UTF_7, b'bad bits +ZeVn! and more\n'),
    'bad_bits_dash.utf7': (UTF_7, b'bad bits +ZeV- and more\n'),
    'bad_high_surrogate.utf7': (UTF_7, b'lone high +2D0- and more\n'),
    'bad_low_surrogate.utf7': (UTF_7, b'lone low +3gA- and more\n'),
    'bad_reversed_surrogates.utf7': (UTF_7, b'reversed +3gDYPQ- and more\n'),
    'bad_plus_plus.utf7': (UTF_7, b'double plus ++ and more\n'),
}

# Characters cut short at the very end of the file, then a CR, an LF, a CR LF or nothing: bytes
# that look like line breaks may be the rest of the cut character, or may not.
CUTS = [
    (GB18030, b'\x81'), (GB18030, b'\x81\x30'), (GB18030, b'\x81\x30\x81'),
    (GB18030, b'\xa7\x35'), (GB18030, b'\xa6\x39'), (GB18030, b'\xc4'),
    (EUC_CN, b'\xc4'), (EUC_KR, b'\xc7'),
    (EUC_TW, b'\xc4'), (EUC_TW, b'\x8e'), (EUC_TW, b'\x8e\xa1'), (EUC_TW, b'\x8e\xa2'),
    (EUC_TW, b'\x8e\xa7'), (EUC_TW, b'\x8e\xb0'), (EUC_TW, b'\x8e\xa2\xa1'),
    (EUC_JP, b'\xc6'), (EUC_JP, b'\x8e'), (EUC_JP, b'\x8f'), (EUC_JP, b'\x8f\xb0'),
    (UTF_7, b'+'), (UTF_7, b'+ZeVnLI'), (UTF_7, b'+AOk'),
    (ISO_2022_CN, b'\x1b$'), (ISO_2022_CN, b'\x1b$)A\x0e'), (ISO_2022_CN, b'\x1b$)A\x0eD'),
    (932, b'\x82'), (932, b'\xe0'), (936, b'\x81'), (949, b'\xc7'), (950, b'\xa4'),
]
CUT_ENDS = {'cr': b'\r', 'lf': b'\n', 'crlf': b'\r\n', 'none': b''}


def cut_inputs():
    """name -> (code page, bytes) for every cut case."""
    out = {}
    for index, (cp, cut) in enumerate(CUTS):
        for end, after in CUT_ENDS.items():
            out['cut_%02d_%s.cp%d' % (index, end, cp)] = (cp, b'x' + cut + after)
    return out


# A2L files: a UTF-8 main file that includes files in other code pages.
A2L_MAIN = (
    b'ASAP2_VERSION 1 71\r\n'
    b'/begin PROJECT P "golden corpus"\r\n'
    b'  /begin MODULE M "main file, UTF-8: Gr\xc3\xb6\xc3\x9fe"\r\n'
    b'    /include "a2l_inc_eucjp.h"\r\n'
    b'    /* a block comment that goes */\r\n'
    b'    /begin IF_DATA XCP  0x10 /end IF_DATA\r\n'
    b'    /include "a2l_inc_utf8.h"\r\n'
    b'    ADDRESS 0x\r\n'
    b'  /end MODULE\r\n'
    b'/end PROJECT\r\n')


# ASCII only, so that ISO-2022-CN reads it as it is; its include is in ISO-2022-CN.
A2L_MAIN_ASCII = (
    b'ASAP2_VERSION 1 71\n'
    b'/begin PROJECT P ""\n'
    b'  /INCLUDE "a2l_inc_iso2022cn.h"\n'
    b'  /begin A2ML block "x" /end A2ML\n'
    b'/end PROJECT\n')


def a2l_include(text_name, charset):
    lines = iconv(text_name, charset).split(b'\n')
    return b'/* ' + charset.encode() + b' */\n' + b'\n'.join(lines[:4]) + b'\n'


def inputs():
    """Every input file: name -> bytes."""
    files = {
        'text_gb18030.gb18030': iconv('gb18030', 'GB18030'),
        'text_zh_hans.gb18030': iconv('zh_hans', 'GB18030'),
        'text_zh_hans.euccn': iconv('zh_hans', 'EUC-CN'),
        'text_zh_hans.iso2022cn': iconv('zh_hans', 'ISO-2022-CN'),
        'text_zh_hant.euctw': iconv('zh_hant', 'EUC-TW'),
        'text_zh_hant.iso2022cn': iconv('zh_hant', 'ISO-2022-CN'),
        'text_cns_planes.euctw': iconv('cns_planes', 'EUC-TW'),
        'text_mixed.iso2022cn': iconv('iso2022cn', 'ISO-2022-CN'),
        'text_ko.euckr': iconv('ko', 'EUC-KR'),
        'text_ja.eucjp': iconv('ja', 'EUC-JP'),
        'text_utf7.utf7': iconv('utf7', 'UTF-7'),
        'text_latin1.latin1': iconv('latin1', 'ISO-8859-1'),
        'text_utf8.utf8': text('utf8'),
        'text_utf8_bom.utf8': b'\xef\xbb\xbf' + text('utf8'),
        'text_utf16le_bom.utf16': b'\xff\xfe' + iconv('utf8', 'UTF-16LE'),
        'text_utf16be_bom.utf16': b'\xfe\xff' + iconv('utf8', 'UTF-16BE'),
        'utf8_truncated.utf8': text('utf8') + b'\xf0\x9f\x98',
        'empty.txt': b'',
        'only_line_ends.txt': b'\r\n\n\r\r\n',
        # Random bytes: any byte; high bytes with some line breaks; the 7-bit bytes the stateful
        # code pages care about (ESC, SO, SI, '+', '-', '$', ')', 'A', 'G', base64 letters).
        'random_any.bin': random_bytes(0x2545F491, 1536),
        'random_high.bin': random_bytes(0x9E3779B9, 1024,
                                        bytes(range(0x80, 0x100)) + b'\n\r\n \x8e\x8f'),
        'random_7bit.bin': random_bytes(0x1B873593, 1024,
                                        b'\x1b\x0e\x0f$)*AGHN+-+-/09AZaz!!"#Dc\r\n  '),
        'a2l_main.a2l': A2L_MAIN,
        'a2l_main_ascii.a2l': A2L_MAIN_ASCII,
        'a2l_inc_eucjp.h': a2l_include('ja', 'EUC-JP'),
        'a2l_inc_iso2022cn.h': a2l_include('iso2022cn', 'ISO-2022-CN'),
        'a2l_inc_utf8.h': b'/* UTF-8 */\nM\xc3\xbcller \xe2\x82\xac \xf0\x9f\x98\x80\n',
    }
    for style in ('crlf', 'cr', 'mixed', 'nofinal'):
        files['lines_%s.euckr' % style] = line_ends(iconv('ko', 'EUC-KR'), style)
        files['lines_%s.gb18030' % style] = line_ends(iconv('gb18030', 'GB18030'), style)
    names = {GB18030: 'gb18030', EUC_CN: 'euccn', EUC_KR: 'euckr', EUC_TW: 'euctw',
             UTF_7: 'utf7', EUC_JP: 'eucjp', ISO_2022_CN: 'iso2022cn'}
    for cp, data in BAD.items():
        files['bad.' + names[cp]] = data
    for text_name, pages in {**SINGLE_BYTE_TEXTS, **DOUBLE_BYTE_TEXTS}.items():
        for cp, charset in pages.items():
            files['text_%s.cp%d' % (text_name, cp)] = iconv(text_name, charset)
    for cp, data in BAD_DOUBLE_BYTE.items():
        files['bad.cp%d' % cp] = data
    files['bytes_all.bin'] = bytes(range(0x100))
    files['pairs_all.bin'] = every_pair()
    for name, (_, data) in BAD_MORE.items():
        files[name] = data
    for name, (_, data) in cut_inputs().items():
        files[name] = data
    return files


# ----- cases -------------------------------------------------------------------------------------

def cases():
    """(entry, input, code-page list or None for the built-in table), in manifest order."""
    meant = {
        'text_gb18030.gb18030': [GB18030],
        'text_zh_hans.gb18030': [GB18030],
        'text_zh_hans.euccn': [EUC_CN, GB18030],
        'text_zh_hans.iso2022cn': [ISO_2022_CN],
        'text_zh_hant.euctw': [EUC_TW],
        'text_zh_hant.iso2022cn': [ISO_2022_CN],
        'text_cns_planes.euctw': [EUC_TW],
        'text_mixed.iso2022cn': [ISO_2022_CN],
        'text_ko.euckr': [EUC_KR],
        'text_ja.eucjp': [EUC_JP],
        'text_utf7.utf7': [UTF_7],
        'text_latin1.latin1': [GB18030],
        'text_utf8.utf8': [65001],
        'text_utf8_bom.utf8': [],
        # The mark entry: UTF-16 by its mark, on every platform (never the ANSI code page).
        'text_utf16le_bom.utf16': [0],
        'text_utf16be_bom.utf16': [0],
        'utf8_truncated.utf8': [65001],
        'empty.txt': [],
        'only_line_ends.txt': [],
        'bad.gb18030': [GB18030],
        'bad.euccn': [EUC_CN],
        'bad.euckr': [EUC_KR],
        'bad.euctw': [EUC_TW],
        'bad.utf7': [UTF_7],
        'bad.eucjp': [EUC_JP],
        'bad.iso2022cn': [ISO_2022_CN],
        **{name: [cp] for name, (cp, _) in BAD_MORE.items()},
        'random_any.bin': TABLE_BASED,
        'random_high.bin': TABLE_BASED,
        'random_7bit.bin': TABLE_BASED,
    }
    for style in ('crlf', 'cr', 'mixed', 'nofinal'):
        meant['lines_%s.euckr' % style] = [EUC_KR]
        meant['lines_%s.gb18030' % style] = [GB18030]
    for text_name, pages in {**SINGLE_BYTE_TEXTS, **DOUBLE_BYTE_TEXTS}.items():
        for cp in pages:
            meant['text_%s.cp%d' % (text_name, cp)] = [cp]
    for cp in BAD_DOUBLE_BYTE:
        meant['bad.cp%d' % cp] = [cp]
    meant['bytes_all.bin'] = SINGLE_BYTE + DOUBLE_BYTE
    meant['pairs_all.bin'] = DOUBLE_BYTE
    out = []
    for name, pages in meant.items():
        out.append(('convert', name, None))
        for cp in pages:
            out.append(('convert', name, [cp]))
    # The includes take their own trial: the built-in table (GB18030 reads the EUC-JP include),
    # and lists in which the include's own code page comes after strict UTF-8.
    out.append(('a2l', 'a2l_main.a2l', None))
    out.append(('a2l', 'a2l_main.a2l', [65001, EUC_JP]))
    out.append(('a2l', 'a2l_main_ascii.a2l', [ISO_2022_CN]))
    # The built-in table reads the GB18030 cuts with GB18030 itself.
    for name, (cp, _) in cut_inputs().items():
        out.append(('convert', name, [cp]))
        if cp == GB18030:
            out.append(('convert', name, None))
    return out


def case_id(entry, name, pages):
    stem = name.replace('.', '_')
    suffix = 'default' if pages is None else '_'.join('cp%d' % cp for cp in pages)
    return '%s%s__%s' % ('a2l_' if entry == 'a2l' and not stem.startswith('a2l') else '', stem,
                          suffix)


# ----- running the tool --------------------------------------------------------------------------

def run(cli, entry, source, target, pages):
    command = [cli, 'convert' if entry == 'convert' else 'a2l', '-q', '--report', 'json']
    if pages is not None:
        command += ['--code-pages', ','.join(str(cp) for cp in pages)]
    if entry == 'a2l':
        command += ['--base', source]
    command += [source, target]
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if done.returncode not in (0, 1):
        sys.exit('%s failed (%d): %s' % (' '.join(command), done.returncode,
                                          done.stderr.decode(errors='replace')))
    report = json.loads(done.stdout.decode().splitlines()[0])
    ok = 1 if done.returncode == 0 else 0
    if ok != (1 if report['ok'] else 0):
        sys.exit('%s: exit status and report disagree' % ' '.join(command))
    code_page = report['code_page']
    return ok, -1 if code_page is None else code_page


def build(cli, root):
    """Writes in/, out/ and MANIFEST.tsv under `root`."""
    os.makedirs(os.path.join(root, 'in'))
    os.makedirs(os.path.join(root, 'out'))
    for name, data in inputs().items():
        with open(os.path.join(root, 'in', name), 'wb') as f:
            f.write(data)
    rows = []
    for entry, name, pages in cases():
        cid = case_id(entry, name, pages)
        expected = 'out/%s.out' % cid
        target = os.path.join(root, expected)
        ok, code_page = run(cli, entry, os.path.join(root, 'in', name), target, pages)
        if not ok:
            if os.path.exists(target):
                sys.exit('%s: a failed call left a target' % cid)
            expected = '-'
        rows.append([cid, entry, 'in/' + name,
                     'default' if pages is None else ','.join(str(cp) for cp in pages),
                     str(ok), str(code_page), expected])
    with open(os.path.join(root, 'MANIFEST.tsv'), 'w', newline='\n') as f:
        f.write('# Made by make_golden.py; see its header. Columns:\n')
        f.write('# id\tentry\tinput\tcode_pages\tresult\tcode_page\texpected\n')
        for row in rows:
            f.write('\t'.join(row) + '\n')


def listing(root):
    names = ['MANIFEST.tsv']
    for sub in ('in', 'out'):
        directory = os.path.join(root, sub)
        if os.path.isdir(directory):
            names += [sub + '/' + n for n in sorted(os.listdir(directory))]
    return names


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--cli', required=True, help="the build's ravelkin tool")
    parser.add_argument('mode', nargs='?', default='check', choices=['check', 'generate'])
    args = parser.parse_args()
    cli = os.path.abspath(args.cli)
    scratch = tempfile.mkdtemp(prefix='ravelkin-golden-')
    try:
        fresh = os.path.join(scratch, 'golden')
        build(cli, fresh)
        if args.mode == 'generate':
            for sub in ('in', 'out'):
                shutil.rmtree(os.path.join(HERE, sub), ignore_errors=True)
                shutil.copytree(os.path.join(fresh, sub), os.path.join(HERE, sub))
            shutil.copyfile(os.path.join(fresh, 'MANIFEST.tsv'), os.path.join(HERE, 'MANIFEST.tsv'))
            print('wrote %d files under %s' % (len(listing(HERE)), HERE))
            return 0
        made, kept = listing(fresh), listing(HERE)
        problems = ['only in the committed corpus: ' + n for n in kept if n not in made]
        problems += ['missing from the committed corpus: ' + n for n in made if n not in kept]
        problems += ['differs: ' + n for n in made if n in kept and not filecmp.cmp(
            os.path.join(fresh, n), os.path.join(HERE, n), shallow=False)]
        for line in problems:
            print(line)
        print('%d files compared, %d differences' % (len(made), len(problems)))
        return 1 if problems else 0
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
