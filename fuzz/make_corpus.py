#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz target: one small input per packet kind.

Each input is a program of the harness's operations (see server_fuzzer.cpp):
op 0x00|slot = body dispatched directly (1 length byte), op 0x60|slot = frame
through the client end and PollSlot (1 length byte), 0x80 = OnTick.
"""
import os

def login(name, pw=b"pw"):
    b = bytearray(37)
    b[2] = 1; b[3] = 1
    b[7:7 + len(name)] = name
    return bytes(b) + pw + b"\0"

def create(name):
    b = bytearray(223)
    b[3] = 1
    for off, text in ((7, name), (37, b"geheim"), (67, b"m"), (73, b"Ort"), (123, b"Beruf"), (173, b"a@example.invalid")):
        b[off:off + len(text)] = text
    return bytes(b) + b"Test\0"

def step(d): return bytes([5, 0, d, 0])
def turn(d): return bytes([10, 0, d, 0])
def chat(text): return bytes([9, 0, 0, 0]) + text

def frame(slot, body): return bytes([0x60 | slot, len(body)]) + body
def direct(slot, body): return bytes([slot, len(body)]) + body
TICK = bytes([0x80])

both = frame(0, login(b"Anna")) + frame(1, login(b"Bert"))
seeds = {
    "empty": frame(0, b"") + direct(1, b""),
    "login": both + TICK,
    "create": frame(0, create(b"Clara")) + frame(1, login(b"Bert")),
    "step": both + b"".join(frame(0, step(d)) for d in range(4)) + direct(1, step(1)),
    "turn": both + b"".join(frame(0, turn(d)) for d in range(4)) + direct(1, turn(2)),
    "chat": both + frame(0, chat(b"hallo")) + direct(1, chat(b"servus\0!")),
    "create_command": both + frame(0, chat(b"create42#")) + direct(1, chat(b"create-5#")),
    "paint_command": both + frame(0, chat(b"paint7#")) + direct(1, chat(b"paint256#")) + frame(0, step(0)),
}
out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
os.makedirs(out, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
