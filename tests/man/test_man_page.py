"""micwho(1) as the build made it, read back through groff, against the README
it was made from: every README section that the page's template places must
be there whole and in order, and groff must have nothing to warn about."""

import os
import re
import subprocess
import sys
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path.insert(0, os.path.join(ROOT, "man"))
import readme_to_man  # noqa: E402

MAN_PAGE = os.environ["MICWHO_MAN_PAGE"]
TEMPLATE = os.path.join(ROOT, "man", "micwho.1.in")
README = os.path.join(ROOT, "README.md")

# What grotty prints for roff's typographic characters, as the README writes them.
TYPOGRAPHY = str.maketrans({"\u2010": "-", "\u2212": "-", "\u2018": "'", "\u2019": "'",
                            "\u201c": '"', "\u201d": '"', "\u2022": " "})


def rendered(*options):
    return subprocess.run(["groff", "-t", "-man", "-Tutf8", *options, MAN_PAGE],
                          capture_output=True, text=True, check=True)


def words(text):
    return " ".join(text.split())


def markdown_words(lines):
    """The words a reader sees in Markdown: no code ticks, list dashes or
    table rules."""
    out = []
    for line in lines:
        if re.fullmatch(r"\|(\s*:?-+:?\s*\|)+", line.strip()):
            continue
        line = re.sub(r"^\s*- ", "", line).replace("`", "")
        out.append(line.replace("|", " ") if line.lstrip().startswith("|") else line)
    return words("\n".join(out))


def placed_headings():
    with open(TEMPLATE, encoding="utf-8") as template:
        return [match.group(1) for match in map(readme_to_man.PLACEHOLDER.match, template)
                if match]


class ManPage(unittest.TestCase):
    def test_groff_has_no_warning(self):
        self.assertEqual(rendered("-ww", "-z").stderr, "")

    def test_every_placed_readme_section_is_in_the_page_whole(self):
        # A line length that nothing reaches: no wrapping, so no hyphenation.
        page = " %s " % words(rendered("-rLL=10000n", "-P-cbou").stdout.translate(TYPOGRAPHY))
        with open(README, encoding="utf-8") as readme:
            sections = readme_to_man.sections(readme.read())
        headings = placed_headings()
        self.assertIn("Exit status and diagnostics", headings)
        for heading in headings:
            with self.subTest(heading=heading):
                expected = markdown_words(sections[heading])
                self.assertTrue(expected)
                self.assertIn(" %s " % expected, page)


class Generator(unittest.TestCase):
    TEMPLATE = ".TH T 1\n@README Part@\n"

    def test_what_it_cannot_place_stops_the_build(self):
        cases = {
            "a heading the README lacks": "# Other\n\ntext\n",
            "a fenced code block": "# Part\n\n```\ncode\n```\n",
            "a numbered list": "# Part\n\n1. first\n",
            "an unclosed code span": "# Part\n\nsay `this\n",
            "a table without its rule": "# Part\n\n| a | b |\n| 1 | 2 |\n",
            "a list nested too deep": "# Part\n\n- a\n    - b\n",
            "the same heading twice": "# Part\n\na\n\n# Part\n\nb\n",
        }
        for case, readme in cases.items():
            with self.subTest(case=case):
                with self.assertRaises(readme_to_man.Unsupported):
                    readme_to_man.man_page(self.TEMPLATE, readme, "1.0")

    def test_roff_control_characters_in_the_readme_are_printed(self):
        readme = "# Part\n\n.SH is text\n'br too\n\n    .. code \\n\n"
        page = readme_to_man.man_page(self.TEMPLATE, readme, "1.0")
        text = subprocess.run(["groff", "-man", "-Tutf8", "-P-cbou"], input=page,
                              capture_output=True, text=True, check=True).stdout
        self.assertIn(".SH is text 'br too", words(text.translate(TYPOGRAPHY)))
        self.assertIn(".. code \\n", text)


if __name__ == "__main__":
    unittest.main()
