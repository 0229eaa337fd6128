#!/usr/bin/python3
"""Remove To Folder as a person meets it: the real program on an X server of
its own (Xvfb) under a window manager, driven by real clicks and keys
(xdotool), against a scripted POP3 server that commits deletions at QUIT
and logs each message it deletes.

Three mailboxes, each in a program folder of its own: one on a server that
does not dot-stuff, whose second message holds a lone "." line in its text
(the answer seems to end there, and the rest follows a moment later, as
over a slow link); one whose second message holds an attachment larger than
the small disk (tmpfs) that holds the received folder; one on the same
server whose last message holds a lone "." line and a forged "+OK" after
it, fetched in a session of its own after the server hung up on an earlier
one (a re-login). Get Emails, Remove To Folder keeping none, the run's
report read from its window, Disconnect (its box, when it shows one, read
and closed).

The oracle is the server's log of deletions: every message deleted was
saved whole (each line of its text on its page, each attachment's bytes in
a file of the received folder, as Python's email reads the message); the
cut message is never deleted, and the report names it with its cause.

Usage: remove_screen.py PROGRAM DATA_DIR OUT_DIR [--wm openbox]
Needs root (the small disk is a tmpfs). Captures: OUT_DIR/screen-remove-*.png.
"""
import base64
import ctypes
import email
import email.policy
import os
import shutil
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from screen_test import (Failure, Session, main, serve_in_background, stop_listening, temp_folder,  # noqa: E402
                         wait_for, xwd_root)

GET_EMAILS = (63, 22)
DISCONNECT = (63, 56)
REMOVE = (196, 90)
REPORT_WIDTH = 600  # the report's window is at least this wide; a box is narrower
STATUS_HEIGHT = 22  # the status line at the bottom of the main window
CUT_PAUSE = 0.3  # the slow link: seconds between the lone "." and the rest


def crlf(text):
    return text.replace('\n', '\r\n')


def head(n, extra):
    return ('From: Sender %d <s%d@x.test>\nTo: tester@x.test\nSubject: Letter %d\n'
            'Date: Mon, 07 Dec 2026 10:0%d:00 +0000\nMessage-ID: <m%d@x.test>\nMIME-Version: 1.0\n%s'
            % (n, n, n, n, n, extra))


def plain(n):
    return crlf(head(n, 'Content-Type: text/plain; charset=us-ascii\n') +
                '\nThe letter number %d.\nIts second line.\n' % n)


def with_attachment(n, lines, name, data):
    """Message N: a text part of LINES and one attachment NAME of DATA."""
    b64 = base64.encodebytes(data).decode()
    return crlf(head(n, 'Content-Type: multipart/mixed; boundary="sep%d"\n' % n) +
                '\n--sep%d\nContent-Type: text/plain; charset=us-ascii\n\n%s\n'
                '--sep%d\nContent-Type: application/octet-stream\n'
                'Content-Disposition: attachment; filename="%s"\nContent-Transfer-Encoding: base64\n\n%s'
                '--sep%d--\n' % (n, '\n'.join(lines), n, name, b64, n))


def cut_letter(n=2, forged=False):
    """Message N: a lone "." after line 60 of its text, a forged "+OK" line
    after that when FORGED."""
    lines = ['Line %d of the long letter' % k for k in range(1, 61)] + ['.'] + (['+OK'] if forged else []) + \
            ['Line %d of the long letter' % k for k in range(61, 83)]
    return with_attachment(n, lines, 'figures.bin', bytes(range(256)) * 12)


