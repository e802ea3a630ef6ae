"""Checks encodings against Python's base64 and quopri. Reads JSON cases
[{"kind": "b64" | "qp", "input": hex, "ours": text}] and prints one line
per disagreement; exits 1 when there is any."""
import base64
import json
import quopri
import sys

failures = 0
for case in json.load(open(sys.argv[1])):
    data = bytes.fromhex(case["input"])
    ours = case["ours"].encode("ascii")
    if case["kind"] == "b64":
        if ours != base64.b64encode(data):
            print("base64 of %s: ours %r, python %r" % (case["input"], ours, base64.b64encode(data)))
            failures += 1
    else:
        back = quopri.decodestring(ours)
        want = data
        lines_ok = all(len(line) <= 76 for line in ours.split(b"\r\n"))
        if back != want or not lines_ok:
            print("quoted-printable of %s: ours %r decodes to %r" % (case["input"], ours, back))
            failures += 1
sys.exit(1 if failures else 0)
