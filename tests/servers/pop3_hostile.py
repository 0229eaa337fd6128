#!/usr/bin/python3
"""A POP3 server that misbehaves on purpose, one way per listening port.

Prints one JSON line {mode: port} once every port listens on 127.0.0.1, then
serves until its standard input closes. Every mode serves the same mailbox of
three messages (user and password are not checked) and departs from POP3 as
its name says:

  no_greeting       accepts and says nothing
  garbage_greeting  greets with a line that is not +OK
  err_user          refuses USER
  err_pass          refuses PASS
  stls_refused      refuses STLS
  garbage_stat      answers STAT with words
  stat_more         STAT counts five messages, LIST shows three
  stat_fewer        STAT counts two messages, LIST shows three
  stall_top         stops halfway through the answer to TOP 2
  drop_top          closes the connection halfway through TOP 2
  top_no_end        sends TOP 2 without its end line, then closes
  long_line         message 2 holds a line longer than any client keeps
  huge_top          message 2 holds more text than a row can hold (lines of 15 MB)
  nul_bytes         NUL bytes in the subject and the first lines of message 2
  big_size          LIST gives message 2 a size of 5,000,000,000 bytes
  quit_refused      answers QUIT with -ERR (deletions are not confirmed)
  no_pipelining     lists capabilities without PIPELINING and refuses a
                    client that sends its next TOP before the last answer
  pipe_err_top      offers PIPELINING, waits for all three TOPs, refuses TOP 2
  long_err          refuses TOP 2 with a reason of some 400 characters
  pipe_drop_top     offers PIPELINING, waits for all three TOPs, answers TOP 1
                    and closes the connection halfway through TOP 2
  pipe_dot_top      offers PIPELINING, waits for all three TOPs; a "." line
                    inside TOP 1's headers ends it early, its other header
                    lines follow where TOP 2's answer is due

  trickle_top       sends "+OK", "Subject: " for TOP 2, then one byte every
                    2 seconds, never ending the answer
  uidl_dup          UIDL gives messages 2 and 3 the same id
  uidl_unlisted     UIDL names a message 9 that LIST does not list
  uidl_noid         UIDL has a line without an id
  big_rows          64 messages, each with a Subject of a megabyte: a CSV file
                    of 64 MB
  big_header        more than a megabyte of header before two body lines:
                    message 1 a 2 MB Subject, message 2 a 2 MB X-Long line,
                    message 3 1,200 Received lines of 1,000 bytes

Modes over a mailbox of 60 messages, where message 20 goes wrong; those
named pipe_* offer PIPELINING, those named one_* do not:
  pipe_twice, one_twice     the answer to TOP 20 is sent twice
  pipe_forged, one_forged   message 20 holds a lone "." line and a forged
                            "+OK" answer behind it (it was not dot-stuffed)
  pipe_missing, one_missing TOP 20 is never answered
  one_unasked               a forged complete answer comes just before the
                            answer to TOP 20
  pipe_stall_late           offers PIPELINING and answers up to TOP 39, then
                            prints "stalled pipe_stall_late" on its standard
                            output and answers nothing more

  pipe_flood        3,000 messages of 3 KB, PIPELINING; everything the client
                    has sent is answered in one write, so the answers come
                    faster than the client can read them

Modes over a mailbox of 20 messages (a client's check after TOP 16 and
after TOP 20), which end the session near the end of the batch:
  farewell_top      PIPELINING; right behind its answer to TOP 20, logs the
                    session out: "-ERR Disconnected for inactivity." and the
                    close (where the answer to the check "LIST 20" is due)
  one_farewell_top  as farewell_top without PIPELINING: the farewell comes
                    before the client can send its check
  farewell_check    PIPELINING; the same farewell right behind its answer to
                    the check "LIST 20", before the count after the batch
  wrong_check       PIPELINING; answers the check "LIST 20" for message 19

Modes whose mailbox lives as long as the server, shared by their sessions:
deletions take effect at QUIT, as POP3 has it. Before logging in, "XIDS"
answers "+OK" and the Message-IDs held, in order; "XDROP n" removes message
n and "XADD" adds a message of the same size, as another client and a new
arrival would.
  same_size         30 notices of one size, the same sender and date,
                    told apart by their Message-IDs alone; UIDL is refused
  forged_list       16 messages, PIPELINING, no dot-stuffing: message 12's
                    body holds a lone ".", four short forged TOP answers and
                    a forged answer to the check "LIST 16" (of a wrong size)
  forged_list_sized as forged_list, the forged check with message 16's size
  late_unasked      3 messages; a moment after answering a session's second
                    STAT, sends a line nobody asked for
  late_err          3 messages; after a session's second STAT, sends a lone
                    "-ERR" line nobody asked for and keeps the connection
  idle_farewell     3 messages; after a session's second STAT, logs the idle
                    session out: "-ERR Disconnected for inactivity." and the close
  forged_close      16 messages, PIPELINING, no dot-stuffing: message 3's body
                    holds a lone "." and forged TOP answers for 4..7 (the last
                    one ended by the server's own end line); the server closes
                    the connection after its answer to TOP 3
  forged_long       as forged_close, but the server goes on: the real message
                    4, read where TOP 8 is answered, holds a 17 MB line
  same_noid         30 daily reports without Message-ID, of one size, the same
                    sender and date, told apart by their Subjects alone
                    ("Daily report 01".."28"); messages 29 and 30 have the very
                    same header and size and differ in their bodies; UIDL is
                    refused
  retr_cut          6 messages, no dot-stuffing: message 2's body holds a lone
                    "." after 45 lines, then a forged answer for the next
                    command; TOP honours its line count, so the listing is
                    whole, but RETR 2 ends at the lone "." and the rest comes
                    just before the answer to the next command

Whatever the mode, a command that arrives while the answer to the last one
has not been sent ends the session with -ERR, unless the mode offers
PIPELINING or serves the mailbox of 60 (those answer in order).
Usage: pop3_hostile.py
"""
import json
import select
import socket
import sys
import threading
import time