class RemovePeer:
    """A POP3 mailbox that lives as long as the server: each session sees it
    as it is when it logs in, and deletions take effect at its QUIT, each
    logged by Message-ID. RETR of message CUT is sent as a server that does
    not dot-stuff sends it, its rest after a pause. The first session that
    answers RETR HANG_UP is hung up on right after that answer."""

    def __init__(self, messages, cut=None, hang_up=None):
        self.msgs = list(messages)
        self.cut = cut
        self.hang_up = hang_up
        self.lock = threading.Lock()
        self.commands = []
        self.quits = []  # per QUIT, the Message-IDs it deleted
        self.sock = socket.socket()
        self.sock.bind(('127.0.0.1', 0))
        self.sock.listen(4)
        self.port = self.sock.getsockname()[1]
        self.thread = serve_in_background(self.serve)

    @staticmethod
    def ident(msg):
        return email.message_from_string(msg)['Message-ID']

    def serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self.session, args=(conn,), daemon=True).start()

    def session(self, conn):
        with self.lock:
            box = list(self.msgs)
        marked = set()
        with conn:
            conn.sendall(b'+OK ready\r\n')
            buf = b''
            while True:
                try:
                    data = conn.recv(4096)
                except OSError:
                    return
                if not data:
                    return
                buf += data
                while b'\r\n' in buf:
                    line, buf = buf.split(b'\r\n', 1)
                    words = line.decode('ascii', 'replace').split()
                    cmd = words[0].upper() if words else ''
                    with self.lock:
                        self.commands.append(line.decode('ascii', 'replace'))
                    n = int(words[1]) if len(words) > 1 and words[1].isdigit() else 0
                    known = 1 <= n <= len(box) and n not in marked
                    if cmd == 'QUIT':
                        with self.lock:
                            gone = [self.ident(box[k - 1]) for k in sorted(marked)]
                            self.msgs = [m for m in self.msgs if self.ident(m) not in gone]
                            self.quits.append(gone)
                        conn.sendall(b'+OK bye\r\n')
                        return
                    if cmd in ('USER', 'PASS', 'NOOP'):
                        reply = '+OK'
                    elif cmd == 'STAT':
                        live = [m for k, m in enumerate(box, 1) if k not in marked]
                        reply = '+OK %d %d' % (len(live), sum(len(m) for m in live))
                    elif cmd in ('LIST', 'UIDL') and not n:
                        value = (lambda k, m: len(m)) if cmd == 'LIST' else (lambda k, m: self.ident(m).strip('<>'))
                        reply = '+OK\r\n' + ''.join('%d %s\r\n' % (k, value(k, m)) for k, m in enumerate(box, 1)
                                                    if k not in marked) + '.'
                    elif cmd in ('LIST', 'UIDL') and known:
                        reply = '+OK %d %s' % (n, len(box[n - 1]) if cmd == 'LIST' else self.ident(box[n - 1]).strip('<>'))
                    elif cmd == 'TOP' and known:
                        top, _, body = box[n - 1].partition('\r\n\r\n')
                        keep = int(words[2]) if len(words) > 2 and words[2].isdigit() else 0
                        text = top + '\r\n\r\n' + ''.join(l + '\r\n' for l in body.split('\r\n')[:keep])
                        reply = '+OK\r\n' + text.replace('\r\n.', '\r\n..') + '.'
                    elif cmd == 'RETR' and known and n == self.cut:
                        # Not dot-stuffed: the lone "." line reads as the end.
                        text = box[n - 1]
                        at = text.index('\r\n.\r\n') + 5
                        conn.sendall(('+OK\r\n' + text[:at]).encode())
                        time.sleep(CUT_PAUSE)
                        reply = text[at:] + '.'
                    elif cmd == 'RETR' and known:
                        reply = '+OK\r\n' + box[n - 1].replace('\r\n.', '\r\n..') + '.'
                    elif cmd == 'DELE' and known:
                        marked.add(n)
                        reply = '+OK'
                    elif cmd == 'RSET':
                        marked.clear()
                        reply = '+OK'
                    else:
                        reply = '-ERR not here'
                    try:
                        conn.sendall((reply + '\r\n').encode())
                    except OSError:
                        return
                    if cmd == 'RETR' and n == self.hang_up:
                        self.hang_up = None
                        return

    def deleted(self):
        with self.lock:
            return [i for q in self.quits for i in q]

    def close(self):
        stop_listening(self.sock, self.thread)


