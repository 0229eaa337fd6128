#!/usr/bin/python3
"""Spam Check as a person meets it: the real program on an X server of its
own (Xvfb) under a window manager, driven by real clicks and keys
(xdotool), against the scripted POP3 server of the remove test, which
commits deletions at QUIT and logs each message it deletes.

The pattern files are saved as editors save them: the spam list as UTF-16
(with its byte order mark, CRLF line ends) holding "viagra", "lottery",
"anal", "zzz" and a "*" line, the white list as UTF-8 with a byte order
mark holding "# me@home.example". Get Emails, Spam Check (its box about
the "*" line read and closed), Disconnect.

The oracle is the server's log of deletions: only the lottery message is
deleted. The two addressed to me are white, "Photos of Ana" to Lisa is
matched by no line (only by a pattern running from the Subject into the
To), and "Pizza tonight" holds no "zzz".

Usage: spamcheck_screen.py PROGRAM DATA_DIR OUT_DIR [--wm openbox]
Captures: OUT_DIR/screen-spamcheck-*.png.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from screen_test import Failure, Session, main, wait_for  # noqa: E402
from remove_screen import DISCONNECT, GET_EMAILS, RemovePeer, crlf  # noqa: E402
from tell_screen import TellSession  # noqa: E402

SPAM_CHECK = (181, 56)
COUNTS = (790, 92, 200, 18)  # "N spam / N whitelist", in the window's inner area


def letter(n, sender, to, subject):
    return crlf('From: %s\nTo: %s\nSubject: %s\nDate: Mon, 07 Dec 2026 10:0%d:00 +0000\nMessage-ID: <m%d@x.test>\n'
                'MIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n\nSee you soon.\n'
                % (sender, to, subject, n, n))


MAILBOX = [
    letter(1, 'Offers <offers@x.test>', 'Me Myself <me@home.example>', 'Cheap viagra now'),
    letter(2, 'Friend <friend@x.test>', 'me@home.example', 'Lunch tomorrow?'),
    letter(3, 'Lotto <win@x.test>', 'bob@z.test', 'You won the lottery'),
    letter(4, 'Granny <granny@family.test>', 'Lisa <lisa@family.test>', 'Photos of Ana'),
    letter(5, 'Pizza <pizza@x.test>', 'bob@z.test', 'Pizza tonight'),
]
SPAM_LIST = 'viagra\r\nlottery\r\nanal\r\nzzz\r\n*\r\n'.encode('utf-16-le')
WHITE_LIST = '\ufeff# me@home.example\r\n'.encode('utf-8')


class SpamCheckSession(Session):
    click = Session.click_client
    box_text = TellSession.box_text

    def __init__(self, args):
        super().__init__(args)
        self.pop3.close()
        self.pop3 = RemovePeer(MAILBOX)

    def run(self):
        for name, data in (('kwpop3spam.txt', b'\xff\xfe' + SPAM_LIST), ('kwpop3white.txt', WHITE_LIST)):
            with open(os.path.join(self.folder, name), 'wb') as f:
                f.write(data)
        self.start_program(label='spamcheck-main')
        m = self.main
        self.click(m, *GET_EMAILS)
        wait_for('the list made', lambda: sum(1 for c in self.pop3.commands if c.startswith('TOP')) >= len(MAILBOX)
                 and self.pop3.commands[-1].startswith('STAT'))
        x, y, _, _ = self.client(m)
        counts = (x + COUNTS[0], y + COUNTS[1], COUNTS[2], COUNTS[3])
        before = self.screen.grab(counts).tobytes()
        present = self.windows()
        self.click(m, *SPAM_CHECK)
        # The "*" line is set aside, named in a box before the run.
        box = wait_for('the box about the "*" line', lambda: [w for w in self.windows() - present if self.name(w)])[0]
        self.check_window('spamcheck-box', box, ['Pelliwox'])
        text = ' '.join(self.box_text('spamcheck-box', box).split())
        if 'kwpop3spam.txt' not in text or 'Line 5: *' not in text:
            raise Failure('the box does not name the "*" line of kwpop3spam.txt: %r' % text)
        # The run has ended once its counts are drawn.
        wait_for('the counts drawn', lambda: self.screen.grab(counts).tobytes() != before)
        self.settle(counts, 'the counts to settle')
        self.save('spamcheck-marked', self.screen.grab(self.geometry(m)))
        others = [self.name(w) for w in self.windows() - present if self.name(w)]
        if others:
            raise Failure('windows besides the list after Spam Check: %s' % others)
        self.click(m, *DISCONNECT)
        wait_for('the deletions committed', lambda: self.pop3.quits)
        deleted = self.pop3.deleted()
        if deleted != ['<m3@x.test>']:
            raise Failure('Disconnect deleted %s; only the lottery message <m3@x.test> was named by a line' % deleted)
        print('ok: spamcheck: the box names the "*" line; Disconnect deleted only %s' % deleted)
        self.checked += 1


if __name__ == '__main__':
    sys.exit(main(SpamCheckSession, wm='openbox'))
