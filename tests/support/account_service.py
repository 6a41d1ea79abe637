#!/usr/bin/env python3
"""A stand-in for the account service in tests: HTTPS on a free loopback port with the
given certificate, answering each "METHOD /path" from a JSON script and logging every
request (method, path, headers, body) as one JSON line.

  account_service.py CERT KEY SCRIPT LOG [CA_CERT CA_KEY]
The script maps "POST /auth/token" to [status, body text] (a list of them: one per call,
the last repeating). In a body, @CHAIN@ stands for the last "csr" posted, signed by the
given authority for @DAYS@ days (default 90), as a JSON string of leaf and authority; with
@HOST@ in the script the leaf names that host instead of the request's.
Prints the port, then serves until killed.
"""
import json
import os
import ssl
import subprocess
import sys
import tempfile
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

cert, key, script_path, log_path = sys.argv[1:5]
authority = sys.argv[5:7]
calls = {}
last_csr = [""]


def signed_chain(days, host):
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "req.csr"), "w") as f:
            f.write(last_csr[0])
        names = ["-copy_extensions", "copy"]
        if host:
            with open(os.path.join(work, "other.ext"), "w") as f:
                f.write(f"subjectAltName=DNS:{host}\n")
            names = ["-extfile", "other.ext"]
        subprocess.run(["openssl", "x509", "-req", "-in", "req.csr", "-CA", authority[0], "-CAkey", authority[1],
                        "-CAcreateserial", "-CAserial", os.path.join(work, "ca.srl"), "-days", str(days),
                        *names, "-out", "leaf.pem"], cwd=work, check=True, capture_output=True)
        with open(os.path.join(work, "leaf.pem")) as f:
            leaf = f.read()
    with open(authority[0]) as f:
        return leaf + f.read()


class Handler(BaseHTTPRequestHandler):
    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
        with open(log_path, "a") as log:
            log.write(json.dumps({"method": self.command, "path": self.path,
                                  "headers": {k.lower(): v for k, v in self.headers.items()},
                                  "body": body}) + "\n")
        with open(script_path) as f:
            script = json.load(f)
        entry = script.get(f"{self.command} {self.path.split('?')[0]}", [404, '{"error":"no such route"}'])
        if entry and isinstance(entry[0], list):
            n = calls.get(self.path, 0)
            calls[self.path] = n + 1
            entry = entry[min(n, len(entry) - 1)]
        status, text = entry
        if body.startswith("{"):
            csr = json.loads(body).get("csr")
            if csr:
                last_csr[0] = csr
        if "@CHAIN@" in text:
            days = script.get("@DAYS@", 90)
            text = text.replace('"@CHAIN@"', json.dumps(signed_chain(days, script.get("@HOST@"))))
        data = text.encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    do_GET = do_POST = do_PUT = do_DELETE = answer

    def log_message(self, *args):
        pass


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
