#!/usr/bin/env python3
"""Builds a corpus of Chinese text that nobody here wrote, in the encodings that Chinese pages come in.

Sources: the CJK codec test samples of CPython's test suite (gb2312, gbk, gb18030, big5; hz and
big5-hkscs as they are) and the text of the Debian Reference and of the Debian New Maintainers' Guide
in simplified and traditional Chinese.
Each source is encoded with iconv to GBK, GB18030, Big5, UTF-8 and UTF-16 (iconv's UTF-16 writes a
byte-order mark), cut to the longest front that takes at most 200 B, 1 KB, 4 KB and 64 KB and that
iconv can hold, as text and as HTML: a page whose head
carries a style sheet of more than 4 KB before anything else, its text in paragraphs, no charset
declared. A file's truth is its text in UTF-8 (truth/NAME.txt); an encoding name is right for a file
when decoding the file with iconv from that name gives that text back exactly (one byte-order mark at
the start dropped). A size is left out where the source (or what iconv can hold of it) ends before
half of it.

    make_corpus.py OUT_DIR
"""
import html.parser
import os
import subprocess
import sys

SAMPLES = "/usr/lib/python3.11/test/cjkencodings"
REFERENCE = "/usr/share/debian-reference"
MAINT_GUIDE = "/usr/share/doc/maint-guide-{}/html"
STYLE_SHEETS = [f"{REFERENCE}/debian-reference.css", "/usr/share/doc/python3.11/html/_static/basic.css"]
ENCODINGS = ["GBK", "GB18030", "BIG5", "UTF-8", "UTF-16"]
SIZES = [200, 1024, 4096, 65536]


class TextOfPage(html.parser.HTMLParser):
    """The text of a page's body, a line for each block of text."""

    def __init__(self):
        super().__init__()
        self.lines, self.skip = [], 0

    def handle_starttag(self, tag, attrs):
        if tag in ("script", "style", "head"):
            self.skip += 1

    def handle_endtag(self, tag):
        if tag in ("script", "style", "head"):
            self.skip -= 1

    def handle_data(self, data):
        if self.skip == 0:
            self.lines.extend(line.strip() for line in data.splitlines() if line.strip())


def manual_text(folder, lang, prefix=""):
    """The text of a manual's pages in one language, up to some 80,000 characters."""
    lines = []
    for name in sorted(os.listdir(folder)):
        if name.endswith(f".{lang}.html") and name.startswith(prefix):
            parser = TextOfPage()
            parser.feed(open(os.path.join(folder, name), encoding="utf-8").read())
            lines += parser.lines
        if sum(len(line) for line in lines) > 80000:
            break
    # A page in a code page writes a no-break space as &nbsp;, which its text keeps as a space.
    return "\n".join(lines).replace("\xa0", " ") + "\n"


def iconv(data, from_code, to_code):
    run = subprocess.run(["iconv", "-f", from_code, "-t", to_code], input=data, capture_output=True)
    return run.stdout if run.returncode == 0 else None


def cut(text, encoding, size):
    """The longest front of text that iconv can encode in at most size bytes."""
    low, high = 0, len(text)
    while low < high:
        middle = (low + high + 1) // 2
        encoded = iconv(text[:middle].encode("utf-8"), "UTF-8", encoding)
        if encoded is not None and len(encoded) <= size:
            low = middle
        else:
            high = middle - 1
    return text[:low]


def as_page(text, style):
    title, _, rest = text.partition("\n")
    paragraphs = "".join(f"<p>{line}</p>\n" for line in rest.splitlines())
    return (f"<!DOCTYPE html>\n<html>\n<head>\n<style>\n{style}</style>\n<title>{title}</title>\n</head>\n"
            f"<body>\n{paragraphs}</body>\n</html>\n")


def main():
    out = sys.argv[1]
    os.makedirs(os.path.join(out, "files"), exist_ok=True)
    os.makedirs(os.path.join(out, "truth"), exist_ok=True)
    style = "".join(open(path, encoding="utf-8").read() for path in STYLE_SHEETS if os.path.exists(path))
    sources = {name: open(f"{SAMPLES}/{name}-utf8.txt", encoding="utf-8").read()
               for name in ("gb2312", "gbk", "gb18030", "big5")}
    for lang in ("zh-cn", "zh-tw"):
        sources[f"reference-{lang}"] = manual_text(REFERENCE, lang, "ch")
        sources[f"maint-guide-{lang}"] = manual_text(MAINT_GUIDE.format(lang), lang)
    count = 0

    def write(name, data, truth):
        nonlocal count
        open(os.path.join(out, "files", name), "wb").write(data)
        open(os.path.join(out, "truth", name + ".txt"), "w", encoding="utf-8").write(truth)
        count += 1

    for source, text in sources.items():
        for encoding in ENCODINGS:
            before = None
            for size in SIZES:
                front = cut(text, encoding, size)
                # Left out: a size that gives no more than the one before (the source ends, or iconv
                # cannot hold what follows), and a front far shorter than its size.
                if front == before or len(iconv(front.encode("utf-8"), "UTF-8", encoding)) < size // 2:
                    continue
                before = front
                for form, body in (("txt", front), ("html", as_page(front, style))):
                    data = iconv(body.encode("utf-8"), "UTF-8", encoding)
                    if data is not None:
                        write(f"{source}.{encoding.lower()}.{size}.{form}", data, body)
    # The two samples in encodings that no detector here tells, as CPython ships them.
    for name in ("hz", "big5hkscs"):
        write(f"sample.{name}.txt", open(f"{SAMPLES}/{name}.txt", "rb").read(),
              open(f"{SAMPLES}/{name}-utf8.txt", encoding="utf-8").read())
    print(f"{count} files in {out}/files")


main()
