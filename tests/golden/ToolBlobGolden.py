#!/usr/bin/env python3
"""An independent codec of the blobs the tools and the main program
exchange, written from their record tables alone, and the golden bytes of
a fixed set of sample values.

With no argument it prints one line per sample: its name and its bytes in
hexadecimal. With "decode NAME HEX" it decodes bytes of the blob kind NAME
(the sample name without its suffix) and prints the value as JSON, so that
the C++ tests can ask it what the real tools wrote.

Primitives: little-endian, no padding. i32/u32 4 bytes, u64/i64 and f64
8 bytes, u8 1 byte; a text is a u32 count of UTF-16 code units and the
units; a list is a u32 item count and the items.
"""
import json
import struct
import sys


# ---- writing -------------------------------------------------------------

def u8(v): return struct.pack('<B', v)
def i32(v): return struct.pack('<i', v)
def u32(v): return struct.pack('<I', v)
def u64(v): return struct.pack('<Q', v)
def i64(v): return struct.pack('<q', v)
def f64(v): return struct.pack('<d', v)


def text(s):
    units = s.encode('utf-16-le')
    return u32(len(units) // 2) + units


def lst(items, put):
    return u32(len(items)) + b''.join(put(item) for item in items)


def hresult(v):
    return struct.pack('<I', v & 0xFFFFFFFF)


# Registry cleaner advice: nine category lists of issues.
def reg_issue(issue):
    root, key, account, flags, subkeys, values, pairs = issue
    return (u32(root) + text(key) + text(account) + u32(flags) + lst(subkeys, text) + lst(values, text) +
            lst(pairs, lambda p: text(p[0]) + text(p[1])))


def reg_advice(lists):
    assert len(lists) == 9
    return b''.join(lst(issues, reg_issue) for issues in lists)


# The notification record of a registry cleaner's progress.
def record_1001(seq, busy, percent):
    return u32(seq) + u32(1001) + i32(busy) + f64(percent)


def duplicates(deletions, groups):
    return (lst(deletions, lambda d: text(d[0]) + u64(d[1]) + u32(d[2])) +
            lst(groups, lambda g: text(g[0]) + lst(g[1], text) + lst(g[2], u64) + u64(g[3]) + u64(g[4])))


def shred(results):
    return lst(results, lambda r: text(r[0]) + u64(r[1]) + i64(r[2]) + hresult(r[3]))


def temp_advice(drives):
    return lst(drives, lambda d: text(d[0]) + lst(d[1], lambda f: text(f[0]) + u64(f[1])) + u8(d[2]) + text(d[3]) +
               u64(d[4]) + u64(d[5]))


def temp_results(drives):
    return lst(drives, lambda d: text(d[0]) + lst(d[1], lambda f: text(f[0]) + u64(f[1]) + u32(f[2])) + u8(d[2]) +
               u8(d[3]) + hresult(d[4]) + u64(d[5]) + u64(d[6]) + f64(d[7]) + f64(d[8]))


def temp_statistics(points):
    return lst(points, lambda p: f64(p[0]) + f64(p[1]))


def browser_advice(kinds, browsers, users, ie):
    def cookie_list(c):
        return i32(c[0]) + hresult(c[1]) + lst(c[2], lambda k: text(k[0]) + text(k[1]) + text(k[2]))

    def user(u):
        return text(u[0]) + lst(u[1], lambda n: i32(n[0]) + i32(n[1]) + i32(n[2]) + hresult(n[3])) + \
            lst(u[2], cookie_list)
    return i32(kinds) + i32(browsers) + lst(users, user) + u8(ie)


def trace_results(results):
    return lst(results, lambda r: i32(r[0]) + i32(r[1]) + u32(r[2]) + u32(r[3]) + hresult(r[4]) + text(r[5]))


def whitelist(entries):
    # The main program keeps an ordered set: by first, second, browser.
    ordered = sorted(set(entries), key=lambda e: (e[0].encode('utf-16-be'), e[1].encode('utf-16-be'), e[2]))
    return lst(ordered, lambda e: text(e[0]) + text(e[1]) + u32(e[2]))


def trace_statistics(points):
    return lst(points, lambda p: f64(p[0]) + u32(p[1]))


USER = 'S-1-5-21-1-2-3-1001'

SAMPLES = [
    ('reg_advice.empty', reg_advice([[]] * 9)),
    ('reg_advice.issues', reg_advice(
        [[(3, '', '', 2, ['InprocServer32'], [], [('v', 'd')])]] + [[]] * 7 +
        [[(4, USER + '\\Software\\Mru', 'PC\\J\u00fcrgen', 1, [], ['a', 'b'], [])]])),
    ('record_1001.progress', record_1001(7, 2, 37.5)),
    ('duplicates.empty', duplicates([], [])),
    ('duplicates.groups', duplicates([], [('C:\\x.jpg', ['D:\\x.jpg', 'D:\\y.jpg'], [111, 222], 4096, 100)])),
    ('duplicates.deletions', duplicates([('D:\\x.jpg', 4096, 0), ('D:\\y.jpg', 4096, 5)], [])),
    ('shred.results', shred([('C:\\s.doc', 0x01D0000000000001, 1234, 0), ('C:\\gone.doc', 0, -1, 0x80070002)])),
    ('temp_advice.drives', temp_advice([('C:\\', [('C:\\T\\a.tmp', 1), ('C:\\T\\\u00e9.tmp', 2)], 1, 'C:\\', 5000, 2),
                                        ('D:\\', [], 0, '', 0, 0)])),
    ('temp_results.drives', temp_results([('C:\\', [('C:\\T\\a.tmp', 1, 0), ('C:\\T\\b.tmp', 2, 32)], 1, 1, 0, 5000, 2,
                                           1.5e9, 1.6e9),
                                          ('D:\\', [], 0, 0, 0x80004005, 0, 0, 0.0, 0.0)])),
    ('temp_statistics.points', temp_statistics([(45000.5, 123.0), (45001.0, 0.0)])),
    ('browser_advice.users', browser_advice(31, 3, [(USER, [(1, 2, 10, 0), (8, 0, 3, 0x80070005)],
                                                    [(2, 0, [('name', '', 'host.example')])])], 1)),
    ('browser_advice.empty', browser_advice(0, 0, [], 0)),
    ('trace_results.list', trace_results([(2, 2, 5, 0, 0, USER), (8, 0, 3, 3, 0x80070005, '')])),
    ('whitelist.entries', whitelist([('b', '', 1), ('a', 'h', 4), ('a', 'h', 2), ('a', 'h', 2)])),
    # Keys as the white list keeps them: an Internet Explorer cookie with its
    # raw source text, Opera's whole offer; a name that begins another, and
    # names beyond the basic plane, which order by UTF-16 unit, not by
    # code point.
    ('whitelist.keys', whitelist([('id', 'Cookie:user@host.com/', 1), ('All Opera Cookies', 'All Opera Cookies', 4),
                                  ('idx', 'h', 2), ('\U0001F36A', 'h', 2), ('\ufffd', 'h', 2)])),
    ('trace_statistics.points', trace_statistics([(45000.25, 17)])),
]


# ---- reading -------------------------------------------------------------

class Reader:
    def __init__(self, data):
        self.data, self.at = data, 0

    def take(self, n):
        if self.at + n > len(self.data):
            raise ValueError('cut short at %d' % self.at)
        part = self.data[self.at:self.at + n]
        self.at += n
        return part

    def u8(self): return self.take(1)[0]
    def i32(self): return struct.unpack('<i', self.take(4))[0]
    def u32(self): return struct.unpack('<I', self.take(4))[0]
    def u64(self): return struct.unpack('<Q', self.take(8))[0]
    def i64(self): return struct.unpack('<q', self.take(8))[0]
    def f64(self): return struct.unpack('<d', self.take(8))[0]

    def text(self):
        return self.take(2 * self.u32()).decode('utf-16-le', 'surrogatepass')

    def lst(self, get):
        return [get() for _ in range(self.u32())]

    def end(self):
        if self.at != len(self.data):
            raise ValueError('%d bytes over' % (len(self.data) - self.at))


def decode(kind, data):
    r = Reader(data)
    if kind == 'duplicates':
        value = {'deletions': r.lst(lambda: [r.text(), r.u64(), r.u32()]),
                 'groups': r.lst(lambda: [r.text(), r.lst(r.text), r.lst(r.u64), r.u64(), r.u64()])}
    elif kind == 'shred':
        value = r.lst(lambda: [r.text(), r.u64(), r.i64(), r.u32()])
    elif kind == 'temp_advice':
        value = r.lst(lambda: [r.text(), r.lst(lambda: [r.text(), r.u64()]), r.u8(), r.text(), r.u64(), r.u64()])
    elif kind == 'temp_results':
        value = r.lst(lambda: [r.text(), r.lst(lambda: [r.text(), r.u64(), r.u32()]), r.u8(), r.u8(), r.u32(),
                               r.u64(), r.u64(), r.f64(), r.f64()])
    elif kind == 'browser_advice':
        value = [r.i32(), r.i32(),
                 r.lst(lambda: [r.text(), r.lst(lambda: [r.i32(), r.i32(), r.i32(), r.u32()]),
                                r.lst(lambda: [r.i32(), r.u32(), r.lst(lambda: [r.text(), r.text(), r.text()])])]),
                 r.u8()]
    elif kind == 'trace_results':
        value = r.lst(lambda: [r.i32(), r.i32(), r.u32(), r.u32(), r.u32(), r.text()])
    elif kind == 'whitelist':
        value = r.lst(lambda: [r.text(), r.text(), r.u32()])
    elif kind == 'temp_statistics':
        value = r.lst(lambda: [r.f64(), r.f64()])
    elif kind == 'trace_statistics':
        value = r.lst(lambda: [r.f64(), r.u32()])
    elif kind == 'reg_advice':
        value = [r.lst(lambda: [r.u32(), r.text(), r.text(), r.u32(), r.lst(r.text), r.lst(r.text),
                                r.lst(lambda: [r.text(), r.text()])]) for _ in range(9)]
    else:
        raise ValueError('unknown kind ' + kind)
    r.end()
    return value


def main(argv):
    if len(argv) == 4 and argv[1] == 'decode':
        print(json.dumps(decode(argv[2], bytes.fromhex(argv[3])), ensure_ascii=True, sort_keys=True))
        return 0
    if len(argv) != 1:
        print('usage: ToolBlobGolden.py [decode KIND HEX]', file=sys.stderr)
        return 2
    # The writers and readers agree on every sample.
    for name, data in SAMPLES:
        if not name.startswith('record_'):
            decode(name.split('.')[0], data)
        print(name, data.hex())
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
