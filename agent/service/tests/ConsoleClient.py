#!/usr/bin/env python3
"""A remote console written from the record layout alone: every record is a
32-bit big-endian byte length followed by that many bytes, both ways.

    ConsoleClient.py PORT SCENARIO [ARG]

Scenarios (exit status 0 when the server behaved, 1 otherwise, with a line
on stderr saying what went wrong):
  empty        a request of length 0 gets the four bytes 00 00 00 00
  pieces MIB   a request of MIB mebibytes sent in small pieces completes
  huge         a peer announcing 4 GiB is dropped (the server closes)
  churn N      N connections opened and closed at once, then an empty request
  cap N        N consoles are served at once; one more is closed at once,
               and served once one of the N has gone
  refused      nothing answers on the port (closed or not listening)
  hold         connect, say "connected" on stdout, then wait for the server
               to close the connection (the test moves the server meanwhile)
"""
import socket
import struct
import sys
import time


def connect(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=20)
    s.settimeout(20)
    return s


def receive_exactly(s, count):
    data = b""
    while len(data) < count:
        chunk = s.recv(count - len(data))
        if not chunk:
            raise EOFError("connection closed after %d of %d bytes" % (len(data), count))
        data += chunk
    return data


def exchange(s, body):
    s.sendall(struct.pack(">I", len(body)) + body)
    (length,) = struct.unpack(">I", receive_exactly(s, 4))
    return receive_exactly(s, length)


def closed_by_server(s, limit):
    s.settimeout(limit)
    try:
        while True:
            chunk = s.recv(4096)
            if not chunk:
                return True
    except (ConnectionResetError, BrokenPipeError):
        return True
    except socket.timeout:
        return False


def main():
    port = int(sys.argv[1])
    scenario = sys.argv[2]
    if scenario == "empty":
        with connect(port) as s:
            s.sendall(b"\0\0\0\0")
            reply = receive_exactly(s, 4)
            if reply != b"\0\0\0\0":
                return "reply %r" % reply
            # The connection serves a second request too.
            if exchange(s, b"") != b"":
                return "second reply not empty"
    elif scenario == "pieces":
        size = int(sys.argv[3]) << 20
        body = bytes((i * 7) & 0xFF for i in range(256)) * (size // 256)
        with connect(port) as s:
            s.sendall(struct.pack(">I", len(body)))
            for start in range(0, len(body), 1000):
                s.sendall(body[start:start + 1000])
            (length,) = struct.unpack(">I", receive_exactly(s, 4))
            receive_exactly(s, length)
    elif scenario == "huge":
        with connect(port) as s:
            s.sendall(b"\xff\xff\xff\xff" + b"x" * 4096)
            if not closed_by_server(s, 10):
                return "still open"
    elif scenario == "churn":
        for _ in range(int(sys.argv[3])):
            connect(port).close()
        with connect(port) as s:
            if exchange(s, b"") != b"":
                return "not serving after the churn"
    elif scenario == "cap":
        held = [connect(port) for _ in range(int(sys.argv[3]))]
        for s in held:
            if exchange(s, b"") != b"":
                return "a console within the cap was not served"
        extra = connect(port)
        if not closed_by_server(extra, 10):
            return "a console above the cap was kept"
        held.pop().close()
        time.sleep(1.0)  # the server notices the closed one
        with connect(port) as s:
            if exchange(s, b"") != b"":
                return "not served after one left"
        for s in held:
            s.close()
    elif scenario == "refused":
        try:
            connect(port).close()
        except OSError:
            return None
        return "connected"
    elif scenario == "hold":
        with connect(port) as s:
            print("connected", flush=True)
            if not closed_by_server(s, 20):
                return "still open"
    else:
        return "unknown scenario " + scenario
    return None


if __name__ == "__main__":
    try:
        problem = main()
    except (OSError, EOFError) as error:
        problem = "%s: %s" % (type(error).__name__, error)
    if problem:
        sys.stderr.write("ConsoleClient %s: %s\n" % (" ".join(sys.argv[1:]), problem))
        sys.exit(1)
