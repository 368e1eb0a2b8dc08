"""Builders of small, valid capture files for the Python tests, one per format.

Each writes a capture to `path` (R&S: the metadata file and its .Wfm.bin
sibling) with the fields tests vary as keyword arguments; every other header
byte is zero. Sample blocks are given as raw stored values.
"""

import struct
from pathlib import Path

import numpy as np


def _text(buf, at, text, width):
    data = text.encode("utf-8") if isinstance(text, str) else bytes(text)
    buf[at:at + width] = data[:width].ljust(width, b"\0")


def _u8(values):
    """Raw 8-bit samples from bytes, a list or an array of small integers."""
    if isinstance(values, (bytes, bytearray)):
        return np.frombuffer(values, dtype=np.uint8)
    return np.asarray(values).astype(np.uint8)


def _raw(values, dtype):
    return np.asarray(values, dtype=dtype).tobytes()


def _write(path, data):
    Path(path).write_bytes(bytes(data))
    return str(path)


# ---- Rigol DS1000Z: FileHeader at 0, WfmHeader1000Z at 64 (ends at 264), then the
# interleaved 8-bit area. With k slots per group (k = flag bits 0-3, 3 counted as 4)
# channel n takes slot 4 - n for k = 4; for k = 2 the lower channel takes slot 1.

def ds1000z_channel(enabled=1, coupling=0, probe_ratio=6, scale=20.0, shift=20.0, inverted=0):
    """Defaults make a sample read raw - 127 volts."""
    return dict(enabled=enabled, coupling=coupling, probe_ratio=probe_ratio, scale=scale, shift=shift,
                inverted=inverted)


def interleave_1000z(blocks):
    """The stored area for per-channel sample blocks {channel: raw bytes} of equal length."""
    channels = sorted(blocks)
    k = {1: 1, 2: 2, 3: 4, 4: 4}[len(channels)]
    n = len(blocks[channels[0]])
    area = np.zeros((n, k), dtype=np.uint8)
    for rank, ch in enumerate(channels):
        slot = 4 - ch if k == 4 else (k - 1 - rank)
        area[:, slot] = _u8(blocks[ch])
    return area.tobytes()


def ds1000z(path, blocks=None, *, model="DS1104Z", firmware="00.04.04.SP4", flags=None, channels=None,
            sample_rate_ghz=1.0, picoseconds_offset=0, memory_depth=None, area=None):
    """`blocks` maps enabled channels to their raw samples; `flags` defaults to their bits."""
    blocks = {1: bytes(range(100, 120))} if blocks is None and area is None else (blocks or {})
    if flags is None:
        flags = sum(1 << (ch - 1) for ch in blocks)
    if channels is None:
        channels = [ds1000z_channel(enabled=1 if (flags >> i) & 1 else 0) for i in range(4)]
    if area is None:
        area = interleave_1000z(blocks) if blocks else b""
    head = bytearray(264)
    head[0:4] = b"\x01\xff\xff\xff"
    _text(head, 8, model, 20)
    _text(head, 28, firmware, 20)
    struct.pack_into("<q", head, 72, picoseconds_offset)
    head[88] = flags
    struct.pack_into("<I", head, 116, len(area) if memory_depth is None else memory_depth)
    struct.pack_into("<f", head, 120, sample_rate_ghz)
    for i, ch in enumerate(channels):
        at = 124 + 28 * i
        struct.pack_into("<BBxxB3xffB", head, at, ch["enabled"], ch["coupling"], ch["probe_ratio"], ch["scale"],
                         ch["shift"], ch["inverted"])
    struct.pack_into("<II", head, 256, 264, 0)
    return _write(path, head + area)


# ---- Rigol DS1000E: one 83-byte header, padded to 276 where CH1's block starts;
# CH2's block follows CH1's. Defaults make a sample read 125 - raw - shift volts.

def ds1000e(path, blocks=None, *, enabled=(1, 1), scale_measured=25_000_000, probe_value=1.0, shift_measured=0,
            inverted=(0, 0), roll_stop=0):
    blocks = blocks or [bytes(range(100, 110)), bytes(range(110, 120))]
    depth = len(blocks[0])
    head = bytearray(276)
    head[0:4] = b"\xa5\xa5\x00\x00"
    struct.pack_into("<II", head, 20, roll_stop, 0)
    struct.pack_into("<I", head, 28, depth)
    for i in range(2):
        at = 34 + 24 * i
        struct.pack_into("<f", head, at + 10, probe_value)
        head[at + 15], head[at + 16] = enabled[i], inverted[i]
        struct.pack_into("<ih", head, at + 18, scale_measured, shift_measured)
    return _write(path, head + b"".join(_u8(b).tobytes() for b in blocks))


