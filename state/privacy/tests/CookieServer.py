# A loopback HTTP server for the cookie tests: "/set" sets the cookies the
# test names in its query ("name=value" pairs, "h:" before a name makes it
# HttpOnly), "/echo" answers the Cookie header it got. Prints its port.
import http.server
import sys
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        url = urllib.parse.urlparse(self.path)
        self.send_response(200)
        if url.path == "/set":
            for pair in url.query.split("&"):
                name, _, value = pair.partition("=")
                http_only = name.startswith("h:")
                name = name[2:] if http_only else name
                header = "%s=%s; Path=/; Max-Age=86400" % (name, value)
                if http_only:
                    header += "; HttpOnly"
                self.send_header("Set-Cookie", header)
        body = (self.headers.get("Cookie") or "").encode()
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.handle_request_timeout = 60
server.serve_forever()
