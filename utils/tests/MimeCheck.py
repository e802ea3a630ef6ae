"""Reads a stored message with Python's email package and prints its MIME
tree as JSON: for every part its content type, charset, filename, the
transfer encoding and the decoded payload (hex for bytes), and the
headers From, To, Subject (decoded from RFC 2047)."""
import email
import email.header
import email.policy
import json
import sys


def decoded_header(value):
    return str(email.header.make_header(email.header.decode_header(value))) if value else None


def walk(part):
    node = {"type": part.get_content_type(), "charset": part.get_content_charset(),
            "filename": part.get_filename(), "encoding": part.get("Content-Transfer-Encoding")}
    if part.is_multipart():
        node["parts"] = [walk(p) for p in part.get_payload()]
    else:
        node["payload"] = part.get_payload(decode=True).hex()
    return node


with open(sys.argv[1], "rb") as f:
    message = email.message_from_binary_file(f, policy=email.policy.compat32)
tree = walk(message)
tree["from"] = decoded_header(message["From"])
tree["to"] = decoded_header(message["To"])
tree["subject"] = decoded_header(message["Subject"])
tree["defects"] = [type(d).__name__ for p in message.walk() for d in p.defects]
print(json.dumps(tree))