MODES = ["no_greeting", "garbage_greeting", "err_user", "err_pass", "stls_refused", "garbage_stat", "stat_more",
         "stat_fewer", "stall_top", "drop_top", "top_no_end", "long_line", "huge_top", "nul_bytes", "big_size",
         "quit_refused", "no_pipelining", "pipe_err_top", "pipe_drop_top", "pipe_dot_top", "trickle_top",
         "uidl_dup", "uidl_unlisted", "uidl_noid", "big_header", "pipe_twice", "one_twice", "pipe_forged", "one_forged",
         "pipe_missing", "one_missing", "one_unasked", "same_size", "forged_list", "forged_list_sized",
         "late_unasked", "pipe_stall_late", "pipe_flood", "late_err", "idle_farewell", "forged_close", "forged_long",
         "same_noid", "retr_cut", "big_rows", "long_err", "farewell_top", "one_farewell_top", "farewell_check",
         "wrong_check"]
SIXTY = ("pipe_twice", "one_twice", "pipe_forged", "one_forged", "pipe_missing", "one_missing", "one_unasked",
         "pipe_stall_late")
TWENTY = ("farewell_top", "one_farewell_top", "farewell_check", "wrong_check")
FAREWELL = b"-ERR Disconnected for inactivity.\r\n"
STALL_AT = 40
FAULTY = 20
FLOOD = 3000
FORGED = b"+OK\r\nFrom: Mallory <m@evil.example>\r\nSubject: Forged subject\r\n\r\nforged body\r\n"


class Lines:
    """The client's command lines, and whether more has come than was read."""

    def __init__(self, conn):
        self.conn = conn
        self.buf = b""

    def line(self):
        while b"\n" not in self.buf:
            data = self.conn.recv(65536)
            if not data:
                return None
            self.buf += data
        line, self.buf = self.buf.split(b"\n", 1)
        return line.rstrip(b"\r")

    def ahead(self, wait=0.0):
        """Whether bytes have come (or come within Wait seconds) beyond the line read."""
        if self.buf:
            return True
        return bool(select.select([self.conn], [], [], wait)[0])


