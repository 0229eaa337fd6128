#!/usr/bin/python3
# A page as a text browser lays it out, read by Python's html.parser: the
# oracle for the program's HTML-to-text. Reads the page (UTF-8) from the
# file named and writes its text (UTF-8, lines ending CR LF) to stdout.
# Layout: runs of blanks and line ends are one blank, none at a line's ends;
# each block element (p, div, li, tr, headings...) stands on lines of its
# own, <br> ends a line, cells after a row's first start with a tab; PRE
# keeps its text as written; script, style and title show nothing.
import sys
from html.parser import HTMLParser

BLOCKS = {"address", "article", "aside", "blockquote", "caption", "center", "dd", "details", "dir", "div",
          "dl", "dt", "fieldset", "figcaption", "figure", "footer", "form", "h1", "h2", "h3", "h4", "h5",
          "h6", "header", "hr", "legend", "li", "main", "menu", "nav", "ol", "p", "pre", "section",
          "summary", "table", "tr", "ul"}
HIDDEN = {"script", "style", "title"}


class Text(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.out, self.filled, self.space, self.cells = "", False, False, 0
        self.hidden, self.pre, self.droppre = 0, 0, False

    def hardbreak(self):
        self.out += "\r\n"
        self.filled = self.space = False

    def softbreak(self):
        if self.filled:
            self.hardbreak()

    def put(self, c):
        if self.space and self.filled and not self.out.endswith("\t"):
            self.out += " "
        self.space = False
        self.out += c
        self.filled = True

    def tag(self, tag, closing):
        if tag in HIDDEN:
            self.hidden += -1 if closing else 1
        elif tag == "br":
            self.hardbreak()
        elif tag in ("td", "th"):
            if not closing:
                if self.cells > 0:
                    self.out += "\t"
                    self.filled, self.space = True, False
                self.cells += 1
        elif tag in BLOCKS:
            self.softbreak()
            if tag in ("tr", "table"):
                self.cells = 0
            if tag == "pre":
                self.pre = max(0, self.pre - 1) if closing else self.pre + 1
                self.droppre = not closing

    def handle_starttag(self, tag, attrs):
        self.tag(tag, False)

    def handle_startendtag(self, tag, attrs):
        self.tag(tag, False)

    def handle_endtag(self, tag):
        self.tag(tag, True)

    def handle_data(self, data):
        if self.hidden > 0:
            return
        if self.droppre and self.pre:
            if data.startswith("\r\n"):
                data = data[2:]
            elif data[:1] in ("\r", "\n"):
                data = data[1:]
        self.droppre = False
        for c in data:
            if self.pre:
                if c == "\r":
                    continue
                if c == "\n":
                    self.hardbreak()
                else:
                    self.put(c)
            elif c in " \t\n\r\f":
                self.space = True
            else:
                self.put(c)


page = open(sys.argv[1], encoding="utf-8").read()
t = Text()
t.feed(page)
t.close()
out = t.out
while out.endswith("\r\n"):
    out = out[:-2]
sys.stdout.buffer.write(out.encode("utf-8"))
