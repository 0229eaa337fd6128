#!/usr/bin/python3
"""What a person sees: the real program on an X server of its own, driven by
real clicks and keys (XTEST through xdotool). Every window of the mailbox
subsystem is opened as a user opens it, and the X screen itself is read back
(the root window's pixels, as a VNC viewer or a monitor shows them, not the
widget drawn into an image). A window passes when its rectangle shows controls
(light background, many colours, edges of text and frames) and, for the
dialogs that take text, when the keys typed appear in it.

Usage: screen_test.py PROGRAM DATA_DIR OUT_DIR [--wm openbox] [--size WxH]
Captures of every window are saved as OUT_DIR/screen-*.png.

Every session starts the program from a folder of its own holding what the
build put beside PROGRAM, as an install does. Every script here takes
--size; without it a session keeps a size of its own, else the screen is
$PELLIWOX_SCREEN_SIZE, else 1280x800.
"""
import argparse
import atexit
import ctypes
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

from PIL import Image, ImageChops

# Seconds for any one thing to appear on the screen: far beyond what a busy
# machine takes, so that only what never comes fails.
DEADLINE = 180.0
# What the build system writes beside a program: never part of an install.
BUILD_FILES = ('.a', '.o', '.cmake', '.ninja', 'Makefile', 'CMakeCache.txt')
# The screen size of a run that names none (--size), for a session that
# keeps no size of its own: e.g. PELLIWOX_SCREEN_SIZE=1600x1000 ctest -R '^screen_'.
SIZE_VARIABLE = 'PELLIWOX_SCREEN_SIZE'
DEFAULT_SIZE = (1280, 800)


def screen_size(text):
    """A size written WxH, as a pair of pixels."""
    m = re.fullmatch(r'([1-9][0-9]{2,4})x([1-9][0-9]{2,4})', text.strip())
    if not m:
        raise argparse.ArgumentTypeError('%r is no screen size (WxH, e.g. 1280x800)' % text)
    return int(m.group(1)), int(m.group(2))


# ------------------------------------------------------------ the screen

class XImage(ctypes.Structure):
    _fields_ = [('width', ctypes.c_int), ('height', ctypes.c_int), ('xoffset', ctypes.c_int),
                ('format', ctypes.c_int), ('data', ctypes.c_void_p), ('byte_order', ctypes.c_int),
                ('bitmap_unit', ctypes.c_int), ('bitmap_bit_order', ctypes.c_int), ('bitmap_pad', ctypes.c_int),
                ('depth', ctypes.c_int), ('bytes_per_line', ctypes.c_int), ('bits_per_pixel', ctypes.c_int)]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [('x', ctypes.c_int), ('y', ctypes.c_int), ('width', ctypes.c_int), ('height', ctypes.c_int),
                ('border_width', ctypes.c_int), ('depth', ctypes.c_int), ('visual', ctypes.c_void_p),
                ('root', ctypes.c_ulong), ('c_class', ctypes.c_int), ('bit_gravity', ctypes.c_int),
                ('win_gravity', ctypes.c_int), ('backing_store', ctypes.c_int), ('backing_planes', ctypes.c_ulong),
                ('backing_pixel', ctypes.c_ulong), ('save_under', ctypes.c_int), ('colormap', ctypes.c_ulong),
                ('map_installed', ctypes.c_int), ('map_state', ctypes.c_int), ('all_event_masks', ctypes.c_long),
                ('your_event_mask', ctypes.c_long), ('do_not_propagate_mask', ctypes.c_long),
                ('override_redirect', ctypes.c_int), ('screen', ctypes.c_void_p)]


XErrorHandler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)