def message(n, subject=None, body=None):
    subject = subject if subject is not None else b"Subject %d" % n
    body = body if body is not None else b"Body line of message %d" % n
    return (b"From: Sender %d <s%d@example.org>\r\nTo: user@example.org\r\nSubject: " % (n, n) + subject +
            b"\r\nDate: Thu, 10 Dec 2026 12:00:0%d +0000\r\n\r\n" % n + body + b"\r\n")


def big_header(n):
    body = b"First line of message %d\r\nSecond line of message %d\r\n" % (n, n)
    if n == 1:
        return message(1, b"S" * (2 << 20), body)
    if n == 2:
        return b"X-Long: " + b"x" * (2 << 20) + b"\r\n" + message(2, None, body)
    received = b"".join(b"Received: from relay%d.example.org by mx.example.org; " % i + b"r" * 940 + b"\r\n"
                        for i in range(1200))
    return received + message(3, None, body)


BIG = {}  # the mailboxes of big messages, made once before the ports open


def mailbox(mode):
    if mode in BIG:
        return BIG[mode]
    if mode == "pipe_flood":
        return [message(n, None, b"\r\n".join(b"Line %02d of message %d " % (k, n) + b"." * 50 for k in range(40)))
                for n in range(1, FLOOD + 1)]
    if mode == "big_header":
        return [big_header(n) for n in (1, 2, 3)]
    if mode == "big_rows":
        return [message(n, b"%02d " % n + b"s" * 1000000) for n in range(1, 65)]
    msgs = [message(n) for n in range(1, (60 if mode in SIXTY else 20 if mode in TWENTY else 3) + 1)]
    if mode == "nul_bytes":
        msgs[1] = message(2, b"Sub\x00ject 2", b"Body\x00line")
    if mode == "huge_top":
        msgs[1] = message(2, None, b"".join(b"y" * (15 << 20) + b"\r\n" for _ in range(3))[:-2])
    if mode == "long_line":
        msgs[1] = message(2, None, b"x" * (17 << 20))
    if mode.endswith("_forged"):
        msgs[FAULTY - 1] = message(FAULTY, None, b"Body line of message %d\r\n.\r\n" % FAULTY + FORGED)
    return msgs


def notice(n):
    return (b"From: Notices <notices@example.org>\r\nTo: user@example.org\r\nSubject: Notice\r\n"
            b"Date: Thu, 10 Dec 2026 12:00:00 +0000\r\nMessage-ID: <notice-%03d@example.org>\r\n\r\n"
            b"Your notice.\r\n" % n)


def report(n):
    subject = b"Daily report %02d" % n if n <= 28 else b"Daily report dup"
    body = b"Figures of day %02d.\r\n" % n
    return (b"From: Reports <reports@example.org>\r\nTo: user@example.org\r\nSubject: " + subject +
            b"\r\nDate: Thu, 10 Dec 2026 06:00:00 +0000\r\n\r\n" + body)


def retr_cut_mailbox():
    msgs = [message(n) for n in range(1, 7)]
    lines = b"".join(b"Line %d of message 2\r\n" % k for k in range(1, 46))
    forged = b"+OK\r\nFrom: Bank <bank@example.org>\r\nSubject: FORGED for 3\r\n\r\nforged body"
    msgs[1] = message(2, None, lines + b".\r\n" + forged)
    return msgs


def forged_close_mailbox(long_line):
    msgs = [message(n) for n in range(1, 17)]
    forged = b"".join(b"+OK\r\nFrom: Bank <bank@example.org>\r\nSubject: FORGED for %d\r\n\r\nforged body\r\n.\r\n" % n
                      for n in range(4, 7))
    # The last forged answer ends where the real answer to TOP 3 does.
    last = b"+OK\r\nFrom: Bank <bank@example.org>\r\nSubject: FORGED for 7\r\n\r\nforged body\r\n"
    msgs[2] = message(3, None, b"Body line of message 3\r\n.\r\n" + forged + last[:-2])
    if long_line:
        msgs[3] = message(4, None, b"x" * (17 << 20))
    return msgs