# ---- Rigol DS2000 and DS4000: FileHeader2000 at 0; DS2000's waveform header at 56
# (ends 256), DS4000's at 44 (ends 272); the channel blocks follow one after another.

def _channel_2000(buf, at, enabled, volt_per_division, volt_offset, coupling=0, probe_ratio=6):
    struct.pack_into("<BBxxB3xff", buf, at, enabled, coupling, probe_ratio, volt_per_division, volt_offset)


def ds2000(path, blocks=None, *, enabled=None, model="DS2202A", firmware="00.03.05.SP2", volt_offset=0.0,
           sample_rate_hz=1e6, time_offset_ps=0):
    """`blocks` maps channels to raw samples, enabled unless `enabled` lists others;
    a sample reads raw - 127 - volt_offset volts."""
    blocks = blocks or {1: bytes(range(100, 110))}
    enabled = list(blocks) if enabled is None else enabled
    n = len(next(iter(blocks.values())))
    head = bytearray(256)
    head[0:4] = b"\xa5\xa5\x38\x00"
    _text(head, 4, model, 20)
    _text(head, 24, firmware, 20)
    data = b""
    for i in range(4):
        struct.pack_into("<I", head, 0x44 + 4 * i, 256 + len(data))
        _channel_2000(head, 0x78 + 28 * i, 1 if (i + 1) in enabled else 0, 25.0, volt_offset)
        data += _u8(blocks.get(i + 1, b"")).tobytes()
    struct.pack_into("<f", head, 0x60, sample_rate_hz)
    struct.pack_into("<q", head, 0x70, time_offset_ps)
    struct.pack_into("<II", head, 0xF8, 0, n)
    return _write(path, head + data)


def ds4000(path, blocks=None, *, model="DS4054", firmware="00.02.03.00.01", volt_offset=0.0, sample_rate_hz=2e6):
    """A model whose third character is not '2' divides by 32, so a sample reads raw - 127 - volt_offset."""
    blocks = blocks or {1: bytes(range(100, 110))}
    n = len(next(iter(blocks.values())))
    head = bytearray(272)
    head[0:4] = b"\xa5\xa5\x38\x00"
    _text(head, 4, model, 20)
    _text(head, 24, firmware, 20)
    head[0x40] = sum(1 << (ch - 1) for ch in blocks)
    data = b""
    for i in range(4):
        struct.pack_into("<I", head, 0x44 + 4 * i, 272 + len(data))
        _channel_2000(head, 0x7C + 28 * i, 1, 32.0, volt_offset)
        data += _u8(blocks.get(i + 1, b"")).tobytes()
    struct.pack_into("<f", head, 0x64, sample_rate_hz)
    struct.pack_into("<I", head, 0x10C, n)
    return _write(path, head + data)


# ---- Tektronix WFM: the 20-byte static information, then version-dependent fields
# (WFM#003: vertical scale and offset at 168, curve offsets at 822); the curve buffer
# follows at 840 with a 4-byte pre-charge. Samples are signed 16-bit.

def tektronix_wfm(path, samples=(-2, -1, 0, 1, 2), *, version=b"WFM#003\0", big_endian=False,
                  vertical_scale=0.5, vertical_offset=1.0):
    e = "<" if not big_endian else ">"
    curve, precharge = 840, 4
    data = _raw(samples, e + "i2")
    head = bytearray(curve + precharge)
    head[0:2] = b"\xf0\xf0" if big_endian else b"\x0f\x0f"
    head[2:10] = bytes(version).ljust(8, b"\0")[:8]
    head[15] = 2
    struct.pack_into(e + "I", head, 16, curve)
    struct.pack_into(e + "dd", head, 168, vertical_scale, vertical_offset)
    struct.pack_into(e + "II", head, 822, precharge, precharge + len(data))
    return _write(path, head + data + b"\0" * 4)


