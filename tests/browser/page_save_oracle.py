#!/usr/bin/python3
# A page saved after an edit, read by Python beside the page it was before:
# each file decoded strictly in the set it declares (a META charset; none:
# UTF-8, a byte-order mark dropped), then read by html.parser. What a reader
# takes from the page (text, comments, script and style content, attribute
# values, in order, runs of blanks as one) must be the original's with FIND
# replaced by WITH. Prints the saved page's declared set; exits 1, saying
# what differs, when it is not so.
# Usage: page_save_oracle.py ORIGINAL SAVED FIND WITH
import re
import sys
from html.parser import HTMLParser

DECLARED = re.compile(rb'<meta[^>]*?charset\s*=\s*["\']?([A-Za-z0-9_.:-]+)', re.I)


class Reading(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.parts = []

    def handle_starttag(self, tag, attrs):
        self.parts += [v for _, v in attrs if v]

    def handle_data(self, data):
        self.parts.append(data)

    def handle_comment(self, data):
        self.parts.append(data)


def read(path):
    with open(path, 'rb') as f:
        raw = f.read()
    m = DECLARED.search(raw)
    label = m.group(1).decode('ascii') if m else 'utf-8-sig'
    text = raw.decode(label)  # strict: a byte the set does not have fails here
    p = Reading()
    p.feed(text)
    p.close()
    return label, ' '.join(' '.join(p.parts).split())


def main():
    original, saved, find, with_ = sys.argv[1:5]
    _, before = read(original)
    label, after = read(saved)
    print(label)
    expected = before.replace(find, with_)
    if after != expected:
        print('the saved page reads\n  %r\nexpected\n  %r' % (after, expected))
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