class Screen:
    """Reads the root window's pixels with XGetImage: the frame buffer."""

    def __init__(self, display):
        self.x = ctypes.CDLL('libX11.so.6')
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XGetImage.restype = ctypes.POINTER(XImage)
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                     ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XGrabPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_uint, ctypes.c_int,
                                        ctypes.c_int, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
        self.x.XUngrabPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x.XFree.argtypes = [ctypes.c_void_p]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.d = self.x.XOpenDisplay(display.encode())
        if not self.d:
            raise RuntimeError('cannot open display ' + display)
        self.root = self.x.XDefaultRootWindow(self.d)
        self._bind_queries()

    def _bind_queries(self):
        """The window queries the session asks many times a second (the
        program's windows, their names, places and frames), asked here over
        this connection rather than by starting an X tool each time: they
        read the same server, and a test of many windows no longer spends
        its machine on starting processes."""
        x, c = self.x, ctypes
        x.XInternAtom.restype = c.c_ulong
        x.XInternAtom.argtypes = [c.c_void_p, c.c_char_p, c.c_int]
        x.XQueryTree.argtypes = [c.c_void_p, c.c_ulong, c.POINTER(c.c_ulong), c.POINTER(c.c_ulong),
                                 c.POINTER(c.POINTER(c.c_ulong)), c.POINTER(c.c_uint)]
        x.XGetWindowAttributes.argtypes = [c.c_void_p, c.c_ulong, c.POINTER(XWindowAttributes)]
        x.XGetWindowProperty.argtypes = [c.c_void_p, c.c_ulong, c.c_ulong, c.c_long, c.c_long, c.c_int, c.c_ulong,
                                         c.POINTER(c.c_ulong), c.POINTER(c.c_int), c.POINTER(c.c_ulong),
                                         c.POINTER(c.c_ulong), c.POINTER(c.c_void_p)]
        x.XTranslateCoordinates.argtypes = [c.c_void_p, c.c_ulong, c.c_ulong, c.c_int, c.c_int, c.POINTER(c.c_int),
                                            c.POINTER(c.c_int), c.POINTER(c.c_ulong)]
        # Xlib's own handler ends the process on an error; a window that goes
        # while it is looked at (a box closing) only fails that one request.
        x.XSetErrorHandler.argtypes = [XErrorHandler]
        self._ignore_errors = XErrorHandler(lambda display, event: 0)
        x.XSetErrorHandler(self._ignore_errors)
        self.atoms = {n: x.XInternAtom(self.d, n.encode(), 0) for n in ('_NET_WM_NAME', 'WM_NAME', '_NET_FRAME_EXTENTS')}

    def _property(self, wid, atom):
        """A property of WID as (type, format, items, bytes); None when the
        window has none (or has gone)."""
        c = ctypes
        kind, fmt, n, after, data = c.c_ulong(), c.c_int(), c.c_ulong(), c.c_ulong(), c.c_void_p()
        if self.x.XGetWindowProperty(self.d, wid, self.atoms[atom], 0, 1 << 24, 0, 0, c.byref(kind), c.byref(fmt),
                                     c.byref(n), c.byref(after), c.byref(data)) != 0:
            return None
        try:
            if not kind.value or not data.value:
                return None
            # Items of format 32 are longs in the client's memory.
            size = {8: 1, 16: c.sizeof(c.c_short), 32: c.sizeof(c.c_long)}[fmt.value] * n.value
            return kind.value, fmt.value, n.value, c.string_at(data.value, size)
        finally:
            if data.value:
                self.x.XFree(data)

    def _cardinals(self, wid, atom):
        got = self._property(wid, atom)
        if not got or got[1] != 32:
            return None
        return struct.unpack('%dl' % got[2], got[3])

    def _children(self, wid):
        c = ctypes
        root, parent, kids, n = c.c_ulong(), c.c_ulong(), c.POINTER(c.c_ulong)(), c.c_uint()
        if not self.x.XQueryTree(self.d, wid, c.byref(root), c.byref(parent), c.byref(kids), c.byref(n)):
            return []
        try:
            return [kids[i] for i in range(n.value)]
        finally:
            if kids:
                self.x.XFree(kids)

    def _attributes(self, wid):
        a = XWindowAttributes()
        return a if self.x.XGetWindowAttributes(self.d, wid, ctypes.byref(a)) else None

    def windows_below_root(self, only_visible):
        """Every window below the root (only those mapped and viewable with
        ONLY_VISIBLE), as window numbers in decimal: what `xdotool search
        [--onlyvisible] --pid PID --name ''` prints, the root too, since
        xdotool takes a window that meets either condition and every name
        matches ''."""
        found, todo = [], [self.root]
        while todo:
            wid = todo.pop()
            todo.extend(self._children(wid))
            if only_visible:
                a = self._attributes(wid)
                if not a or a.map_state != 2:  # IsViewable
                    continue
            found.append(str(wid))
        return found

    def popups(self):
        """The boxes of the mapped windows the window manager does not frame
        (menus, completion lists, tool tips): override-redirect children of
        the root, as window_box gives them."""
        found = []
        for wid in self._children(self.root):
            a = self._attributes(wid)
            if a and a.map_state == 2 and a.override_redirect:
                found.append(self.window_box(wid))
        return [b for b in found if b]

    def window_name(self, wid):
        """The window's title as `xdotool getwindowname` tells it:
        _NET_WM_NAME, else WM_NAME; empty when it has none."""
        got = self._property(wid, '_NET_WM_NAME') or self._property(wid, 'WM_NAME')
        return got[3].decode('utf-8', 'replace') if got and got[1] == 8 else ''

    def window_box(self, wid):
        """The window's inner area on the screen, as xwininfo's absolute
        upper-left corner (outside its border) and size; None when it has gone."""
        a = self._attributes(wid)
        if not a:
            return None
        c = ctypes
        x, y, child = c.c_int(), c.c_int(), c.c_ulong()
        if not self.x.XTranslateCoordinates(self.d, wid, a.root, -a.border_width, -a.border_width, c.byref(x),
                                            c.byref(y), c.byref(child)):
            return None
        return x.value, y.value, a.width, a.height

    def frame_extents(self, wid):
        """The frame the window manager put round WID (left, right, top,
        bottom), or None before it has framed it."""
        got = self._cardinals(wid, '_NET_FRAME_EXTENTS')
        return tuple(got) if got and len(got) == 4 else None

    def grab(self, box):
        """Pixels of (x, y, w, h) on the screen as an RGB image."""
        x, y, w, h = box
        p = self.x.XGetImage(self.d, self.root, x, y, w, h, 0xFFFFFFFF, 2)  # ZPixmap
        if not p:
            raise RuntimeError('XGetImage failed for %r' % (box,))
        img = p.contents
        if img.bits_per_pixel != 32:
            raise RuntimeError('unexpected %d bits per pixel' % img.bits_per_pixel)
        raw = ctypes.string_at(img.data, img.bytes_per_line * img.height)
        out = Image.frombuffer('RGB', (img.width, img.height), raw, 'raw', 'BGRX', img.bytes_per_line, 1).copy()
        # What XDestroyImage (a macro) does for an image XGetImage made.
        self.x.XFree(img.data)
        self.x.XFree(p)
        return out

    def pointer_free(self):
        """Whether nobody holds the pointer: a grab of our own succeeds (and
        is let go at once)."""
        if self.x.XGrabPointer(self.d, self.root, 0, 0, 1, 1, 0, 0, 0) != 0:  # async, CurrentTime; 0: GrabSuccess
            return False
        self.x.XUngrabPointer(self.d, 0)
        self.x.XSync(self.d, 0)
        return True

    def close(self):
        self.x.XCloseDisplay(self.d)


