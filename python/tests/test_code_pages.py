"""The list of code pages, as the library keeps it: every name leads back to its code page."""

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


if __name__ == "__main__":
    unittest.main()
