#!/usr/bin/python3
"""The mailbox window closed during Get Emails, as a person meets it: the
real program on an X server of its own (Xvfb) under a window manager, driven
by real clicks and keys (xdotool), a POP3 server that is slow to answer.

The window is closed (Alt+F4) while the server holds back its answers: the
window says it is stopping in its status line and opens no box; once the
server answers again the run stops, the program says goodbye to the server
(QUIT) and ends by itself, with no box to answer on the way.

Usage: close_screen.py PROGRAM DATA_DIR OUT_DIR [--wm openbox]
Captures are saved as OUT_DIR/screen-close-*.png.
"""
import os
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from screen_test import Failure, Session, main, wait_for, xwd_root  # noqa: E402

GET_EMAILS = (63, 22)
STATUS_HEIGHT = 22  # the status line at the bottom of the main window


class CloseSession(Session):
    click = Session.click_client

    def run(self):
        self.start_program()
        m = self.main
        hold = threading.Event()
        self.pop3.hold_top = hold
        try:
            self.opens('close-range', lambda: self.click(m, *GET_EMAILS), ['300 Messages for'], None, 'Return')
            wait_for('the run under way', lambda: self.pop3.commands.count('TOP') >= 2)
            x, y, w, h = self.client(m)
            status = (x, y + h - STATUS_HEIGHT, w, STATUS_HEIGHT)
            self.settle(status, 'the status line')
            before = self.screen.grab(status).tobytes()
            present = self.windows()
            self.xdo('windowactivate', '--sync', m)
            self.xdo('key', 'alt+F4')

            def answered():
                if [w for w in self.windows() - present if self.name(w)]:
                    return 'box'
                return 'status' if self.screen.grab(status).tobytes() != before else None
            how = wait_for('the close answered', answered)
            if how == 'box':
                boxes = [self.name(w) for w in self.windows() - present if self.name(w)]
                path = self.save('close-box-FAILED', xwd_root(self.display, (0, 0) + self.screen_size))
                raise Failure('closing during the run opened a window: %s; see %s' % (boxes, path))
            self.save('close-stopping', xwd_root(self.display, status))
            print('ok: closing during the run is said in the status line, no box')
        finally:
            hold.set()
        try:
            wait_for('the program ended', lambda: self.program.poll() is not None)
        except Failure:
            boxes = [self.name(w) for w in self.windows() if self.name(w)]
            path = self.save('close-end-FAILED', xwd_root(self.display, (0, 0) + self.screen_size))
            raise Failure('the program is still running after the run; its windows: %s; see %s' % (boxes, path))
        tops = self.pop3.commands.count('TOP')
        if tops >= 300:
            raise Failure('the run went on to the end (%d TOPs)' % tops)
        if 'QUIT' not in self.pop3.commands:
            raise Failure('the program ended without QUIT')
        print('ok: the run stopped after %d of 300 headers and the program ended by itself' % tops)
        self.checked += 1


if __name__ == '__main__':
    sys.exit(main(CloseSession))