def xwd_root(display, box):
    """The same rectangle as the screen dump tool writes it (xwd -root), which
    follows each window's colormap: a window whose colormap it cannot use comes
    out black there even when the frame buffer holds it."""
    # The dump walks every window for its colormap: a window that goes away
    # meanwhile (a tooltip, a menu closing) fails it with BadWindow, one
    # that is unmapped or moved while it is read with BadMatch (its image no
    # longer on the screen). That dump is of a screen that changed under it;
    # the next one is wanted.
    for _ in range(50):
        done = subprocess.run(['xwd', '-root', '-silent', '-display', display], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE)
        if done.returncode == 0 or (b'BadWindow' not in done.stderr and b'BadMatch' not in done.stderr):
            break
    if done.returncode != 0:
        raise Failure('xwd -root failed (%d): %s' % (done.returncode, done.stderr.decode('utf-8', 'replace').strip()))
    raw = done.stdout
    head = struct.unpack('>25I', raw[:100])
    header_size, bits_per_pixel, bytes_per_line, ncolors = head[0], head[11], head[12], head[19]
    width, height, byte_order = head[4], head[5], head[7]
    # 24 bits once a window of the web engine is on the screen.
    modes = {32: ('BGRX', 'XRGB'), 24: ('BGR', 'RGB')}
    if bits_per_pixel not in modes:
        raise RuntimeError('xwd: unexpected %d bits per pixel' % bits_per_pixel)
    data = raw[header_size + 12 * ncolors:]
    full = Image.frombuffer('RGB', (width, height), data, 'raw', modes[bits_per_pixel][byte_order != 0],
                            bytes_per_line, 1)
    x, y, w, h = box
    return full.crop((x, y, x + w, y + h))


def shows_controls(img):
    """Why IMG is not a drawn window, or '' when it is one."""
    w, h = img.size
    grey = img.convert('L')
    px = grey.load()
    area = w * h
    colours = img.getcolors(maxcolors=area)
    light = sum(1 for v in grey.getdata() if v >= 160)
    edges = sum(1 for yy in range(0, h) for xx in range(0, w - 1) if abs(px[xx, yy] - px[xx + 1, yy]) >= 64)
    if colours is not None and len(colours) < 6:
        return '%d colours only' % len(colours)
    if light < area * 0.4:
        return 'light pixels %.0f%% (under 40%%)' % (100.0 * light / area)
    if edges < max(50, area * 0.002):
        return '%d edge pixels (no text or frames)' % edges
    return ''


def red_pixels(img):
    """Pixels of a spelling underline's red (a thin wave: smoothed edges count)."""
    return sum(1 for p in img.convert('RGB').getdata() if p[0] >= 150 and p[0] - max(p[1], p[2]) >= 80)


def darker_pixels(before, after):
    """Pixels that got clearly darker: text typed onto a light field."""
    diff = ImageChops.subtract(before.convert('L'), after.convert('L'))
    return sum(1 for v in diff.getdata() if v >= 64)


# The viewer's width from which its navigation bar's buttons lie in one row.
VIEWER_ONE_ROW = 660
# The viewer's command bar in its order: the command box, then its buttons.
VIEWER_BAR = ['command box', 'Perform', 'Save to Composer', 'Send', 'Emoji', 'Mode', 'Find', 'Cut', 'Copy', 'Paste',
              'Font', 'Indent', 'Outdent', 'Bullets', 'Numbers', 'Redo', 'Undo', 'All', 'Left', 'Right', 'Centre',
              'Justify', 'B', 'I', 'U', 'Rule', 'Sub', 'Sup', 'Link', 'Background', 'Print']


