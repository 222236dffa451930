#!/usr/bin/env python3
"""Generates source/xbase/codepage_tables.inc from the reference runtime's codepage fixtures.

Usage: python3 gen_codepages.py <fixtures/codepage dir> > ../codepage_tables.inc

For the 16 single-byte codepages with a fixture (cp_<id>.json) every table comes from the
fixture: upper, lower, character classes, Unicode, and the collation (primary weight and rank
of each byte). The UTF8 case tables come from cp_utf8.json.

The other identifiers the server knows have no fixture. Their byte -> Unicode maps are the
standard code pages (Python's codecs); their letters, case pairs and collation are derived
from a sibling codepage with a fixture (same language) by Unicode: the sibling's upper- and
lower-case letter sequences, in its collation order, are mapped to the new encoding and laid
out the way the reference runtime lays out its letter tables (the upper sequence at the place
of the first upper-case letter, the lower one at the first lower-case letter, every other byte
in byte order; verified on the sibling fixtures). UA1251 follows RU1251 (binary order).
These derived tables are NOT fixture-verified.
"""
import json
import os
import sys
import unicodedata

FIXTURE = ["EN", "RU866", "RU1251", "PLWIN", "PL852", "HUWIN", "ELWIN", "ESWIN", "SVWIN",
           "PTISO", "IT850", "UA866", "UAKOI8", "RUKOI8", "SL852", "HR852"]
# id: (python codec, sibling with fixture, description)
DERIVED = {
    "HU852": ("cp852", "HUWIN", "Hungarian CP-852"),
    "HUISO": ("iso8859_2", "HUWIN", "Hungarian ISO-8859-2"),
    "IT437": ("cp437", "IT850", "Italian CP-437"),
    "PT850": ("cp850", "PTISO", "Portuguese CP-850"),
    "SL852": None,
    "SLISO": ("iso8859_2", "SL852", "Slovenian ISO-8859-2"),
    "SLWIN": ("cp1250", "SL852", "Slovenian Windows-1250"),
    "SV850": ("cp850", "SVWIN", "Swedish CP-850"),
    "UA1251": ("cp1251", "RU1251", "Ukrainian Windows-1251"),
}
ACSORT = {"NONE": 0, "EQUAL": 1, "INTERLEAVED": 2}


def load(d, cp):
    with open(os.path.join(d, "cp_%s.json" % cp.lower())) as f:
        return json.load(f)


def fixture_table(j):
    bs = sorted(j["bytes"], key=lambda b: b["byte"])
    return {
        "desc": j["description"],
        "binary": j["collation"] == "binary",
        "acsort": ACSORT[j.get("acsort", "NONE")],
        "upper": [b["upper"] for b in bs],
        "lower": [b["lower"] for b in bs],
        "flags": [(1 if b["isalpha"] else 0) | (2 if b["isupper"] else 0) | (4 if b["islower"] else 0)
                  | (8 if b["isdigit"] else 0) for b in bs],
        "unicode": [b["unicode"] for b in bs],
        "primary": [b["primary"] for b in bs],
        "rank": [b["rank"] for b in bs],
        "verified": True,
    }


def decode(codec, b):
    try:
        return ord(bytes([b]).decode(codec))
    except UnicodeDecodeError:
        return b


