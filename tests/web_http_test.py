#!/usr/bin/env python3
"""`floppothek serve` under hostile and heavy use: paths that try to leave the
catalogue, NUL bytes, oversized and malformed requests, a slow client and
100 clients at once. Nothing but the catalogue's pages and files may come
back, and the server must keep answering."""
import concurrent.futures
import os
import socket
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import web_common  # noqa: E402

BINARY = os.path.abspath(sys.argv[1])
SECRET = b"SECRET-7f3a9c"
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def raw(port, data, timeout=10):
    """Sends the bytes, returns everything the server answers until it closes."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(data)
        chunks = []
        try:
            while True:
                b = s.recv(65536)
                if not b:
                    break
                chunks.append(b)
                if b"Connection: close" not in b"".join(chunks) and len(b"".join(chunks)) > 0:
                    # HTTP/1.1 keeps the connection: one answer is enough.
                    head, _, body = b"".join(chunks).partition(b"\r\n\r\n")
                    length = [int(l.split(b":")[1]) for l in head.split(b"\r\n") if l.lower().startswith(b"content-length:")]
                    if _ and length and len(body) >= length[0]:
                        break
        except (socket.timeout, ConnectionResetError):
            pass
    return b"".join(chunks)


def status(answer):
    try:
        return int(answer.split(b" ", 2)[1])
    except (IndexError, ValueError):
        return 0   # closed without an answer


def get(port, target):
    return raw(port, b"GET " + target + b" HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")


def main():
    with web_common.temp_root() as root:
        data, _ = web_common.make_collection(BINARY, root)
        for place in (root, data):
            with open(os.path.join(place, "secret.txt"), "wb") as f:
                f.write(SECRET + b"\n")
        with web_common.Served(BINARY, data) as server:
            port = server.port
            # Requests that must not answer with anything of the host.
            hostile = [
                b"/../secret.txt", b"/%2e%2e/secret.txt", b"/%2e%2e%2fsecret.txt", b"/disk/..%2f..%2fsecret.txt",
                b"/box/%2e%2e%2f%2e%2e%2fsecret.txt", b"/secret.txt", b"/ARCHDSK.DAT", b"/floppothek.db",
                b"/etc/passwd", b"//etc/passwd", b"http://localhost/etc/passwd", b"/..%5c..%5csecret.txt",
                b"/disk/1.html%00.txt", b"/disk/1\x00.html", b"/box/%00.html", b"/label/0.svg",
                b"/file/1/999/x", b"/file/99/0/x", b"/file/1/0/..%2f..%2fsecret.txt%00",
                b"/api/find?name=%00", b"/api/find?dat=/etc/passwd", b"/api/report?dat=" + root.encode() + b"/secret.txt",
                b"/api/find?name=x&data=/", b"/api/list?box=--data=/etc",
                b"/pdf/label/0.pdf", b"/pdf/box/..%2f.pdf", b"/" + b"%2e%2e/" * 40 + b"etc/passwd",
            ]
            for target in hostile:
                answer = get(port, target)
                check(SECRET not in answer and b"root:x:" not in answer, "%r leaked a host file" % target)
                check(status(answer) != 200 or target.startswith(b"/api/"), "%r answered %d" % (target, status(answer)))
                check(status(answer) != 500, "%r gave 500" % target)

            # The catalogue's own pages and files answer.
            check(status(get(port, b"/")) == 200, "start page")
            check(status(get(port, b"/disk/1.html")) == 200, "diskette page")
            check(b"Read me, diskette 1" in get(port, b"/file/1/0/README.TXT"), "download")

            # Oversized and malformed requests.
            check(status(get(port, b"/" + b"a" * 100000)) in (0, 400, 414), "oversized URI")
            big_header = b"GET / HTTP/1.1\r\nHost: x\r\n" + b"X-Big: " + b"b" * 100000 + b"\r\n\r\n"
            check(status(raw(port, big_header)) in (0, 400, 431), "oversized header")
            many = b"GET / HTTP/1.1\r\nHost: x\r\n" + b"".join(b"X-%d: y\r\n" % i for i in range(5000)) + b"\r\n"
            # (The library limits each header line, not their number: many small ones are answered.)
            check(status(raw(port, many)) in (0, 200, 400, 431), "many headers")
            body = b"POST /api/find HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n" + b"z" * 100000
            check(status(raw(port, body)) in (0, 400, 404, 405, 413), "oversized body")
            for junk in (b"GARBAGE\r\n\r\n", b"GET\r\n\r\n", b"\x00\x01\x02\r\n\r\n", b"GET / HTTP/9.9\r\n\r\n",
                         b"GET /\x00 HTTP/1.1\r\nHost: x\r\n\r\n", b"GET / HTTP/1.1\r\nContent-Length: -5\r\n\r\n"):
                answer = raw(port, junk)
                check(SECRET not in answer and status(answer) != 500, "malformed %r" % junk)

            # A slow client that never finishes its request, and 100 clients at once.
            slow = [socket.create_connection(("127.0.0.1", port)) for _ in range(5)]
            for s in slow:
                s.sendall(b"GET / HTTP/1.1\r\nHost:")
            started = time.monotonic()

            def fetch(i):
                path = ["disk/1.html", "disk/2.html", "box/7.html", "label/1.svg", "search.html"][i % 5]
                with urllib.request.urlopen(server.base + path, timeout=60) as r:
                    return r.status

            with concurrent.futures.ThreadPoolExecutor(100) as pool:
                results = list(pool.map(fetch, range(300)))
            check(results.count(200) == 300, "100 concurrent clients: %d of 300 answered" % results.count(200))
            check(time.monotonic() - started < 60, "100 concurrent clients took too long")
            for s in slow:
                s.close()

            # Still there, and it ends cleanly on SIGTERM.
            check(status(get(port, b"/index.html")) == 200, "alive after all")
            rc = server.stop()
            check(rc == 0, "serve ended with %s" % rc)
    if failures:
        print("%d failures" % len(failures))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
