#!/usr/bin/env python3
"""Writes the broken-file corpus next to this script.

Each file is an intact Jet 4 file with one deliberate fault (or no Jet file
at all). expected.txt lists, per file, the status the engine must give when
the file is opened and every user table is scanned: a code, and the page the
fault is on where one is named ("*" = any clear status, used for random
damage where only "no crash, no hang" is promised).

Bases: real files from ../jet4-samples (jackcess_adox_jet4.mdb, the smallest,
for header and catalog faults; mdbreader_password_V2003_nopw.mdb for a real
user table) and ok_built.mdb (written by the read tests' file builder with
BuiltFileCorpus.DISABLED_WriteBase: every column type, long values on single
rows and in chains, a relocated row), which is itself expected to read Ok.
Run again to regenerate; the output is deterministic.
"""
import os
import random
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
PAGE = 4096


def rc4(key, n):
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) & 255
        s[i], s[j] = s[j], s[i]
    out, i, j = [], 0, 0
    for _ in range(n):
        i = (i + 1) & 255
        j = (j + s[i]) & 255
        s[i], s[j] = s[j], s[i]
        out.append(s[(s[i] + s[j]) & 255])
    return bytes(out)


MASK = rc4(bytes([0xC7, 0xDA, 0x39, 0x6B]), 128)


def load(name):
    path = os.path.join(HERE, "..", "jet4-samples", name) if not name.startswith("ok_") else os.path.join(HERE, name)
    return bytearray(open(path, "rb").read())


def u16(b, at):
    return struct.unpack_from("<H", b, at)[0]


def u32(b, at):
    return struct.unpack_from("<I", b, at)[0]


def slot_start(b, page, row):
    return page * PAGE + (u16(b, page * PAGE + 14 + 2 * row) & 0x1FFF)


def slot_end(b, page, row):
    return page * PAGE + (PAGE if row == 0 else u16(b, page * PAGE + 14 + 2 * (row - 1)) & 0x1FFF)


