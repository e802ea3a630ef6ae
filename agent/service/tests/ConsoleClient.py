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
  cap N        N consoles are served at once; one more is answered that
               the agent is busy and closed, and one is served again as
               soon as one of the N has gone
  parallel N R N consoles at once, each sending R requests back to back,
               a new connection for each: every one is answered
  share N      N consoles hold a connection each; three more are each
               answered that the agent takes no more, with the code of
               their request; once one of the N has gone, one is served
  stalled N    N consoles send part of a record and wait; one more is
               served once the server has timed one of them out, and the
               stalled ones are closed
  refused      nothing answers on the port (closed or not listening)
  hold         connect, say "connected" on stdout, then wait for the server
               to close the connection (the test moves the server meanwhile)

Requests (the records' fields little-endian, texts as a u32 count of UTF-16
units and the units, an optional field a flag byte, 0 = given, and its value):
  records      the format's own byte examples, an unknown code, truncated
               and lying records, a schedule put and seen in a report, and
               an answer to a console that half-closed after its request
  defrag D     stops the idle drive D (answer 1), starts defragmenting it
               and waits until the engine no longer lists it as running
  report NAME  asks for the computer report as console NAME and prints the
               number of statistics rows it carried
  exclude E..  applies a configuration that replaces every drive's excluded
               files with the entries E.. of that drive
  shut E..     sends that configuration and an empty request, and succeeds
               only when the server closes the connection without a byte
               of answer
