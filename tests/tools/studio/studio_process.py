"""Starts `ulvane studio` for a test and reads the address and token it prints."""
import os
import re
import subprocess
import urllib.error
import urllib.request


class Studio:
    def __init__(self, tool, root, *args):
        self.process = subprocess.Popen(
            [tool, "studio", *args, "--root", root],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        match = re.search(r"http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+)", line)
        if not match:
            self.process.kill()
            raise RuntimeError("no address from ulvane studio: %r %s" % (line, self.process.stderr.read()))
        self.port = int(match.group(1))
        self.token = match.group(2)
        self.base = "http://127.0.0.1:%d" % self.port
        self.url = "%s/?token=%s" % (self.base, self.token)

    def request(self, path, body=None, token=True, headers=None):
        """(status, headers, body bytes) of one request; body may be bytes or a JSON text."""
        all_headers = dict(headers or {})
        if token is True:
            all_headers["X-Ulvane-Token"] = self.token
        elif token:
            all_headers["X-Ulvane-Token"] = token
        data = body.encode() if isinstance(body, str) else body
        request = urllib.request.Request(self.base + path, data=data, headers=all_headers,
                                         method="POST" if data is not None else "GET")
        try:
            with urllib.request.urlopen(request, timeout=120) as response:
                return response.status, dict(response.headers), response.read()
        except urllib.error.HTTPError as error:
            return error.code, dict(error.headers), error.read()

    def close(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        if self.process.stdout:
            self.process.stdout.close()
        if self.process.stderr:
            self.process.stderr.close()
