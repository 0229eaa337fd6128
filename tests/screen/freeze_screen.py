#!/usr/bin/python3
"""The window never freezes, as a person meets it: the real program on an X
server of its own (Xvfb) under a window manager, clicked with real clicks
(XTEST) while slow work runs, the screen read back from the frame buffer.

Each road starts a piece of slow work that the test holds as long as it
needs, clicks a row of the message list meanwhile and times the click to its
effect: the row drawn selected. The click must be taken before the slow work
ends; the time it took is printed ("latency: ROAD N ms"), never asserted, so
that a loaded machine passes as a quiet one does.

- say: "Say" in the viewer with a sound device that answers nothing until
  the test lets it fail (a sound server's socket that accepts and stays
  silent); then the failure is told in a box.
- viewer: the web engine starts once the main window is drawn, and the
  viewer's window is made then, not shown, before the first Viewer of the
  session; rows clicked one after another from pressing Viewer until the
  viewer is on the screen are timed, the longest wait printed too; then
  the viewer shows a message's page.
- check: Get Emails on a server that holds its answers to TOP (the list
  fills at the end: the click goes to the "Check Every" box).
- spamcheck: Spam Check over every row of the mailbox, each subject making
  the spam list's pattern run until it gives up (a run of seconds); its end
  is told in a box.
- remove: Remove To Folder on a server that holds its answers to RETR; its
  report opens once the server lets go.
- send: the composer's Send on a server that holds its answer to the
  message; then the address book waits for its folder's lock, which another
  process holds: a box says it waits, and its Cancel is taken at once (timed
  too), the lock still held; a box then says the book was not written.
- lockout: the same wait, the lock held past the wait's bound: the box goes
  as the wait runs out, and the box that says the book was not written
  stays until answered, the program running on.
- lockgone: the same wait, the holder letting go while the box shows: the
  box goes by itself, the book is written, nothing is told, and the window
  takes clicks again.

Usage: freeze_screen.py PROGRAM DATA_DIR OUT_DIR --road ROAD [--wm openbox] [--size WxH]
Captures are saved as OUT_DIR/screen-freeze-*.png.
"""
import ctypes
import fcntl
import os
import select
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import screen_test  # noqa: E402
from screen_test import (Failure, Session, accept_each, main, serve_in_background,  # noqa: E402
                         stop_listening, wait_for, xwd_root)
from sending_screen import HeldSmtp  # noqa: E402
from tell_screen import TellSession  # noqa: E402

ROADS = ('say', 'viewer', 'check', 'spamcheck', 'remove', 'send', 'lockout', 'lockgone')
# Places in the main window's client area.
GET_EMAILS = (63, 22)
REMOVE = (196, 90)
SPAM_CHECK = (181, 56)
VIEWER_TOGGLE = (559, 90)
CHECK_EVERY = (727, 23)  # the box of "Check Every"
COMPOSE = (735, 56)
FIRST_ROW_Y = 140
ROW_HEIGHT = 17
# The viewer's Say, from the bottom left of its inner area (its bar's buttons
# in one row, viewer_in_one_row).
VIEWER_SAY = (504, 43)
# Places in the composer's client area.
SUBJECT = (400, 140)
SEND = (190, 173)
# How long the test holds slow work for a click to be taken: minutes, for a
# machine however loaded.
HOLD = 180.0


def spam_message(n, plain=screen_test.message):
    """The harness's message N under a subject the spam road's pattern
    takes its time over."""
    return plain(n).replace('Subject: Figures %d' % n, 'Subject: %s %d' % ('a' * 40, n))


class SilentSoundServer:
    """A sound server's socket that takes every connection and says nothing
    until Release: a sound device that takes its time to fail."""

    def __init__(self, path):
        self.path = path
        self.conns = []
        self.sock = socket.socket(socket.AF_UNIX)
        self.sock.bind(path)
        self.sock.listen(8)
        self.thread = serve_in_background(lambda: accept_each(self.sock, self.conns.append))

    def holding(self):
        """Whether a voice waits on the device: a connection its client has
        not given up on (the sound library gives up on its own in time)."""
        gave_up = False
        for c in list(self.conns):
            while select.select([c], [], [], 0)[0]:
                try:
                    data = c.recv(4096)
                except OSError:
                    data = b''
                if not data:
                    gave_up = True
                    break
        return bool(self.conns) and not gave_up

    def release(self):
        for c in self.conns:
            c.close()
        self.conns.clear()
        stop_listening(self.sock, self.thread)