def framed_boxes(grey, bottom):
    """The boxes framed by a control's grey edge above row BOTTOM of GREY,
    in reading order: (x, y, w, h). A box is a top and a bottom edge of the
    same extent with an upright edge at each end (the corners rounded)."""
    w = grey.size[0]
    px = grey.load()

    def edge(v):
        return abs(v - 171) <= 12
    runs = []
    for y in range(bottom):
        x = 0
        while x < w:
            start = x
            while x < w and edge(px[x, y]):
                x += 1
            if x - start >= 12:
                runs.append((start, x - 1, y))
            x += 1 if x == start else 0
    runs_at = {}
    for a, b, y in runs:
        runs_at.setdefault(y, []).append((a, b))

    def upright(x0, x1, y0, y1):
        rows = range(y0 + 3, y1 - 2)
        return all(any(edge(px[x, y]) for x in range(max(0, x0), min(w, x1 + 1))) for y in rows)
    boxes = []
    for a, b, y in runs:
        for y2 in range(y + 16, min(bottom, y + 41)):
            if any(abs(a - c) <= 1 and abs(b - d) <= 1 for c, d in runs_at.get(y2, ())):
                if upright(a - 4, a, y, y2) and upright(b, b + 4, y, y2):
                    boxes.append((a - 1, y, b - a + 3, y2 - y + 1))
                break
    # Reading order: by row (a row's boxes have their middles close), then left to right.
    rows, last = [], None
    for bx in sorted(boxes, key=lambda bx: bx[1] + bx[3] // 2):
        middle = bx[1] + bx[3] // 2
        if last is None or middle - last > 8:
            rows.append([])
            last = middle
        rows[-1].append(bx)
    return [bx for row in rows for bx in sorted(row)]


# ------------------------------------------------------- a POP3 mailbox

def message(n):
    """Message N of the mailbox: a short HTML page with a large heading."""
    body = ('<html><body><h1 style="font-size:48px">Quarterly figures %d</h1>'
            '<p style="font-size:24px">The figures for the quarter are enclosed.</p></body></html>' % n)
    return ('From: Sender <sender@x.test>\r\nTo: tester@x.test\r\nSubject: Figures %d\r\n'
            'Date: Mon, 07 Dec 2026 10:00:00 +0000\r\nMessage-ID: <m%d@x.test>\r\nMIME-Version: 1.0\r\n'
            'Content-Type: text/html; charset=utf-8\r\n\r\n%s\r\n' % (n, n, body))


def serve_in_background(serve):
    """Starts SERVE (a peer's accept loop) on a thread of its own."""
    thread = threading.Thread(target=serve, daemon=True)
    thread.start()
    return thread


def accept_each(sock, take):
    """A peer's accept loop: TAKE(connection) for each, until the socket is
    shut down (stop_listening)."""
    while True:
        try:
            conn, _ = sock.accept()
        except OSError:
            return
        take(conn)


def stop_listening(sock, thread):
    """Ends a peer's accept loop before its socket goes. Closed alone, the
    socket's number is free while the loop may still be in accept(), which a
    signal restarts on whatever socket takes that number next: a new peer's,
    whose connections the old peer would then answer."""
    try:
        sock.shutdown(socket.SHUT_RDWR)  # wakes accept() at once
    except OSError:
        pass
    thread.join(10)
    sock.close()


class Pop3Peer:
    """A mailbox of 300 messages: enough for the program's range question,
    which comes once STAT and LIST agree. TOP and RETR give each message."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(('127.0.0.1', 0))
        self.sock.listen(4)
        self.port = self.sock.getsockname()[1]
        self.commands = []
        self.lines = []  # whole command lines, arguments too
        self.refuse_retr = False  # RETR answered "-ERR message locked" while set
        # When set, TOP for messages above the first waits for it: a slow server.
        self.hold_top = None
        # When set, RETR waits for it: a slow server while a message is fetched.
        self.hold_retr = None
        self.thread = serve_in_background(self.serve)

    def serve(self):
        accept_each(self.sock, lambda conn: threading.Thread(target=self.session, args=(conn,), daemon=True).start())

    def session(self, conn):
        sizes = {n: len(message(n)) for n in range(1, 301)}
        listing = '+OK 300 messages\r\n' + ''.join('%d %d\r\n' % (n, sizes[n]) for n in sizes) + '.'
        answers = {'USER': '+OK', 'PASS': '+OK logged in', 'STAT': '+OK 300 %d' % sum(sizes.values()), 'NOOP': '+OK'}
        with conn:
            conn.sendall(b'+OK ready\r\n')
            buf = b''
            while True:
                data = conn.recv(4096)
                if not data:
                    return
                buf += data
                while b'\r\n' in buf:
                    line, buf = buf.split(b'\r\n', 1)
                    word = line.split(b' ')[0].decode('ascii', 'replace').upper()
                    self.commands.append(word)
                    self.lines.append(line.decode('utf-8', 'replace'))
                    if word == 'QUIT':
                        conn.sendall(b'+OK bye\r\n')
                        return
                    args = [a.decode('ascii', 'replace') for a in line.split(b' ')[1:]]
                    number = int(args[0]) if args and args[0].isdigit() else 0
                    if word == 'LIST':
                        reply = listing if not args else ('+OK %d %d' % (number, sizes[number]) if number in sizes
                                                          else '-ERR no such message')
                    elif word == 'RETR' and number in sizes and self.refuse_retr:
                        reply = '-ERR message locked'
                    elif word in ('TOP', 'RETR') and number in sizes:
                        if word == 'TOP' and number > 1 and self.hold_top:
                            self.hold_top.wait()
                        if word == 'RETR' and self.hold_retr:
                            self.hold_retr.wait()
                        text = message(number)
                        if word == 'TOP':
                            head, _, rest = text.partition('\r\n\r\n')
                            keep = int(args[1]) if len(args) > 1 and args[1].isdigit() else 0
                            text = head + '\r\n\r\n' + ''.join(l + '\r\n' for l in rest.split('\r\n')[:keep])
                        reply = '+OK\r\n' + text.replace('\r\n.', '\r\n..') + '.'
                    else:
                        reply = answers.get(word, '-ERR not here')
                    conn.sendall((reply + '\r\n').encode())

    def close(self):
        stop_listening(self.sock, self.thread)


# ------------------------------------------------------------- the test

class Failure(Exception):
    pass


def wait_for(what, probe, deadline=DEADLINE):
    """Polls PROBE until it gives something true; fails after DEADLINE. The
    polls come quickly at first and then a quarter of a second apart: many
    probes start an X tool, and a long wait need not cost the machine."""
    end = time.monotonic() + deadline
    pause = 0.02
    while True:
        got = probe()
        if got:
            return got
        if time.monotonic() > end:
            raise Failure('timed out waiting for %s (%d s)' % (what, deadline))
        time.sleep(pause)
        pause = min(pause * 1.5, 0.25)


def temp_folder(prefix):
    """A new folder in the temporary folder (TMPDIR), removed when the
    session closes and, should the session never be made or closed, when
    the script ends."""
    folder = tempfile.mkdtemp(prefix=prefix)
    atexit.register(shutil.rmtree, folder, ignore_errors=True)
    return folder


class Session:
    def __init__(self, args):
        self.args = args
        self.procs = []
        self.failures = []
        self.checked = 0  # windows seen drawn
        self.folder = temp_folder('pwx-screen')
        os.makedirs(args.out, exist_ok=True)
        for tool in ('Xvfb', 'xdotool'):
            if not shutil.which(tool):
                raise Failure(tool + ' is missing (tools/deps.sh installs it)')
        self.display = self.start_x()
        # Qt makes its run-time folder in the temporary folder when none is
        # given: one of the session's own, so it goes with the session.
        runtime = os.path.join(self.folder, 'runtime')
        os.mkdir(runtime, 0o700)
        self.env = dict(os.environ, DISPLAY=self.display, QT_QPA_PLATFORM='xcb', TZ='UTC', LC_ALL='C.UTF-8',
                        XDG_RUNTIME_DIR=runtime)
        self.env.pop('XAUTHORITY', None)
        self.screen = Screen(self.display)
        self.wm = None
        if args.wm:
            self.wm = self.spawn([args.wm])
            # The manager is up once it tells the desktops it manages.
            wait_for(args.wm, lambda: subprocess.run(['xdotool', 'get_num_desktops'], env=self.env,
                                                     capture_output=True).returncode == 0)
        self.pop3 = Pop3Peer()

    # A session that covers its sizes itself (or needs one) keeps its own;
    # only a size on the command line overrides it.
    size = None

    def asked_size(self):
        """The screen's size: --size, else the session's own, else the
        run's (SIZE_VARIABLE), else DEFAULT_SIZE."""
        asked = getattr(self.args, 'size', None)
        if asked:
            return asked if isinstance(asked, tuple) else screen_size(asked)
        if self.size:
            return tuple(self.size)
        if os.environ.get(SIZE_VARIABLE):
            try:
                return screen_size(os.environ[SIZE_VARIABLE])
            except argparse.ArgumentTypeError as e:
                raise Failure('%s: %s' % (SIZE_VARIABLE, e))
        return DEFAULT_SIZE

    def start_x(self):
        r, w = os.pipe()
        self.screen_size = self.asked_size()
        self.spawn(['Xvfb', '-displayfd', str(w), '-screen', '0', '%dx%dx24' % self.screen_size, '-nolisten', 'tcp'],
                   pass_fds=(w,))
        os.close(w)
        with os.fdopen(r) as f:
            number = f.readline().strip()
        if not number:
            raise Failure('Xvfb did not start')
        return ':' + number

    def spawn(self, argv, **kw):
        # Before the display exists (Xvfb itself) the environment is inherited.
        p = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             env=getattr(self, 'env', None), **kw)
        self.procs.append(p)
        return p

    def close(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
        self.pop3.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    # -- xdotool
    def xdo(self, *argv):
        argv = [str(a) for a in argv]
        answer = self.xdo_answered_here(argv)
        if answer is not None:
            return answer
        return subprocess.run(['xdotool'] + argv, env=self.env, capture_output=True, text=True, timeout=300).stdout

    def xdo_answered_here(self, argv):
        """What xdotool would print for a query the screen answers over its
        own connection (a search of a process's windows, a window's name),
        or None for a command xdotool must run: every click and key goes
        through xdotool."""
        if argv[:1] == ['getwindowname'] and len(argv) == 2 and argv[1].isdigit():
            return self.screen.window_name(int(argv[1])) + '\n'
        if argv[:1] == ['search']:
            rest, visible = argv[1:], False
            if rest[:1] == ['--onlyvisible']:
                rest, visible = rest[1:], True
            if len(rest) == 4 and rest[0] == '--pid' and rest[1].isdigit() and rest[2:] == ['--name', '']:
                return ''.join(w + '\n' for w in self.screen.windows_below_root(visible))
        return None

    def windows(self):
        """The program's visible top-level windows. A window that goes while
        xdotool looks can cut its listing short: two listings that agree."""
        last = None
        for _ in range(20):
            now = set(self.xdo('search', '--onlyvisible', '--pid', self.program.pid, '--name', '').split())
            if now == last:
                break
            last = now
        return now

    def describe(self):
        """What was on the screen when a check failed: the program's named
        windows, shown or not, and whether it still runs."""
        program = getattr(self, 'program', None)
        if not program:
            return 'no program started'
        lines = ['the program %s' % ('runs' if program.poll() is None else 'ended with %s' % program.returncode)]
        shown = self.windows() if program.poll() is None else set()
        for wid in self.xdo('search', '--pid', program.pid, '--name', '').split():
            name = self.name(wid)
            if name:
                lines.append('  %s "%s"%s' % (wid, name, '' if wid in shown else ' (not on the screen)'))
        return '\n'.join(lines)

    def geometry(self, wid):
        """The window's inner area on the screen: what it draws."""
        return self.client(wid)

    def name(self, wid):
        return self.xdo('getwindowname', wid).strip()

    def click(self, wid, x, y, button=1):
        # One xdotool run moves and clicks, in that order.
        self.xdo('mousemove', '--sync', '--window', wid, x, y, 'click', button)

    def client(self, wid, frame=False):
        """The window's inner area on the screen as X itself tells it (under a
        window manager's frame; xdotool's position of a framed window is off
        by the frame), or with FRAME the frame's outer rectangle: the inner
        area widened by the extents the manager sets on the window."""
        box = self.screen.window_box(int(wid))
        if box is None:
            raise Failure('window %s has gone' % wid)
        x, y, w, h = box
        if not frame or not self.wm:  # without a manager, nothing frames it
            return x, y, w, h
        # A managed window has its frame's extents once the manager has
        # framed it: without them, the inner area would pass for the frame.
        left, right, top, bottom = wait_for('the frame of window %s' % wid,
                                            lambda: self.screen.frame_extents(int(wid)))
        return x - left, y - top, w + left + right, h + top + bottom

    def run_x(self, argv):
        """What an X tool prints about the session's display."""
        return subprocess.run(argv, env=self.env, capture_output=True, text=True, timeout=300).stdout

    # -- what the screen shows
    def settle(self, box, what='the screen to settle'):
        """Waits until two grabs of BOX a moment apart are the same: what was
        asked for is drawn. A blinking caret only makes it look again."""
        last = [self.screen.grab(box).tobytes()]

        def same():
            time.sleep(0.2)
            now = self.screen.grab(box).tobytes()
            if now == last[0]:
                return True
            last[0] = now
            return False
        wait_for(what, same)

    def changes(self, box, action, what='the screen to change'):
        """Does ACTION and waits until BOX shows something else, then until
        it has settled."""
        before = self.screen.grab(box).tobytes()
        action()
        wait_for(what, lambda: self.screen.grab(box).tobytes() != before)
        self.settle(box, what)

    def click_passed_on(self, into=None):
        """Waits until the click has reached the program. A window manager
        that sees a click first (to raise or focus the window) holds the
        pointer until it passes the click on, and keys sent meanwhile reach
        the program before the click; loaded, it may take its time. Not
        after a click that opens a menu: the menu holds the pointer. With
        INTO, the window clicked into, also waits until it has the input
        focus: the manager may pass the click on before it moves the focus,
        and keys sent meanwhile go to the window that had it."""
        wait_for('the click passed on to the program', self.screen.pointer_free)
        if into is not None:
            self.focused('the window clicked into', into)

    def click_client(self, wid, x, y, button=1):
        """A click at (X, Y) of the window's inner area."""
        cx, cy, _, _ = self.client(wid)
        self.xdo('mousemove', '--sync', cx + x, cy + y, 'click', button)

    # -- the program
    # Files the session cannot go without, beside what every start needs.
    needs = ()

    def install(self):
        """The session's folder as a fresh install: the program and what the
        build puts beside it (the window program, code pages, dictionaries,
        the emoji page, the seed template), none of the build's own files.
        Once a folder: a second start runs on what the first left."""
        if getattr(self, 'installed', None) == self.folder:
            return
        source = os.path.dirname(os.path.abspath(self.args.program))
        for name in os.listdir(source):
            path = os.path.join(source, name)
            if os.path.isfile(path) and not os.path.islink(path) and not name.endswith(BUILD_FILES):
                shutil.copy(path, self.folder)
        missing = [n for n in ('codepageids.txt', 'kwemailtemplate.htm') + tuple(self.needs)
                   if not os.path.exists(os.path.join(self.folder, n))]
        if missing:
            raise Failure('%s missing beside %s: build the program target' % (', '.join(missing), source))
        self.installed = self.folder

    def start_program(self, *argv, account=True, label='main'):
        """Starts the program, with ARGV on its command line, from the
        session's folder holding a fresh install and, with ACCOUNT, an
        account on the session's POP3 peer; waits for the main window, and
        checks it is drawn under LABEL when one is given."""
        self.install()
        if account:
            with open(os.path.join(self.folder, 'kwpop3hosts.txt'), 'w', newline='') as f:
                # A session may give the account an SMTP host and address ("smtp": host, address).
                smtp = getattr(self, 'smtp', ('', ''))
                f.write('127.0.0.1/%d (screen test),tester,secret,%s,%s\r\n' % ((self.pop3.port,) + tuple(smtp)))
        self.program = self.spawn([os.path.join(self.folder, os.path.basename(self.args.program))] + list(argv),
                                  cwd=self.folder)
        self.main = wait_for('the main window', lambda: self.find_window('F1 for Help'))
        if label:
            self.check_window(label, self.main, ['F1 for Help'])

    def find_window(self, part):
        for w in self.windows():
            if part in self.name(w):
                return w
        return None

    def save(self, label, img):
        path = os.path.join(self.args.out, 'screen-%s.png' % label)
        img.save(path)
        return path

    def check_window(self, label, wid, title_parts):
        """Waits until the window's rectangle on the screen shows controls."""
        title = self.name(wid)
        if not any(p.lower() in title.lower() for p in title_parts):
            raise Failure('%s: the new window is "%s"' % (label, title))
        box = self.geometry(wid)
        last = ['']

        def drawn():
            img = self.screen.grab(box)
            last[0] = shows_controls(img)
            return img if not last[0] else None

        try:
            img = wait_for(label + ' drawn', drawn)
        except Failure:
            path = self.save(label + '-FAILED', self.screen.grab(box))
            raise Failure('%s ("%s" at %r) is not drawn on the screen: %s; see %s' % (label, title, box, last[0], path))
        self.save(label, img)
        # A window black in every dump (its colormap) stays black; one caught
        # between two paints of a page loading in it is drawn again.
        dumps = [None]

        def dumped_drawn():
            dumps[0] = xwd_root(self.display, box)
            last[0] = shows_controls(dumps[0])
            return not last[0]

        try:
            wait_for(label + ' drawn in a dump of the screen', dumped_drawn)
        except Failure:
            path = self.save(label + '-xwd-FAILED', dumps[0])
            raise Failure('%s ("%s" at %r) is black in a dump of the screen: %s; see %s'
                          % (label, title, box, last[0], path))
        self.checked += 1
        return box, img

    def take_headers(self, m, get_emails):
        """Asks for the first three messages' headers and waits for them."""
        self.opens('range-for-viewer', lambda: self.click(m, *get_emails), ['300 Messages for'], None, None)
        self.xdo('type', '--delay', 20, '1-3')
        self.xdo('key', 'Return')
        wait_for('headers taken', lambda: self.pop3.commands.count('TOP') >= 3)

    def viewer_bar(self, label, wid):
        """The viewer's command bar as a person finds it on the screen:
        {caption: centre of its button in the window's inner area}, and the
        top of the page below the bar. The bar's buttons flow with the
        window's width, so they are read off the screen: every framed box
        above the line that ends the bar, in reading order, against the
        order the bar shows them in."""
        seen = []

        def bar():
            img = self.screen.grab(self.client(wid))
            grey = img.convert('L')
            w, h = grey.size
            px = grey.load()
            # The bar ends at a line drawn across the whole window.
            page_top = next((y + 1 for y in range(20, h // 2)
                             if px[0, y] < 200 and all(px[x, y] == px[0, y] for x in range(w))), None)
            boxes = framed_boxes(grey, page_top or 0)
            seen[:] = [img, page_top, len(boxes)]
            return (boxes, page_top) if page_top and len(boxes) == len(VIEWER_BAR) else None
        try:
            boxes, page_top = wait_for(label + ': the viewer\'s bar drawn', bar)
        except Failure:
            path = self.save(label + '-bar-FAILED', seen[0])
            raise Failure('%s: the viewer\'s bar shows %d boxes above %r, not its %d controls; see %s'
                          % (label, seen[2], seen[1], len(VIEWER_BAR), path))
        return {name: (x + bw // 2, y + bh // 2) for name, (x, y, bw, bh) in zip(VIEWER_BAR, boxes)}, page_top

    def check_page_shown(self, label, wid):
        """The message's page is drawn in the viewer: its large heading
        darkens many pixels of the page's top, in the frame buffer and in
        a dump of the screen."""
        x, y, w, h = self.geometry(wid)
        page = (x, y, w, h // 3)

        def dark(img):
            return sum(1 for v in img.convert('L').getdata() if v < 100)

        # The loading notice has a heading of its own: the message's page is
        # the one drawn once the caption no longer says it is loading.
        try:
            wait_for(label + ' loaded', lambda: 'Loading' not in self.name(wid))
            wait_for(label + ' page drawn', lambda: dark(self.screen.grab(page)) >= 500)
        except Failure:
            path = self.save(label + '-page-FAILED', self.screen.grab((x, y, w, h)))
            raise Failure('%s: no page shows (RETR sent: %s); see %s' % (label, 'RETR' in self.pop3.commands, path))
        dumps = []

        def dumped():
            dumps[:] = [xwd_root(self.display, (x, y, w, h))]
            return dark(dumps[0].crop((0, 0, w, h // 3))) >= 500

        try:
            wait_for(label + ' page in a dump of the screen', dumped)
        except Failure:
            self.save(label + '-page', dumps[0])
            raise Failure('%s: the page is missing from a dump of the screen' % label)
        self.save(label + '-page', dumps[0])

    def viewer_in_one_row(self, viewer):
        """Widens the viewer until its navigation bar holds its buttons in one
        row (narrower, they wrap over the file name), so that each button is
        where its place from the bar's bottom left says; the inner height."""
        x, y, w, h = self.client(viewer)
        if w < VIEWER_ONE_ROW:
            # The area the viewer will take, before it takes it: until the
            # viewer draws itself at its new width, that area shows what was
            # there (two still grabs alone pass on a machine too busy to
            # draw yet, and the click then finds the bar still wrapped).
            wide = (x, y, max(1, min(VIEWER_ONE_ROW, self.screen_size[0] - x)), h)
            before = self.screen.grab(wide).tobytes()
            self.xdo('windowsize', '--sync', viewer, VIEWER_ONE_ROW, h)
            wait_for('the viewer drawn at its new width', lambda: self.screen.grab(wide).tobytes() != before)
            self.settle(self.client(viewer), 'the viewer laid out again')
            _, _, _, h = self.client(viewer)
        return h

    def check_on_screen(self, label, wid):
        """The whole window, so every button of its bars, lies on the screen."""
        x, y, w, h = self.geometry(wid)
        if x < 0 or y < 0 or x + w > self.screen_size[0] or y + h > self.screen_size[1]:
            raise Failure('%s at %r reaches past the %dx%d screen' % ((label, (x, y, w, h)) + self.screen_size))

    def type_into(self, label, box, before, text):
        """Types TEXT as keys and waits until it shows in the window."""
        self.xdo('type', '--delay', 20, text)
        try:
            after = wait_for(label + ' typing shown', lambda: (lambda i: i if darker_pixels(before, i) >= 20 else None)(
                self.screen.grab(box)))
        except Failure:
            path = self.save(label + '-typed-FAILED', self.screen.grab(box))
            raise Failure('%s: the typed "%s" does not show; see %s' % (label, text, path))
        self.save(label + '-typed', after)

    def focused(self, label, wid):
        """Waits until window WID has the input focus."""
        try:
            wait_for(label + ' focused', lambda: self.xdo('getwindowfocus').strip() == str(wid))
        except Failure:
            raise Failure('%s never took the input focus (it is on %s)' % (label, self.xdo('getwindowfocus').strip()))

    def opens(self, label, action, title_parts, typed=None, close='Escape'):
        """Runs ACTION, checks the one new window it opens, types into it
        and closes it with a key when asked to."""
        before = self.windows()
        action()
        # A window manager may add windows of its own; the program's has a title.
        # A short-lived window can go between the listing and the look at it.
        def area(w):
            try:
                g = self.geometry(w)
            except (KeyError, ValueError):
                return None
            return g[2] * g[3]
        # The main window is never the new one, whatever a listing missed.
        new = wait_for(label + ' window',
                       lambda: [(w, a) for w in self.windows() - before - {getattr(self, 'main', None)}
                                if self.name(w) and (a := area(w))])
        wid = max(new, key=lambda p: p[1])[0]
        box, img = self.check_window(label, wid, title_parts)
        # Keys go where the input focus is: a new window may show before it
        # has taken the focus, and the keys would go to the window behind.
        if typed or close:
            self.focused(label, wid)
        if typed:
            self.type_into(label, box, img, typed)
        if close:
            self.focused(label, wid)
            self.xdo('key', close)
            wait_for(label + ' closed', lambda: wid not in self.windows())
        print('ok: %s, "%s" at %r' % (label, title_parts[0], box))
        return wid

    def run_steps(self, steps, *args, needed=()):
        """Runs STEPS in order, each a callable given ARGS that checks one
        thing and raises Failure when it does not hold. A failed step is
        reported under its name, and after_failure clears the screen for
        the next. With --only, only the steps it names run, with the NEEDED
        ones (by name) that others stand on."""
        if self.args.only:
            steps = [s for s in steps if s.__name__ in self.args.only or s.__name__ in needed]
        for step in steps:
            try:
                step(*args)
                self.checked += 1
            except Failure as e:
                self.failures.append('%s: %s' % (step.__name__, e))
                print('FAILED: %s: %s' % (step.__name__, e))
                if self.after_failure(step) is False:
                    return

    def after_failure(self, step):
        """Puts the screen back after STEP failed; False ends the run. A
        window left open would hide the next step's trigger."""
        self.xdo('key', 'Escape')

    def escape_windows(self, closes):
        """Escape to each titled window of the program's for which CLOSES
        holds (not waited for: a window may take no focus)."""
        for w in self.windows():
            if self.name(w) and closes(w):
                self.xdo('windowactivate', w)
                self.xdo('key', '--window', w, 'Escape')

    def run(self):
        self.start_program()
        m = self.main
        # Places in the main window's client area (its panel of buttons, then the list).
        get_emails, pop3, timeout, list_font = (63, 22), (63, 90), (559, 90), (463, 90)
        viewer = timeout  # its left click
        summary = list_font  # its left click
        from_header, list_body = (150, 121), (400, 300)
        compose = (735, 56)
        cases = [
            # label, action, window title, text typed, closing key
            ('range-question', lambda: self.click(m, *get_emails), ['300 Messages for'], '4-7', 'Escape'),
            ('timeout-question', lambda: self.click(m, *timeout, button=3), ['POP3 Timeout'], '42', 'Escape'),
            ('locate-row', lambda: self.click(m, *from_header, button=3), ['Locate a Row'], 'abc', 'Escape'),
            ('font-dialog', lambda: self.click(m, *list_font, button=3), ['Font'], None, 'Escape'),
            ('help-box', lambda: (self.click(m, *list_body), self.xdo('key', 'F1')), ['Pelliwox'], None, 'Return'),
            # Before the summary mode, whose window would show over it.
            # The first messages' headers, then the viewer on the first one;
            # toggled off again by the same button, which it does not cover.
            ('viewer', lambda: (self.take_headers(m, get_emails), self.click(m, *viewer)), ['Message'], None, None),
            # Before the windows that stay open over the main window's buttons.
            ('summary-window', lambda: self.click(m, *summary), ['Email Summary'], None, 'Escape'),
            ('hosts', lambda: self.click(m, *pop3), ['Hosts Configuration'], None, None),
            ('comms-log', lambda: self.click(m, *pop3, button=3), ['Communications Log'], None, None),
            ('composer', lambda: self.click(m, *compose), ['Send an HTML Email'], 'Hello', None),
        ]

        def case(label, action, titles, typed, close):
            def step():
                wid = self.opens(label, action, titles, typed, close)
                if label == 'viewer':
                    self.check_on_screen(label, wid)
                    self.check_page_shown(label, wid)
                    self.click(m, *viewer)
                    wait_for('viewer hidden', lambda: wid not in self.windows())
                if label == 'comms-log':
                    # Its Find button (340..415) opens the find dialog; beside the
                    # summary, at its narrowest (350), the log shows the button's left end.
                    self.opens('find-dialog', lambda: self.click(wid, min(377, self.geometry(wid)[2] - 5), 16), ['Find'],
                               'needle', 'Escape')
            step.__name__ = label
            return step

        self.run_steps([case(*c) for c in cases])
        if 'STAT' not in self.pop3.commands:
            self.failures.append('the program never asked the mailbox for its size')


def run_session(session_class, args):
    """Runs one session's checks and reports them; the exit status."""
    s = None
    try:
        s = session_class(args)
        s.run()
    except Failure as e:
        print('FAILED: ' + str(e))
        if s:
            s.failures.append(str(e))
            try:
                print(s.describe())
            except Exception as d:  # the failure above is what counts
                print('(the screen could not be described: %s)' % d)
        else:
            return 1
    finally:
        if s:
            s.close()
    print('%d passed, %d failed' % (s.checked, len(s.failures)))
    return 1 if s.failures else 0


def main(session_class=Session, options=None, wm=None):
    """Runs SESSION_CLASS on the command line's arguments; OPTIONS adds a
    session's own, WM names the window manager run unless --wm says."""
    ap = argparse.ArgumentParser()
    if options:
        options(ap)  # a session's own options
    ap.add_argument('program')
    ap.add_argument('data')
    ap.add_argument('out')
    ap.add_argument('--wm', default=wm, help='a window manager to run, e.g. openbox')
    ap.add_argument('--size', type=screen_size,
                    help='the screen size, e.g. 1600x1000 (else the session\'s own, else $%s)' % SIZE_VARIABLE)
    ap.add_argument('--only', action='append', help='run only this window\'s case (repeatable), e.g. viewer')
    return run_session(session_class, ap.parse_args())


if __name__ == '__main__':
    sys.exit(main())
