#!/usr/bin/python3
"""What arrived, read by Python's email package, as JSON:
- types: the content types of the parts, in order;
- text, html: the text part and the HTML part (get_content), if any;
- html_text: the HTML part as a reader shows it, read by Python's
  html.parser (a BR or a block's edge ends a line, runs of blanks are one,
  none at a line's ends, a title, script or style shows nothing);
- text_has_markup: whether the text part holds HTML tags (markup sent as
  text; an address in angle brackets is none);
- page_tags: the html, head, body, base, meta and title start tags of the
  HTML in order; quote_page_tags: those standing inside a BLOCKQUOTE;
- pictures: for each IMG of the HTML in order, its src and the SHA-256 of
  the part its "cid:" names (null when no part has that Content-ID);
- parts: the Content-ID and SHA-256 of every part that has one;
- subject: the Subject header as a reader shows it;
- to, cc: the header's addresses as [display name, address] pairs;
- rcpt: the envelope's recipients (the server's .json beside the message);
- files: each attached part's file name and SHA-256, in order.

Usage: arrived_oracle.py MESSAGE"""
import email
import email.policy
import hashlib
import json
import re
import sys
from html.parser import HTMLParser

BLOCKS = {"address", "article", "aside", "blockquote", "caption", "center", "dd", "details", "dir", "div",
          "dl", "dt", "fieldset", "figcaption", "figure", "footer", "form", "h1", "h2", "h3", "h4", "h5",
          "h6", "header", "hr", "legend", "li", "main", "menu", "nav", "ol", "p", "pre", "section",
          "summary", "table", "tr", "ul"}
PAGE_WIDE = {"html", "head", "body", "base", "meta", "title"}


class Reader(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.lines, self.line, self.space = [], '', False
        self.hidden, self.quotes = 0, 0
        self.page_tags, self.quote_page_tags, self.images = [], [], []

    def end_line(self):
        self.lines.append(self.line)
        self.line, self.space = '', False

    def handle_starttag(self, tag, attrs):
        if tag in PAGE_WIDE:
            self.page_tags.append(tag)
            if self.quotes:
                self.quote_page_tags.append(tag)
        if tag in ('title', 'script', 'style'):
            self.hidden += 1
        elif tag == 'br':
            self.end_line()
        elif tag == 'img':
            self.images.append(dict(attrs).get('src', ''))
        elif tag in BLOCKS:
            if self.line:
                self.end_line()
            if tag == 'blockquote':
                self.quotes += 1

    def handle_endtag(self, tag):
        if tag in ('title', 'script', 'style'):
            self.hidden = max(0, self.hidden - 1)
        elif tag in BLOCKS:
            if self.line:
                self.end_line()
            if tag == 'blockquote':
                self.quotes = max(0, self.quotes - 1)

    def handle_data(self, data):
        if self.hidden:
            return
        for c in data:
            if c in ' \t\r\n\f':
                self.space = True
                continue
            if self.space and self.line:
                self.line += ' '
            self.space = False
            self.line += c

    def text(self):
        lines = self.lines + ([self.line] if self.line else [])
        while lines and not lines[-1]:
            lines.pop()
        return '\n'.join(lines)


def main():
    with open(sys.argv[1], 'rb') as f:
        msg = email.message_from_binary_file(f, policy=email.policy.default)
    out = {'types': [p.get_content_type() for p in msg.walk()], 'text': '', 'html': ''}
    for p in msg.walk():
        if p.get_content_type() in ('text/plain', 'text/html') and p.get_content_disposition() is None:
            out['text' if p.get_content_type() == 'text/plain' else 'html'] = p.get_content()
    parts = {}
    for p in msg.walk():
        if p['Content-ID']:
            parts[p['Content-ID'].strip().strip('<>')] = hashlib.sha256(p.get_payload(decode=True)).hexdigest()
    out['parts'] = sorted(parts.items())
    out['subject'] = str(msg['subject'] or '')
    for field in ('to', 'cc'):
        out[field] = [[a.display_name, a.addr_spec] for a in msg[field].addresses] if msg[field] else []
    try:
        with open(sys.argv[1][:-len('.eml')] + '.json') as f:
            out['rcpt'] = json.load(f)['rcpt_tos']
    except (OSError, ValueError, KeyError):
        out['rcpt'] = None
    out['files'] = [[p.get_filename(), hashlib.sha256(p.get_payload(decode=True)).hexdigest()]
                    for p in msg.walk() if p.get_content_disposition() == 'attachment']
    r = Reader()
    r.feed(out['html'])
    r.close()
    out['html_text'] = r.text()
    out['text_has_markup'] = re.search(r'</?(br|blockquote|meta|span|div|p|html|head|body|title|img|table|font|a)'
                                       r'(\s[^@>]*)?>', out['text'], re.I) is not None
    out['page_tags'] = r.page_tags
    out['quote_page_tags'] = r.quote_page_tags
    out['pictures'] = [[src, parts.get(src[4:]) if src.lower().startswith('cid:') else None] for src in r.images]
    print(json.dumps(out))


if __name__ == '__main__':
    main()