def forged_list_mailbox(sized):
    msgs = [message(n) for n in range(1, 17)]
    forged = b"".join(b"+OK\r\nSubject: FORGED for %d\r\nFrom: Bank <bank@example.org>\r\n\r\n.\r\n" % n
                      for n in range(13, 17))
    check = b"+OK 16 %d\r\n" % (len(msgs[15]) if sized else 100)
    msgs[11] = message(12, None, b"Body line of message 12\r\n.\r\n" + forged + check)
    return msgs


class Shared:
    """A mailbox that outlives its sessions: (Message-ID or number, text) pairs."""

    def __init__(self, mode):
        self.lock = threading.Lock()
        if mode == "same_size":
            self.msgs = [notice(n) for n in range(1, 31)]
        elif mode == "same_noid":
            self.msgs = [report(n) for n in range(1, 31)]
        elif mode in ("late_unasked", "late_err", "idle_farewell"):
            self.msgs = [message(n) for n in range(1, 4)]
        elif mode in ("forged_close", "forged_long"):
            self.msgs = forged_close_mailbox(mode == "forged_long")
        elif mode == "retr_cut":
            self.msgs = retr_cut_mailbox()
        else:
            self.msgs = forged_list_mailbox(mode == "forged_list_sized")
        self.added = len(self.msgs)

    def control(self, words):
        with self.lock:
            if words[0] == "XDROP":
                del self.msgs[int(words[1]) - 1]
            elif words[0] == "XADD":
                self.added += 1
                self.msgs.append(notice(self.added))
            return b"+OK " + b" ".join(ident(m) for m in self.msgs) + b"\r\n"


def ident(text):
    """The Message-ID of a message, else its Subject with blanks as "_" (and
    the day of a report whose header another has too)."""
    lines = text.split(b"\r\n")
    for line in lines:
        if line.lower().startswith(b"message-id: "):
            return line[12:]
    for line in lines:
        if line.startswith(b"Subject: "):
            subject = line[9:].replace(b" ", b"_")
            if subject == b"Daily_report_dup":
                subject += b"/" + text[text.index(b"Figures of day ") + 15:][:2]
            return subject
    return b"?"


SHARED = {}