# ---- Tektronix ISF: a text preamble, then '#', the digit count, the byte count and
# the curve. A sample reads raw * ymult + (yzero - yoff * ymult) volts.

def isf(path, samples=(20, 22, 24, 26), *, byte_order="MSB", ymult=0.5, yoff=10, yzero=1, xincr=1e-6, xzero=-5e-5):
    data = _raw(samples, (">" if byte_order != "LSB" else "<") + "i2")
    count = str(len(data)).encode()
    preamble = (f':WFMP:BYT_N 2;BIT_N 16;ENC BIN;BN_F RI;BYT_O {byte_order};NR_P {len(samples)};'
                f'WFID "Ch1, DC coupling";PT_F Y;XIN {xincr!r};XZE {xzero!r};PT_O 0;XUN "s";'
                f'YMU {ymult};YOF {yoff};YZE {yzero};YUN "V";:CURV ').encode()
    return _write(path, preamble + b"#" + str(len(count)).encode() + count + data + b"\n")


# ---- Rigol DHO: a 24-byte file header, metadata blocks (model text, type-9
# calibrations), a terminator, the 40-byte data-section header, then interleaved
# unsigned 16-bit samples. Default gain 2^-10 V per count, offset word 0:
# a sample reads raw / 1024 - 32 volts.

def dho(path, samples=None, *, model="DHO1204", gain_word=732_421_875, offset_word=0, interval_multiplier=4):
    """`samples` maps channels 1.. to raw values of equal length (channels counted from 1 without gaps)."""
    samples = samples or {1: [32768 + 1024 * i for i in range(-3, 4)]}
    n_ch, n_pts = len(samples), len(next(iter(samples.values())))
    blocks = bytearray()

    def block(block_id, block_type, content):
        blocks.extend(struct.pack("<HHHHH2x", block_id, block_type, len(content), len(content), len(content)))
        blocks.extend(content)

    block(0, 1, model.encode())
    for ch in range(1, n_ch + 1):
        calibration = bytearray(46)
        struct.pack_into("<q", calibration, 1, gain_word)
        struct.pack_into("<q", calibration, 38, offset_word)
        block(ch, 9, bytes(calibration))
    blocks.extend(bytes(12))  # terminator
    total = n_pts * n_ch
    if total & 0xFF == 0:
        raise ValueError("the data section must start with a non-zero byte")
    section = bytearray(40)
    struct.pack_into("<Q", section, 0, total)
    struct.pack_into("<I", section, 16, interval_multiplier)
    struct.pack_into("<I", section, 24, 0 if n_ch == 1 else n_pts)
    interleaved = np.stack([np.asarray(samples[ch], dtype="<u2") for ch in range(1, n_ch + 1)], axis=1)
    head = struct.pack("<I20x", 2)
    return _write(path, head + blocks + section + interleaved.tobytes())


# ---- Keysight/Agilent: a 12-byte file header, then per waveform a 140-byte header
# and one buffer (12-byte header, data). Float buffers are type 1 with 4 bytes per
# point, byte buffers type 6 with 1.

