#!/usr/bin/python3
"""A message written in the composer from start to end, as a person meets
it: the real program on an X server of its own (Xvfb) under a window
manager, driven by real clicks and keys (xdotool), sent to an SMTP sink and
read there with Python's email package.

The person types the address, clicks Subject and types it, clicks the body
(the window manager slow to pass the click on, so that the first keys come
before it) and types an HTML body with entities, a link whose address holds "&" and a
list, line by line, over the placeholder of the seed template the body
starts from; moves the caret up from the empty last line; inserts a
picture (Inserted Images, Add: chosen by its path in the file dialog); saves
a draft of what was written; previews it, saves it back to the composer from
the preview without an edit, saves a draft, loads it again and sends it.
Along the road no box opens, the subject is the one typed, the first draft
holds the template's page titled with the subject, the lines typed in place
of its placeholder (each Return a line break of the page) with the
picture's tag among them, and the draft after Preview and the HTML part
that arrives (as Python's email reads it) are that body character for
character, line breaks compared in one form: no second wrapper, no
reference decoded or re-encoded, the picture by its cid, which the part
sent with it carries.

Usage: road_screen.py PROGRAM DATA_DIR OUT_DIR [--wm openbox]
Captures are saved as OUT_DIR/screen-road-*.png.
"""
import email
import email.policy
import glob
import html
import os
import signal
import socket
import sys
import threading
import urllib.parse

from aiosmtpd.controller import Controller
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from screen_test import Failure, Session, main, wait_for, xwd_root  # noqa: E402

# Places in the main window and the composer (their client areas).
COMPOSE = (735, 56)
SUBJECT = (400, 140)
BODY = (300, 350)
SEND = (190, 173)
PREVIEW = (281, 173)
SAVE_DRAFT = (536, 173)
LOAD_DRAFT = (618, 173)
ADDRESS = 'reader@x.test'
SUBJECT_TEXT = 'Figures & notes'
# Typed line by line; the body ends with a line break, as bodies do.
BODY_LINES = [
    '<p>AT&amp;T says &amp;copy; and &amp;lt;b&amp;gt; x</p>',
    '<p><a href="http://x.test/?b=1&amp;c=2">the figures</a></p>',
    '<ul><li>one &amp; two</li><li>three</li></ul>',
    '',
]
BODY_TEXT = '\r\n'.join(BODY_LINES)
# What the seed template holds for the body and the subject.
PLACEHOLDER = '<Enter Message Here>'
EMPTY_TITLE = '<TITLE></TITLE>'
# Inserted Images: Add, and what the body refers to it by.
ADD_PICTURE = (745, 552)
PICTURE_SRC = 'cid:IMAGE1'
PICTURE_TAG = '<IMG ALT="" SRC="cid:IMAGE1">'
PICTURE_COLOUR = (200, 40, 40)


def lines(text):
    """TEXT with its line breaks in one form (mail carries CR LF)."""
    return text.replace('\r\n', '\n')


def same_body(label, got, written):
    """Why GOT is not the body WRITTEN, character for character, or ''."""
    if lines(got) == lines(written):
        return ''
    return '%s is not the body written:\n%r\nnot\n%r' % (label, got, written)


class Sink:
    """An SMTP server that keeps what it is sent."""

    def __init__(self):
        self.messages = []
        self.arrived = threading.Event()
        with socket.socket() as s:
            s.bind(('127.0.0.1', 0))
            self.port = s.getsockname()[1]
        sink = self

        class Handler:
            async def handle_DATA(self, server, session, envelope):
                sink.messages.append((envelope.rcpt_tos, envelope.original_content or envelope.content))
                sink.arrived.set()
                return '250 OK'

        self.controller = Controller(Handler(), hostname='127.0.0.1', port=self.port)
        self.controller.start()

    def close(self):
        self.controller.stop()


