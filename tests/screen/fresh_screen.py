#!/usr/bin/python3
"""A new user's first mail, as a person meets it: the real program on an X
server of its own (Xvfb) under a window manager, driven by real clicks and
keys (xdotool), started from a program folder holding only what the build
puts there, the mail read at an SMTP sink with Python's email package.

- Get Emails, the first message (its page's head sets a base, a title and a
  META element of its own), Reply, two lines typed, Send: the message that
  arrives is HTML beside its text, the text part holds the lines typed and
  the quote and no markup, and the quote holds none of the received page's
  head.
- The same message forwarded to an address typed into To: likewise.
- The program started again with a mail link on its command line
  (pelliwox 'mailto:...'): the composer opens with the link's addresses,
  subject and body, each decoded, and Send delivers the body's lines as
  written, in HTML beside its text.

Usage: fresh_screen.py PROGRAM DATA_DIR OUT_DIR [--wm openbox] [--size WxH]
Captures are saved as OUT_DIR/screen-fresh-*.png.
"""
import email
import email.policy
import html.parser
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import screen_test  # noqa: E402
from screen_test import Failure, Session, main, wait_for, xwd_root  # noqa: E402
from road_screen import Sink  # noqa: E402

# Places in the main window's and the composer's client areas.
GET_EMAILS = (63, 22)
REPLY = (650, 90)
FORWARD = (738, 90)
FIRST_ROW = (400, 140)
# The seed template's placeholder in the body: its eighth line.
PLACEHOLDER = (80, 336)
SEND = (190, 173)
TYPED = ['Thanks for the figures,', 'Bob']
LINK = ('mailto:fresh-a@x.test,fresh-b@x.test?subject=Caf%C3%A9&body=Hello%20World%2C%0D%0Asecond%20line'
        '&X-Mailer=evil')


def message(n):
    """The harness's message N, its page's head setting a base, a title and a META element."""
    return screen_test.plain_message(n).replace(
        '<html><body>', '<html><head><base href="http://example.org/dir/"><meta name="generator" content="x">'
                        '<title>Old title</title></head><body>')


screen_test.plain_message = screen_test.message
screen_test.message = message


class PageTags(html.parser.HTMLParser):
    """The html, head, body, base, meta and title tags of a page, and those inside a BLOCKQUOTE."""

    def __init__(self):
        super().__init__()
        self.tags, self.quoted, self.depth = [], [], 0

    def handle_starttag(self, tag, attrs):
        if tag in ('html', 'head', 'body', 'base', 'meta', 'title'):
            self.tags.append(tag)
            if self.depth:
                self.quoted.append(tag)
        if tag == 'blockquote':
            self.depth += 1

    def handle_endtag(self, tag):
        if tag == 'blockquote':
            self.depth = max(0, self.depth - 1)


class FreshSession(Session):
    click = Session.click_client

    def __init__(self, args):
        self.sink = Sink()
        self.smtp = ('127.0.0.1/%d' % self.sink.port, 'tester@x.test')
        super().__init__(args)

    def close(self):
        super().close()
        self.sink.close()

    def arrived(self, label, count):
        """Python's reading of the COUNT-th message the sink received."""
        wait_for(label + ' arriving', lambda: len(self.sink.messages) >= count)
        rcpts, raw = self.sink.messages[count - 1]
        return rcpts, email.message_from_bytes(raw, policy=email.policy.default)

    def check_html(self, label, msg, lines, quoted):
        html = msg.get_body(('html',))
        plain = msg.get_body(('plain',))
        if html is None or plain is None:
            raise Failure('%s arrived without an HTML part and a text part: %s'
                          % (label, [p.get_content_type() for p in msg.walk()]))
        text = plain.get_content().replace('\r\n', '\n')
        if not text.startswith('\n'.join(lines)):
            raise Failure('%s: the text part does not start with the lines written:\n%s' % (label, text))
        if re.search(r'</?(br|blockquote|meta|span|div|p|html|head|body|title|img)(\s[^@>]*)?>', text, re.I):
            raise Failure('%s: the text part holds markup:\n%s' % (label, text))
        page = html.get_content()
        tags = PageTags()
        tags.feed(page)
        if tags.quoted:
            raise Failure('%s: the quote holds the received page\'s %s' % (label, tags.quoted))
        if quoted and quoted not in text:
            raise Failure('%s: the text part lacks %r:\n%s' % (label, quoted, text))
        print('ok: %s arrived as HTML beside its text, the lines written in both' % label)

    def write_and_send(self, label, composer, to=None):
        if to:
            # A forward's composer has the caret in To.
            self.xdo('type', '--delay', 20, to)
            self.click(composer, *PLACEHOLDER)
            self.click_passed_on(composer)
        for n, line in enumerate(TYPED):
            if n:
                self.xdo('key', 'Return')
            self.xdo('type', '--delay', 20, line)
        self.save('fresh-%s-typed' % label, xwd_root(self.display, self.client(composer)))
        self.click(composer, *SEND)

    def run(self):
        self.start_program()
        m = self.main
        self.take_headers(m, GET_EMAILS)
        self.click(m, *FIRST_ROW)
        self.click_passed_on()
        for count, (label, button, to, quoted) in enumerate(
                (('reply', REPLY, None, 'In reply to :-'), ('forward', FORWARD, 'fresh-reader@x.test', 'Forwarding :-')),
                1):
            composer = self.opens('fresh-' + label, lambda: self.click(m, *button), ['Send an HTML Email'], None, None)
            self.focused('the composer', composer)
            self.write_and_send(label, composer, to)
            rcpts, msg = self.arrived(label, count)
            self.check_html(label, msg, TYPED, quoted)
            self.checked += 1
            # Closed: it was sent, so nothing is asked, and the next opens it again.
            self.xdo('windowactivate', '--sync', composer)
            self.xdo('key', 'alt+F4')
            wait_for('the composer closed', lambda: composer not in self.windows())

        # The program again, for a mail link.
        self.xdo('windowactivate', '--sync', m)
        self.xdo('key', 'alt+F4')
        wait_for('the program ended', lambda: self.program.poll() is not None)
        self.start_program(LINK, label=None)
        composer = wait_for('the composer for the link', lambda: self.find_window('Send an HTML Email'))
        self.check_window('fresh-mailto', composer, ['Send an HTML Email'])
        self.click(composer, *SEND)
        rcpts, msg = self.arrived('the link\'s message', 3)
        if sorted(rcpts) != ['fresh-a@x.test', 'fresh-b@x.test']:
            raise Failure('the link\'s message went to %r' % rcpts)
        if msg['Subject'] != 'Caf\u00e9' or msg['X-Mailer'] == 'evil':
            raise Failure('the link\'s message has the subject %r and X-Mailer %r' % (msg['Subject'], msg['X-Mailer']))
        self.check_html('the link\'s message', msg, ['Hello World,', 'second line'], None)
        self.checked += 1


if __name__ == '__main__':
    sys.exit(main(FreshSession, wm='openbox'))
