#!/usr/bin/env python3
"""The README's and docs/'s relative links and their anchors lead somewhere, and every page of docs/
is linked from the README or from a page it leads to.

    links_test.py REPO_DIR

Anchors are the ones a Git host's renderer makes of a heading: lower case, punctuation dropped,
spaces as hyphens, a repeated heading numbered "-1", "-2", ... Links in code (fenced, indented or
between backticks) are not links."""
import os
import re
import sys
from collections import Counter

repo = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", ".."))
pages = ["README.md"] + sorted(os.path.join("docs", f) for f in os.listdir(os.path.join(repo, "docs")) if f.endswith(".md"))


def prose(path):
    """The lines of a Markdown file outside fenced and indented code, with their numbers."""
    out, fenced, indented, blank = [], False, False, True
    for number, line in enumerate(open(os.path.join(repo, path), encoding="utf-8"), 1):
        line = line.rstrip("\n")
        if line.startswith("```"):
            fenced = not fenced
            continue
        if not fenced:
            indented = line.startswith("    ") and (blank or indented) or (indented and not line.strip())
            if not indented:
                out.append((number, line))
        blank = not line.strip()
    return out


def anchors(path):
    seen, result = Counter(), set()
    for _, line in prose(path):
        heading = re.match(r"#{1,6} (.*)", line)
        if not heading:
            continue
        slug = re.sub(r"[^\w\- ]", "", heading.group(1).strip().lower()).replace(" ", "-")
        result.add(slug if not seen[slug] else f"{slug}-{seen[slug]}")
        seen[slug] += 1
    return result


problems = []
for page in pages:
    text = "\n".join(f"{number}\x00{line}" for number, line in prose(page))
    # Code spans, which may run over a line's end: their lines stay, numbered, without them.
    text = re.sub(r"`[^`]*`", lambda span: "".join(re.findall(r"\n\d+\x00", span.group(0))), text)
    for number_line in text.split("\n"):
        number, _, line = number_line.partition("\x00")
        for target in re.findall(r"\]\(([^)\s]+)\)", line):
            if re.match(r"[a-z]+:", target):
                continue
            file, _, anchor = target.partition("#")
            resolved = os.path.normpath(os.path.join(os.path.dirname(page), file)) if file else page
            where = f"{page}:{number}: {target}"
            if not os.path.exists(os.path.join(repo, resolved)):
                problems.append(f"{where}: no file {resolved}")
                continue
            if anchor and (not resolved.endswith(".md") or anchor not in anchors(resolved)):
                problems.append(f"{where}: no heading gives #{anchor} in {resolved}")

# Every page is reached from the README, directly or through other pages.
links = {}
for page in pages:
    text = re.sub(r"`[^`]*`", "", "\n".join(line for _, line in prose(page)))
    links[page] = {os.path.normpath(os.path.join(os.path.dirname(page), t.partition("#")[0]))
                   for t in re.findall(r"\]\(([^)\s#][^)\s]*)\)", text) if not re.match(r"[a-z]+:", t)}
found, todo = {"README.md"}, ["README.md"]
while todo:
    for target in links.get(todo.pop(), ()):
        if target in links and target not in found:
            found.add(target)
            todo.append(target)
problems += [f"{page}: no link from the README leads to it" for page in pages if page not in found]

for problem in problems:
    print(problem)
if problems:
    sys.exit(1)
print(f"{len(pages)} pages: every relative link and anchor leads somewhere, every page is reached from the README")