"""
import socket
import struct
import sys
import threading
import time

# The answer of a console turned away for want of a slot:
# HRESULT_FROM_WIN32(ERROR_REQ_NOT_ACCEP).
REFUSED = -2147024825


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


def text(value):
    units = value.encode("utf-16-le")
    return struct.pack("<I", len(units) // 2) + units


def request(code, console="PC"):
    return struct.pack("<I", code) + text(console)


def header(reply):
    if len(reply) < 8:
        raise EOFError("reply of %d bytes" % len(reply))
    return struct.unpack_from("<Ii", reply, 0)


class Reader:
    def __init__(self, data, at=0):
        self.data, self.at = data, at

    def take(self, fmt):
        values = struct.unpack_from("<" + fmt, self.data, self.at)
        self.at += struct.calcsize("<" + fmt)
        return values[0] if len(values) == 1 else values

    def text(self):
        n = self.take("I")
        value = self.data[self.at:self.at + 2 * n].decode("utf-16-le")
        self.at += 2 * n
        return value

    def rows(self, read):
        return [read() for _ in range(self.take("I"))]


def decode_report(reply):
    code, result = header(reply)
    r = Reader(reply, 8)
    report = {"code": code, "result": result}
    report["computer"] = [r.text() for _ in range(4)] + [r.take("ii"), r.take("dddd")]
    report["volumes"] = r.rows(lambda: ([r.text() for _ in range(4)], r.take("i"), r.take("dddd")))
    stats = []
    for doubles in (11, 16, 7):
        stats += r.rows(lambda: ([r.text() for _ in range(3)], r.take("d" * doubles))[0][0])
    report["statistics"] = stats
    report["config"] = (r.text(), r.text(), r.take("iii"))
    report["schedules"] = r.rows(lambda: (r.text(), r.take("iii"), r.text()))
    report["items"] = r.rows(lambda: (r.text(), r.take("i"), r.text(), r.take("d"), r.take("iii")))
    report["runs"] = r.rows(lambda: (r.text(), r.text(), r.rows(lambda: r.take("d"))))
    if r.at != len(reply):
        raise EOFError("%d bytes after the report" % (len(reply) - r.at))
    return report


def drive_status(s, drive):
    reply = exchange(s, request(10010))
    code, result = header(reply)
    r = Reader(reply, 8)
    for name, status in r.rows(lambda: (r.text(), r.take("i"))):
        if name.lower() == drive.lower():
            return status
    return None


def records(port):
    with connect(port) as s:
        if exchange(s, request(10014)) != b"":
            return "code 10014 answered"
        example = bytes.fromhex("14270000020000005000430003000000610062006300")
        reply = exchange(s, example)
        if reply != bytes.fromhex("244e000057000780"):
            return "the DeleteSchedule example of a missing schedule: %s" % reply.hex()
        if exchange(s, request(10013)) != bytes.fromhex("2d4e000000000000"):
            return "StopAllDrives"
        # A name announcing more units than were sent, a record cut inside
        # its header, a name holding U+0000: refused, the connection kept.
        for bad in (request(10004) + struct.pack("<I", 1000) + b"ab", request(10004)[:6],
                    request(10004) + text("a\0b")):
            if exchange(s, bad) != struct.pack("<Ii", 20004, -2147024809):
                return "a damaged record was not refused: %r" % bad
        put = request(10003) + text("console") + b"\0" + struct.pack("<i", 401) + text("odon=1")
        put += struct.pack("<I", 1) + text("item") + struct.pack("<dIII", 50000.0, 86400, 0, 0)
        if header(exchange(s, put)) != (20003, 0):
            return "PutSchedule"
        report = decode_report(exchange(s, request(10009)))
        if report["result"] != 0:
            return "report result 0x%08x" % (report["result"] & 0xFFFFFFFF)
        if ("console", (4, 0, 401), "odon=1") not in report["schedules"]:
            return "the schedule is not in the report: %r" % report["schedules"]
        if not report["volumes"]:
            return "no volume in the report"
    # A console that half-closes after its request still gets the answer.
    with connect(port) as s:
        body = request(10013)
        s.sendall(struct.pack(">I", len(body)) + body)
        s.shutdown(socket.SHUT_WR)
        (length,) = struct.unpack(">I", receive_exactly(s, 4))
        if receive_exactly(s, length) != bytes.fromhex("2d4e000000000000"):
            return "no answer after a half-close"
        if not closed_by_server(s, 10):
            return "the half-closed connection stayed open"
    return None


def defrag(port, drive):
    with connect(port) as s:
        stop = exchange(s, request(10012) + text(drive + ":"))
        if header(stop) != (20012, 1):
            return "stop of an idle drive answered %r" % stop
        start = exchange(s, request(10011) + text(drive) + struct.pack("<i", 1))
        if header(start) != (20011, 0):
            return "start answered %r" % start
        deadline = time.time() + 120
        while drive_status(s, drive + ":\\") in (1, 2):
            if time.time() > deadline:
                return "the run did not end"
            time.sleep(0.2)
    return None


def report(port, console):
    with connect(port) as s:
        got = decode_report(exchange(s, request(10009, console)))
        if got["result"] != 0:
            return "report result 0x%08x" % (got["result"] & 0xFFFFFFFF)
        print(len(got["statistics"]), flush=True)
    return None


def configuration(entries):
    body = request(10002)
    for size in (4, 4, 4, 4, 4, 8):
        body += b"\1" + b"\0" * size
    for _ in range(4):
        body += b"\1" + text("")
    for size in (4, 4, 1, 4, 4, 4, 4, 1, 4, 4, 1):
        body += b"\1" + b"\0" * size
    body += b"\0" + struct.pack("<I", len(entries)) + b"".join(text(e) for e in entries)
    body += b"\1" + struct.pack("<I", 0)
    return body


def exclude(port, entries):
    with connect(port) as s:
        reply = exchange(s, configuration(entries))
        if header(reply) != (20002, 0):
            return "configuration answered %r" % reply
    return None


def shut(port, entries):
    with connect(port) as s:
        body = configuration(entries)
        try:
            s.sendall(struct.pack(">I", len(body)) + body + b"\0\0\0\0")
        except (ConnectionResetError, BrokenPipeError):
            return None
        s.settimeout(20)
        try:
            answer = s.recv(1)
        except ConnectionResetError:
            return None
        except socket.timeout:
            return "the connection stayed open"
        if answer:
            return "the server answered"
    return None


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
        if exchange(extra, b"") != struct.pack("<Ii", 10000, REFUSED):
            return "a console above the cap was not told why"
        if not closed_by_server(extra, 10):
            return "a console above the cap was kept"
        held.pop().close()
        with connect(port) as s:
            if exchange(s, b"") != b"":
                return "not served after one left"
        for s in held:
            s.close()
    elif scenario == "parallel":
        consoles, requests = int(sys.argv[3]), int(sys.argv[4])
        lost = []

        def console(number):
            for i in range(requests):
                try:
                    with connect(port) as s:
                        if exchange(s, b"") != b"":
                            lost.append("console %d request %d: answered as refused" % (number, i))
                except (OSError, EOFError) as error:
                    lost.append("console %d request %d: %s" % (number, i, error))

        threads = [threading.Thread(target=console, args=(n,)) for n in range(consoles)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        if lost:
            return "%d of %d requests lost, first: %s" % (len(lost), consoles * requests, lost[0])
    elif scenario == "share":
        held = [connect(port) for _ in range(int(sys.argv[3]))]
        for s in held:
            if exchange(s, b"") != b"":
                return "a console within the share was not served"
        for code in (10010, 10009, 10013):
            with connect(port) as extra:
                answer = exchange(extra, request(code))
                if answer != struct.pack("<Ii", code + 10000, REFUSED):
                    return "a console past the share was answered %r" % answer
                if not closed_by_server(extra, 10):
                    return "a console past the share was kept"
        held.pop().close()
        with connect(port) as s:
            answer = exchange(s, b"")
            if answer != b"":
                return "not served after one left: %r" % answer
        for s in held:
            s.close()
    elif scenario == "stalled":
        stalled = [connect(port) for _ in range(int(sys.argv[3]))]
        for s in stalled:
            s.sendall(b"\0\0")
        with socket.create_connection(("127.0.0.1", port), timeout=60) as s:
            s.settimeout(60)
            if exchange(s, b"") != b"":
                return "the console after the stalled ones was not served"
        for s in stalled:
            if not closed_by_server(s, 60):
                return "a stalled console was kept"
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
    elif scenario == "records":
        return records(port)
    elif scenario == "defrag":
        return defrag(port, sys.argv[3])
    elif scenario == "report":
        return report(port, sys.argv[3])
    elif scenario == "exclude":
        return exclude(port, sys.argv[3:])
    elif scenario == "shut":
        return shut(port, sys.argv[3:])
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
