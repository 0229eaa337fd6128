#!/usr/bin/python3
"""Closing a window while the composer sends, as a person meets it: the real
program on an X server of its own (Xvfb) under a window manager, driven by
real clicks and keys (xdotool), against a scripted SMTP server that holds
back its answer to the message's final ".".

A message is written as a person writes it: three addresses in To, one in
Cc, a subject, twenty lines of body and an attachment chosen in the file
dialog; then Send. Once the server has the whole message, one of three roads:

- main-late: Alt+F4 on the main window. No box opens and the window stays,
  saying in its status line that it closes once the mail has gone; then the
  server answers 250: a sent copy is written, no box opens, and the program
  ends by itself.
- composer-silent: Alt+F4 on the composer. No box opens (no draft question)
  and the composer goes; the server never answers: the composer comes back
  in front of the main window with a box, and the sent log says the
  outcome is unknown. Quitting then
  asks about the text, and Yes saves a draft holding what was typed.
- main-silent: Alt+F4 on the main window, the server never answers: no box
  while the send runs, then the box of the unknown outcome over the
  composer, then the draft question, whose Yes saves what was typed; then the
  program ends.

What is typed is compared with the draft by identity: To, Cc, Bcc, Subject,
the body's lines and the attachment.

Usage: sending_screen.py PROGRAM DATA_DIR OUT_DIR --road ROAD [--wm openbox] [--size WxH]
Captures are saved as OUT_DIR/screen-sending-*.png.
"""
import glob
import os
import socket
import subprocess
import sys
import threading
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from screen_test import Failure, Session, main, serve_in_background, stop_listening, wait_for, xwd_root  # noqa: E402

# Places in the main window and the composer (their client areas).
COMPOSE = (735, 56)
TO = (280, 80)
CC = (760, 80)
SUBJECT = (400, 140)
BODY = (300, 350)
SEND = (190, 173)
ADD_ATTACHMENT = (745, 366)
STATUS_HEIGHT = 22  # the main window's status line, at its bottom

TO_TEXT = 'ann@x.test, bob@x.test, cid@x.test'
CC_TEXT = 'dee@x.test'
SUBJECT_TEXT = 'Plan for the quarter'
BODY_LINES = ['Line %02d of the plan.' % n for n in range(1, 21)]
ROADS = ('main-late', 'composer-silent', 'main-silent')


class HeldSmtp:
    """An SMTP server that takes the envelope and the whole message and then
    holds its answer to the final ".": with Silent it never gives one (the
    client's silence limit ends the send); otherwise it answers 250 once
    Release is set."""

    def __init__(self, silent):
        self.silent = silent
        self.dot = threading.Event()      # the whole message has arrived
        self.release = threading.Event()  # the 250 may go
        self.commands = []
        self.message = []
        self.sock = socket.socket()
        self.sock.bind(('127.0.0.1', 0))
        self.sock.listen(4)
        self.port = self.sock.getsockname()[1]
        self.thread = serve_in_background(self.serve)

    def serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self.session, args=(conn,), daemon=True).start()

    def session(self, conn):
        with conn, conn.makefile('rb') as lines:
            conn.sendall(b'220 held.test ESMTP\r\n')
            for raw in lines:
                word = raw.split(b' ')[0].strip().upper().decode('ascii', 'replace')
                self.commands.append(word)
                if word == 'DATA':
                    conn.sendall(b'354 go ahead\r\n')
                    for line in lines:
                        if line == b'.\r\n':
                            break
                        self.message.append(line)
                    self.dot.set()
                    if self.silent:
                        continue  # says nothing; the client goes away in time
                    self.release.wait()
                    conn.sendall(b'250 2.0.0 queued as Q1\r\n')
                elif word == 'QUIT':
                    conn.sendall(b'221 bye\r\n')
                    return
                elif word in ('EHLO', 'HELO', 'MAIL', 'RCPT', 'RSET', 'NOOP'):
                    conn.sendall(b'250 held.test\r\n' if word in ('EHLO', 'HELO') else b'250 ok\r\n')
                else:
                    conn.sendall(b'502 not here\r\n')

    def close(self):
        self.release.set()
        stop_listening(self.sock, self.thread)


def typed_in_page(page):
    """The lines typed into the shipped template's page: its body's text
    between the line breaks Return put there; None when PAGE is no page."""
    inner = page.partition('<BODY>\r\n')[2].rpartition('\r\n</BODY>')[0]
    return inner.split('<BR>\r\n') if inner else None


def head_field(copy, name):
    """A field of a stored copy's head, as the person wrote it."""
    value = copy.partition('\r\n' + name)[2].partition('\r\n')[0].strip()
    return urllib.parse.unquote(value)