class XSelectionEvent(ctypes.Structure):
    _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong), ('send_event', ctypes.c_int),
                ('display', ctypes.c_void_p), ('requestor', ctypes.c_ulong), ('selection', ctypes.c_ulong),
                ('target', ctypes.c_ulong), ('property', ctypes.c_ulong), ('time', ctypes.c_ulong)]


def clipboard_text(display):
    """What the clipboard holds as UTF-8 text, asked of its owner as any
    program asks (ConvertSelection); '' when nothing came."""
    x = ctypes.CDLL('libX11.so.6')
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XCreateSimpleWindow.restype = ctypes.c_ulong
    x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + [ctypes.c_uint] * 3 + \
        [ctypes.c_ulong] * 2
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XConvertSelection.argtypes = [ctypes.c_void_p] + [ctypes.c_ulong] * 5
    x.XPending.argtypes = [ctypes.c_void_p]
    x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    x.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
                                     ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                     ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                     ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
    x.XFree.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    d = x.XOpenDisplay(display.encode())
    if not d:
        return ''
    try:
        w = x.XCreateSimpleWindow(d, x.XDefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0)
        clip, utf8, prop = (x.XInternAtom(d, n, 0) for n in (b'CLIPBOARD', b'UTF8_STRING', b'PWX_CLIP'))
        x.XConvertSelection(d, clip, utf8, prop, w, 0)
        event = (ctypes.c_long * 24)()
        end = time.monotonic() + 10
        while time.monotonic() < end:
            if not x.XPending(d):
                time.sleep(0.02)
                continue
            x.XNextEvent(d, event)
            sel = ctypes.cast(event, ctypes.POINTER(XSelectionEvent)).contents
            if sel.type != 31:  # SelectionNotify
                continue
            if not sel.property:
                return ''
            kind, fmt, n, after, data = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong(), \
                ctypes.c_void_p()
            x.XGetWindowProperty(d, w, prop, 0, 1 << 24, 1, 0, ctypes.byref(kind), ctypes.byref(fmt), ctypes.byref(n),
                                 ctypes.byref(after), ctypes.byref(data))
            text = ctypes.string_at(data, n.value).decode('utf-8', 'replace') if data else ''
            if data:
                x.XFree(data)
            return text
        return ''
    finally:
        x.XCloseDisplay(d)


def saved_whole(raw, folder):
    """Why message RAW is not saved whole in FOLDER (every line of its text
    parts in a file there, every attachment's bytes a file there), or ''."""
    files = []
    for root, _, names in os.walk(folder):
        for name in names:
            with open(os.path.join(root, name), 'rb') as f:
                files.append(f.read())
    msg = email.message_from_string(raw, policy=email.policy.default)
    for part in msg.walk():
        if part.is_multipart():
            continue
        if part.get_filename():
            data = part.get_payload(decode=True)
            if data not in files:
                return 'its attachment %s is not saved' % part.get_filename()
            continue
        for line in part.get_content().splitlines():
            if line.strip() and not any(line.encode() in f for f in files):
                return 'its line %r is on no page' % line
    return ''


