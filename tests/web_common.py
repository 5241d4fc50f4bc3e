"""Shared by the web tests: a small collection made with mtools and read in
with `floppothek ingest`, and `floppothek serve` started on a free port."""
import os
import subprocess
import tempfile


def make_collection(binary, root):
    """Two diskettes in box 7, made by mformat/mcopy; returns the data folder
    and the bytes of 7/1's GAMES/PLAY.EXE."""
    images = os.path.join(root, "img")
    data = os.path.join(root, "data")
    os.makedirs(images)
    os.makedirs(data)
    play = bytes(range(256)) * 9 + b"end"
    for n in (1, 2):
        img = os.path.join(images, "game%d.img" % n)
        subprocess.run(["mformat", "-C", "-f", "1440", "-v", "DISK%d" % n, "-i", img, "::"], check=True)
        readme = os.path.join(root, "readme%d.txt" % n)
        with open(readme, "w") as f:
            f.write("Read me, diskette %d\n" % n)
        exe = os.path.join(root, "play%d.exe" % n)
        with open(exe, "wb") as f:
            f.write(play if n == 1 else b"other")
        subprocess.run(["mcopy", "-i", img, readme, "::README.TXT"], check=True)
        subprocess.run(["mmd", "-i", img, "::GAMES"], check=True)
        subprocess.run(["mcopy", "-m", "-i", img, exe, "::GAMES/PLAY.EXE"], check=True)
    subprocess.run([binary, "ingest", "--box", "7", images], cwd=data, check=True, stdout=subprocess.DEVNULL)
    return data, play


class Served:
    """`floppothek serve` on a free port of 127.0.0.1, ended at the end."""

    def __init__(self, binary, data, *extra):
        self.proc = subprocess.Popen([binary, "serve", "--listen", "127.0.0.1:0", "--data", data] + list(extra),
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if not line:
            raise RuntimeError("serve did not start: " + self.proc.stderr.read())
        self.port = int(line.rsplit(":", 1)[1].strip().rstrip("/"))
        self.base = "http://127.0.0.1:%d/" % self.port

    def stop(self):
        self.proc.terminate()
        try:
            return self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.stop()


def temp_root():
    return tempfile.TemporaryDirectory(prefix="floppo-web-")