class Clicker:
    """Clicks through XTEST straight away, so that the time a click is sent
    is known to the millisecond."""

    def __init__(self, display):
        self.x = ctypes.CDLL('libX11.so.6')
        self.t = ctypes.CDLL('libXtst.so.6')
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XFlush.argtypes = [ctypes.c_void_p]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.t.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.d = self.x.XOpenDisplay(display.encode())

    def click(self):
        self.t.XTestFakeButtonEvent(self.d, 1, 1, 0)
        self.t.XTestFakeButtonEvent(self.d, 1, 0, 0)
        self.x.XFlush(self.d)
        return time.monotonic()

    def close(self):
        self.x.XCloseDisplay(self.d)


class FreezeSession(Session):
    click = Session.click_client
    box_text = TellSession.box_text

    def __init__(self, args):
        super().__init__(args)
        self.road = args.road
        self.sound = None
        if self.road == 'say':
            self.sound = SilentSoundServer(os.path.join(self.folder, 'sound.sock'))
            self.env['PULSE_SERVER'] = 'unix:' + self.sound.path
        self.smtp_server = None
        self.lock = None
        if self.road in ('send', 'lockout', 'lockgone'):
            self.smtp_server = HeldSmtp(silent=False)
            self.smtp = ('127.0.0.1/%d' % self.smtp_server.port, 'tester@x.test')
        self.clicker = Clicker(self.display)

    def close(self):
        self.clicker.close()
        super().close()
        if self.sound:
            self.sound.release()
        if self.smtp_server:
            self.smtp_server.close()

    def shot(self, label):
        return self.save('freeze-%s-%s' % (self.road, label), xwd_root(self.display, (0, 0) + self.screen_size))

    def new_windows(self, present):
        return [w for w in self.windows() - present if self.name(w)]

    def row_box(self, n):
        """Row N of the list (1: the first) on the screen, its texts' part."""
        x, y, _, _ = self.client(self.main)
        return (x + 200, y + FIRST_ROW_Y + (n - 1) * ROW_HEIGHT - 6, 300, 12)

    def timed_click(self, label, wid, place, box, held):
        """Clicks PLACE of WID and waits until BOX on the screen changes while
        HELD() says the slow work still runs. The click's latency in seconds;
        fails when the work ended before the click was taken."""
        self.xdo('mousemove', '--sync', self.client(wid)[0] + place[0], self.client(wid)[1] + place[1])
        # What the pointer's coming draws (a hover) is no effect of the click.
        self.settle(box, label + ': the place under the pointer drawn')
        first = self.screen.grab(box)
        before = first.tobytes()
        sent = self.clicker.click()
        end = sent + HOLD
        while True:
            now = self.screen.grab(box)
            if now.tobytes() != before:
                taken = time.monotonic() - sent
                break
            if not held() or time.monotonic() > end:
                raise Failure('%s: the click was not taken while the slow work ran (%.1f s); see %s'
                              % (label, time.monotonic() - sent, self.shot(label + '-FAILED')))
            time.sleep(0.002)
        self.save('freeze-%s-before' % label, first)
        self.save('freeze-%s-after' % label, now)
        print('latency: %s %d ms (%dx%d)' % ((label, taken * 1000) + self.screen_size))
        return taken

    def click_row(self, label, n, held):
        return self.timed_click(label, self.main, (400, FIRST_ROW_Y + (n - 1) * ROW_HEIGHT), self.row_box(n), held)

    def listed(self):
        self.take_headers(self.main, GET_EMAILS)
        wait_for('the rows listed', lambda: self.pop3.commands[-1] in ('STAT', 'UIDL', 'LIST'))
        self.settle(self.row_box(3), 'the third row drawn')

    def open_viewer(self):
        present = self.windows()
        self.click(self.main, *VIEWER_TOGGLE)
        viewer = wait_for('the viewer', lambda: [w for w in self.new_windows(present) if 'Message' in self.name(w)])
        return viewer[0]

    # -- the roads
    def road_say(self):
        self.listed()
        viewer = self.open_viewer()
        self.check_page_shown('freeze-say-viewer', viewer)
        h = self.viewer_in_one_row(viewer)
        # Nothing selected: Say asks for the words.
        ask = self.opens('freeze-say-ask', lambda: self.click(viewer, VIEWER_SAY[0], h - VIEWER_SAY[1]), ['Say'],
                         None, None)
        self.xdo('type', '--delay', 20, 'hello there')
        present = self.windows()
        self.xdo('key', 'Return')
        wait_for('the question closed', lambda: ask not in self.windows())
        wait_for('the voice at the sound device', lambda: self.sound.conns)
        self.click_row('say', 2, self.sound.holding)
        self.sound.release()
        box = wait_for('the failure told', lambda: self.new_windows(present))[0]
        text = ' '.join(self.box_text('freeze-say-box', box).split())
        if 'sound' not in text.lower():
            raise Failure('the box after Say does not tell the sound device failed: %r' % text)
        print('ok: say: the row was taken while the voice tried the device; then: %r' % text)

    def engine_running(self):
        """Whether the web engine has started: its helper processes run
        beside the program."""
        for pid in os.listdir('/proc'):
            try:
                with open('/proc/%s/stat' % pid) as f:
                    stat = f.read()
            except (OSError, ValueError):
                continue
            name, _, rest = stat.partition(') ')
            if rest.split()[1:2] == [str(self.program.pid)] and 'QtWebEngine' in name:
                return True
        return False

    def viewer_window_made(self):
        """The viewer's window as the window system holds it, shown or not;
        None before the program has made it."""
        for w in self.xdo('search', '--pid', self.program.pid, '--name', '').split():
            if self.name(w).startswith('Pelliwox Message Viewer'):
                return w
        return None

    def shown_viewer(self, present):
        shown = [w for w in self.new_windows(present) if 'Message' in self.name(w)]
        return shown[0] if shown else None

    def road_viewer(self):
        # Made while nobody waits for them, once the main window is drawn:
        # the web engine (its helper processes run) and the viewer's window
        # with the engine's drawing surface, not shown.
        for what, made in (('the web engine started', self.engine_running),
                           ('the viewer\'s window made', self.viewer_window_made)):
            try:
                wait_for(what + ' before the first Viewer', made)
            except Failure:
                raise Failure('%s: not before the first Viewer; see %s' % (what, self.shot('idle-FAILED')))
        self.listed()
        present = self.windows()
        if self.viewer_window_made() in present:
            raise Failure('the viewer was shown before Viewer was pressed')
        # Rows clicked one after another from the press on until the viewer
        # is on the screen: the longest wait is what a person meets.
        self.click(self.main, *VIEWER_TOGGLE)
        waits, row, end = [], 2, time.monotonic() + HOLD
        while len(waits) < 2 or not self.shown_viewer(present):
            if time.monotonic() > end:
                raise Failure('the viewer did not show; see %s' % self.shot('viewer-FAILED'))
            waits.append(self.click_row('viewer', row, lambda: True))
            row = 5 - row
        self.check_page_shown('freeze-viewer-page', self.shown_viewer(present))
        print('latency: viewer longest %d ms of %d clicks (%dx%d)'
              % ((max(waits) * 1000, len(waits)) + self.screen_size))
        print('ok: viewer: the engine and the viewer\'s window were made at idle; the rows clicked as it opened '
              'were taken, and it shows a message\'s page')

    def road_check(self):
        hold = threading.Event()
        self.pop3.hold_top = hold
        try:
            self.opens('freeze-range', lambda: self.click(self.main, *GET_EMAILS), ['300 Messages for'], None, None)
            self.xdo('type', '--delay', 20, '1-9')
            self.xdo('key', 'Return')
            wait_for('the check at the server', lambda: self.pop3.commands.count('TOP') >= 2)
            # The list fills once the answers are in: the click goes to the
            # check box beside it, drawn ticked once taken.
            x, y, _, _ = self.client(self.main)
            tick = (x + CHECK_EVERY[0] - 8, y + CHECK_EVERY[1] - 8, 16, 16)
            self.timed_click('check', self.main, CHECK_EVERY, tick, lambda: not hold.is_set())
        finally:
            hold.set()
        wait_for('the check ended', lambda: self.pop3.commands[-1] in ('STAT', 'UIDL', 'LIST'))
        print('ok: check: the click was taken while the server held its answers')

    def road_spamcheck(self):
        # Every row's subject makes the spam list's pattern run until it
        # gives up, a search of some hundredths of a second: over every row
        # of the mailbox a run of seconds, the window's events let through
        # between rows. (Over three rows the run ended before a click could
        # come, and the click went to its end's box.)
        with open(os.path.join(self.folder, 'kwpop3spam.txt'), 'w') as f:
            f.write('kwre:^(a|a)+$\r\n')
        rows = 300
        self.opens('freeze-range', lambda: self.click(self.main, *GET_EMAILS), ['300 Messages for'], None, None)
        self.xdo('type', '--delay', 20, '1-%d' % rows)
        self.xdo('key', 'Return')
        wait_for('the rows listed', lambda: self.pop3.commands.count('TOP') >= rows
                 and self.pop3.commands[-1] in ('STAT', 'UIDL', 'LIST'))
        self.settle(self.row_box(3), 'the third row drawn')
        # The run is under way once the status line counts its rows.
        x, y, _, h = self.client(self.main)
        status = (x + 4, y + h - 22, 300, 16)
        before = self.screen.grab(status).tobytes()
        present = self.windows()
        self.click(self.main, *SPAM_CHECK)
        wait_for('the run under way', lambda: self.screen.grab(status).tobytes() != before or self.new_windows(present))
        if self.new_windows(present):
            raise Failure('spamcheck: the run\'s end was told before it drew any progress: the window was held from '
                          'the press on, or the run ended before a click could come; see %s' % self.shot('short-FAILED'))
        self.click_row('spamcheck', 2, lambda: not self.new_windows(present))
        box = wait_for('the run\'s end told', lambda: self.new_windows(present), HOLD)[0]
        text = ' '.join(self.box_text('freeze-spamcheck-told', box).split())
        # The run went over every row, the click taken on its way.
        if 'gave up (too many steps) on %d messages' % rows not in text:
            raise Failure('the box after Spam Check does not name the pattern that gave up on every row: %r' % text)
        print('ok: spamcheck: the row was taken while the run ran; then: %r' % text)

    def road_remove(self):
        self.listed()
        hold = threading.Event()
        self.pop3.hold_retr = hold
        ask = self.opens('freeze-retain', lambda: self.click(self.main, *REMOVE), ['Retain the top'], None, None)
        self.xdo('key', 'ctrl+a')
        self.xdo('type', '--delay', 20, '0')
        present = self.windows()
        self.xdo('key', 'Return')
        wait_for('the question closed', lambda: ask not in self.windows())
        try:
            wait_for('the first RETR', lambda: 'RETR' in self.pop3.commands)
            self.click_row('remove', 2, lambda: not hold.is_set())
        finally:
            hold.set()
        report = wait_for('the report', lambda: self.new_windows(present))[0]
        self.check_window('freeze-remove-report', report, ['Pelliwox'])
        print('ok: remove: the row was taken while the server held the message')

    def send_to_a_held_book(self):
        """Sends from the composer while another process holds the program
        folder's lock, a row clicked during the send; the address book then
        waits for the lock. The box that shows the wait, once it is drawn
        with the progress of the wait, and the windows there were before."""
        self.listed()
        composer = self.opens('freeze-composer', lambda: self.click(self.main, *COMPOSE), ['Send an HTML Email'],
                              None, None)
        self.focused('the composer', composer)
        self.xdo('type', '--delay', 20, 'reader@x.test')
        self.click(composer, *SUBJECT)
        self.click_passed_on(composer)
        self.xdo('type', '--delay', 20, 'Figures')
        self.hold_lock()
        self.click(composer, *SEND)
        wait_for('the whole message at the server', self.smtp_server.dot.is_set)
        self.xdo('windowactivate', '--sync', self.main)
        self.click_row(self.road, 2, lambda: not self.smtp_server.release.is_set())
        present = self.windows()
        self.smtp_server.release.set()
        box = wait_for('the wait for the lock told', lambda: self.new_windows(present))[0]
        _, shown = self.check_window('freeze-%s-lockwait' % self.road, box, ['Pelliwox'])
        # A box that waits shows how far the wait has come: its bar.
        if sum(1 for p in shown.getdata() if p[2] >= 150 and p[2] - p[0] >= 80) < 100:
            raise Failure('the box while the lock is held shows no progress of a wait; see %s'
                          % self.shot('lockwait-FAILED'))
        return box, present

    def book_not_written_told(self, box, present, why):
        """After the wait's box has gone, a box says the address book was not
        written, saying WHY; it stays until answered, and the program runs
        on."""
        # A wait that runs out takes its whole bound, however slowly the
        # machine goes.
        wait_for('the wait\'s box gone', lambda: box not in self.windows(), HOLD)
        told = wait_for('the book not written told', lambda: self.new_windows(present))[0]
        text = ' '.join(self.box_text('freeze-%s-told' % self.road, told).split())
        if 'address book' not in text.lower() or why not in text:
            raise Failure('after the wait the box does not tell the address book was not written (%s): %r'
                          % (why, text))
        if self.program.poll() is not None:
            raise Failure('the program ended (%s) once the book\'s failure was answered' % self.program.poll())
        return text

    def road_send(self):
        # Another process holds the program folder's lock: the address book
        # waits for it once the mail has gone; its Cancel is taken at once.
        box, present = self.send_to_a_held_book()
        _, _, bw, bh = self.client(box)
        # Cancel's button drawn pressed, or the box gone: the click taken.
        cancel = (bw - 60, bh - 22)
        bx, by, _, _ = self.client(box)
        button = (bx + cancel[0] - 30, by + cancel[1] - 8, 60, 16)
        self.timed_click('lock-cancel', box, cancel, button, lambda: True)
        text = self.book_not_written_told(box, present, 'cancelled')
        print('ok: send: the row was taken during the send, the lock\'s wait cancelled; then: %r' % text)

    def road_lockout(self):
        # The holder keeps the lock past the wait's bound: the box goes as
        # the wait runs out, and what is told then stays until answered.
        box, present = self.send_to_a_held_book()
        text = self.book_not_written_told(box, present, 'still after')
        print('ok: lockout: the wait ran out, its box went; then: %r' % text)

    def road_lockgone(self):
        # The holder lets go while the box shows: the box goes by itself, the
        # book is written and nothing is told; the window takes clicks again.
        box, present = self.send_to_a_held_book()
        book = os.path.join(self.folder, 'pelliwoxaddbook.txt')
        if os.path.exists(book):
            raise Failure('the address book was written while another process held its folder\'s lock')
        self.release_lock()
        wait_for('the wait\'s box gone', lambda: box not in self.windows())
        wait_for('the address book written', lambda: os.path.exists(book))
        wait_for('the sent log written', lambda: os.path.exists(os.path.join(self.folder, 'pelliwoxsent.log')))
        self.xdo('windowactivate', '--sync', self.main)
        self.click_row('lockgone-after', 3, lambda: True)
        told = [self.name(w) for w in self.new_windows(present)]
        if told:
            raise Failure('a box was told after the lock was had: %r; see %s' % (told, self.shot('told-FAILED')))
        print('ok: lockgone: the holder let go, the box went by itself and the book was written')

    def hold_lock(self):
        """Another process's hold of the program folder's lock."""
        self.lock = open(os.path.join(self.folder, '.pelliwox.lock'), 'a+')
        fcntl.flock(self.lock, fcntl.LOCK_EX)

    def release_lock(self):
        if self.lock:
            fcntl.flock(self.lock, fcntl.LOCK_UN)
            self.lock.close()
            self.lock = None

    def run(self):
        if self.road == 'spamcheck':
            screen_test.message = spam_message
        self.env['XDG_DATA_HOME'] = os.path.join(self.folder, 'userdata')
        self.start_program(label='freeze-%s-main' % self.road)
        try:
            getattr(self, 'road_' + self.road)()
        finally:
            self.release_lock()
        self.checked += 1


if __name__ == '__main__':
    sys.exit(main(FreezeSession, options=lambda ap: ap.add_argument('--road', choices=ROADS, required=True),
                  wm='openbox'))