def keysight(path, waveforms=None, *, cookie=b"AG", model="DSO-X 1204G"):
    """`waveforms`: dicts with `samples` (floats, or bytes for a byte buffer), optional
    `n_points`, `x_increment`, `x_origin`."""
    waveforms = waveforms if waveforms is not None else [dict(samples=[0.5, -0.25, 1.0])]
    out = bytearray(cookie + b"10" + bytes(4) + struct.pack("<i", len(waveforms)))
    for w in waveforms:
        raw = w["samples"]
        if isinstance(raw, (bytes, bytearray)):
            buffer_type, width, data = 6, 1, bytes(raw)
        else:
            buffer_type, width, data = 1, 4, _raw(raw, "<f4")
        header = bytearray(140)
        struct.pack_into("<iiii", header, 0, 140, 0, 1, w.get("n_points", len(data) // width))
        struct.pack_into("<dd", header, 32, w.get("x_increment", 1e-9), w.get("x_origin", -5e-9))
        _text(header, 88, model, 24)
        out += header + struct.pack("<iHhi", 12, buffer_type, width, len(data)) + data
    return _write(path, out)


# ---- Siglent SDS: a fixed 2048-byte header of (value, magnitude code) pairs, then one
# 8-bit block per enabled channel. With 25 V/div a sample reads raw - 128 - offset volts.

def siglent(path, blocks=None, *, offset=0.0, time_per_div=1e-3, time_shift=0.0, sample_rate=1e6):
    blocks = blocks or {1: bytes(range(128, 138))}
    n = len(next(iter(blocks.values())))
    head = bytearray(2048)
    for k in range(4):
        struct.pack_into("<I", head, 4 * k, 1 if (k + 1) in blocks else 0)
        struct.pack_into("<dI", head, 16 + 16 * k, 25.0, 8)
        struct.pack_into("<dI", head, 80 + 16 * k, offset, 8)
    struct.pack_into("<dI", head, 212, time_per_div, 8)
    struct.pack_into("<dI", head, 228, time_shift, 8)
    struct.pack_into("<IdI", head, 244, n, sample_rate, 8)
    return _write(path, head + b"".join(_u8(blocks[ch]).tobytes() for ch in sorted(blocks)))


# ---- LeCroy: a 346-byte WAVEDESC descriptor at 0, then the first wave array.
# A sample reads raw * gain - offset volts.

def lecroy(path, samples=(-2, -1, 0, 1, 2), *, template="LECROY_2_3", source=0, sixteen_bit=True, gain=0.25,
           offset=0.5, horiz_interval=2e-9, horiz_offset=-1e-8):
    data = _raw(samples, "<i2" if sixteen_bit else "i1")
    desc = bytearray(346)
    desc[0:8] = b"WAVEDESC"
    _text(desc, 16, template, 16)
    struct.pack_into("<H", desc, 32, 1 if sixteen_bit else 0)
    desc[34] = 1  # little-endian
    struct.pack_into("<ii", desc, 36, 346, 0)
    struct.pack_into("<i", desc, 60, len(data))
    struct.pack_into("<i", desc, 116, len(samples))
    struct.pack_into("<ff", desc, 156, gain, offset)
    struct.pack_into("<fd", desc, 176, horiz_interval, horiz_offset)
    struct.pack_into("<H", desc, 344, source)
    return _write(path, desc + data)


# ---- Rohde & Schwarz: XML metadata `<base>.bin` and the payload `<base>.Wfm.bin`
# (format code, row count, rows). Float formats store volts as they stand.

def rohde_schwarz(path, columns=None, *, sources=None, x_start=-0.5, x_stop=0.5, record_length=None):
    """`columns`: per listed channel its float samples (format code 4); `sources` the
    channel names, "CH1"... by default. One column is a single-channel export."""
    columns = columns or [[0.5, -0.5, 0.25, 1.0]]
    sources = sources or [f"CH{i + 1}" for i in range(len(columns))]
    rows = len(columns[0])
    props = [f'<Prop Name="XStart" Value="{x_start!r}"/>', f'<Prop Name="XStop" Value="{x_stop!r}"/>',
             f'<Prop Name="RecordLength" Value="{rows if record_length is None else record_length}"/>']
    if len(columns) == 1:
        props += ['<Prop Name="MultiChannelExport" Value="eRS_ONOFF_OFF"/>',
                  f'<Prop Name="Source" Value="eRS_SIGNAL_SOURCE_{sources[0]}"/>',
                  '<Prop Name="VerticalScale" Value="0.1" StepFactorValue="1"/>']
    else:
        slots = range(len(columns))
        props += ['<Prop Name="MultiChannelExport" Value="eRS_ONOFF_ON"/>',
                  '<Prop Name="MultiChannelExportState" ' + " ".join(f'I_{k}="eRS_ONOFF_ON"' for k in slots) + "/>",
                  '<Prop Name="MultiChannelSource" ' + " ".join(f'I_{k}="{sources[k]}"' for k in slots) + "/>",
                  '<Prop Name="MultiChannelVerticalScale" StepFactorValue="1" '
                  + " ".join(f'I_{k}="0.{k + 1}"' for k in slots) + "/>"]
    xml = '<?xml version="1.0" encoding="UTF-8"?>\n<Database>\n' + "\n".join(props) + "\n</Database>\n"
    Path(path).write_text(xml, encoding="utf-8")
    payload = struct.pack("<II", 4, rows) + np.stack([np.asarray(c, "<f4") for c in columns], axis=1).tobytes()
    base = str(path)[:-len(".bin")]
    _write(base + ".Wfm.bin", payload)
    return str(path)