class RoadSession(Session):
    click = Session.click_client

    def __init__(self, args):
        self.sink = Sink()
        self.smtp = ('127.0.0.1/%d' % self.sink.port, 'tester@x.test')
        super().__init__(args)

    def close(self):
        super().close()
        self.sink.close()

    def no_box(self, label, present):
        """No window of the program's has come beside those PRESENT."""
        boxes = [w for w in self.windows() - present if self.name(w)]
        if boxes:
            path = self.save('road-%s-FAILED' % label, xwd_root(self.display, (0, 0) + self.screen_size))
            raise Failure('%s: a window opened: %s; see %s' % (label, [self.name(w) for w in boxes], path))

    def shows_picture(self, wid):
        """Whether the window shows the inserted picture's colour."""
        img = xwd_root(self.display, self.client(wid)).convert('RGB')
        return PICTURE_COLOUR in set(img.getdata())

    def page_written(self):
        """What a person has written: the page of the seed template the
        body starts from, titled with the subject, the lines typed in place
        of its placeholder, each Return a line break the page shows."""
        with open(os.path.join(self.folder, 'kwemailtemplate.htm'), encoding='utf-8', newline='') as f:
            seed = f.read()
        for part in (PLACEHOLDER, EMPTY_TITLE):
            if seed.count(part) != 1:
                raise Failure('the seed template holds %d of %r: %r' % (seed.count(part), part, seed))
        title = '<TITLE>%s</TITLE>' % html.escape(SUBJECT_TEXT, quote=False)
        return seed.replace(EMPTY_TITLE, title).replace(PLACEHOLDER, '<BR>\r\n'.join(BODY_LINES))

    def drafts(self):
        return set(glob.glob(os.path.join(self.folder, 'draft', '*', '*')))

    def save_draft(self, label):
        """Saves a draft; its file's subject and body."""
        old = self.drafts()
        self.opens(label, lambda: self.click(self.composer, *SAVE_DRAFT), ['pelliwox'], None, 'Return')
        new = self.drafts() - old
        if len(new) != 1:
            raise Failure('Save Draft wrote %s' % (sorted(new) or 'no file'))
        path = new.pop()
        with open(path, 'rb') as f:
            draft = f.read().decode('utf-8', 'replace')
        # The head's fields are escaped as in a URL.
        subject = urllib.parse.unquote(draft.partition('\r\nSubject: ')[2].partition('\r\n')[0])
        if subject != SUBJECT_TEXT:
            raise Failure('the draft\'s subject is %r, not the one typed' % subject)
        return path, draft.partition('</PRE>\r\n')[2]

    def run(self):
        self.start_program()
        composer = self.opens('road-composer', lambda: self.click(self.main, *COMPOSE), ['Send an HTML Email'],
                              None, None)
        self.composer = composer
        present = self.windows()
        # A new composer has the caret in To.
        self.xdo('windowactivate', '--sync', composer)
        self.xdo('type', '--delay', 20, ADDRESS)
        self.click(composer, *SUBJECT)
        self.click_passed_on(composer)
        self.xdo('type', '--delay', 20, SUBJECT_TEXT)
        # The window manager is slow to pass the click into the body on (it
        # is stopped meanwhile): the first keys reach the program before it.
        os.kill(self.wm.pid, signal.SIGSTOP)
        try:
            self.click(composer, *BODY)
            self.xdo('type', '--delay', 20, BODY_TEXT[:5])
        finally:
            os.kill(self.wm.pid, signal.SIGCONT)
        self.click_passed_on()
        # Return pressed as a key at each line's end (a typed line feed is
        # no key a person presses).
        for n, line in enumerate(BODY_LINES):
            if n:
                self.xdo('key', 'Return')
            self.xdo('type', '--delay', 20, line[5:] if n == 0 else line)
        # The caret leaves the empty last line.
        self.xdo('key', 'Up')
        self.no_box('typing', present)
        self.save('road-typed', xwd_root(self.display, self.client(composer)))

        # A picture inserted where the caret is, chosen in the file dialog by its path.
        picture = os.path.join(self.folder, 'pic1.png')
        Image.new('RGB', (24, 16), PICTURE_COLOUR).save(picture)
        chooser = self.opens('road-picture', lambda: self.click(composer, *ADD_PICTURE), ['Insert Image'], None, None)
        self.xdo('type', '--delay', 20, picture)
        self.xdo('key', 'Return')
        wait_for('the file dialog closed', lambda: chooser not in self.windows())
        present = self.windows()

        # The body as written: the page, the picture's tag among its lines.
        first, written = self.save_draft('road-draft-written')
        page = self.page_written()
        if PICTURE_TAG not in written or lines(written.replace(PICTURE_TAG, '', 1)) != lines(page):
            raise Failure('the body written is %r: not %r with %r among its lines' % (written, page, PICTURE_TAG))
        os.remove(first)

        # Preview, and back to the composer from it.
        viewer = self.opens('road-preview', lambda: self.click(composer, *PREVIEW), ['Viewer'], None, None)
        buttons, _ = self.viewer_bar('road-preview', viewer)
        present = self.windows()
        # As a person does, Save once the page shows (its picture drawn).
        wait_for('the preview showing the picture', lambda: self.shows_picture(viewer))
        saved = os.path.join(self.folder, 'kwemailprvw.htm')
        before = os.path.getmtime(saved) if os.path.exists(saved) else None
        self.click(viewer, *buttons['Save to Composer'])
        wait_for('the preview saved to the composer',
                 lambda: os.path.exists(saved) and os.path.getmtime(saved) != before)
        self.no_box('preview', present)

        # A draft, loaded again.
        _, body = self.save_draft('road-draft-saved')
        why = same_body('the draft after Preview and back', body, written)
        if why:
            raise Failure(why)
        print('ok: after Preview and back the draft holds the subject and the body as written')
        pick = self.opens('road-draft-pick', lambda: self.click(composer, *LOAD_DRAFT), ['Choose a draft email'],
                          None, 'Return')
        wait_for('the pick closed', lambda: pick not in self.windows())

        # Sent.
        present = self.windows()
        self.click(composer, *SEND)
        if not self.sink.arrived.wait(60):
            self.no_box('send', present)
            raise Failure('nothing arrived at the SMTP sink')
        self.no_box('send', present)
        rcpts, raw = self.sink.messages[0]
        msg = email.message_from_bytes(raw, policy=email.policy.default)
        if rcpts != [ADDRESS]:
            raise Failure('sent to %r, not to %r' % (rcpts, ADDRESS))
        if msg['Subject'] != SUBJECT_TEXT:
            raise Failure('the subject arrived as %r' % msg['Subject'])
        part = msg.get_body(('html',))
        if part is None:
            raise Failure('no HTML part arrived:\n%s' % raw[:2000].decode('utf-8', 'replace'))
        why = same_body('the HTML part that arrived', part.get_content(), written)
        if why:
            raise Failure(why)
        ids = [p['Content-ID'] for p in msg.walk() if p['Content-ID']]
        if ids != ['<IMAGE1>']:
            raise Failure('the parts sent with it have the Content-IDs %r, not <IMAGE1>' % ids)
        print('ok: the HTML part that arrived is the body written, its picture by cid')
        self.checked += 1


if __name__ == '__main__':
    sys.exit(main(RoadSession))
