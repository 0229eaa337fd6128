#!/usr/bin/python3
"""A draft saved and loaded again as a person does it: the real program on
an X server of its own (Xvfb) under a window manager, driven by real clicks
and keys (xdotool), sending to an SMTP sink.

The person writes a message (To, Cc, a subject, lines of body, an
attachment chosen in the file dialog), saves it as a draft and sends it.
Then, twice, the composer is emptied (Compose) and the draft loaded from
Load Draft's list: once by keys (Return at once: the list opens with the
draft chosen), once by a click (a double click on its row). Each time the
composer holds what was saved: a draft saved from it holds what the first
one held, byte for byte. The loaded draft sent goes out as the message sent
directly went, byte for byte but for its Date and Message-ID (and the
boundaries between its parts, which each message draws afresh).

Usage: draft_screen.py PROGRAM DATA_DIR OUT_DIR [--wm openbox]
Captures are saved as OUT_DIR/screen-draft-*.png.
"""
import glob
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from road_screen import LOAD_DRAFT, SAVE_DRAFT, RoadSession  # noqa: E402
from screen_test import Failure, main, wait_for, xwd_root  # noqa: E402
# Places in the main window and the composer (their client areas).
from sending_screen import COMPOSE, SEND, SUBJECT, write_message  # noqa: E402

# The pick's first row, in its client area (under its caption line).
FIRST_ROW = (60, 36)

TO_TEXT = 'dana@x.test'
CC_TEXT = 'eli@x.test'
SUBJECT_TEXT = 'Draft of the plan'
BODY_LINES = ['First line of the plan.', 'Second line, with figures: 12 & 13.']


def comparable(raw):
    """A message without what each send draws afresh: its Date and
    Message-ID lines, and its boundaries (each named by its order)."""
    text = raw.decode('utf-8', 'replace').replace('\r\n', '\n')
    head, _, body = text.partition('\n\n')
    lines = []
    for line in head.split('\n'):
        if line[:1] in (' ', '\t') and lines and lines[-1] is None:
            continue  # a folded part of a line left out
        if line.lower().startswith(('date:', 'message-id:')):
            lines.append(None)
            continue
        lines.append(line)
    text = '\n'.join(l for l in lines if l is not None) + '\n\n' + body
    for n, b in enumerate(dict.fromkeys(re.findall(r'boundary="([^"]+)"', text))):
        text = text.replace(b, 'BOUNDARY-%d' % n)
    return text


class DraftSession(RoadSession):
    """The road's session (its SMTP sink, the account sending there)."""

    def shot(self, label):
        return self.save('draft-%s' % label, xwd_root(self.display, (0, 0) + self.screen_size))

    def drafts(self):
        return set(glob.glob(os.path.join(self.folder, 'draft', '*', '*.htm')))

    def save_draft(self, label, keep=True):
        """Save Draft: the copy's bytes; without KEEP the copy is removed
        again, so that the list holds the draft under test alone."""
        old = self.drafts()
        self.opens('draft-%s' % label, lambda: self.click(self.composer, *SAVE_DRAFT), ['pelliwox'], None, 'Return')
        new = self.drafts() - old
        if len(new) != 1:
            raise Failure('%s: Save Draft wrote %s' % (label, sorted(new) or 'no file'))
        path = new.pop()
        with open(path, 'rb') as f:
            copy = f.read()
        if not keep:
            os.remove(path)
        return copy

    def send(self, label):
        """Send: the message the sink received."""
        count = len(self.sink.messages)
        self.sink.arrived.clear()
        self.click(self.composer, *SEND)
        wait_for(label + ' at the sink', lambda: len(self.sink.messages) > count)
        return self.sink.messages[count][1]

    def new_message(self, label):
        """Compose: the composer emptied (its Subject field shows it, where
        no caret blinks), a new message from the template."""
        x, y, _, _ = self.client(self.composer)
        subject = (x + SUBJECT[0] - 220, y + SUBJECT[1] - 7, 200, 14)

        def compose():
            self.xdo('windowactivate', '--sync', self.main)
            self.click(self.main, *COMPOSE)
            self.click_passed_on()
        try:
            self.changes(subject, compose, label + ': the composer emptied')
        except Failure:
            self.shot(label + '-compose-FAILED')
            raise

    def load(self, label, choose):
        """Load Draft, and the draft chosen in the pick by CHOOSE."""
        self.click(self.composer, *LOAD_DRAFT)
        pick = wait_for(label + ': the pick', lambda: self.find_window('Choose a draft email'))
        self.check_window('draft-%s-pick' % label, pick, ['Choose a draft email'])
        self.focused(label + ': the pick', pick)
        choose(pick)
        wait_for(label + ': the pick closed', lambda: pick not in self.windows())

    def double_click_first_row(self, pick):
        cx, cy, _, _ = self.client(pick)
        self.xdo('mousemove', '--sync', cx + FIRST_ROW[0], cy + FIRST_ROW[1])
        self.xdo('click', '--repeat', 2, '--delay', 60, 1)

    def run(self):
        self.start_program()
        self.composer = self.opens('draft-composer', lambda: self.click(self.main, *COMPOSE), ['Send an HTML Email'],
                                   None, None)
        composer = self.composer
        attachment = os.path.join(self.folder, 'figures.pdf')
        with open(attachment, 'wb') as f:
            f.write(b'%PDF-1.4\n1 0 obj\n<<>>\nendobj\ntrailer\n<<>>\n%%EOF\n')
        write_message(self, composer, (TO_TEXT, CC_TEXT, SUBJECT_TEXT), BODY_LINES, attachment, 'draft-attach')
        self.save('draft-written', xwd_root(self.display, self.client(composer)))

        saved = self.save_draft('saved')
        for field in ('To: ' + TO_TEXT, 'Cc: ' + CC_TEXT, 'Attachments? ' + attachment, BODY_LINES[0]):
            if field.encode() not in saved:
                raise Failure('the draft does not hold %r:\n%r' % (field, saved[:600]))
        direct = self.send('the message sent directly')
        print('ok: a draft saved and the message sent directly')

        roads = [('keys', lambda pick: self.xdo('key', 'Return')), ('click', self.double_click_first_row)]
        for label, choose in roads:
            self.new_message(label)
            emptied = self.save_draft(label + '-emptied', keep=False)
            if TO_TEXT.encode() in emptied or BODY_LINES[0].encode() in emptied:
                raise Failure('%s: Compose left the message in the composer:\n%r' % (label, emptied[:600]))
            self.load(label, choose)
            again = self.save_draft(label + '-loaded', keep=False)
            if again != saved:
                self.shot(label + '-FAILED')
                raise Failure('loaded by %s, the composer holds\n%r\nnot the draft saved\n%r' % (label, again, saved))
            print('ok: loaded by %s, the composer holds the draft saved' % label)
        loaded = self.send('the loaded draft sent')
        if comparable(loaded) != comparable(direct):
            raise Failure('the loaded draft went out as\n%s\nnot as the message sent directly\n%s'
                          % (comparable(loaded)[:3000], comparable(direct)[:3000]))
        print('ok: the loaded draft went out as the message sent directly, but for its Date and Message-ID')
        self.checked += 1


if __name__ == '__main__':
    sys.exit(main(DraftSession))