def data_pages(b, owner):
    return [p for p in range(len(b) // PAGE) if b[p * PAGE] == 1 and u32(b, p * PAGE + 4) == owner]


def lval_pages(b):
    return data_pages(b, 0x4C41564C)


entries = []


def emit(name, data, code, page="-"):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(bytes(data))
    entries.append(f"{name} {code} {page}")


REAL = "mdbreader_password_V2003_nopw.mdb"
ADOX = "jackcess_adox_jet4.mdb"
BUILT = "ok_built.mdb"
REAL_TABLE = 46   # Table1's definition page in the real file
BUILT_TYPES = 4   # AllTypes' definition page in the built file

# Not Jet 4 at all.
emit("empty.mdb", b"", "NotJet4")
emit("short_header.mdb", load(ADOX)[:100], "NotJet4")
rng = random.Random(3)
emit("random_bytes.mdb", bytes(rng.randrange(256) for _ in range(16 * PAGE)), "NotJet4")
for version, name in ((0, "jet3_version.mdb"), (2, "ace2007_version.mdb"), (5, "ace2016_version.mdb")):
    b = load(ADOX)
    b[0x14] = version
    emit(name, b, "NotJet4")
b = load(ADOX)
b[4:19] = b"MSISAM Database"
emit("other_engine_name.mdb", b, "NotJet4")

# A database key: every page but the header would be encrypted.
b = load(ADOX)
for i, k in enumerate(struct.pack("<I", 0x12345678)):
    b[0x3E + i] = MASK[0x3E - 0x18 + i] ^ k
emit("database_key.mdb", b, "Encrypted")

# Cut short.
emit("truncated_before_catalog.mdb", load(ADOX)[: 2 * PAGE], "Corruption", 2)
emit("truncated_mid_page.mdb", load(ADOX)[: 2 * PAGE + 1000], "Corruption", 2)
b = load(REAL)
last = max(data_pages(b, REAL_TABLE))  # a real file cut before its table's last data page
emit("truncated_before_table_data.mdb", b[: last * PAGE], "Corruption", last)

# Table definitions.
b = load(ADOX)
b[2 * PAGE] = 1
emit("catalog_not_a_definition.mdb", b, "Corruption", 2)
b = load(REAL)
struct.pack_into("<I", b, REAL_TABLE * PAGE + 4, REAL_TABLE)
emit("definition_chain_loop.mdb", b, "Corruption", REAL_TABLE)
b = load(BUILT)
struct.pack_into("<I", b, BUILT_TYPES * PAGE + 4, 9999)
emit("definition_chain_past_end.mdb", b, "Corruption", 9999)
b = load(REAL)
struct.pack_into("<H", b, REAL_TABLE * PAGE + 45, 0xFFFF)
emit("definition_column_count.mdb", b, "Corruption", REAL_TABLE)
b = load(BUILT)
struct.pack_into("<I", b, BUILT_TYPES * PAGE + 51, 0x40000000)
emit("definition_index_count.mdb", b, "Corruption", BUILT_TYPES)
b = load(ADOX)
struct.pack_into("<H", b, 2 * PAGE + 45, 0x0400)
emit("catalog_column_count.mdb", b, "Corruption", 2)

# Data pages and rows.
b = load(BUILT)
page = data_pages(b, BUILT_TYPES)[0]
struct.pack_into("<H", b, page * PAGE + 14, 0x0005)
emit("row_offset_into_header.mdb", b, "Corruption", page)
b = load(BUILT)
struct.pack_into("<H", b, page * PAGE + 12, 3000)
emit("row_count_too_large.mdb", b, "Corruption", page)
b = load(BUILT)
end = slot_end(b, page, 0)
mask = (u16(b, slot_start(b, page, 0)) + 7) // 8
struct.pack_into("<H", b, end - mask - 2, 0x00F0)   # variable column count of row 0
emit("row_variable_count.mdb", b, "Corruption", page)
b = load(BUILT)
struct.pack_into("<H", b, end - mask - 4, 0x0FF0)   # offset of row 0's first variable column
emit("row_variable_offset.mdb", b, "Corruption", page)
b = load(BUILT)
start = slot_start(b, page, 0)
struct.pack_into("<H", b, start, 0x0100)         # column count: the null mask no longer fits
emit("row_column_count.mdb", b, "Corruption", page)

# Usage maps.
b = load(BUILT)
ref = u32(b, BUILT_TYPES * PAGE + 55)
map_page, map_row = ref >> 8, ref & 0xFF
at = slot_start(b, map_page, map_row)
b[at] = 7
emit("usage_map_unknown_type.mdb", b, "Corruption", map_page)
b = load(BUILT)
b[at] = 1
struct.pack_into("<I", b, at + 1, 2)              # reference map whose bitmap page is a definition
emit("usage_map_reference_wrong_page.mdb", b, "Corruption", 2)
b = load(BUILT)
struct.pack_into("<I", b, BUILT_TYPES * PAGE + 55, (9000 << 8) | 0)
emit("usage_map_pointer_past_end.mdb", b, "Corruption", 9000)
b = load(BUILT)
b[at] = 0
struct.pack_into("<I", b, at + 1, 0x00FFFF00)     # window far past the end with bits set
emit("usage_map_window_past_end.mdb", b, "Corruption", "*")

# Long values and relocated rows in the built file.
b = load(BUILT)
types_pages = data_pages(b, BUILT_TYPES)
first = types_pages[0]
row = 4  # the row with the chained memo and OLE values (after a deleted and a moved row)


def field_of(b, page, row, wanted_kind):
    """Finds a 12-byte long-value header of the given kind in a row."""
    start, end = slot_start(b, page, row), slot_end(b, page, row)
    for at in range(start + 2, end - 12):
        if b[at + 3] == wanted_kind and u32(b, at + 4) >> 8 in lval_pages(b):
            length = b[at] | (b[at + 1] << 8) | (b[at + 2] << 16)
            if length > 4000:
                return at
    raise SystemExit("no long value found")


chain = field_of(b, first, row, 0x00)
ptr = u32(b, chain + 4)
lv_page, lv_row = ptr >> 8, ptr & 0xFF
lv_at = slot_start(b, lv_page, lv_row)
c = bytearray(b)
struct.pack_into("<I", c, lv_at, ptr)             # first chain row points at itself
emit("long_value_chain_loop.mdb", c, "Corruption", lv_page)
c = bytearray(b)
struct.pack_into("<I", c, lv_at, 0)               # chain ends after one row
emit("long_value_chain_short.mdb", c, "Corruption", lv_page)
c = bytearray(b)
struct.pack_into("<I", c, chain + 4, (7777 << 8) | 0)
emit("long_value_pointer_past_end.mdb", c, "Corruption", 7777)
c = bytearray(b)
struct.pack_into("<I", c, chain + 4, (first << 8) | 0)  # points into a data page row
emit("long_value_pointer_wrong_page.mdb", c, "Corruption", "*")
c = bytearray(b)
c[chain + 3] = 0x20
emit("long_value_unknown_kind.mdb", c, "Corruption", first)

moved = None
for r in range(u16(b, first * PAGE + 12)):
    if u16(b, first * PAGE + 14 + 2 * r) & 0xC000 == 0x4000:
        moved = r
assert moved is not None
at = slot_start(b, first, moved)
c = bytearray(b)
struct.pack_into("<I", c, at, (first << 8) | moved)   # overflow pointer to itself
emit("overflow_pointer_loop.mdb", c, "Corruption", first)
c = bytearray(b)
struct.pack_into("<I", c, at, (8888 << 8) | 0)
emit("overflow_pointer_past_end.mdb", c, "Corruption", 8888)

# Random damage: flipped bits and cut-out runs anywhere past the header.
entries.append("ok_built.mdb Ok -")
for seed in range(6):
    rng = random.Random(100 + seed)
    c = bytearray(load(BUILT if seed % 2 else ADOX))
    for _ in range(40):
        at = rng.randrange(PAGE, len(c))
        c[at] ^= 1 << rng.randrange(8)
    emit(f"flipped_bits_{seed}.mdb", c, "*", "*")
for seed in range(2):
    rng = random.Random(200 + seed)
    c = bytearray(load(BUILT))
    at = rng.randrange(PAGE, len(c) - 600)
    del c[at:at + rng.randrange(16, 600)]
    emit(f"cut_run_{seed}.mdb", c, "*", "*")

with open(os.path.join(HERE, "expected.txt"), "w") as f:
    f.write("# file code page   (generated by make_broken.py; \"*\" = any clear status)\n")
    f.write("\n".join(entries) + "\n")
