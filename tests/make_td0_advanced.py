#!/usr/bin/env python3
# Makes a Teledisk image with advanced compression from one with normal
# compression (dsktrans writes only the latter): the 12-byte header stays,
# marked "td" with its CRC renewed, and the rest is LZHUF-coded with literal
# codes only, a valid stream that every decoder of the format reads.
# Usage: make_td0_advanced.py NORMAL.TD0 ADVANCED.TD0
import sys

F, THRESHOLD = 60, 2
N_CHAR = 256 - THRESHOLD + F
T = N_CHAR * 2 - 1
R = T - 1
MAX_FREQ = 0x8000
freq = [0] * (T + 1); prnt = [0] * (T + N_CHAR); son = [0] * T
for i in range(N_CHAR):
    freq[i] = 1; son[i] = i + T; prnt[i + T] = i
i, j = 0, N_CHAR
while j <= R:
    freq[j] = freq[i] + freq[i + 1]; son[j] = i; prnt[i] = prnt[i + 1] = j; i += 2; j += 1
freq[T] = 0xFFFF; prnt[R] = 0
def reconst():
    j = 0
    for i in range(T):
        if son[i] >= T:
            freq[j] = (freq[i] + 1) // 2; son[j] = son[i]; j += 1
    i, j = 0, N_CHAR
    while j < T:
        k = i + 1; f = freq[i] + freq[k]; freq[j] = f
        k = j - 1
        while f < freq[k]: k -= 1
        k += 1
        freq[k + 1:j + 1] = freq[k:j]; freq[k] = f
        son[k + 1:j + 1] = son[k:j]; son[k] = i
        i += 2; j += 1
    for i in range(T):
        k = son[i]
        if k >= T: prnt[k] = i
        else: prnt[k] = prnt[k + 1] = i
def update(c):
    if freq[R] == MAX_FREQ: reconst()
    c = prnt[c + T]
    while True:
        freq[c] += 1; k = freq[c]
        l = c + 1
        if k > freq[l]:
            l += 1
            while k > freq[l]: l += 1
            l -= 1
            freq[c] = freq[l]; freq[l] = k
            i = son[c]; prnt[i] = l
            if i < T: prnt[i + 1] = l
            j = son[l]; son[l] = i; prnt[j] = c
            if j < T: prnt[j + 1] = c
            son[c] = j; c = l
        c = prnt[c]
        if c == 0: break
bits = []
out = bytearray()
acc = 0; n = 0
def put(bit):
    global acc, n
    acc = (acc << 1) | bit; n += 1
    if n == 8:
        out.append(acc); acc = 0; n = 0
def encode(c):
    code = []
    k = prnt[c + T]
    while True:
        code.append(k & 1)
        k = prnt[k]
        if k == R: break
    for b in reversed(code): put(b)
    update(c)
data = open(sys.argv[1], 'rb').read()
assert data[:2] == b'TD'
head = bytearray(b'td' + data[2:10])
crc = 0
for b in head:
    crc ^= b << 8
    for _ in range(8):
        crc = ((crc << 1) ^ 0xA097) & 0xFFFF if crc & 0x8000 else (crc << 1) & 0xFFFF
head += bytes([crc & 0xFF, crc >> 8])
for c in data[12:]: encode(c)
while n: put(0)
open(sys.argv[2], 'wb').write(bytes(head) + bytes(out))
