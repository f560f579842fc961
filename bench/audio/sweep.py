#!/usr/bin/env python3
"""Robustness sweep of the audio road on streams made by other encoders.

Makes a wide table of valid AC-3, MPEG audio and DVD LPCM streams with
ffmpeg and twolame (elementary streams and DVD / MPEG-1 program streams),
decodes them with build/bin/audiodec and build/bin/dvdgraph, and compares
with ffmpeg's decode: AC-3 through the downmix matrix within a few LSB
(dither-free copies made with ac3edit), MPEG audio within 1 LSB, LPCM
exactly; full length, sample rate, IEC 61937 bursts against the frames and
the first time stamp against ffprobe. Then damaged copies (cut, bit flips,
broken CRC): no crash or hang, a sane exit status, silence of whole frames.

  bench/audio/sweep.py [--build DIR] [--jobs N] [--only REGEX] [--keep DIR] [--quick]

Prints one line per case and a summary; exits 1 when a case failed. Needs
ffmpeg, ffprobe and twolame. Not a CI test: a full run takes minutes.
"""
import argparse
import array
import concurrent.futures
import math
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import wave

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
A = None  # parsed arguments
WORK = None

# ---------------------------------------------------------------------------
# Helpers


def run(cmd, timeout=120, env=None):
    """Runs a shell command; returns (status, stdout+stderr). Status -999 is a hang."""
    try:
        p = subprocess.run(cmd, shell=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout,
                           env=env)
        return p.returncode, p.stdout.decode('utf-8', 'replace')
    except subprocess.TimeoutExpired:
        return -999, 'timeout'


def ff(args):
    status, out = run('ffmpeg -nostdin -hide_banner -loglevel error -y ' + args)
    return status == 0, out


def read_wav(path):
    with wave.open(path, 'rb') as w:
        rate, ch, n = w.getframerate(), w.getnchannels(), w.getnframes()
        data = array.array('h', w.readframes(n))
    return rate, ch, data


def read_f32(path):
    data = array.array('f')
    with open(path, 'rb') as f:
        data.frombytes(f.read())
    return data


def read_bytes(path):
    with open(path, 'rb') as f:
        return f.read()


def write_bytes(path, data):
    with open(path, 'wb') as f:
        f.write(data)


class Registry:
    """A private registry with both filters registered."""

    def __init__(self):
        self.path = os.path.join(WORK, 'registry')
        bindir = os.path.join(A.build, 'bin')
        env = dict(os.environ, OV_REGISTRY=self.path)
        for lib in ('libOVAudio.so', 'libOVVideo.so'):
            s, out = run('%s/regsvr %s/%s' % (bindir, bindir, lib), env=env)
            if s != 0:
                sys.exit('regsvr failed: ' + out)
        self.env = dict(env, OV_SCREEN_BACKEND='headless')


REG = None


def audiodec(inp, out, extra=''):
    return run('%s/bin/audiodec %s %s %s' % (A.build, inp, out, extra), timeout=60)


def dvdgraph(inp, extra):
    return run('%s/bin/dvdgraph %s %s --timeout 60' % (A.build, inp, extra), timeout=90, env=REG.env)


# ---------------------------------------------------------------------------
# AC-3 headers and the downmix the engine applies

AC3_RATES = [48000, 44100, 32000]
AC3_KBPS = [32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 640]
CLEV = [0.7071068, 0.5946035, 0.5, 0.5946035]
SLEV = [0.7071068, 0.5, 0.0, 0.5]
H = 0.70709997  # the single-precision 0.7071


