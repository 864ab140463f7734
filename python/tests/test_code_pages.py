"""The list of code pages, as the library keeps it: every name leads back to its code page."""

import os
import tempfile
import unittest

from support import ravelkin


class CodePages(unittest.TestCase):
    def test_the_trial_comes_first_and_every_name_is_accepted(self):
        pages = ravelkin.code_pages()
        self.assertEqual([p.trial_position for p in pages[:13]], list(range(1, 14)))
        self.assertTrue(all(p.trial_position == 0 for p in pages[13:]))
        self.assertEqual([p.code_page for p in pages[:13]],
                         [65001, 54936, 28591, 51936, 51949, 51950, 65000, 51932, 50227, 20127,
                          12000, 12001, 0])
        seen = {}
        for page in pages:
            for name in (page.name,) + page.aliases:
                with self.subTest(name=name):
                    self.assertEqual(ravelkin.code_page(name), page.code_page)
                    self.assertEqual(seen.setdefault(name.lower(), page.code_page), page.code_page)
        by_number = {p.code_page: p for p in pages}
        self.assertEqual(by_number[1251].script, "Cyrillic")
        self.assertIn("windows-31j", by_number[932].aliases)
        self.assertEqual(ravelkin.code_page_name(932), by_number[932].name)


class AutoCodePage(unittest.TestCase):
    def test_auto_reads_each_text_as_written_and_says_what_it_chose(self):
        self.assertEqual(ravelkin.code_page("auto"), ravelkin.AUTO_CODE_PAGE)
        self.assertEqual(ravelkin.code_page("AUTO"), ravelkin.AUTO_CODE_PAGE)
        polish = "Zażółć gęślą jaźń: prędkość obrotowa silnika\n"
        for code_pages in ("auto", "utf-8,auto", ["utf-8", "auto"]):
            with self.subTest(code_pages=code_pages):
                text = ravelkin.decode(polish.encode("cp1250"), code_pages=code_pages)
                self.assertEqual(text, polish.replace("\n", "\r\n"))
        with self.subTest("report"):
            with tempfile.TemporaryDirectory() as d:
                source = os.path.join(d, "s.txt")
                with open(source, "wb") as f:
                    f.write("Größe und Höhe des Fahrzeugs\n".encode("cp1252"))
                report = ravelkin.convert(source, os.path.join(d, "t.txt"), code_pages="auto")
                self.assertEqual(report.code_page, 1252)
                self.assertIsNotNone(report.detected)
                self.assertEqual(report.detected.code_page, 1252)
                self.assertEqual(report.detected.language, "de")
                self.assertGreater(report.detected.confidence, 0.9)
                self.assertIsNone(report.detected.mixed_with)
                plain = ravelkin.convert(source, os.path.join(d, "t.txt"), code_pages="1252")
                self.assertIsNone(plain.detected)


if __name__ == "__main__":
    unittest.main()