class RemoveSession(Session):
    click = Session.click_client

    def __init__(self, args):
        super().__init__(args)
        self.pop3.close()
        self.folders = [self.folder]
        self.peers = []
        self.mounted = []

    def close(self):
        for m in self.mounted:
            subprocess.run(['umount', '-l', m], capture_output=True)
        super().close()
        for p in self.peers:
            p.close()
        for f in self.folders:
            shutil.rmtree(f, ignore_errors=True)

    def report_text(self, wid):
        """The text the report window shows, copied as a person copies it:
        its Copy to Clipboard button, at the right of its bottom row."""
        _, _, w, h = self.client(wid)
        self.click(wid, w - 70, h - 21)

        last = ['']

        def copied():
            last[0] = clipboard_text(self.display)
            return last[0] if 'moved to pages' in last[0] else None
        try:
            return wait_for('the report copied', copied)
        except Failure:
            raise Failure('the report was not copied; the clipboard holds: %r' % last[0][-500:])

    def close_box(self, label, box):
        self.check_window(label, box, ['Pelliwox'])
        self.xdo('key', 'Return')
        wait_for(label + ' closed', lambda: box not in self.windows())

    def ask_retain(self, label, m, present):
        """Clicks Remove To Folder until its question opens: while the list's
        run is still ending, the click is refused in the status line, which
        changes again once that run has ended."""
        x, y, w, h = self.client(m)
        status = (x, y + h - STATUS_HEIGHT, w, STATUS_HEIGHT)

        def opened_or_changed(before):
            def probe():
                new = [w for w in self.windows() - present if self.name(w)]
                if new:
                    return new
                return 'changed' if self.screen.grab(status).tobytes() != before else None
            return wait_for(label + ': Remove To Folder answered', probe)
        while True:
            before = self.screen.grab(status).tobytes()
            self.click(m, *REMOVE)
            got = opened_or_changed(before)
            if got == 'changed':
                # Refused, or the run before said its last: the next change
                # (its end) or the question.
                got = opened_or_changed(self.screen.grab(status).tobytes())
            if got != 'changed':
                ask = got[0]
                self.check_window(label + '-retain', ask, ['Retain the top'])
                self.focused(label + '-retain', ask)
                return ask

    def remove_run(self, label, messages, cut=None, small_disk=False, hang_up=None):
        """One mailbox: Get Emails, Remove To Folder keeping none, the report,
        Disconnect. The report's text, the text of the box Disconnect showed
        ('' when none) and the received folder."""
        self.folder = temp_folder('pwx-remove')
        self.folders.append(self.folder)
        self.pop3 = RemovePeer(messages, cut, hang_up)
        self.peers.append(self.pop3)
        rcvd = os.path.join(self.folder, 'rcvd')
        if small_disk:
            os.makedirs(rcvd)
            done = subprocess.run(['mount', '-t', 'tmpfs', '-o', 'size=2m', 'tmpfs', rcvd], capture_output=True,
                                  text=True)
            if done.returncode != 0:
                raise Failure('%s: could not mount a small disk (root only): %s' % (label, done.stderr.strip()))
            self.mounted.append(rcvd)
        self.start_program()
        m = self.main
        self.click(m, *GET_EMAILS)
        # The list is made once the session has checked it: its last STAT.
        wait_for('%s: the list made' % label,
                 lambda: sum(1 for c in self.pop3.commands if c.startswith('TOP')) >= len(messages) and
                 self.pop3.commands[-1].startswith('STAT'))
        present = self.windows()
        ask = self.ask_retain(label, m, present)
        self.xdo('key', 'ctrl+a')
        self.xdo('type', '--delay', 20, '0')
        self.xdo('key', 'Return')
        wait_for('the question closed', lambda: ask not in self.windows())
        # The report comes once the run has ended, whenever that is; a box
        # the run showed before it is captured and closed (the report's
        # window is wide, with its side panel; a box is not).
        boxes = 0
        while True:
            report = wait_for(label + ' report window',
                              lambda: [w for w in self.windows() - present - {ask} if self.name(w)])[0]
            if self.client(report)[2] >= REPORT_WIDTH:
                break
            boxes += 1
            self.close_box('%s-run-box-%d' % (label, boxes), report)
        self.check_window(label + '-report', report, ['Pelliwox'])
        text = self.report_text(report)
        self.save(label + '-report-whole', xwd_root(self.display, (0, 0) + self.screen_size))
        # Escape in its text closes it.
        self.click(report, 100, 100)
        self.click_passed_on(report)
        self.xdo('key', 'Escape')
        wait_for('the report closed', lambda: report not in self.windows())
        others = [self.name(w) for w in self.windows() - present if self.name(w)]
        if others:
            raise Failure('%s: windows besides the report: %s' % (label, others))
        quits = len(self.pop3.quits)
        self.click(m, *DISCONNECT)
        if 'moved to pages' in text and not text.startswith('0 messages'):
            # The deletions the report counted are committed; a box here
            # would mean the report counted some that were not.
            def committed_or_box():
                if len(self.pop3.quits) > quits:
                    return 'committed'
                return [w for w in self.windows() - present if self.name(w)] or None
            got = wait_for('%s: the deletions committed or a box' % label, committed_or_box)
            if got != 'committed':
                raise Failure('%s: Disconnect showed a box: the report counted deletions it did not make; see %s'
                              % (label, self.save(label + '-disconnect-box', self.screen.grab(self.geometry(got[0])))))
        # The program is done with this mailbox.
        self.program.terminate()
        self.program.wait(30)
        return text, rcvd

    def check(self, label, messages, text, rcvd, stays, why):
        """Deleted only what was saved whole; message STAYS not deleted and
        named in the report with WHY."""
        by_id = {RemovePeer.ident(m): m for m in messages}
        deleted = self.pop3.deleted()
        for ident in deleted:
            missing = saved_whole(by_id[ident], rcvd)
            if missing:
                raise Failure('%s: %s was deleted, but %s' % (label, ident, missing))
        if '<m%d@x.test>' % stays in deleted:
            raise Failure('%s: message %d was deleted (deleted: %s)' % (label, stays, deleted))
        named = [line for line in text.splitlines() if line.startswith('Message %d - ' % stays)]
        if not named or why not in named[0] or 'Stayed' not in named[0]:
            raise Failure('%s: the report does not say message %d stayed for "%s":\n%s' % (label, stays, why, text))
        print('ok: %s: deleted %s, all saved whole; the report names message %d: %s'
              % (label, deleted or 'nothing', stays, named[0]))
        return deleted

    def run(self):
        cut = [plain(1), cut_letter(), with_attachment(3, ['A short letter.'], 'table.csv', b'a,b\r\n1,2\r\n'),
               plain(4)]
        text, rcvd = self.remove_run('remove-cut', cut, cut=2)
        self.check('remove-cut', cut, text, rcvd, 2, 'cut short')
        self.checked += 1

        # The cut message is the last row, fetched after a re-login, and a
        # forged "+OK" stands behind its lone ".".
        forged = [plain(1), with_attachment(2, ['A short letter.'], 'table.csv', b'a,b\r\n1,2\r\n'), plain(3),
                  cut_letter(4, forged=True)]
        text, rcvd = self.remove_run('remove-forged', forged, cut=4, hang_up=2)
        deleted = self.check('remove-forged', forged, text, rcvd, 4, 'cut short')
        logins = sum(1 for c in self.pop3.commands if c.startswith('USER'))
        if logins < 3:
            raise Failure('remove-forged: %d logins; the run should have logged in again after the hang-up' % logins)
        # Each message not deleted, the report names as staying.
        kept = [n for n in (1, 2, 3) if '<m%d@x.test>' % n not in deleted]
        for n in kept:
            if not any(line.startswith('Message %d - ' % n) and 'Stayed' in line for line in text.splitlines()):
                raise Failure('remove-forged: message %d was not deleted, and the report does not say it stayed:\n%s'
                              % (n, text))
        print('ok: remove-forged: not deleted and named in the report as staying: %s' % (kept or 'none'))
        self.checked += 1

        big = [plain(1), with_attachment(2, ['The data is attached.'], 'data.bin', os.urandom(3 << 20)),
               with_attachment(3, ['A short letter.'], 'table.csv', b'a,b\r\n1,2\r\n')]
        text, rcvd = self.remove_run('remove-full', big, small_disk=True)
        deleted = self.check('remove-full', big, text, rcvd, 2, '"data.bin" could not be saved: No space left on device')
        if sorted(deleted) != ['<m1@x.test>', '<m3@x.test>']:
            raise Failure('remove-full: the messages saved whole were not all deleted: %s\n%s' % (deleted, text))
        self.checked += 1


if __name__ == '__main__':
    sys.exit(main(RemoveSession))