def ac3_frame_bytes(fscod, frmsizecod):
    r = AC3_KBPS[frmsizecod // 2]
    if fscod == 0:
        return r * 4
    if fscod == 2:
        return r * 6
    return (r * 320 // 147 + (frmsizecod & 1)) * 2


class Bits:
    def __init__(self, data, pos=0):
        self.d, self.p = data, pos * 8

    def get(self, n):
        v = 0
        for _ in range(n):
            v = (v << 1) | ((self.d[self.p >> 3] >> (7 - (self.p & 7))) & 1)
            self.p += 1
        return v


def ac3_bsi(frame):
    b = Bits(frame, 4)
    h = {'fscod': b.get(2), 'frmsizecod': b.get(6), 'bsid': b.get(5), 'bsmod': b.get(3), 'acmod': b.get(3)}
    acmod = h['acmod']
    h['cmixlev'] = b.get(2) if (acmod & 1) and acmod != 1 else 0
    h['surmixlev'] = b.get(2) if acmod & 4 else 0
    h['dsurmod'] = b.get(2) if acmod == 2 else 0
    h['lfeon'] = b.get(1)
    h['dialnorm'] = b.get(5)
    if b.get(1):
        b.get(8)
    if b.get(1):
        b.get(8)
    if b.get(1):
        b.get(7)
    h['dialnorm2'] = b.get(5) if acmod == 0 else 0
    return h


def ac3_frames(data):
    """Offsets of the frames of an AC-3 elementary stream, by their own lengths."""
    out, p = [], 0
    while p + 6 <= len(data):
        if data[p] != 0x0B or data[p + 1] != 0x77:
            p += 1
            continue
        n = ac3_frame_bytes(data[p + 4] >> 6, data[p + 4] & 63)
        out.append((p, n))
        p += n
    return out


STREAM_ORDER = {0: ['FL', 'FR'], 1: ['FC'], 2: ['FL', 'FR'], 3: ['FL', 'FC', 'FR'], 4: ['FL', 'FR', 'BC'],
                5: ['FL', 'FC', 'FR', 'BC'], 6: ['FL', 'FR', 'SL', 'SR'], 7: ['FL', 'FC', 'FR', 'SL', 'SR']}
POSITION = ['FL', 'FR', 'FC', 'LFE', 'BL', 'BR', 'BC', 'SL', 'SR']


def decoded_order(acmod, lfe):
    present = STREAM_ORDER[acmod] + (['LFE'] if lfe else [])
    return [p for p in POSITION if p in present]


def ac3_matrix(acmod, surround, cmixlev, surmixlev, dual=2):
    """Coefficients on sample values of the channels in stream order (left, right)."""
    c = H if surround else CLEV[cmixlev]
    s = SLEV[surmixlev]
    L, R = [0.0] * 5, [0.0] * 5

    def put(ch, l, r):
        L[ch], R[ch] = l, r
    if acmod == 0:
        if dual == 0:
            put(0, H, H)
        elif dual == 1:
            put(1, H, H)
        elif dual == 3:
            put(0, .5, .5), put(1, .5, .5)
        else:
            put(0, 1, 0), put(1, 0, 1)
    elif acmod == 1:
        put(0, H, H)
    elif acmod == 2:
        put(0, 1, 0), put(1, 0, 1)
    elif acmod == 3:
        put(0, 1, 0), put(1, c, c), put(2, 0, 1)
    elif acmod == 4:
        put(0, 1, 0), put(1, 0, 1), put(2, -H, H) if surround else put(2, s, s)
    elif acmod == 5:
        put(0, 1, 0), put(1, c, c), put(2, 0, 1), put(3, -H, H) if surround else put(3, s, s)
    elif acmod == 6:
        put(0, 1, 0), put(1, 0, 1)
        if surround:
            put(2, -H, H), put(3, -H, H)
        else:
            put(2, s, 0), put(3, 0, s)
    else:
        put(0, 1, 0), put(1, c, c), put(2, 0, 1)
        if surround:
            put(3, -H, H), put(4, -H, H)
        else:
            put(3, s, 0), put(4, 0, s)
    return L, R


def dialnorm_gain(d):
    return 1.0 if d == 0 else 2.0 ** ((d - 31) / 6.0)


def ac3_expected(es_path, bsi, surround, dual=2):
    """ffmpeg's decode of every channel through the engine's downmix and gains, as 16-bit stereo."""
    raw = es_path + '.f32'
    ok, out = ff("-i '%s' -c:a pcm_f32le -f f32le '%s'" % (es_path, raw))
    if not ok:
        return None
    s = read_f32(raw)
    acmod, lfe = bsi['acmod'], bsi['lfeon']
    order = decoded_order(acmod, lfe)
    n = len(order)
    where = [order.index(c) for c in STREAM_ORDER[acmod]]
    L, R = ac3_matrix(acmod, surround, bsi['cmixlev'], bsi['surmixlev'], dual)
    g1 = dialnorm_gain(bsi['dialnorm'])
    g2 = dialnorm_gain(bsi['dialnorm2']) if acmod == 0 else g1
    gains = [g1] * len(where)
    if acmod == 0:
        gains[1] = g2
    lc = [L[i] * gains[i] for i in range(len(where))]
    rc = [R[i] * gains[i] for i in range(len(where))]
    res = array.array('h')
    for f in range(0, len(s) - n + 1, n):
        a = b = 0.0
        for i, w in enumerate(where):
            v = s[f + w]
            a += lc[i] * v
            b += rc[i] * v
        for v in (a, b):
            v = max(-32767.0, min(32767.0, v * 32767.0))
            res.append(int(round(v)))
    return res


def compare(ours, ref):
    """(worst difference, samples differing by more than 1), or None when lengths differ."""
    if len(ours) != len(ref):
        return None
    worst = many = 0
    for a, b in zip(ours, ref):
        d = abs(a - b)
        if d > worst:
            worst = d
        if d > 1:
            many += 1
    return worst, many


def snr(ours, ref):
    sig = err = 0.0
    for a, b in zip(ours, ref):
        sig += b * b
        err += (a - b) * (a - b)
    if sig == 0:
        return 999.0
    return 10 * math.log10(sig / max(err, 1e-9))


# ---------------------------------------------------------------------------
# Sources

def tone_expr(nch, rate, dur, amp=0.25):
    """aevalsrc with one tone per channel."""
    exprs = '|'.join('%g*sin(2*PI*%d*t)' % (amp, 250 + 170 * c) for c in range(nch))
    return "-f lavfi -i \"aevalsrc=exprs='%s':s=%d:d=%g\"" % (exprs, rate, dur)


LAYOUT_CHANNELS = {'mono': 1, 'stereo': 2, '3.0': 3, '3.0(back)': 3, '2.1': 3, 'quad': 4, 'quad(side)': 4,
                   '4.0': 4, '5.0': 5, '5.0(side)': 5, '5.1': 6, '5.1(side)': 6, '3.1': 4, '4.1': 5,
                   'FC+LFE': 2, 'FL+FR+LFE+BC': 4, '7.1': 8}


# ---------------------------------------------------------------------------
# Cases

class Result:
    def __init__(self, name):
        self.name, self.ok, self.notes = name, True, []

    def fail(self, msg):
        self.ok = False
        self.notes.append('FAIL ' + msg)

    def note(self, msg):
        self.notes.append(msg)

    def skip(self, why):
        """A case the encoder or muxer cannot make: not counted."""
        self.note(why)
        self.skipped = True
        return self

    def line(self):
        return '%-4s %-58s %s' % ('ok' if self.ok else 'FAIL', self.name, '; '.join(self.notes))


def case_dir(name):
    d = os.path.join(WORK, re.sub(r'[^A-Za-z0-9_.+-]', '_', name))
    os.makedirs(d, exist_ok=True)
    return d


def check_ac3_es(name, es, r, surround=False, dual=2, tol=2, extra=''):
    """Decodes an AC-3 elementary stream with audiodec and compares it with the reference."""
    data = read_bytes(es)
    frames = ac3_frames(data)
    if not frames:
        r.fail('no frames')
        return None
    bsi = ac3_bsi(data[frames[0][0]:frames[0][0] + 16])
    r.note('acmod %d lfe %d fs %d %dB' % (bsi['acmod'], bsi['lfeon'], AC3_RATES[bsi['fscod']], frames[0][1]))
    d = os.path.dirname(es)
    clean = es + '.clean.ac3'
    s, out = run('%s/bin/ac3edit %s %s --nodither' % (A.build, es, clean))
    if s != 0:
        r.fail('ac3edit: ' + out.strip())
        return None
    wav = os.path.join(d, 'ours.wav')
    s, out = audiodec(clean, wav, ('--surround ' if surround else '') + '--dualmono %d %s' % (dual, extra))
    if s != 0:
        r.fail('audiodec status %d %s' % (s, out.strip()))
        return None
    rate, ch, ours = read_wav(wav)
    if rate != AC3_RATES[bsi['fscod']] or ch != 2:
        r.fail('wav header %d Hz %d ch' % (rate, ch))
    ref = ac3_expected(clean, bsi, surround, dual)
    if ref is None:
        r.fail('ffmpeg cannot decode')
        return None
    if len(ours) != len(ref):
        r.fail('length %d frames, reference %d' % (len(ours) // 2, len(ref) // 2))
        return bsi
    worst, many = compare(ours, ref)
    r.note('worst %d LSB' % worst)
    if worst > tol:
        r.fail('%d samples off by more than 1' % many)
    # With dither on: the same signal, different noise.
    s, out = audiodec(es, wav, ('--surround ' if surround else '') + '--dualmono %d %s' % (dual, extra))
    if s == 0:
        rate, ch, noisy = read_wav(wav)
        nref = ac3_expected(es, bsi, surround, dual)
        if nref is not None and len(noisy) == len(nref):
            q = snr(noisy, nref)
            r.note('dither snr %.0f dB' % q)  # the two decoders' dither noise differs
        else:
            r.fail('dithered length')
    else:
        r.fail('audiodec dithered status %d' % s)
    return bsi


def ac3_case(enc, layout, rate, kbps, opts='', dur=0.5, surround=False):
    name = 'ac3/%s %s %d %dk %s%s' % (enc, layout, rate, kbps, opts, ' surround' if surround else '')
    r = Result(name)
    d = case_dir(name)
    es = os.path.join(d, 'in.ac3')
    nch = LAYOUT_CHANNELS[layout]
    lay = layout.replace('FC+LFE', 'FC+LFE')
    ok, out = ff("%s -af aformat=channel_layouts='%s' -c:a %s -b:a %dk %s -f ac3 '%s'" %
                 (tone_expr(nch, rate, dur), lay, enc, kbps, opts, es))
    if not ok:
        return r.skip('encoder refuses: ' + out.strip().splitlines()[-1][:80] if out.strip() else 'encoder refuses')
    check_ac3_es(name, es, r, surround=surround)
    return r


def ac3_spdif_check(es, spdif, r):
    """Each 6144-byte burst against its AC-3 frame."""
    data = read_bytes(es)
    frames = ac3_frames(data)
    b = read_bytes(spdif)
    if len(b) != 6144 * len(frames):
        r.fail('spdif %d bytes for %d frames' % (len(b), len(frames)))
        return
    for i, (p, n) in enumerate(frames):
        burst = b[6144 * i:6144 * (i + 1)]
        bsmod = data[p + 5] & 7
        pa, pb, pc, pd = struct.unpack('<4H', burst[:8])
        if (pa, pb, pc, pd) != (0xF872, 0x4E1F, (bsmod << 8) | 1, n * 8):
            r.fail('burst %d head %04x %04x %04x %d' % (i, pa, pb, pc, pd))
            return
        frame = data[p:p + n]
        swapped = bytearray(n)
        swapped[0::2], swapped[1::2] = frame[1::2], frame[0::2]
        if burst[8:8 + n] != bytes(swapped) or any(burst[8 + n:]):
            r.fail('burst %d payload' % i)
            return
    r.note('%d bursts ok' % len(frames))


# ---- MPEG audio

MPA_KBPS = {(0, 1): [32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448],
            (0, 2): [32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384],
            (1, 1): [32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256],
            (1, 2): [8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160]}


def mpa_frames(data):
    """(offset, length, header fields) of an MPEG audio elementary stream by the headers' lengths."""
    rates = {0: [44100, 48000, 32000], 1: [22050, 24000, 16000]}
    out, p = [], 0
    while p + 4 <= len(data):
        if data[p] != 0xFF or data[p + 1] < 0xF0:
            p += 1
            continue
        h = struct.unpack('>I', data[p:p + 4])[0]
        low = 0 if (h >> 19) & 1 else 1
        layer = 4 - ((h >> 17) & 3)
        bri, sri, pad = (h >> 12) & 15, (h >> 10) & 3, (h >> 9) & 1
        if layer not in (1, 2) or bri in (0, 15) or sri == 3:
            p += 1
            continue
        br = MPA_KBPS[(low, layer)][bri - 1]
        sr = rates[low][sri]
        n = (12000 * br // sr + pad) * 4 if layer == 1 else 144000 * br // sr + pad
        out.append((p, n, {'layer': layer, 'rate': sr, 'kbps': br, 'mode': (h >> 6) & 3, 'crc': not (h >> 16) & 1}))
        p += n
    return out


def to_s16(s):
    res = array.array('h')
    for v in s:
        v = max(-32768.0, min(32767.0, v * 32768.0))
        res.append(int(v))  # toward zero, as the synthesis does
    return res


def mpa_references(es, layer):
    """mpg123's and ffmpeg's decodes (ffmpeg's demuxer drops a first frame whose header differs from the next)."""
    refs = []
    raw = es + '.mpg123.f32'
    s, out = run("mpg123 -q --no-gapless -e f32 -s '%s' > '%s'" % (es, raw))
    if s == 0:
        refs.append(('mpg123', to_s16(read_f32(raw))))
    raw = es + '.f32'
    ok, out = ff("-f mp3 -c:a %s -i '%s' -c:a pcm_f32le -f f32le '%s'" % ('mp1float' if layer == 1 else 'mp2float',
                                                                          es, raw))
    if ok:
        refs.append(('ffmpeg', to_s16(read_f32(raw))))
    return refs


def mpa_reference(es, layer):
    refs = mpa_references(es, layer)
    return refs[0][1] if refs else None


def best_match(ours, refs, r, tol):
    """Compares with each reference; passes when one agrees in length and within tol."""
    seen = []
    for name, ref in refs:
        c = compare(ours, ref)
        if c is not None and c[0] <= tol:
            r.note('worst %d LSB (%s)' % (c[0], name))
            return True
        seen.append('%s: %s' % (name, 'length %d/%d' % (len(ours), len(ref)) if c is None else 'worst %d' % c[0]))
    r.fail('; '.join(seen) if seen else 'no reference decode')
    return False


def check_mpa_es(es, r, tol=1):
    data = read_bytes(es)
    frames = mpa_frames(data)
    if not frames:
        r.fail('no frames')
        return
    h = frames[0][2]
    r.note('L%d %d Hz %dk mode %d%s %d frames' % (h['layer'], h['rate'], h['kbps'], h['mode'],
                                                  ' crc' if h['crc'] else '', len(frames)))
    wav = os.path.join(os.path.dirname(es), 'ours.wav')
    s, out = audiodec(es, wav)
    if s != 0:
        r.fail('audiodec status %d %s' % (s, out.strip()))
        return
    rate, ch, ours = read_wav(wav)
    want_ch = 1 if h['mode'] == 3 else 2
    if rate != h['rate'] or ch != want_ch:
        r.fail('wav header %d Hz %d ch' % (rate, ch))
    best_match(ours, mpa_references(es, h['layer']), r, tol)


def mp2_ffmpeg_case(enc, rate, ch, kbps, dur=0.4):
    name = 'mpa/%s %d %s %dk' % (enc, rate, 'mono' if ch == 1 else 'stereo', kbps)
    r = Result(name)
    d = case_dir(name)
    es = os.path.join(d, 'in.mp2')
    ok, out = ff("%s -c:a %s -b:a %dk -f mp2 '%s'" % (tone_expr(ch, rate, dur, 0.4), enc, kbps, es))
    if not ok:
        return r.skip('encoder refuses')
    check_mpa_es(es, r)
    return r


def twolame_case(rate, mode, kbps, opts='', dur=0.4):
    name = 'mpa/twolame %d -m %s %dk %s' % (rate, mode, kbps, opts)
    r = Result(name)
    d = case_dir(name)
    es = os.path.join(d, 'in.mp2')
    ch = 1 if mode == 'm' else 2
    src = os.path.join(d, 'src.wav')
    ok, out = ff("%s -c:a pcm_s16le '%s'" % (tone_expr(ch, rate, dur, 0.4), src))
    s, out = run("twolame --quiet -m %s -b %d %s '%s' '%s'" % (mode, kbps, opts, src, es))
    if s != 0 or not os.path.exists(es) or os.path.getsize(es) == 0:
        return r.skip('encoder refuses')
    check_mpa_es(es, r)
    return r


def layer1_case(low, rate_index, bitrate, mode, opts=''):
    name = 'mpa/gen L1 low%d rate%d br%d mode%d %s' % (low, rate_index, bitrate, mode, opts)
    r = Result(name)
    d = case_dir(name)
    es = os.path.join(d, 'in.mp1')
    s, out = run('%s/bin/mpegaudio_gen %s --layer 1 %s --rate %d --bitrate %d --mode %d %s --frames 12 --loudest 4' %
                 (A.build, es, '--low' if low else '', rate_index, bitrate, mode, opts))
    if s != 0:
        if 'no valid frame' in out:  # nothing fits beside the side information
            r.note('no frame fits')
            r.skipped = True
        else:
            r.fail('generator: ' + out.strip())
        return r
    check_mpa_es(es, r)
    return r


# ---- program streams

def first_scr(path):
    """SCR of the first pack, in 90 kHz ticks (fractional)."""
    data = read_bytes(path)[:4096]
    p = data.find(b'\x00\x00\x01\xba')
    b = data[p + 4:p + 14]
    if b[0] >> 6 == 1:  # MPEG-2
        base = ((b[0] >> 3) & 7) << 30 | (b[0] & 3) << 28 | b[1] << 20 | (b[2] >> 3) << 15 | (b[2] & 3) << 13 | \
            b[3] << 5 | b[4] >> 3
        ext = (b[4] & 3) << 7 | b[5] >> 1
        return base + ext / 300.0
    base = ((b[0] >> 1) & 7) << 30 | b[1] << 22 | (b[2] >> 1) << 15 | b[3] << 7 | b[4] >> 1
    return float(base)


def first_audio_pts(path):
    s, out = run("ffprobe -v error -select_streams a:0 -show_entries packet=pts -of csv=p=0 -read_intervals %%+#1 '%s'"
                 % path)
    try:
        return int(out.split()[0])
    except (ValueError, IndexError):
        return None


def check_ps(ps, r, kind, ref_pcm=None, es_for_spdif=None, surround=True, tol=2):
    """Runs a program stream through dvdgraph; compares with ref_pcm (16-bit stereo or mono)."""
    d = os.path.dirname(ps)
    wav, log = os.path.join(d, 'dvd.wav'), os.path.join(d, 'dvd.log')
    s, out = dvdgraph(ps, "--audio '%s' --log '%s'" % (wav, log))
    if s != 0:
        r.fail('dvdgraph status %d %s' % (s, out.strip().replace('\n', ' | ')[:200]))
        return
    rate, ch, ours = read_wav(wav)
    r.note('%d Hz %d ch' % (rate, ch))
    if ref_pcm is not None:
        ref_rate, ref = ref_pcm
        if rate != ref_rate:
            r.fail('rate %d, want %d' % (rate, ref_rate))
        if len(ours) != len(ref):
            r.fail('length %d, reference %d' % (len(ours), len(ref)))
        else:
            worst, many = compare(ours, ref)
            r.note('worst %d LSB' % worst)
            if worst > tol:
                r.fail('%d samples off' % many)
    # The first sample's time against the stream's first time stamp, with one
    # pack per call so that no later (muxer-rounded) stamp re-bases it.
    s, out = dvdgraph(ps, "--audio '%s' --log '%s' --batch 1" % (wav + '.b1.wav', log))
    pts = first_audio_pts(ps)
    lines = [l.split() for l in open(log) if l.startswith('audio')]
    if s != 0:
        r.fail('dvdgraph --batch 1 status %d' % s)
    elif read_wav(wav + '.b1.wav')[2] != ours:  # the Receive road gives the same samples
        r.fail('one pack per call differs')
    elif pts is not None and lines:
        want = (pts - first_scr(ps)) * 1000 / 9
        got = int(lines[0][2])
        # Within three ticks of 90 kHz; ffmpeg's LPCM stamps are off by up to a few ms.
        if abs(got - want) > (20000 if kind == 'lpcm' else 334):
            r.fail('first time %d, ffprobe %.0f' % (got, want))
        else:
            r.note('time %+d' % (got - want))
    if es_for_spdif:
        sp = os.path.join(d, 'dvd.spdif')
        s, out = dvdgraph(ps, "--spdif '%s'" % sp)
        if s != 0:
            r.fail('dvdgraph --spdif status %d' % s)
        else:
            ac3_spdif_check(es_for_spdif, sp, r)


def ps_ac3_case(fmt, layout, rate, kbps, dur=1.0):
    name = 'ps/%s ac3 %s %d %dk' % (fmt, layout, rate, kbps)
    r = Result(name)
    d = case_dir(name)
    es, ps = os.path.join(d, 'in.ac3'), os.path.join(d, 'in.' + fmt)
    ok, out = ff("%s -af aformat=channel_layouts='%s' -c:a ac3 -b:a %dk -f ac3 '%s'" %
                 (tone_expr(LAYOUT_CHANNELS[layout], rate, dur), layout, kbps, es))
    if not ok:
        return r.skip('encoder refuses')
    ok, out = ff("-i '%s' -c:a copy -f %s '%s'" % (es, fmt, ps))
    if not ok:
        r.fail('mux: ' + out)
        return r
    # The reference: our own elementary-stream decode, surround matrix (the filter's default).
    wav = os.path.join(d, 'es.wav')
    s, out = audiodec(es, wav, '--surround')
    if s != 0:
        r.fail('audiodec %d' % s)
        return r
    rate_es, ch, pcm = read_wav(wav)
    check_ps(ps, r, 'ac3', (rate_es, pcm), es_for_spdif=es, tol=0)
    return r


def ps_mpa_case(fmt, rate, ch, kbps, encoder='mp2', dur=1.0):
    name = 'ps/%s %s %d %s %dk' % (fmt, encoder, rate, 'mono' if ch == 1 else 'stereo', kbps)
    r = Result(name)
    d = case_dir(name)
    es, ps = os.path.join(d, 'in.mp2'), os.path.join(d, 'in.' + fmt)
    if encoder == 'twolame':
        src = os.path.join(d, 'src.wav')
        ff("%s -c:a pcm_s16le '%s'" % (tone_expr(ch, rate, dur, 0.4), src))
        s, out = run("twolame --quiet -m %s -b %d '%s' '%s'" % ('m' if ch == 1 else 'j', kbps, src, es))
        ok = s == 0
    else:
        ok, out = ff("%s -c:a %s -b:a %dk -f mp2 '%s'" % (tone_expr(ch, rate, dur, 0.4), encoder, kbps, es))
    if not ok:
        return r.skip('encoder refuses')
    ok, out = ff("-f mp3 -i '%s' -c:a copy -f %s '%s'" % (es, fmt, ps))
    if not ok:
        return r.skip('muxer refuses: ' + out.strip()[:80])
    # The elementary stream against the references, then the program stream against it.
    wav = os.path.join(d, 'es.wav')
    s, out = audiodec(es, wav)
    if s != 0:
        r.fail('audiodec %d' % s)
        return r
    rate_es, ch, pcm = read_wav(wav)
    best_match(pcm, mpa_references(es, 2), r, 1)
    check_ps(ps, r, 'mpa', (rate_es, pcm), tol=0)
    return r


def ps_mixed_case(fmt, acodec, second):
    """Audio beside video and a second audio stream: the first audio stream plays as it does alone."""
    name = 'ps/%s video + %s + %s' % (fmt, acodec, second)
    r = Result(name)
    d = case_dir(name)
    es, ps = os.path.join(d, 'in.es'), os.path.join(d, 'in.' + fmt)
    ok, out = ff("%s -c:a %s -f %s '%s'" % (tone_expr(2, 48000, 1.2), acodec, 'ac3' if 'ac3' in acodec else 'mp2', es))
    if not ok:
        return r.skip('encoder refuses')
    ok, out = ff("-f lavfi -i testsrc=size=352x240:rate=25:d=1.2 -i '%s' %s -map 0:v -map 1:a %s "
                 "-c:v mpeg2video -c:a:0 copy %s -f %s '%s'" %
                 (es, tone_expr(6, 48000, 1.2, 0.1), '-map 2:a' if second else '',
                  ('-c:a:1 ' + second) if second else '', fmt, ps))
    if not ok:
        return r.skip('muxer refuses: ' + out.strip()[-80:])
    wav = os.path.join(d, 'es.wav')
    s, out = audiodec(es, wav, '--surround')
    rate, ch, pcm = read_wav(wav)
    check_ps(ps, r, 'mixed', (rate, pcm), tol=0)
    return r


def ps_lpcm_case(fmt, rate, layout, bits, dur=0.6):
    name = 'ps/%s lpcm %d %s s%d' % (fmt, rate, layout, bits)
    r = Result(name)
    d = case_dir(name)
    ps = os.path.join(d, 'in.' + fmt)
    nch = LAYOUT_CHANNELS[layout]
    src = os.path.join(d, 'src.wav')
    ok, out = ff("%s -af aformat=channel_layouts='%s' -c:a pcm_s%dle '%s'" %
                 (tone_expr(nch, rate, dur, 0.4), layout, 16 if bits == 16 else 32, src))
    ok, out = ff("-i '%s' -c:a pcm_dvd -sample_fmt %s -f %s '%s'" % (src, 's16' if bits == 16 else 's32', fmt, ps))
    if not ok:
        return r.skip('encoder/muxer refuses: ' + (out.strip().splitlines() or [''])[-1][:80])
    # The reference: ffmpeg's decode of the program stream, first two channels (or mono doubled),
    # top 16 bits, every second frame at 96 kHz.
    raw = os.path.join(d, 'ref.s32')
    ok, out = ff("-i '%s' -c:a pcm_s32le -f s32le '%s'" % (ps, raw))
    if not ok:
        r.fail('ffmpeg cannot decode')
        return r
    s = array.array('i')
    s.frombytes(read_bytes(raw))
    res = array.array('h')
    step = 2 if rate == 96000 else 1
    for f in range(0, len(s) // nch, step):
        a = s[f * nch] >> 16
        res.append(a)
        if nch > 1:
            res.append(s[f * nch + 1] >> 16)
    check_ps(ps, r, 'lpcm', (rate // step, res), tol=0)
    return r


# ---------------------------------------------------------------------------
# Damaged streams

def frames_of(pcm, per):
    return [pcm[i:i + per] for i in range(0, len(pcm), per)]


def damaged_cases(kind, es, rnd, r, container=None):
    """Cut, bit-flipped and CRC-broken copies of es: no crash, no hang, a sane
    status, and every frame but the damaged one (and the next, whose overlap
    or synthesis history it feeds) exactly as in the clean decode."""
    data = read_bytes(es)
    frames = ac3_frames(data) if kind == 'ac3' else [(p, n) for p, n, _ in mpa_frames(data)]
    d = os.path.dirname(es)
    ext = os.path.splitext(es)[1]
    typ = '--type ' + ('ac3' if kind == 'ac3' else 'mpeg')
    s, out = audiodec(es, es + '.wav', typ + ' --surround')
    rate, ch, clean = read_wav(es + '.wav')
    per = (1536 if kind == 'ac3' else 1152) * ch
    clean_frames = frames_of(clean, per)
    variants = []
    # Cut mid-frame at a few places: the whole frames before the cut play.
    for k in (1, len(frames) // 2, len(frames) - 1):
        p, n = frames[k]
        variants.append(('cut%d' % k, data[:p + n // 2], ('cut', k)))
    # Single bit flips after the sync word, in the header and in the body.
    for k in range(10):
        fi = rnd.randrange(1, len(frames) - 2)
        p, n = frames[fi]
        bit = rnd.randrange(16, n * 8) if k > 2 else rnd.randrange(16, 64)
        b = bytearray(data)
        b[p + bit // 8] ^= 0x80 >> (bit % 8)
        variants.append(('flip%d_f%d_b%d' % (k, fi, bit), bytes(b), ('flip', fi)))
    # A broken check word (the last byte of an AC-3 frame; an MPEG frame's CRC word).
    fi = len(frames) // 3
    p, n = frames[fi]
    b = bytearray(data)
    if kind == 'ac3':
        b[p + n - 1] ^= 0x55
        variants.append(('crc_f%d' % fi, bytes(b), ('flip', fi)))
    elif not (data[p + 1] & 1):
        b[p + 4] ^= 0x55
        variants.append(('crc_f%d' % fi, bytes(b), ('flip', fi)))
    # Garbage in front and between frames (sync-like bytes of both kinds).
    junk = bytes(rnd.randrange(256) for _ in range(700))
    variants.append(('garbage', junk + data[:frames[3][0]] + bytes([0x0B, 0x77, 0xFF, 0xF5] * 30) +
                     data[frames[3][0]:], ('garbage', 3)))
    for label, blob, (what, fi) in variants:
        path = os.path.join(d, 'bad_%s%s' % (label, ext))
        write_bytes(path, blob)
        wav = path + '.wav'
        s, out = audiodec(path, wav, typ + ' --surround')
        if s < 0 or s > 1:
            r.fail('%s: audiodec status %d %s' % (label, s, out.strip()[:100]))
            continue
        got = frames_of(read_wav(wav)[2], per) if s == 0 else []
        if what == 'cut':
            if got != clean_frames[:fi]:
                r.fail('%s: %d frames out, %d whole frames in' % (label, len(got), fi))
        elif what == 'flip':
            bad = [i for i in range(min(len(got), len(clean_frames))) if got[i] != clean_frames[i]]
            bit = int(label.split('_b')[1]) if '_b' in label else -1
            if kind == 'mpa' and 16 <= bit < 20 and len(got) == len(clean_frames) - 1:
                # A bit-rate index made larger: the frame by that length takes in the
                # next one (the check word of an MPEG audio frame is not compared).
                r.note('%s: the next frame is taken in' % label)
            elif len(got) != len(clean_frames):
                r.fail('%s: %d frames out, %d in' % (label, len(got), len(clean_frames)))
            elif [i for i in bad if i not in (fi, fi + 1)]:
                r.fail('%s: frames %s differ' % (label, bad))
            elif kind == 'ac3' and fi in bad and any(got[fi]):
                r.fail('%s: damaged frame not silent' % label)
            elif kind == 'ac3' and fi + 1 in bad and got[fi + 1][512:] != clean_frames[fi + 1][512:]:
                r.fail('%s: the frame after the damage differs past its first block' % label)
        elif what == 'garbage':
            # The garbage adds at most silence (or a false frame); every frame of the
            # stream plays after it (the first one from a cleared overlap or history).
            tail = clean[per * (fi + 1):]
            pcm = read_wav(wav)[2] if s == 0 else []
            if len(pcm) < len(clean) or pcm[len(pcm) - len(tail):] != tail:
                r.fail('%s: %d samples out for %d' % (label, len(pcm), len(clean)))
        if container and what != 'garbage':
            ps = path + '.' + container
            ok, out = ff("-f %s -i '%s' -c:a copy -f %s '%s'" % ('ac3' if kind == 'ac3' else 'mp3', path, container,
                                                                 ps))
            if ok:
                s2, out = dvdgraph(ps, "--audio '%s'" % (ps + '.wav'))
                if s2 < 0 or s2 > 1:
                    r.fail('%s: dvdgraph status %d %s' % (label, s2, out.strip()[:100]))
                elif s2 == 0:
                    # Against the elementary stream the muxer actually wrote (its demuxer
                    # drops or cuts frames whose headers look wrong).
                    back = ps + ext
                    ff("-i '%s' -c:a copy -f %s '%s'" % (ps, 'ac3' if kind == 'ac3' else 'mp2', back))
                    audiodec(back, back + '.wav', typ + ' --surround')
                    got = frames_of(read_wav(back + '.wav')[2], per) if os.path.exists(back + '.wav') else []
                    filt = frames_of(read_wav(ps + '.wav')[2], per)
                    if filt != got:
                        diff = [i for i in range(min(len(filt), len(got))) if filt[i] != got[i]]
                        r.fail('%s: dvdgraph %d frames, audiodec %d, differing %s' % (label, len(filt), len(got),
                                                                                  diff[:6]))
    r.note('%d damaged copies' % len(variants))


def damaged_case(kind, make, container='dvd', seed=1):
    name = 'bad/%s %s seed %d' % (kind, make, seed)
    r = Result(name)
    d = case_dir(name)
    es = os.path.join(d, 'in.' + ('ac3' if kind == 'ac3' else 'mp2'))
    if make.startswith('twolame'):
        src = os.path.join(d, 'src.wav')
        ff("%s -c:a pcm_s16le '%s'" % (tone_expr(2, 48000, 1.0, 0.4), src))
        s, out = run("twolame --quiet %s '%s' '%s'" % (make[len('twolame'):], src, es))
        ok = s == 0
    else:
        ok, out = ff("%s %s '%s'" % (tone_expr(2 if '-ac 2' in make else 6, 48000, 1.0), make, es))
    if not ok:
        r.fail('encoder')
        return r
    if kind == 'ac3':  # dither-free, so that frames decode the same whatever came before
        os.rename(es, es + '.dither')
        run('%s/bin/ac3edit %s %s --nodither' % (A.build, es + '.dither', es))
    damaged_cases(kind, es, random.Random(seed), r, container)
    return r


def stress_case(make, fmt, seed):
    """Random damage of every kind (bytes, runs, cuts, repeats, also in pack
    and packet headers): only the exit status and the absence of a hang or
    a sanitizer report are checked."""
    name = 'stress/%s %s seed %d' % (make, fmt, seed)
    r = Result(name)
    d = case_dir(name)
    src = os.path.join(d, 'in.' + fmt)
    ok, out = ff("%s %s -f %s '%s'" % (tone_expr(6 if '5.1' in make else 2, 48000, 1.5), make, fmt, src))
    if not ok:
        r.fail('encoder: ' + out.strip()[:80])
        return r
    data = read_bytes(src)
    rnd = random.Random(seed)
    for k in range(24):
        b = bytearray(data)
        for _ in range(rnd.randrange(1, 40)):
            what = rnd.randrange(5)
            p = rnd.randrange(len(b))
            if what == 0:
                b[p] = rnd.randrange(256)
            elif what == 1:
                n = rnd.randrange(1, 64)
                b[p:p + n] = bytes(rnd.randrange(256) for _ in range(n))[:len(b) - p]
            elif what == 2:
                b[p] ^= 1 << rnd.randrange(8)
            elif what == 3:
                n = rnd.randrange(1, 3000)
                b[p:p + n] = b[max(0, p - n):p]
            else:
                b[p:p + 4] = rnd.choice([b'\x0b\x77\x0b\x77', b'\xff\xfc\xff\xfd', b'\x00\x00\x01\xbd',
                                          b'\x00\x00\x01\xba'])
        if rnd.randrange(4) == 0:
            b = b[:rnd.randrange(len(b))]
        path = os.path.join(d, 'bad%d.%s' % (k, fmt))
        write_bytes(path, bytes(b))
        if fmt in ('ac3', 'mp2'):
            s, out = audiodec(path, path + '.wav')
        else:
            s, out = dvdgraph(path, "--audio '%s' --spdif '%s'" % (path + '.wav', path + '.spdif'))
        if s < 0 or s > 2:
            r.fail('bad%d: status %d %s' % (k, s, out.strip()[-300:].replace('\n', ' | ')))
    r.note('24 damaged copies')
    return r


def concat_case(kind, parts, fmt=None):
    """Streams of other layouts, bit rates or rates joined end to end: every
    part decodes as it does alone, but for the first frame of each (whose
    overlap or synthesis history comes from the part before)."""
    name = 'concat/%s %s %s' % (kind, ' + '.join(parts), fmt or 'es')
    r = Result(name)
    d = case_dir(name)
    ext = 'ac3' if kind == 'ac3' else 'mp2'
    pieces, alone = [], []
    typ = '--type ' + ('ac3' if kind == 'ac3' else 'mpeg')
    for i, part in enumerate(parts):
        layout, rate, kbps = part.split('/')
        es = os.path.join(d, 'part%d.%s' % (i, ext))
        if kind == 'ac3':
            ok, out = ff("%s -af aformat=channel_layouts='%s' -c:a ac3 -b:a %sk -f ac3 '%s'" %
                         (tone_expr(LAYOUT_CHANNELS[layout], int(rate), 0.3), layout, kbps, es))
            clean = es + '.clean'
            run('%s/bin/ac3edit %s %s --nodither' % (A.build, es, clean))
            os.replace(clean, es)
        else:
            ok, out = ff("%s -c:a mp2 -b:a %sk -f mp2 '%s'" % (tone_expr(LAYOUT_CHANNELS[layout], int(rate), 0.3, 0.4),
                                                             kbps, es))
        if not ok:
            r.fail('encoder ' + part)
            return r
        pieces.append(read_bytes(es))
        audiodec(es, es + '.wav', typ + ' --surround')
        alone.append(read_wav(es + '.wav')[2])
    joined = os.path.join(d, 'joined.' + ext)
    write_bytes(joined, b''.join(pieces))
    s, out = audiodec(joined, joined + '.wav', typ + ' --surround')
    if s != 0:
        r.fail('audiodec %d' % s)
        return r
    got = read_wav(joined + '.wav')[2]
    per = (1536 if kind == 'ac3' else 1152) * 2
    want_len = sum(len(a) if kind == 'ac3' else len(a) * (2 if '/mono' not in '' else 1) for a in alone)
    if kind == 'ac3':
        pos = 0
        for i, a in enumerate(alone):
            seg = got[pos:pos + len(a)]
            if len(seg) != len(a) or seg[per:] != a[per:]:
                r.fail('part %d differs' % i)
            pos += len(a)
        if pos != len(got):
            r.fail('%d samples for %d' % (len(got), pos))
    if fmt:
        ps = joined + '.' + fmt
        ok, out = ff("-f %s -i '%s' -c:a copy -f %s '%s'" % ('ac3' if kind == 'ac3' else 'mp3', joined, fmt, ps))
        back = ps + '.' + ext
        ff("-i '%s' -c:a copy -f %s '%s'" % (ps, ext, back))
        audiodec(back, back + '.wav', typ + ' --surround')
        s, out = dvdgraph(ps, "--audio '%s'" % (ps + '.wav'))
        if s != 0:
            r.fail('dvdgraph %d %s' % (s, out.strip()[-200:]))
        elif read_wav(ps + '.wav')[2] != read_wav(back + '.wav')[2]:
            r.fail('dvdgraph differs from the elementary decode')
    r.note('%d samples' % len(got))
    return r


# ---------------------------------------------------------------------------
# The table

def all_cases():
    cases = []
    add = lambda f, *a, **k: cases.append((f, a, k))
    layouts = ['mono', 'stereo', '3.0', '3.0(back)', '2.1', 'quad', 'quad(side)', '4.0', '5.0', '5.0(side)', '5.1',
               '3.1', '4.1', 'FC+LFE', 'FL+FR+LFE+BC']
    quick = A.quick
    for enc in ('ac3', 'ac3_fixed'):
        for i, layout in enumerate(layouts):
            for j, rate in enumerate(AC3_RATES):
                rates = sorted({AC3_KBPS[(i + j + len(enc)) % len(AC3_KBPS)], 640}) if quick else AC3_KBPS
                for kbps in rates:
                    add(ac3_case, enc, layout, rate, kbps)
    for opts in ['-dialnorm -1', '-dialnorm -20', '-dialnorm -27', '-dialnorm -31', '-dsur_mode on',
                 '-dsur_mode off', '-stereo_rematrixing 0', '-channel_coupling 0', '-channel_coupling 1',
                 '-channel_coupling 1 -cpl_start_band 1', '-channel_coupling 1 -cpl_start_band 3',
                 '-channel_coupling 1 -cpl_start_band 8', '-channel_coupling 1 -cpl_start_band 15',
                 '-room_type large -mixing_level 100', '-copyright 1 -original 0', '-dmix_mode ltrt',
                 '-ad_conv_type hdcd']:
        for layout, kbps in (('stereo', 96), ('5.1', 384), ('3.0', 192)):
            add(ac3_case, 'ac3', layout, 48000, kbps, opts)
    for cm in ('0.707', '0.595', '0.5'):
        for sm in ('0.707', '0.5', '0'):
            for layout in ('5.0', '3.0(back)', 'quad'):
                add(ac3_case, 'ac3', layout, 48000, 384, '-center_mixlev %s -surround_mixlev %s' % (cm, sm))
                add(ac3_case, 'ac3', layout, 48000, 384, '-center_mixlev %s -surround_mixlev %s' % (cm, sm),
                    surround=True)
    # MPEG audio.
    for enc in ('mp2', 'mp2fixed'):
        for rate in (48000, 44100, 32000, 24000, 22050, 16000):
            low = 1 if rate < 32000 else 0
            for ch in (1, 2):
                for kbps in MPA_KBPS[(low, 2)]:
                    add(mp2_ffmpeg_case, enc, rate, ch, kbps)
    for rate in (48000, 44100, 32000, 24000, 22050, 16000):
        low = 1 if rate < 32000 else 0
        for mode in ('s', 'j', 'd', 'm'):
            for kbps in MPA_KBPS[(low, 2)]:
                add(twolame_case, rate, mode, kbps)
        for opts in ('-p', '-d', '-e 5', '-e c', '-p -d -e 5', '-E', '-R 64', '-v -V 5', '-P 0', '-c -o'):
            add(twolame_case, rate, 'j', 128 if not low else 64, opts)
            add(twolame_case, rate, 'm', 64 if not low else 32, opts)
    for low in (0, 1):
        for ri in (0, 1, 2):
            for mode in (0, 1, 2, 3):
                for br in (1, 4, 8, 14):
                    add(layer1_case, low, ri, br, mode, '--crc' if br == 8 else '--padding' if br == 4 else '')
    # Program streams.
    for fmt in ('dvd', 'vob', 'mpeg'):
        for layout, rate, kbps in (('stereo', 48000, 192), ('5.1', 48000, 448), ('mono', 48000, 64),
                                   ('3.0', 44100, 224), ('quad', 32000, 128), ('5.1', 48000, 640),
                                   ('stereo', 48000, 32)):
            add(ps_ac3_case, fmt, layout, rate, kbps)
        for rate, ch, kbps, enc in ((48000, 2, 224, 'mp2'), (48000, 1, 96, 'mp2'), (44100, 2, 192, 'mp2'),
                                    (32000, 2, 64, 'mp2'), (48000, 2, 384, 'twolame'), (24000, 2, 96, 'mp2'),
                                    (48000, 2, 80, 'mp2fixed'), (16000, 1, 32, 'mp2')):
            add(ps_mpa_case, fmt, rate, ch, kbps, enc)
        for rate in (48000, 96000):
            for layout in ('mono', 'stereo', '5.1(side)', '7.1'):
                for bits in (16, 24):
                    add(ps_lpcm_case, fmt, rate, layout, bits)
    for fmt in ('dvd', 'vob', 'mpeg'):
        for acodec, second in (('ac3 -b:a 192k', ''), ('ac3 -b:a 192k', 'ac3 -b:a:1 448k'),
                               ('mp2 -b:a 224k', 'ac3 -b:a:1 384k'), ('ac3 -b:a 384k', 'mp2 -b:a:1 192k')):
            add(ps_mixed_case, fmt, acodec, second)
    # Damage.
    for seed in range(2 if quick else 8):
        for make in ['-c:a ac3 -b:a 448k -f ac3', '-ac 2 -c:a ac3 -b:a 192k -f ac3',
                     '-ac 2 -c:a ac3_fixed -b:a 96k -f ac3']:
            add(damaged_case, 'ac3', make, seed=seed)
        for make in ['-ac 2 -c:a mp2 -b:a 224k -f mp2', 'twolame -m j -b 192 -p', 'twolame -m s -b 384 -E']:
            add(damaged_case, 'mpa', make, seed=seed)
    add(concat_case, 'ac3', ['stereo/48000/192', '5.1/48000/448', 'mono/48000/96', '3.0/48000/640', 'stereo/48000/32'])
    add(concat_case, 'ac3', ['stereo/48000/192', '5.1/44100/448', 'mono/32000/96', 'quad/48000/384'])
    for fmt in ('dvd', 'mpeg'):
        add(concat_case, 'ac3', ['stereo/48000/192', '5.1/48000/448', 'mono/48000/96', '3.0/48000/640'], fmt)
        add(concat_case, 'mpa', ['stereo/48000/192', 'stereo/48000/384', 'stereo/48000/64', 'stereo/48000/256'], fmt)
    add(concat_case, 'mpa', ['stereo/48000/192', 'mono/48000/96', 'stereo/44100/128', 'stereo/24000/64'])
    for seed in range(2 if quick else 6):
        for make, fmt in (('-c:a ac3 -b:a 448k', 'dvd'), ('-c:a mp2 -b:a 224k', 'vob'), ('-c:a pcm_dvd', 'dvd'),
                          ('-c:a ac3 -b:a 192k', 'mpeg'), ('-c:a mp2 -b:a 192k', 'mpeg'), ('-c:a ac3 -b:a 448k', 'ac3'),
                          ('-c:a mp2 -b:a 384k', 'mp2')):
            add(stress_case, make, fmt, seed)
    return cases


def run_case(c):
    f, a, k = c
    try:
        r = f(*a, **k)
    except Exception as e:  # a broken case is reported, not fatal
        r = Result('%s %s' % (f.__name__, a))
        r.fail('exception %r' % e)
        return r
    if r.ok and not A.keep:  # the streams of a full run take gigabytes: only failures stay
        shutil.rmtree(case_dir(r.name), ignore_errors=True)
    return r


def main():
    global A, WORK, REG
    p = argparse.ArgumentParser()
    p.add_argument('--build', default=os.path.join(ROOT, 'build'))
    p.add_argument('--jobs', type=int, default=int(os.environ.get('JOBS', '4')))
    p.add_argument('--only', default='')
    p.add_argument('--keep', default='')
    p.add_argument('--quick', action='store_true')
    A = p.parse_args()
    A.build = os.path.abspath(A.build)
    for tool in ('ffmpeg', 'ffprobe', 'twolame'):
        if not shutil.which(tool):
            sys.exit('sweep: %s not installed' % tool)
    WORK = A.keep or tempfile.mkdtemp(prefix='audio-sweep.')
    os.makedirs(WORK, exist_ok=True)
    os.chdir(WORK)  # whatever a tool leaves behind stays in the work folder
    REG = Registry()
    cases = all_cases()
    if A.only:
        rx = re.compile(A.only)
        cases = [c for c in cases if rx.search(c[0].__name__ + ' ' + ' '.join(map(str, c[1])) + ' ' + str(c[2]))]
    failed = skipped = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=A.jobs) as pool:
        for r in pool.map(run_case, cases):
            print(r.line(), flush=True)
            if getattr(r, 'skipped', False):
                skipped += 1
            elif not r.ok:
                failed += 1
    print('sweep: %d passed, %d failed, %d skipped (work in %s)' % (len(cases) - failed - skipped, failed, skipped,
                                                                   WORK))
    if not A.keep:
        shutil.rmtree(WORK, ignore_errors=True)
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