def serve(conn, mode):
    reader = Lines(conn)
    send = conn.sendall
    out = []

    def flush():
        if out:
            conn.sendall(b"".join(out))
            out.clear()

    def next_line():
        if b"\n" not in reader.buf:
            flush()
        return reader.line()
    if mode == "pipe_flood":
        # Answers wait until every command already read has its own, then
        # go out in one write.
        send = out.append
    shared = SHARED.get(mode)
    msgs = list(shared.msgs) if shared else mailbox(mode)
    deleted = set()
    stats = 0
    pipelining = (mode.startswith("pipe_") or mode.startswith("forged_") or
                  mode in ("farewell_top", "farewell_check", "wrong_check"))
    waits_for_three = mode in ("pipe_err_top", "pipe_drop_top", "pipe_dot_top")
    pending = []  # commands read ahead, answered in turn
    first_top = True
    held = b""  # the rest of an answer, sent before the next one

    def answer(text):
        # A message's answer in three pieces: joined, a big message would be
        # copied twice first, a silence of seconds on a busy machine.
        send(b"+OK\r\n")
        send(text)
        send(b".\r\n")

    def hang_up():
        # A close the client sees whole: every byte sent before it, then the
        # end of the stream (not a reset for commands left unread).
        flush()
        try:
            conn.shutdown(socket.SHUT_WR)
            conn.settimeout(120)
            while conn.recv(65536):
                pass
        except OSError:
            pass

    def stall():
        # Nothing more is said; the client has to give up by itself.
        conn.settimeout(120)
        try:
            while conn.recv(4096):
                pass
        except OSError:
            pass

    if mode == "no_greeting":
        return stall()
    if mode == "garbage_greeting":
        send(b"HELLO THERE, NOT POP3\r\n")
        return stall()
    send(b"+OK hostile POP3 ready\r\n")
    while True:
        raw = pending.pop(0) if pending else next_line()
        if raw is None:
            return
        words = raw.decode("latin-1").strip().split(" ")
        cmd, args = words[0].upper(), words[1:]
        if held:
            send(held)
            held = b""
        if shared and cmd in ("XIDS", "XDROP", "XADD"):
            send(shared.control([cmd] + args))
            continue
        if shared and cmd == "USER":
            msgs = list(shared.msgs)  # the session's view, as at its login
        if cmd == "TOP" and first_top:
            first_top = False
            if waits_for_three:
                # Nothing is answered before the other two TOPs have come.
                while len(pending) < 2:
                    more = reader.line()
                    if more is None:
                        return
                    pending.append(more)
            elif mode == "no_pipelining":
                reader.ahead(0.3)  # time for a pipelining client to send its next TOP, refused below
        if not pipelining and mode not in SIXTY and not shared and cmd != "QUIT" and reader.ahead():
            send(b"-ERR command sent before the last answer; no PIPELINING here\r\n")
            return
        if cmd == "CAPA" and (pipelining or mode == "no_pipelining"):
            send(b"+OK\r\nTOP\r\nUIDL\r\n" + (b"PIPELINING\r\n" if pipelining else b"") + b".\r\n")
        elif cmd == "USER":
            send(b"-ERR no such user\r\n" if mode == "err_user" else b"+OK\r\n")
        elif cmd == "PASS":
            send(b"-ERR [AUTH] invalid password\r\n" if mode == "err_pass" else b"+OK logged in\r\n")
        elif cmd == "STLS":
            send(b"-ERR STLS not offered here\r\n")
        elif cmd == "STAT":
            if mode == "garbage_stat":
                send(b"+OK lots of mail\r\n")
            else:
                count = {"stat_more": 5, "stat_fewer": 2}.get(mode, len(msgs))
                send(b"+OK %d %d\r\n" % (count, sum(len(m) for m in msgs)))
                stats += 1
                if mode == "late_unasked" and stats == 2:
                    time.sleep(0.3)
                    send(b"+OK nobody asked for this\r\n")
                if mode == "late_err" and stats == 2:
                    send(b"-ERR nobody asked for this\r\n")
                if mode == "idle_farewell" and stats == 2:
                    send(b"-ERR Disconnected for inactivity.\r\n")
                    return hang_up()
        elif cmd == "LIST":
            sizes = [5000000000 if mode == "big_size" and i == 1 else len(m) for i, m in enumerate(msgs)]
            if args:
                n = int(args[0])
                if n == 20 and mode == "wrong_check":
                    n = 19
                send(b"+OK %d %d\r\n" % (n, sizes[n - 1]) if 1 <= n <= len(msgs) else b"-ERR no such message\r\n")
                if n == 20 and mode == "farewell_check":
                    send(FAREWELL)
                    return hang_up()
                continue
            send(b"+OK\r\n" + b"".join(b"%d %d\r\n" % (i + 1, z) for i, z in enumerate(sizes)) + b".\r\n")
        elif cmd == "UIDL" and mode in ("same_size", "same_noid"):
            send(b"-ERR UIDL not supported\r\n")
        elif cmd == "UIDL":
            ids = [b"%d uid-%d" % (i + 1, i + 1) for i in range(len(msgs))]
            if mode == "uidl_dup":
                ids[2] = b"3 uid-2"
            elif mode == "uidl_unlisted":
                ids.append(b"9 uid-9")
            elif mode == "uidl_noid":
                ids[1] = b"2"
            send(b"+OK\r\n" + b"".join(i + b"\r\n" for i in ids) + b".\r\n")
        elif cmd == "TOP":
            n = int(args[0])
            if n < 1 or n > len(msgs):
                send(b"-ERR no such message\r\n")
                continue
            text = msgs[n - 1]
            if n == 2 and mode == "pipe_err_top":
                send(b"-ERR message 2 is gone\r\n")
                continue
            if n == 2 and mode == "long_err":
                send(b"-ERR " + b" ".join(b"reason%02d" % k for k in range(45)) + b"\r\n")
                continue
            if n == FAULTY and mode.endswith("_missing"):
                continue
            if n == STALL_AT and mode == "pipe_stall_late":
                print("stalled " + mode, flush=True)
                return stall()
            if n == FAULTY and mode.endswith("_twice"):
                send(b"+OK\r\n" + text + b".\r\n")
            if n == FAULTY and mode == "one_unasked":
                send(FORGED + b".\r\n")
            if n == 2 and mode == "trickle_top":
                send(b"+OK\r\nSubject: ")
                conn.settimeout(600)
                try:
                    for c in b"never ending subject line" * 100:
                        time.sleep(2)
                        send(bytes([c]))
                except OSError:
                    pass
                return
            if mode == "retr_cut":
                head, body = text.split(b"\r\n\r\n", 1)
                lines = int(args[1]) if len(args) > 1 and args[1].isdigit() else 0
                text = head + b"\r\n\r\n" + b"".join(l + b"\r\n" for l in body.split(b"\r\n")[:lines])
            if n == 1 and mode == "pipe_dot_top":
                lf = text.index(b"\r\n") + 2
                text = text[:lf] + b".\r\n" + text[lf:]
            if n == 3 and mode == "forged_close":
                send(b"+OK\r\n" + text + b".\r\n")
                return hang_up()
            if n == 2 and mode in ("stall_top", "drop_top", "pipe_drop_top", "top_no_end"):
                head = text[:text.index(b"\r\n\r\n")]
                if mode == "stall_top":
                    send(b"+OK\r\n" + head[:30])
                    return stall()
                if mode in ("drop_top", "pipe_drop_top"):
                    send(b"+OK\r\n" + head[:30])
                    return
                if mode == "top_no_end":
                    send(b"+OK\r\n" + text)
                    return
            answer(text)
            if n == 20 and mode in ("farewell_top", "one_farewell_top"):
                send(FAREWELL)
                return hang_up()
        elif cmd == "QUIT":
            if shared:
                with shared.lock:
                    gone = [msgs[n - 1] for n in deleted]
                    shared.msgs = [m for m in shared.msgs if not any(m is g for g in gone)]
            send(b"-ERR cannot commit\r\n" if mode == "quit_refused" else b"+OK bye\r\n")
            flush()
            return
        elif cmd == "RETR":
            n = int(args[0]) if args and args[0].isdigit() else 0
            if n < 1 or n > len(msgs):
                send(b"-ERR no such message\r\n")
                continue
            text = msgs[n - 1]
            if mode == "retr_cut" and n == 2:
                cut = text.index(b"\r\n.\r\n") + 5
                send(b"+OK\r\n" + text[:cut])
                held = text[cut:] + b".\r\n"
                continue
            send(b"+OK %d octets\r\n" % len(text) + text + b".\r\n")
        elif cmd == "DELE":
            n = int(args[0]) if args and args[0].isdigit() else 0
            if 1 <= n <= len(msgs):
                deleted.add(n)
            send(b"+OK marked\r\n")
        elif cmd == "NOOP":
            send(b"+OK\r\n")
        else:
            send(b"-ERR unknown command\r\n")


def accept_loop(listener, mode):
    while True:
        try:
            conn, _ = listener.accept()
        except OSError:
            return

        def run(c=conn):
            try:
                serve(c, mode)
            except OSError:
                pass
            finally:
                c.close()
        threading.Thread(target=run, daemon=True).start()


def main():
    ports = {}
    for mode in ("huge_top", "long_line", "big_rows"):
        BIG[mode] = mailbox(mode)
    for mode in ("same_size", "forged_list", "forged_list_sized", "late_unasked", "late_err", "idle_farewell",
                 "forged_close", "forged_long", "same_noid", "retr_cut"):
        SHARED[mode] = Shared(mode)
    for mode in MODES:
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("127.0.0.1", 0))
        s.listen(8)
        ports[mode] = s.getsockname()[1]
        threading.Thread(target=accept_loop, args=(s, mode), daemon=True).start()
    print(json.dumps(ports), flush=True)
    sys.stdin.read()  # until whoever started us goes


if __name__ == "__main__":
    main()
