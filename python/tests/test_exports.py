"""The three exports through the module: exact output bytes, the diagnostic channel, and the
string list with PreProcessA2LStr."""

import os
import unittest

from support import BOM, ScratchTest, captured_stderr, ravelkin


class ConvertToUtf8(ScratchTest):
    def test_writes_bom_and_crlf_after_every_line(self):
        cases = [
            ("UTF-8 with LF line ends", "Höhe °C\nzwei\n".encode(), "Höhe °C\r\nzwei\r\n"),
            # Latin-1 is not UTF-8, and the GB18030 entry of the table reads any bytes.
            ("Latin-1 read as GB18030", b"H\xf6he\r\n", "H鰄e\r\n"),
            ("UTF-8 with a BOM, lone CR, no final break", BOM + b"a\rb", "a\r\nb\r\n"),
        ]
        for what, source, expected in cases:
            with self.subTest(what):
                src = self.write("in.txt", source)
                with captured_stderr():
                    self.assertIs(ravelkin.convert_to_utf8(src, self.path("out.txt")), True)
                self.assertEqual(self.read("out.txt"), BOM + expected.encode())

    def test_failure_leaves_the_target_and_writes_diagnostics_to_stderr(self):
        target = self.write("out.txt", b"keep me")
        missing = self.path("missing.txt")
        with captured_stderr() as lines:
            result = ravelkin.convert_to_utf8(missing, target)
        self.assertIs(result, False)
        self.assertEqual(self.read("out.txt"), b"keep me")
        self.assertTrue(lines)
        for line in lines:
            self.assertRegex(line, r"^\w+: ")
            self.assertIn("missing.txt", line)


class ConvertToUtf8A2L(ScratchTest):
    def test_merges_an_include_of_another_encoding_resolved_from_the_base(self):
        # The include sits beside the base, not beside the source: swapping the arguments fails.
        src = self.write(os.path.join("src", "main.a2l"),
                         '/begin PROJECT p "Höhe" /* note */\n'
                         '  /include "inc.a2l"\r\n'
                         '  ECU_ADDRESS 0x\r\n'
                         '/end PROJECT\n'.encode())
        self.write(os.path.join("inc", "inc.a2l"),
                   b'  /begin MEASUREMENT m "\xce\xc2\xb6\xc8"\n  /end MEASUREMENT\n')  # GB18030
        base = self.path("inc", "base.a2l")
        with captured_stderr() as lines:
            ok = ravelkin.convert_to_utf8_a2l(base, src, self.path("out.a2l"))
        self.assertIs(ok, True)
        self.assertEqual(self.read("out.a2l"), BOM + (
            '/begin PROJECT p "Höhe" \r\n'
            '  /begin MEASUREMENT m "温度"\r\n'
            '  /end MEASUREMENT\r\n'
            '  ECU_ADDRESS 0 \r\n'
            '/end PROJECT\r\n').encode())
        # The include's failed UTF-8 attempt is one diagnostic line.
        self.assertTrue(any("inc.a2l" in line for line in lines), lines)

    def test_unreadable_source_fails(self):
        with captured_stderr():
            ok = ravelkin.convert_to_utf8_a2l(self.path("m.a2l"), self.path("m.a2l"),
                                              self.path("out.a2l"))
        self.assertIs(ok, False)
        self.assertFalse(os.path.exists(self.path("out.a2l")))


class StringListTest(unittest.TestCase):
    def test_lines_keep_every_byte_and_the_text_form_ends_each_with_crlf(self):
        with ravelkin.StringList([b"a\0b", b"", "Höhe", bytearray(b"\xff raw")]) as lines:
            self.assertEqual(len(lines), 4)
            self.assertEqual(list(lines), [b"a\0b", b"", "Höhe".encode(), b"\xff raw"])
            self.assertEqual(lines[-1], b"\xff raw")
            self.assertEqual(lines[1:3], [b"", "Höhe".encode()])
            with self.assertRaises(IndexError):
                lines[4]
            self.assertEqual(lines.text, b"a\0b\r\n\r\nH\xc3\xb6he\r\n\xff raw\r\n")

            lines.add(b"x\ny")  # one line until the list is set from its text
            self.assertEqual(len(lines), 5)
            lines.text = lines.text
            self.assertEqual(lines[4:], [b"x", b"y"])

    def test_setting_the_text_splits_at_every_break_style(self):
        cases = [
            (b"a\r\nb\rc\nd", [b"a", b"b", b"c", b"d"]),
            (b"a\n\n", [b"a", b""]),
            (b"", []),
            ("\0é\r\n", [b"\0\xc3\xa9"]),
        ]
        with ravelkin.StringList() as lines:
            for text, expected in cases:
                with self.subTest(text=text):
                    lines.text = text
                    self.assertEqual(lines.lines, expected)

    def test_a_closed_list_refuses_use(self):
        lines = ravelkin.StringList(["a"])
        lines.close()
        lines.close()
        self.assertTrue(lines.closed)
        with self.assertRaises(ValueError):
            len(lines)
        with self.assertRaises(ValueError):
            lines.add("b")

    def test_preprocess_cleans_in_place_and_keeps_the_line_type(self):
        cases = [
            ("str lines come back as str",
             ["/begin PROJECT p /* c */ x", "/begin A2ML", "block", "/end A2ML",
              "  /begin IF_DATA XCP", "  /end IF_DATA", "ADDR", "  0x", "/end PROJECT"],
             ["/begin PROJECT p  x", "", "  ", "ADDR 0 ", "/end PROJECT"]),
            ("bytes lines with a NUL byte and a line break of their own",
             [b"a\0b /* c */", b"d\ne", "é"],
             [b"a\0b ", b"d", b"e", b"\xc3\xa9"]),
            ("no lines", [], []),
        ]
        for what, given, expected in cases:
            with self.subTest(what):
                self.assertEqual(ravelkin.preprocess_a2l_lines(given), expected)


if __name__ == "__main__":
    unittest.main()
