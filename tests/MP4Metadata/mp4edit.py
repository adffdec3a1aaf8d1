#!/usr/bin/python3
"""Edits the boxes of a small MPEG-4 file for the format-class tests.

usage: mp4edit.py IN OUT OPERATION [ARG...] [-- OPERATION [ARG...]]...

  mdhd TIMESCALE DURATION   time scale and duration of the first track
  bitrate BITS              first track's duration set so that its samples
                            make BITS bit/s
  entry NAME                renames the first track's first sample entry
  alac-config-length N      cuts the decoder configuration ("alac" inside the
                            "alac" entry) to N bytes
  alac-config-byte I V      sets byte I of that configuration
  alac-sample-size V        sample size field of the "alac" sample entry
  esds-object-type V        object type of the first track's "esds"
  audio-object-type V       MPEG-4 audio object type (below 31) in that "esds"
  notracks                  removes every "trak" box
  noftyp                    turns "ftyp" into a "free" box of the same size
  item NAME HEX[,HEX...]    appends a "----" item of meaning com.apple.iTunes
                            with one UTF-8 data element per hex value
  append HEX                appends bytes to the end of the file

Chunk offsets follow when the movie box precedes media data and changes size.
"""
import struct
import sys

CONTAINERS = {b'moov', b'trak', b'mdia', b'minf', b'stbl', b'udta', b'meta', b'ilst', b'stsd', b'mp4a',
              b'alac', b'dinf', b'edts'}
PREFIX = {b'meta': 4, b'stsd': 8, b'mp4a': 28, b'alac': 28}


class Box:
    def __init__(self, typ, data=b'', children=None, prefix=b''):
        self.type, self.data, self.children, self.prefix = typ, data, children, prefix
        self.trailer = b''

    def serialize(self):
        if self.children is None:
            body = self.data
        else:
            body = self.prefix + b''.join(c.serialize() for c in self.children) + self.trailer
        return struct.pack('>I4s', len(body) + 8, self.type) + body

    def first(self, typ):
        for c in self.children or []:
            if c.type == typ:
                return c
        return None


def parse(buf, depth=0, parent=None):
    boxes, pos = [], 0
    while pos + 8 <= len(buf):
        size, typ = struct.unpack('>I4s', buf[pos:pos + 8])
        hdr = 8
        if size == 1:
            size = struct.unpack('>Q', buf[pos + 8:pos + 16])[0]
            hdr = 16
        elif size == 0:
            size = len(buf) - pos
        if size < hdr or pos + size > len(buf):
            break
        body = buf[pos + hdr:pos + size]
        container = typ in CONTAINERS and depth < 12
        # The inner "alac" box holds the configuration, not children.
        if typ == b'alac' and parent == b'alac':
            container = False
        if typ in (b'mp4a', b'alac') and parent != b'stsd':
            container = False
        if container:
            n = PREFIX.get(typ, 0)
            children, trailer = parse(body[n:], depth + 1, typ)
            box = Box(typ, children=children, prefix=body[:n])
            box.trailer = trailer
            boxes.append(box)
        else:
            boxes.append(Box(typ, data=body))
        pos += size
    return boxes, buf[pos:]


def first_trak(moov):
    return moov.first(b'trak')


def path(box, *types):
    for t in types:
        box = box.first(t) if box else None
    return box


def sample_entry(moov):
    stsd = path(first_trak(moov), b'mdia', b'minf', b'stbl', b'stsd')
    return stsd.children[0]


def set_mdhd(moov, timescale, duration):
    mdhd = path(first_trak(moov), b'mdia', b'mdhd')
    d = bytearray(mdhd.data)
    if d[0] == 1:
        struct.pack_into('>IQ', d, 20, timescale, duration)
    else:
        struct.pack_into('>II', d, 12, timescale, duration)
    mdhd.data = bytes(d)


def mdhd_timescale(moov):
    d = path(first_trak(moov), b'mdia', b'mdhd').data
    return struct.unpack('>I', d[20:24] if d[0] == 1 else d[12:16])[0]


def sample_bytes(moov):
    stsz = path(first_trak(moov), b'mdia', b'minf', b'stbl', b'stsz').data
    size, count = struct.unpack('>II', stsz[4:12])
    if size:
        return size * count
    return sum(struct.unpack('>%dI' % count, stsz[12:12 + 4 * count]))


def alac_config(moov):
    return sample_entry(moov).first(b'alac')