def write_message(session, composer, fields, lines, attachment, label):
    """Types a message into the new COMPOSER as a person writes it: To
    (where a new composer has the caret), Cc and Subject of FIELDS, then the
    body's LINES, Return between them; then adds the file ATTACHMENT,
    chosen in the file dialog by its path (its window checked under LABEL)."""
    to, cc, subject = fields
    session.focused('the composer', composer)
    session.xdo('type', '--delay', 20, to)
    for place, text in ((CC, cc), (SUBJECT, subject)):
        session.click(composer, *place)
        session.click_passed_on(composer)
        session.xdo('type', '--delay', 20, text)
    session.click(composer, *BODY)
    session.click_passed_on(composer)
    for n, line in enumerate(lines):
        if n:
            session.xdo('key', 'Return')
        session.xdo('type', '--delay', 20, line)
    chooser = session.opens(label, lambda: session.click(composer, *ADD_ATTACHMENT), ['Add Attachment'], None, None)
    session.xdo('type', '--delay', 20, attachment)
    session.xdo('key', 'Return')
    wait_for('the file dialog closed', lambda: chooser not in session.windows())


class SendingSession(Session):
    click = Session.click_client

    def __init__(self, args):
        self.road = args.road
        self.server = HeldSmtp(silent=self.road.endswith('silent'))
        self.smtp = ('127.0.0.1/%d' % self.server.port, 'tester@x.test')
        super().__init__(args)

    def close(self):
        super().close()
        self.server.close()

    def shot(self, label):
        return self.save('sending-%s-%s' % (self.road, label), xwd_root(self.display, (0, 0) + self.screen_size))

    def new_boxes(self, present):
        return [w for w in self.windows() - present if self.name(w)]

    def write(self):
        """A message written as a person writes it; the attachment's path."""
        composer = self.opens('sending-composer', lambda: self.click(self.main, *COMPOSE), ['Send an HTML Email'],
                              None, None)
        self.composer = composer
        attachment = os.path.join(self.folder, 'plan.txt')
        with open(attachment, 'w') as f:
            f.write('the figures\n')
        write_message(self, composer, (TO_TEXT, CC_TEXT, SUBJECT_TEXT), BODY_LINES, attachment, 'sending-attach')
        self.save('sending-%s-written' % self.road, xwd_root(self.display, self.client(composer)))
        return attachment

    def send(self):
        present = self.windows()
        self.click(self.composer, *SEND)
        if not self.server.dot.wait(60):
            raise Failure('the server did not get the whole message; see %s' % self.shot('send-FAILED'))
        if self.new_boxes(present):
            raise Failure('a box opened before the server answered; see %s' % self.shot('send-FAILED'))

    def close_during_send(self, wid):
        """Alt+F4 on WID while the send runs; the windows shown before."""
        present = self.windows()
        self.xdo('windowactivate', '--sync', wid)
        self.xdo('key', 'alt+F4')
        return present

    def status_box(self):
        x, y, w, h = self.client(self.main)
        return (x, y + h - STATUS_HEIGHT, w, STATUS_HEIGHT)

    def close_main_during_send(self):
        """Alt+F4 on the main window: it stays, says why in its status line,
        and opens no box."""
        status = self.status_box()
        self.settle(status, 'the status line')
        before = self.screen.grab(status).tobytes()
        present = self.close_during_send(self.main)

        def answered():
            if self.new_boxes(present):
                return 'box'
            if self.program.poll() is not None:
                return 'ended'
            return 'status' if self.screen.grab(status).tobytes() != before else None
        how = wait_for('the close answered', answered)
        if how != 'status':
            what = how if how == 'ended' else [self.name(w) for w in self.new_boxes(present)]
            raise Failure('closing the main window during the send: %s; see %s' % (what, self.shot('close-FAILED')))
        if self.main not in self.windows():
            raise Failure('the main window went during the send; see %s' % self.shot('close-FAILED'))
        self.save('sending-%s-status' % self.road, xwd_root(self.display, status))
        print('ok: closing the main window during the send opened no box; its status line says it waits')

    def close_composer_during_send(self):
        present = self.close_during_send(self.composer)

        def answered():
            if self.new_boxes(present):
                return 'box'
            return 'gone' if self.composer not in self.windows() else None
        how = wait_for('the composer closed', answered)
        if how != 'gone':
            raise Failure('closing the composer during the send opened %s; see %s'
                          % ([self.name(w) for w in self.new_boxes(present)], self.shot('close-FAILED')))
        print('ok: closing the composer during the send asked nothing')

    def above(self, upper, lower):
        """Whether window UPPER is stacked above LOWER (the window manager's
        list, bottom to top)."""
        out = subprocess.run(['xprop', '-root', '_NET_CLIENT_LIST_STACKING'], env=self.env, capture_output=True,
                             text=True, timeout=300).stdout
        order = [int(w, 16) for w in out.partition('#')[2].split(',') if w.strip()]
        return order.index(int(upper)) > order.index(int(lower))

    def last_log_line(self):
        with open(os.path.join(self.folder, 'pelliwoxsent.log'), 'rb') as f:
            return f.read().decode('utf-8', 'replace').rstrip('\r\n').split('\r\n')[-1]

    def unknown_box(self, present):
        """The box of the unknown outcome over the composer, which is back;
        answered with Return. The windows shown while it was up."""
        def box():
            return ([w for w in self.new_boxes(present) if w != self.composer] or [None])[0]
        wid = wait_for('the outcome box', box)
        self.check_window('sending-%s-outcome' % self.road, wid, ['Pelliwox'])
        if self.composer not in self.windows():
            raise Failure('the outcome box came without the composer; see %s' % self.shot('outcome-FAILED'))
        if not self.above(self.composer, self.main):
            raise Failure('the composer came back behind the main window; see %s' % self.shot('outcome-FAILED'))
        self.shot('outcome')
        line = self.last_log_line()
        if 'Result:ERROR KwSendMail: Outcome Unknown ' not in line or 'may have arrived' not in line:
            raise Failure('the sent log does not say the outcome is unknown: %r' % line)
        shown = self.windows()
        self.focused('the outcome box', wid)
        self.xdo('key', 'Return')
        wait_for('the outcome box closed', lambda: wid not in self.windows())
        print('ok: the composer came back with the box of the unknown outcome')
        return shown

    def draft_on_quit(self, shown, attachment):
        """The draft question (a window beyond those SHOWN), answered Yes;
        the draft holds what was typed."""
        question = wait_for('the draft question', lambda: (self.new_boxes(shown) or [None])[0])
        self.check_window('sending-%s-question' % self.road, question, ['Pelliwox'])
        self.focused('the draft question', question)
        self.xdo('key', 'y')
        try:
            wait_for('the program ended', lambda: self.program.poll() is not None)
        except Failure:
            raise Failure('the program is still running after Yes; see %s' % self.shot('quit-FAILED'))
        drafts = glob.glob(os.path.join(self.folder, 'draft', '*', '*'))
        if len(drafts) != 1:
            raise Failure('quitting after the send left the drafts %r' % drafts)
        with open(drafts[0], 'rb') as f:
            copy = f.read().decode('utf-8', 'replace')
        want = {'To: ': TO_TEXT, 'Cc: ': CC_TEXT, 'Bcc: ': '', 'Subject: ': SUBJECT_TEXT,
                'Attachments? ': attachment + ';', 'Insertions? ': ''}
        got = {name: head_field(copy, name) for name in want}
        if got != want:
            raise Failure('the draft\'s head is %r, not what was typed %r' % (got, want))
        body = copy.partition('</PRE>\r\n')[2]
        if typed_in_page(body) != BODY_LINES:
            raise Failure('the draft\'s body is %r, not the lines typed' % body)
        if glob.glob(os.path.join(self.folder, 'sent', '*', '*')):
            raise Failure('a sent copy was written for a mail that may not have gone')
        print('ok: Yes saved a draft holding To, Cc, Subject, the twenty lines and the attachment as typed')

    def run(self):
        self.start_program()
        attachment = self.write()
        self.send()
        if self.road == 'main-late':
            self.close_main_during_send()
            present = self.windows()
            self.server.release.set()

            def ended():
                if self.new_boxes(present):
                    return 'box'
                return 'ended' if self.program.poll() is not None else None
            how = wait_for('the program ended', ended)
            if how == 'box':
                raise Failure('a box opened after the server took the message: %s; see %s'
                              % ([self.name(w) for w in self.new_boxes(present)], self.shot('end-FAILED')))
            line = self.last_log_line()
            if 'Result:Email Sent OK ' not in line or '- 250 2.0.0 queued as Q1' not in line:
                raise Failure('the sent log says %r' % line)
            copies = glob.glob(os.path.join(self.folder, 'sent', '*', '*'))
            if len(copies) != 1:
                raise Failure('the sent copies are %r' % copies)
            if 'QUIT' not in self.server.commands:
                raise Failure('the program ended before saying QUIT')
            print('ok: the server\'s late 250 was waited for; a sent copy, no box, and the program ended')
        elif self.road == 'composer-silent':
            present = self.windows() - {self.composer}
            self.close_composer_during_send()
            self.unknown_box(present)
            self.xdo('windowactivate', '--sync', self.main)
            shown = self.windows()
            self.xdo('key', 'alt+F4')
            self.draft_on_quit(shown, attachment)
        else:
            present = self.windows()
            self.close_main_during_send()
            # The close asked for goes ahead once the outcome is told: the
            # draft question comes by itself.
            self.draft_on_quit(self.unknown_box(present), attachment)
        self.checked += 1


if __name__ == '__main__':
    sys.exit(main(SendingSession, lambda ap: ap.add_argument('--road', choices=ROADS, required=True), wm='openbox'))
