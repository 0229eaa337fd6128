#!/usr/bin/python3
"""A file size limit as a person meets it: the real program on an X server of
its own (Xvfb) under a window manager, started under a small file size limit
(RLIMIT_FSIZE, as `ulimit -f` or a quota set that way gives it), driven by
real clicks and keys (xdotool).

The program's first start copies the spelling dictionary into the user's
folder, more than the limit allows: a box names the file and the system's
reason, and the program goes on. Then the headers of 300 messages are taken,
and a right click on Get Emails exports them to Pelliwox.csv, more than the
limit allows too. The export fails as any write does: a box names the file
and the system's reason, the last export stays as it was, nothing half
written is left in the folder, and the program goes on (its main window
drawn, the export tried again told again).

Usage: filesize_screen.py PROGRAM DATA_DIR OUT_DIR [--wm openbox]
Captures: OUT_DIR/screen-filesize-*.png.
"""
import os
import resource
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from screen_test import Failure, main, wait_for  # noqa: E402
from tell_screen import TellSession  # noqa: E402

GET_EMAILS = (63, 22)
# Less than the dictionary (1.4 MB) and the export of 300 rows (some 45 KB).
LIMIT = 16 << 10
LAST_EXPORT = b'the last export\r\n'


class FileSizeSession(TellSession):
    size = (1600, 1000)

    def spawn(self, argv, **kw):
        if argv and os.path.basename(argv[0]) == os.path.basename(self.args.program):
            # The soft limit: the room a person then makes lifts it.
            kw['preexec_fn'] = lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (LIMIT, resource.RLIM_INFINITY))
        return super().spawn(argv, **kw)

    def run(self):
        self.start_program(label='filesize-main')
        m = self.main
        box = wait_for('the dictionary\'s box',
                       lambda: [w for w in self.windows() - {m} if self.name(w) == 'Pelliwox'])[0]
        self.check_window('filesize-dictionary', box, ['Pelliwox'])
        said = ' '.join(self.box_text('filesize-dictionary', box).split())
        if 'British.lxm' not in said or 'File too large' not in said:
            raise Failure('the dictionary\'s box says %r' % said)
        print('ok: filesize-dictionary: %r' % said)
        self.checked += 1
        self.opens('filesize-range', lambda: self.click(m, *GET_EMAILS), ['300 Messages for'], None, None)
        self.xdo('type', '--delay', 20, '1-300')
        self.xdo('key', 'Return')
        # The run ends with the mailbox's count asked again behind the last header.
        wait_for('every header taken', lambda: self.pop3.commands.count('TOP') >= 300 and
                 self.pop3.commands.count('STAT') >= 2)
        csv = os.path.join(self.folder, 'Pelliwox.csv')
        with open(csv, 'wb') as f:
            f.write(LAST_EXPORT)
        before = set(os.listdir(self.folder))
        self.told('filesize-export', lambda: self.click(m, *GET_EMAILS, button=3), 'Pelliwox.csv', 'File too large')
        if self.program.poll() is not None:
            raise Failure('the program ended (status %s)' % self.program.returncode)
        self.checked += 1
        with open(csv, 'rb') as f:
            held = f.read()
        if held != LAST_EXPORT:
            self.failures.append('Pelliwox.csv is not the last export: %r' % held[:200])
        left = set(os.listdir(self.folder)) - before - {'devudariri_msgs.log'}
        if left:
            self.failures.append('files left in the program folder: %s' % sorted(left))
        # Room made (the limit lifted): the same click exports every row.
        resource.prlimit(self.program.pid, resource.RLIMIT_FSIZE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        self.click(m, *GET_EMAILS, button=3)

        def exported():
            with open(csv, 'rb') as f:
                text = f.read()
            return all(b'Figures %d' % n in text for n in range(1, 301))
        wait_for('the export with the limit lifted', exported)
        self.checked += 1
        self.check_window('filesize-after', m, ['F1 for Help'])


if __name__ == '__main__':
    sys.exit(main(FileSizeSession, wm='openbox'))
