"""SMTP servers for the mail tests.

  SmtpServer.py real <folder> <cert.pem> <key.pem>
      Debian's aiosmtpd on a free local port: STARTTLS with the given
      certificate, AUTH LOGIN (user "mailer", password "s3cret") only after
      TLS. Each message is stored as <folder>/msg-<n>.eml with its envelope
      in <folder>/msg-<n>.json. Writes the port to <folder>/port and runs
      until <folder>/stop exists.

  SmtpServer.py scripted <folder> <script.json>
      Serves one connection from a script: {"greeting": "220 ...", "replies":
      {"EHLO": ["250 ok"], "MAIL": [...], "DATA-END": [...]}}; each command
      (its first word, upper case; "DATA-END" for the end of the data) takes
      the next reply of its list, the last one repeating; a reply may hold
      several lines. Unlisted commands get "250 ok". Logs every command line
      to <folder>/log and the data to <folder>/data; writes <folder>/port.
"""
import json
import os
import socket
import ssl
import sys
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write_port(folder, port):
    with open(os.path.join(folder, "port.tmp"), "w") as f:
        f.write(str(port))
    os.rename(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))


def real(folder, cert, key):
    from aiosmtpd.controller import Controller
    from aiosmtpd.smtp import AuthResult, LoginPassword

    class Store:
        count = 0

        async def handle_DATA(self, server, session, envelope):
            Store.count += 1
            base = os.path.join(folder, "msg-%d" % Store.count)
            with open(base + ".eml", "wb") as f:
                f.write(envelope.original_content or envelope.content)
            with open(base + ".json", "w") as f:
                json.dump({"from": envelope.mail_from, "to": envelope.rcpt_tos,
                           "tls": session.ssl is not None}, f)
            return "250 Message accepted for delivery"

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login == b"mailer"
              and auth_data.password == b"s3cret")
        return AuthResult(success=ok, handled=False)

    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    port = free_port()
    controller = Controller(Store(), hostname="127.0.0.1", port=port, tls_context=context,
                            require_starttls=True, authenticator=authenticator,
                            auth_required=True, auth_require_tls=True)
    controller.start()
    write_port(folder, port)
    while not os.path.exists(os.path.join(folder, "stop")):
        time.sleep(0.05)
    controller.stop()


def scripted(folder, script_path):
    with open(script_path) as f:
        script = json.load(f)
    replies = {k.upper(): list(v) for k, v in script.get("replies", {}).items()}

    def reply_for(verb):
        queue = replies.get(verb)
        if not queue:
            return "250 ok"
        return queue.pop(0) if len(queue) > 1 else queue[0]

    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(60)
    write_port(folder, listener.getsockname()[1])
    connection, _ = listener.accept()
    connection.settimeout(60)
    log = open(os.path.join(folder, "log"), "w")

    def send(text):
        if text is None:
            return
        connection.sendall(text.replace("\n", "\r\n").encode("latin-1") + b"\r\n")

    send(script.get("greeting", "220 scripted ready"))
    buffered = b""
    in_data = False
    data = b""
    try:
        while True:
            chunk = connection.recv(65536)
            if not chunk:
                break
            buffered += chunk
            while True:
                if in_data:
                    end = buffered.find(b"\r\n.\r\n")
                    if end < 0:
                        break
                    data += buffered[:end + 2]
                    buffered = buffered[end + 5:]
                    in_data = False
                    log.write("<data>\n")
                    send(reply_for("DATA-END"))
                    continue
                end = buffered.find(b"\r\n")
                if end < 0:
                    break
                line = buffered[:end].decode("latin-1")
                buffered = buffered[end + 2:]
                log.write(line + "\n")
                log.flush()
                verb = line.split(" ")[0].upper() if line else ""
                if verb in ("EHLO", "HELO", "MAIL", "RCPT", "DATA", "QUIT", "AUTH", "STARTTLS", "RSET"):
                    reply = reply_for(verb)
                else:
                    reply = reply_for("ANSWER")
                if verb == "DATA" and reply.startswith("354"):
                    in_data = True
                if reply == "<close>":
                    connection.close()
                    return
                send(reply)
                if verb == "QUIT":
                    return
    finally:
        log.close()
        with open(os.path.join(folder, "data"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    if sys.argv[1] == "real":
        real(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        scripted(sys.argv[2], sys.argv[3])
