#!/usr/bin/env python3
"""Writes the seed packets of the OSC corpus: one valid message of every
command the server knows, bundles, the script-bound addresses of the fuzz
target, and the packets that broke oscpack (named "malformed-": the grammar
check must refuse them). Packets found by fuzzing ("crash-...") are copied
into the same folder as libFuzzer wrote them (see the README)."""
import base64
import os
import struct
import sys


def pad(b):
    return b + b"\0" * (4 - len(b) % 4)


def string(s):
    return pad(s.encode())


def message(address, *args):
    tags, data = ",", b""
    for a in args:
        if isinstance(a, bool):
            tags += "T" if a else "F"
        elif a is None:
            tags += "N"
        elif isinstance(a, int):
            tags, data = tags + "i", data + struct.pack(">i", a)
        elif isinstance(a, float):
            tags, data = tags + "f", data + struct.pack(">f", a)
        elif isinstance(a, bytes):
            tags = tags + "b"
            data += struct.pack(">i", len(a)) + a + b"\0" * (-len(a) % 4)
        else:
            tags, data = tags + "s", data + string(a)
    return string(address) + string(tags) + data


def bundle(*elements):
    out = b"#bundle\0" + struct.pack(">Q", 1)
    for e in elements:
        out += struct.pack(">i", len(e)) + e
    return out


TO = "127.0.0.1:9"
SEEDS = {
    "ping": message("/ping", TO, "/r"),
    "set": message("/set", 12, 50.0),
    "get": message("/get", 12, TO, "/r"),
    "getAll": message("/getAll", "osc.udp://" + TO, "/r"),
    "getAllRegistered": message("/getAllRegistered"),
    "getNumParameters": message("/getNumParameters", TO, "/r"),
    "isParameterUsed": message("/isParameterUsed", 3, TO, "/r"),
    "getInfo": message("/getInfo", 23, TO, "/r"),
    "registerUpdate": message("/registerUpdate", 12, TO, "/r"),
    "unregisterUpdate": message("/unregisterUpdate", 12, TO, "/r"),
    "exec": message("/exec", "remember", 7.5),
    "exec-every-type": message("/exec", "remember", 1, 2.0, "s", True, False, None),
    "call": message("/call", "give", TO, "/r", 1),
    "startNote": message("/startNote", 48, 1.0),
    "stopNote": message("/stopNote", 48, 0.5),
    "bound-xy": message("/xy", 10.0, 30.0),
    "bound-fader": message("/fader", 0.5),
    "unknown-address": message("/nothing/here", 1),
    "blob": message("/set", 12, b"\1\2\3"),
    "bundle": bundle(message("/set", 13, 1.0), message("/get", 13, TO, "/r")),
    "bundle-nested": bundle(bundle(message("/fader", 0.25)), message("/getAllRegistered")),
    # A message whose blob sizes run past it: read beyond the datagram.
    "malformed-crash-blob-past-end": base64.b64decode("L2UALCze3gAsYmIALN4AAC8hZd4="),
    # A bundle element of size -4: oscpack's bundle parser loops for ever.
    "malformed-hang-bundle-element-minus-four": base64.b64decode("I2J1bmRsZQAANAAAAAAAAf////wvYy9hYXtrYg=="),
}

folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus")
for name, packet in SEEDS.items():
    with open(os.path.join(folder, name + ".osc"), "wb") as f:
        f.write(packet)
