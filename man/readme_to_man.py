#!/usr/bin/env python3
"""Makes micwho(1) from the README: the template gives the page's frame, and
each line `@README Heading@` in it becomes the text under that README heading
(up to the next heading of any level), turned into roff.

    readme_to_man.py TEMPLATE README VERSION OUTPUT

The README's Markdown is a small subset: paragraphs, `code` spans, indented
code blocks, "- " lists nested by two spaces, and pipe tables. Anything that
cannot be placed (an unknown heading, a fenced block, a numbered list) stops
the build, so that the page never silently loses what the README says.
"""

import re
import sys

PLACEHOLDER = re.compile(r"^@README (.+)@$")
HEADING = re.compile(r"^(#+) (.*)$")
LIST_ITEM = re.compile(r"^( *)- (.*)$")


class Unsupported(Exception):
    pass


def sections(readme):
    """The text under each heading, by heading."""
    found = {}
    current = None
    for line in readme.splitlines():
        heading = HEADING.match(line)
        if heading:
            current = heading.group(2).strip()
            if current in found:
                raise Unsupported("two README headings read %r" % current)
            found[current] = []
        elif current is not None:
            found[current].append(line)
    return found


def escaped(text):
    """Text safe in roff: backslashes are printed, never interpreted."""
    return text.replace("\\", "\\e")


def inline(text):
    """One logical line of Markdown text as roff; code spans are bold, and
    their hyphens are minus signs so that options copy and search as typed."""
    parts = text.split("`")
    if len(parts) % 2 == 0:
        raise Unsupported("unbalanced code span in %r" % text)
    out = []
    for i, part in enumerate(parts):
        part = escaped(part)
        out.append("\\fB%s\\fR" % part.replace("-", "\\-") if i % 2 else part)
    line = "".join(out)
    return "\\&" + line if line.startswith((".", "'")) else line


def blocks(lines):
    """Groups of lines separated by blank lines; an indented code block keeps
    its inner blank lines."""
    groups, current = [], []
    for line in lines + [""]:
        if line.strip():
            current.append(line)
            continue
        if current:
            groups.append(current)
            current = []
    merged = []
    for group in groups:
        if is_code(group) and merged and is_code(merged[-1]):
            merged[-1] = merged[-1] + [""] + group
        else:
            merged.append(group)
    return merged


def is_code(block):
    return block[0].startswith("    ")


def paragraph(block):
    return [".PP", inline(" ".join(line.strip() for line in block))]


def code(block):
    out = [".PP", ".RS 4", ".nf"]
    for line in block:
        text = escaped(line[4:]).replace("-", "\\-")
        out.append("\\&" + text if text.startswith((".", "'")) else text)
    return out + [".fi", ".RE"]


def bullet_list(block):
    """Items of "- " lists, nested by two spaces; continuation lines belong to
    the item above them."""
    items = []
    for line in block:
        item = LIST_ITEM.match(line)
        if item:
            depth, extra = divmod(len(item.group(1)), 2)
            if extra or (depth > 0 and (not items or depth > items[-1][0] + 1)):
                raise Unsupported("list item out of place: %r" % line)
            items.append([depth, [item.group(2)]])
        else:
            items[-1][1].append(line.strip())
    out, depth = [], 0
    for item_depth, text in items:
        out += [".RS"] * (item_depth - depth) + [".RE"] * (depth - item_depth)
        depth = item_depth
        out += [".IP \\(bu 2", inline(" ".join(text))]
    return out + [".RE"] * depth


def table(block):
    """A pipe table as tbl input, each cell a text block so that it wraps."""
    rows = [[cell.strip() for cell in line.strip().strip("|").split("|")] for line in block]
    if len(rows) < 2 or not all(re.fullmatch(r":?-+:?", cell) for cell in rows[1]):
        raise Unsupported("a table needs a header and a separator row: %r" % block[0])
    width = len(rows[0])
    body = [rows[0]] + rows[2:]
    if any(len(row) != width for row in body):
        raise Unsupported("table rows of different widths: %r" % block[0])
    formats = " ".join(["lb"] * width) + "\n" + " ".join(["l"] * (width - 1) + ["lx"]) + "."
    out = [".PP", ".TS", formats]
    for row in body:
        out.append("\t".join("T{\n%s\nT}" % inline(cell) for cell in row))
    return out + [".TE"]


def to_roff(lines):
    out = []
    for block in blocks(lines):
        first = block[0]
        if first.startswith("```") or re.match(r"^\d+\. ", first):
            raise Unsupported("no roff form for %r" % first)
        if is_code(block):
            out += code(block)
        elif LIST_ITEM.match(first):
            out += bullet_list(block)
        elif first.startswith("|"):
            out += table(block)
        else:
            out += paragraph(block)
    return out


def man_page(template, readme, version):
    found = sections(readme)
    out = []
    for line in template.splitlines():
        placeholder = PLACEHOLDER.match(line)
        if not placeholder:
            out.append(line.replace("@VERSION@", version))
            continue
        heading = placeholder.group(1)
        if heading not in found:
            raise Unsupported("the README has no heading %r" % heading)
        out += to_roff(found[heading])
    return "\n".join(out) + "\n"


def main():
    template_path, readme_path, version, output_path = sys.argv[1:]
    with open(template_path, encoding="utf-8") as template, \
            open(readme_path, encoding="utf-8") as readme:
        try:
            page = man_page(template.read(), readme.read(), version)
        except Unsupported as problem:
            sys.exit("%s: %s" % (readme_path, problem))
    with open(output_path, "w", encoding="utf-8") as output:
        output.write(page)


if __name__ == "__main__":
    main()
