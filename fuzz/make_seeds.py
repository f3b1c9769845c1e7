#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into seeds/<target>/.

The Jet seeds are pages cut out of ../tests/data/jet4-samples, laid out the
way each target reads its input (see the comment at the top of each target);
page pointers inside them are renumbered to the pages of the cut. Trailing
zero bytes are dropped, since the targets pad a short page with zeros. The
text seeds (source lists, pz.ini, statements) are written here by hand.
Run again to regenerate; the output is deterministic.
"""
import os
import shutil
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLES = os.path.join(HERE, "..", "tests", "data", "jet4-samples")
SEEDS = os.path.join(HERE, "seeds")
PAGE = 4096
LVAL = 0x4C41564C


def u16(b, o):
    return struct.unpack_from("<H", b, o)[0]


def u32(b, o):
    return struct.unpack_from("<I", b, o)[0]


def trim(b):
    return bytes(b).rstrip(b"\0")


class Jet:
    def __init__(self, path):
        with open(path, "rb") as f:
            data = f.read()
        self.name = os.path.splitext(os.path.basename(path))[0]
        self.pages = [data[i:i + PAGE] for i in range(0, len(data) - PAGE + 1, PAGE)]

    def type(self, p):
        return self.pages[p][0] if p < len(self.pages) else None

    def slots(self, p):
        """(start, end, flags) of each row slot of a data page."""
        page = self.pages[p]
        n = u16(page, 12)
        out = []
        for i in range(min(n, (PAGE - 14) // 2)):
            word = u16(page, 14 + 2 * i)
            end = PAGE if i == 0 else u16(page, 14 + 2 * (i - 1)) & 0x1FFF
            out.append((word & 0x1FFF, end, word & 0xC000))
        return out

    def tdef_chain(self, p):
        chain = []
        while p and p < len(self.pages) and self.type(p) == 2 and p not in chain:
            chain.append(p)
            p = u32(self.pages[p], 4)
        return chain

    def tdef_logical(self, p):
        chain = self.tdef_chain(p)
        logical = bytearray(self.pages[chain[0]])
        for q in chain[1:]:
            logical += self.pages[q][8:]
        return bytes(logical)


def write(target, name, data):
    folder = os.path.join(SEEDS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def header_seeds(files):
    for j in files:
        write("jet_header_fuzz", j.name, j.pages[0])


def tdef_seeds(files):
    seen = set()
    for j in files:
        firsts = [p for p in range(len(j.pages)) if j.type(p) == 2]
        linked = {u32(j.pages[p], 4) for p in firsts}
        for p in firsts:
            if p in linked:
                continue
            chain = j.tdef_chain(p)
            out = bytearray()
            for k, q in enumerate(chain):
                page = bytearray(j.pages[q])
                # Input page k is page k + 1 in the target's file.
                struct.pack_into("<I", page, 4, k + 2 if k + 1 < len(chain) else 0)
                out += page
            out = trim(out)
            if out in seen:
                continue
            seen.add(out)
            write("jet_table_def_fuzz", "%s_p%d" % (j.name, p), out)


def data_page_seeds(files):
    for j in files:
        taken = {}
        for p in range(len(j.pages)):
            if j.type(p) != 1:
                continue
            owner = u32(j.pages[p], 4)
            if owner == LVAL or owner == 0 or j.type(owner) != 2 or not j.slots(p):
                continue
            # One page per table, up to three tables a file.
            if owner in taken or len(taken) >= 3:
                continue
            taken[owner] = p
            logical = trim(j.tdef_logical(owner))
            page = bytearray(j.pages[p])
            struct.pack_into("<I", page, 4, 1)  # the target's table definition is page 1
            write("jet_data_page_fuzz", "%s_p%d" % (j.name, p),
                  struct.pack("<H", len(logical)) + logical + trim(page))


def long_value_seeds(files):
    for j in files:
        lval = [p for p in range(len(j.pages)) if j.type(p) == 1 and u32(j.pages[p], 4) == LVAL]
        for p in lval[:3]:
            for row, (start, end, flags) in enumerate(j.slots(p)[:4]):
                if flags & 0x8000 or end <= start:
                    continue
                # As a single row (kind 0x40).
                page = j.pages[p]
                field = struct.pack("<I", (end - start) | 0x40 << 24) + struct.pack("<II", 1 << 8 | row, 0)
                write("jet_long_value_fuzz", "%s_p%d_r%d_single" % (j.name, p, row),
                      bytes([len(field)]) + field + trim(page))
                # As the start of a chain (kind 0x00), following it over at
                # most three pages.
                order, pages, at, length = [p], {}, (p, row), 0
                visited = set()
                while at and at not in visited:
                    visited.add(at)
                    q, r = at
                    if q >= len(j.pages) or j.type(q) != 1:
                        break
                    slots = j.slots(q)
                    if r >= len(slots):
                        break
                    s, e, _ = slots[r]
                    if e - s < 4:
                        break
                    if q not in order:
                        if len(order) == 3:
                            break
                        order.append(q)
                    length += e - s - 4
                    nxt = u32(j.pages[q], s)
                    at = (nxt >> 8, nxt & 0xFF) if nxt else None
                for q in order:
                    page = bytearray(j.pages[q])
                    for s, e, fl in j.slots(q):
                        if e - s >= 4 and not fl & 0x8000:
                            nxt = u32(page, s)
                            if nxt and (nxt >> 8) in order:
                                struct.pack_into("<I", page, s, (order.index(nxt >> 8) + 1) << 8 | (nxt & 0xFF))
                    pages[q] = bytes(page)
                field = struct.pack("<I", length & 0xFFFFFF) + struct.pack("<II", 1 << 8 | row, 0)
                body = b"".join(pages[q] for q in order)
                write("jet_long_value_fuzz", "%s_p%d_r%d_chain" % (j.name, p, row),
                      bytes([len(field)]) + field + trim(body))
    inline = b"hello, long value"
    field = struct.pack("<I", len(inline) | 0x80 << 24) + bytes(8) + inline
    write("jet_long_value_fuzz", "inline", bytes([len(field)]) + field)


def index_page_seeds(files):
    seen = set()
    for j in files:
        n = 0
        for p in range(len(j.pages)):
            if j.type(p) not in (3, 4) or n >= 3:
                continue
            page = trim(j.pages[p])
            if page in seen or len(page) <= 0x1E0:
                continue
            seen.add(page)
            n += 1
            write("jet_index_page_fuzz", "%s_p%d" % (j.name, p), page)


def usage_map_seeds(files):
    for j in files:
        map_pages = {1}
        for p in range(len(j.pages)):
            if j.type(p) == 2 and len(map_pages) < 3:
                map_pages.add(u32(j.pages[p], 55) >> 8)
        for p in sorted(map_pages):
            if p >= len(j.pages) or j.type(p) != 1:
                continue
            page = bytearray(j.pages[p])
            extra = []
            for s, e, fl in j.slots(p):
                if fl & 0x8000 or e <= s or page[s] != 1:
                    continue
                # A reference map: its bitmap pages follow the map page.
                for o in range(s + 1, e - 3, 4):
                    bp = u32(page, o)
                    if bp and bp < len(j.pages) and j.type(bp) == 5 and len(extra) < 2:
                        extra.append(bp)
                        struct.pack_into("<I", page, o, len(extra) + 1)
                    elif bp:
                        struct.pack_into("<I", page, o, 0)
            body = bytes(page) + b"".join(j.pages[q] for q in extra)
            write("jet_usage_map_fuzz", "%s_p%d" % (j.name, p), trim(body))


def property_blob_seeds():
    # Column name, then for each property: DDL flag, value, name; fields
    # end at a NUL (see jet_property_blob_fuzz.cpp).
    write("jet_property_blob_fuzz", "two_columns",
          "节目名称\0\x01\x01AllowZeroLength\0\x01\x01UnicodeCompression\0\n".encode("utf-16-le") +
          "检测信息\0\x01\x00AllowZeroLength\0".encode("utf-16-le"))
    write("jet_property_blob_fuzz", "one", "ID\0\x00\x01Required\0".encode("utf-16-le"))


def source_text_seeds():
    lines = ["CCTV-1,http://example.com/cctv1.m3u8", "湖南卫视,rtmp://live.example.net/hunan", "",
             "no address here", "名称,带,逗号,https://a.example/x?y=1,2", ",http://empty.name/",
             "mms+tcp://x.example/a", "1abc://bad.scheme/", "CCTV-2 udp://@239.1.1.1:5000"]
    text = "\r\n".join(lines) + "\n"
    write("source_text_fuzz", "gbk", text.encode("gbk"))
    write("source_text_fuzz", "utf8_bom", b"\xef\xbb\xbf" + text.encode("utf-8"))
    write("source_text_fuzz", "utf16_bom", b"\xff\xfe" + text.replace("\r\n", "\n").encode("utf-16-le"))
    write("source_text_fuzz", "pinyin_combining", "Zhe\u0301jia\u0304ng,http://a.example/\x1aafter".encode("utf-16-le"))
    write("source_text_fuzz", "ctrl_z", b"A,http://a/\r\n\x1aB,http://b/\n")


def playlist_seeds():
    m3u = ("#EXTM3U x-tvg-url=\"http://e/a.xml,http://e/b.xml\"\r\n"
           "#EXTINF:-1 tvg-id=\"1\" tvg-name=\"CCTV-1,综合\" group-title=\"央视\",CCTV-1 综合\r\n"
           "#EXTVLCOPT:http-user-agent=Mozilla/5.0\r\nhttp://example.com/cctv1.m3u8\r\n"
           "#EXTINF:-1 tvg-name='湖南卫视',\r\nrtmp://live.example.net/hunan\r\n"
           "http://no.name/\r\n#EXTINF:-1 tvg-name=\"unclosed,\r\nhttp://skipped/\r\n")
    write("playlist_fuzz", "utf8_bom", b"\xef\xbb\xbf" + m3u.encode("utf-8"))
    write("playlist_fuzz", "gbk", m3u.encode("gbk"))
    write("playlist_fuzz", "cr_only", m3u.replace("\r\n", "\r").encode("utf-8"))


def ini_seeds():
    ini = ("[检测设置]\r\n检测长度=1\r\n检测延迟=0\r\n检测等待=30000\r\n长宽等待=20000\r\n"
           "[界面配色]\r\n默认颜色=0\r\n检测颜色=15346453\r\n有效颜色=0\r\n超时颜色=13643728\r\n失效颜色=3672567\r\n"
           "[导出设置]\r\n分割符=\" , \"\r\n后缀=txt\r\n"
           "[播放设置]\r\n是否允许多个播放器=1\r\n播放器类型=1\r\n播放器路径=C:\\Program Files\\VLC\\vlc.exe\r\n")
    write("ini_settings_fuzz", "full", ini.encode("gbk"))
    odd = ("; comment\n[ 检测设置 ]\n检测等待 = '123abc'\nkey without value\n[检测设置]\n检测长度=1\n"
           "[播放设置\n播放器路径=\"unclosed\n[导出设置]\n后缀 =  \"\" \n")
    write("ini_settings_fuzz", "odd", odd.encode("gbk"))
    write("ini_settings_fuzz", "lf_only_no_end", "[导出设置]\n分割符=\t".encode("gbk"))


def sql_seeds():
    statements = [
        "SELECT * FROM 电视直播源",
        "SELECT * FROM [电视直播源] WHERE 节目名称 = ? ORDER BY ID DESC, 直播地址",
        "DELETE FROM 电视直播源 WHERE ID = 17",
        "DELETE * FROM 电视直播源 WHERE ID NOT IN (SELECT MIN(ID) FROM 电视直播源 GROUP BY 直播地址);",
        "UPDATE 电视直播源 SET 检测信息 = '有效', 添加时间 = \"2024-01-01\" WHERE ID IN (1, 2, -3) OR 节目名称 IS NULL",
        "SELECT * FROM 电视直播源 WHERE NOT (ID >= 2 AND ID <> 4) OR 检测信息 IS NOT NULL ORDER BY 添加时间 ASC",
        "UPDATE 电视直播源 SET 节目名称 = ? WHERE 电视直播源.ID < ?",
        "SELECT * FROM 电视直播源 WHERE 直播地址 IN (SELECT MAX(直播地址) FROM 电视直播源 WHERE ID != 1)",
    ]
    for i, s in enumerate(statements):
        write("sql_fuzz", "statement_%d" % i, s.encode("gbk"))


def main():
    if os.path.isdir(SEEDS):
        shutil.rmtree(SEEDS)
    files = [Jet(os.path.join(SAMPLES, n)) for n in sorted(os.listdir(SAMPLES)) if n.endswith(".mdb")]
    header_seeds(files)
    tdef_seeds(files)
    data_page_seeds(files)
    long_value_seeds(files)
    index_page_seeds(files)
    usage_map_seeds(files)
    property_blob_seeds()
    source_text_seeds()
    playlist_seeds()
    ini_seeds()
    sql_seeds()


if __name__ == "__main__":
    main()