def derived_table(codec, sib, desc):
    uni = [decode(codec, b) for b in range(256)]
    pos = {u: b for b, u in enumerate(uni)}
    s_uni = sib["unicode"]
    t = {"desc": desc, "binary": sib["binary"], "acsort": sib["acsort"], "unicode": uni,
         "verified": False}
    upper = list(range(256))
    lower = list(range(256))
    flags = [0] * 256
    for b in range(256):
        if 0x30 <= b <= 0x39:
            flags[b] = 8
    # letters known to the sibling, by Unicode
    up_seq, lo_seq = [], []
    s_order = sorted(range(256), key=lambda x: sib["rank"][x])
    for sb in s_order:
        f = sib["flags"][sb]
        if not f & 1:
            continue
        b = pos.get(s_uni[sb])
        if b is None:
            continue
        flags[b] = f
        if f & 2:
            up_seq.append(b)
            lb = pos.get(s_uni[sib["lower"][sb]])
            if lb is not None:
                lower[b] = lb
        if f & 4:
            lo_seq.append(b)
            ub = pos.get(s_uni[sib["upper"][sb]])
            if ub is not None:
                upper[b] = ub
    if sib["binary"]:
        # extra letters of this codepage (Ukrainian in CP-1251) by Unicode case pairs
        for b in range(128, 256):
            ch = chr(uni[b])
            if flags[b] or not ch.isalpha():
                continue
            if ch.isupper() and ch.lower() != ch and ord(ch.lower()) in pos:
                flags[b] = 1 | 2
                lower[b] = pos[ord(ch.lower())]
            elif ch.islower() and ch.upper() != ch and ord(ch.upper()) in pos:
                flags[b] = 1 | 4
                upper[b] = pos[ord(ch.upper())]
        rank = list(range(256))
        primary = list(range(256))
    else:
        def key(b):
            if b in up_seq:
                return (min(up_seq), 1, up_seq.index(b))
            if b in lo_seq:
                return (min(lo_seq), 1, lo_seq.index(b))
            return (b, 0, 0)
        order = sorted(range(256), key=key)
        rank = [0] * 256
        for i, b in enumerate(order):
            rank[b] = i
        # primary weights: the sibling's primary classes of the same characters
        primary = [0] * 256
        p = -1
        last_class = None
        for b in order:
            s = None
            sb = [x for x in range(256) if s_uni[x] == uni[b] and sib["flags"][x] & 1]
            cls = sib["primary"][sb[0]] if sb and (flags[b] & 1) else ("b", b)
            if cls != last_class:
                p += 1
                last_class = cls
            primary[b] = p
    t.update(upper=upper, lower=lower, flags=flags, rank=rank, primary=primary)
    return t


def arr(name, values, ctype="uint8_t"):
    out = ["    /* %s */ {" % name]
    line = "      "
    for i, v in enumerate(values):
        line += "%d," % v
        if i % 32 == 31:
            out.append(line)
            line = "      "
    if line.strip():
        out.append(line)
    out.append("    },")
    return "\n".join(out)


def main():
    d = sys.argv[1]
    tables = {}
    for cp in FIXTURE:
        tables[cp] = fixture_table(load(d, cp))
    for cp, spec in DERIVED.items():
        if spec is None:
            continue
        codec, sib, desc = spec
        tables[cp] = derived_table(codec, tables[sib], desc)
    print("// Generated by source/xbase/gen/gen_codepages.py from fixtures/codepage; do not edit.")
    print("// Fields: id, description, verified by a fixture, binary collation, accent mode,")
    print("// upper, lower, flags (1 alpha 2 upper 4 lower 8 digit), unicode, primary, rank.")
    print("static const CodepageData kCodepageData[] = {")
    for cp in sorted(tables):
        t = tables[cp]
        print("  {\"%s\", \"%s\", %s, %s, %d," % (cp, t["desc"], "true" if t["verified"] else "false",
                                               "true" if t["binary"] else "false", t["acsort"]))
        print(arr("upper", t["upper"]))
        print(arr("lower", t["lower"]))
        print(arr("flags", t["flags"]))
        print(arr("unicode", t["unicode"], "uint16_t"))
        print(arr("primary", t["primary"]))
        print(arr("rank", t["rank"]))
        print("  },")
    print("};")
    # UTF8 case pairs and flags
    with open(os.path.join(d, "cp_utf8.json")) as f:
        u = json.load(f)
    print("// UTF8: code point, upper, lower, flags (sorted by code point).")
    print("static const Utf8Char kUtf8Chars[] = {")
    for p in sorted(u["points"], key=lambda p: p["codepoint"]):
        fl = (1 if p["isalpha"] else 0) | (2 if p["isupper"] else 0) | (4 if p["islower"] else 0) | (8 if p["isdigit"] else 0)
        if fl == 0 and p["upper"] == p["codepoint"] and p["lower"] == p["codepoint"]:
            continue
        print("  {%d, %d, %d, %d}," % (p["codepoint"], p["upper"], p["lower"], fl))
    print("};")


if __name__ == "__main__":
    main()
