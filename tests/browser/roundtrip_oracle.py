#!/usr/bin/python3
# What a received message holds, read by Python's email package: the HTML
# part, the text part (each as "html"/"text" and the hex of its UTF-8), and
# the Content-ID of every picture ("cid" and the id).
import email
import email.policy
import sys

message = email.message_from_binary_file(open(sys.argv[1], "rb"), policy=email.policy.default)
for part in message.walk():
    kind = part.get_content_type()
    if kind in ("text/html", "text/plain") and part.get_content_disposition() is None:
        print("html" if kind == "text/html" else "text", part.get_content().encode("utf-8").hex())
    elif part.get("Content-ID"):
        print("cid", part["Content-ID"])
