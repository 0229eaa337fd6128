#!/usr/bin/python3
"""Prints, as one JSON object {number: text}, the body of each message's
"TOP n 40" as Python's poplib and email packages read it.
Usage: body_oracle.py PORT"""
import email
import json
import poplib
import sys

poplib._MAXLINE = 1 << 24
p = poplib.POP3("127.0.0.1", int(sys.argv[1]))
p.user("u")
p.pass_("p")
bodies = {}
for n in range(1, p.stat()[0] + 1):
    message = email.message_from_bytes(b"\r\n".join(p.top(n, 40)[1]))
    bodies[n] = message.get_payload(decode=True).decode("utf-8")
p.quit()
print(json.dumps(bodies))