def set_object_type(moov, value, audio=False):
    esds = sample_entry(moov).first(b'esds')
    d = bytearray(esds.data)
    pos = 4

    def skip_header(pos, tag):
        assert d[pos] == tag, 'unexpected descriptor'
        pos += 1
        while d[pos] & 0x80:
            pos += 1
        return pos + 1
    pos = skip_header(pos, 0x03)
    flags = d[pos + 2]
    pos += 3
    if flags & 0x80:
        pos += 2
    if flags & 0x40:
        pos += 1 + d[pos]
    if flags & 0x20:
        pos += 2
    pos = skip_header(pos, 0x04)
    if audio:
        # The audio object type: the first five bits of the decoder-specific info.
        pos = skip_header(pos + 13, 0x05)
        d[pos] = (value << 3) | (d[pos] & 7)
    else:
        d[pos] = value
    esds.data = bytes(d)


def freeform(name, values):
    mean = Box(b'mean', b'\0\0\0\0' + b'com.apple.iTunes')
    nm = Box(b'name', b'\0\0\0\0' + name.encode())
    data = [Box(b'data', struct.pack('>II', 1, 0) + v) for v in values]
    return Box(b'----', children=[mean, nm] + data)


def ilst(moov):
    udta = moov.first(b'udta')
    if udta is None:
        udta = Box(b'udta', children=[])
        moov.children.append(udta)
    meta = udta.first(b'meta')
    if meta is None:
        hdlr = Box(b'hdlr', b'\0' * 8 + b'mdirappl' + b'\0' * 9)
        meta = Box(b'meta', children=[hdlr], prefix=b'\0\0\0\0')
        udta.children.append(meta)
    lst = meta.first(b'ilst')
    if lst is None:
        lst = Box(b'ilst', children=[])
        meta.children.append(lst)
    return lst


def shift_offsets(moov, delta):
    for trak in moov.children:
        if trak.type != b'trak':
            continue
        stbl = path(trak, b'mdia', b'minf', b'stbl')
        for c in stbl.children:
            if c.type == b'stco':
                n = struct.unpack('>I', c.data[4:8])[0]
                offs = struct.unpack('>%dI' % n, c.data[8:8 + 4 * n])
                c.data = c.data[:8] + struct.pack('>%dI' % n, *[o + delta for o in offs])
            elif c.type == b'co64':
                n = struct.unpack('>I', c.data[4:8])[0]
                offs = struct.unpack('>%dQ' % n, c.data[8:8 + 8 * n])
                c.data = c.data[:8] + struct.pack('>%dQ' % n, *[o + delta for o in offs])


def main():
    src, dst, args = sys.argv[1], sys.argv[2], sys.argv[3:]
    buf = open(src, 'rb').read()
    top, rest = parse(buf)
    moov = next(b for b in top if b.type == b'moov')
    old_moov_size = len(moov.serialize())
    ops, cur = [], []
    for a in args:
        if a == '--':
            ops.append(cur)
            cur = []
        else:
            cur.append(a)
    ops.append(cur)
    tail = b''
    for op in ops:
        name, p = op[0], op[1:]
        if name == 'mdhd':
            set_mdhd(moov, int(p[0]), int(p[1]))
        elif name == 'bitrate':
            ts = mdhd_timescale(moov)
            set_mdhd(moov, ts, sample_bytes(moov) * 8 * ts // int(p[0]))
        elif name == 'entry':
            sample_entry(moov).type = p[0].encode()
        elif name == 'alac-config-length':
            cfg = alac_config(moov)
            cfg.data = cfg.data[:int(p[0])]
        elif name == 'alac-config-byte':
            cfg = alac_config(moov)
            d = bytearray(cfg.data)
            d[int(p[0])] = int(p[1])
            cfg.data = bytes(d)
        elif name == 'alac-sample-size':
            e = sample_entry(moov)
            pre = bytearray(e.prefix)
            struct.pack_into('>H', pre, 18, int(p[0]))
            e.prefix = bytes(pre)
        elif name == 'esds-object-type':
            set_object_type(moov, int(p[0], 0))
        elif name == 'audio-object-type':
            set_object_type(moov, int(p[0], 0), audio=True)
        elif name == 'notracks':
            moov.children = [c for c in moov.children if c.type != b'trak']
        elif name == 'noftyp':
            for b in top:
                if b.type == b'ftyp':
                    b.type = b'free'
        elif name == 'item':
            ilst(moov).children.append(freeform(p[0], [bytes.fromhex(h) for h in p[1].split(',')]))
        elif name == 'append':
            tail += bytes.fromhex(p[0])
        else:
            sys.exit('unknown operation ' + name)
    delta = len(moov.serialize()) - old_moov_size
    moov_index = top.index(moov)
    if delta and any(b.type == b'mdat' for b in top[moov_index + 1:]):
        shift_offsets(moov, delta)
    with open(dst, 'wb') as f:
        for b in top:
            f.write(b.serialize())
        f.write(rest)
        f.write(tail)


main()
