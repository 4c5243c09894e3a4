#!/usr/bin/env python3
"""Every relative link of the documents names something that exists.

The documents are README.md, CONTRIBUTING.md and docs/*.md; the manual
pages in man/ may name them too, by their paths in the source tree. A link
`[text](target)` outside code whose target has no scheme (http:, mailto:)
must name a file or directory of the source tree, relative to the document;
a `#fragment` after a Markdown file's name, or alone, must be the anchor of
one of that file's headings, as the forge makes it (lower case, punctuation
but `-` and `_` dropped, spaces as `-`).

Usage: check_doc_links.py SOURCE_DIR
"""

import glob
import os
import re
import sys

LINK = re.compile(r"\[(?:[^\]\[]|\[[^\]]*\])*\]\(([^()\s]+)\)")
HEADING = re.compile(r"^#{1,6}\s+(.*?)\s*#*\s*$")
MAN_GUIDE = re.compile(r"(?<![\w/.-])((?:docs/[\w.-]+|README|CONTRIBUTING)\.md)\b")
SCHEME = re.compile(r"^[a-zA-Z][a-zA-Z0-9+.-]*:")


def prose_lines(path, blank_code=True):
    """The lines of a Markdown file with inline code blanked, and those of fenced blocks (and
    their fences) as empty lines: (number, text)."""
    fenced = False
    for number, line in enumerate(open(path, encoding="utf-8").read().split("\n"), 1):
        if line.lstrip().startswith("```"):
            fenced = not fenced
            yield number, ""
        elif fenced:
            yield number, ""
        else:
            yield number, re.sub(r"`[^`]*`", "``", line) if blank_code else line


def anchors(path):
    """The anchors of a Markdown file's headings."""
    found = set()
    seen = {}
    for _, line in prose_lines(path, blank_code=False):
        m = HEADING.match(line)
        if not m:
            continue
        text = m.group(1).replace("`", "")
        slug = re.sub(r"[^\w\- ]", "", text.lower()).replace(" ", "-")
        n = seen.get(slug, 0)
        seen[slug] = n + 1
        found.add(slug if n == 0 else "%s-%d" % (slug, n))
    return found


def paragraphs(path):
    """The prose of a Markdown file a paragraph at a time, its lines joined, so that a link may
    break across lines: (number of its first line, text)."""
    start, text = None, []
    for number, line in prose_lines(path):
        if line.strip():
            if start is None:
                start = number
            text.append(line.strip())
            continue
        if text:
            yield start, " ".join(text)
        start, text = None, []
    if text:
        yield start, " ".join(text)


def main():
    root = os.path.abspath(sys.argv[1])
    documents = [os.path.join(root, "README.md"), os.path.join(root, "CONTRIBUTING.md")]
    documents += sorted(glob.glob(os.path.join(root, "docs", "*.md")))
    errors = []
    links = 0
    for doc in documents:
        if not os.path.exists(doc):
            errors.append("%s is missing" % os.path.relpath(doc, root))
            continue
        for number, text in paragraphs(doc):
            for target in LINK.findall(text):
                if SCHEME.match(target):
                    continue
                links += 1
                where = "%s:%d: %s" % (os.path.relpath(doc, root), number, target)
                name, _, fragment = target.partition("#")
                path = os.path.normpath(os.path.join(os.path.dirname(doc), name)) if name else doc
                if not path.startswith(root + os.sep) and path != root:
                    errors.append(where + ": outside the source tree")
                elif not os.path.exists(path):
                    errors.append(where + ": no such file")
                elif fragment and path.endswith(".md") and fragment not in anchors(path):
                    errors.append(where + ": %s has no heading #%s" % (os.path.relpath(path, root), fragment))
    # The manual pages name the guides by their paths in the source tree.
    for page in sorted(glob.glob(os.path.join(root, "man", "*.[1-9]"))):
        for number, line in enumerate(open(page, encoding="utf-8").read().split("\n"), 1):
            for name in MAN_GUIDE.findall(line.replace("\\-", "-")):
                links += 1
                if not os.path.exists(os.path.join(root, name)):
                    errors.append("%s:%d: %s: no such file" % (os.path.relpath(page, root), number, name))
    for e in errors:
        print(e)
    if errors:
        print("%d broken link%s" % (len(errors), "" if len(errors) == 1 else "s"))
        return 1
    if links == 0:
        print("no relative links found: the check reads nothing")
        return 1
    print("%d relative links in %d documents and the manual pages name files and headings that exist" % (
        links, len(documents)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
