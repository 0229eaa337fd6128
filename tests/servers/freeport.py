#!/usr/bin/python3
"""Prints a TCP port on HOST (default 127.0.0.1; ::1 for IPv6) that nothing
listens on right now, for a server started after this ends.
The port lies below the kernel's ephemeral range: the ports that tests
running side by side are given for their own listeners and connections
(bind to port 0, connect) come from that range, so none of them can take
this one in the meantime.
Usage: freeport.py [HOST]"""
import random
import socket
import sys

host = sys.argv[1] if len(sys.argv) > 1 else "127.0.0.1"
family = socket.AF_INET6 if ":" in host else socket.AF_INET
try:
    with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
        ephemeral = int(f.read().split()[0])
except (OSError, ValueError, IndexError):
    ephemeral = 32768
low, high = 10000, max(10001, ephemeral)
for port in random.sample(range(low, high), min(1000, high - low)):
    s = socket.socket(family)
    try:
        s.bind((host, port))
    except OSError:
        continue
    finally:
        s.close()
    print(port)
    sys.exit(0)
sys.exit("no free port below %d on %s" % (high, host))
