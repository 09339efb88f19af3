#!/usr/bin/env python3
"""Builds tinysong's own song, "Glass Harbour", from nothing but this script.

It synthesises every instrument (plain Python, standard library only), writes the
composition as a Scream Tracker 3 module, song/tinysong.s3m, and writes the packer's
configuration, song/pack.toml.  Both files are committed; the build packs the S3M
with tinysong-pack and never runs Python.  Running the script again gives the same
bytes (the noise generator is seeded, nothing depends on the clock).

    python3 song/make_song.py               # rewrite song/tinysong.s3m and song/pack.toml
    python3 song/make_song.py --preview P   # also write P, a copy for other S3M players

The piece is arranged for the player's master effects device, which routes by
channel number: channel 0 dry; 1..8 through the first echo into the reverb; 9 and 10
four times louder through the second echo, then six times into the reverb and six
times into the output (about 12x on the left and 24x on the right in all); 11 four
times into the output; 12 and up not at all.  Other players know nothing of that
routing, so the preview copy scales the volumes of channels 9..11 to sound roughly
alike in them.

The song is mastered for the player (see MIX_GAIN and GLOBAL_VOLUME): its global volume
uses the player's scale, where 128 is full; the preview copy puts it back on Scream
Tracker's, where 64 is, and takes back the drive into the limiter, which other players lack.
"""

import argparse
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

# ---------------------------------------------------------------------------
# Deterministic noise and small DSP parts
# ---------------------------------------------------------------------------


class Noise:
    """xorshift32: the same white noise on every machine and every Python."""

    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFF or 1

    def next(self):
        x = self.state
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        self.state = x
        return x / 2147483648.0 - 1.0  # in [-1, 1)


class Biquad:
    """Direct form I biquad with the usual cookbook designs."""

    def __init__(self, kind, freq, q, rate):
        w = 2.0 * math.pi * freq / rate
        alpha = math.sin(w) / (2.0 * q)
        c = math.cos(w)
        if kind == "lowpass":
            b = [(1 - c) / 2, 1 - c, (1 - c) / 2]
        elif kind == "highpass":
            b = [(1 + c) / 2, -(1 + c), (1 + c) / 2]
        elif kind == "bandpass":
            b = [alpha, 0.0, -alpha]
        else:
            raise ValueError(kind)
        a0 = 1 + alpha
        self.b = [v / a0 for v in b]
        self.a = [-2 * c / a0, (1 - alpha) / a0]
        self.x1 = self.x2 = self.y1 = self.y2 = 0.0

    def run(self, x):
        y = (self.b[0] * x + self.b[1] * self.x1 + self.b[2] * self.x2
             - self.a[0] * self.y1 - self.a[1] * self.y2)
        self.x2, self.x1 = self.x1, x
        self.y2, self.y1 = self.y1, y
        return y


def fade_edges(data, fade_in, fade_out):
    """Short linear fades so that every sample starts and ends at silence (no clicks)."""
    n = len(data)
    for i in range(min(fade_in, n)):
        data[i] *= i / fade_in
    for i in range(min(fade_out, n)):
        data[n - 1 - i] *= i / fade_out
    return data


def normalise(data, peak):
    top = max(abs(v) for v in data)
    return [v * peak / top for v in data]


# Pitch: a tone of frequency f recorded at rate r plays as middle C at note 48 when its
# c2Speed is r * 261.6255653 / f.  Every tonal instrument is recorded on a C, so its
# c2Speed is the recording rate divided by a power of two.
MIDDLE_C = 261.6255653005986

# ---------------------------------------------------------------------------
# Instruments
# ---------------------------------------------------------------------------


def make_kick(rate=11025):
    """Sine with a falling pitch (160 Hz down to 48 Hz) and a short noise click below
    3.5 kHz, so an 11 kHz recording holds all of it."""
    noise = Noise(0x6B1C)
    click_filter = Biquad("lowpass", 3500, 0.7, rate)
    n = int(0.34 * rate)
    out = []
    phase = 0.0
    for i in range(n):
        t = i / rate
        freq = 48.0 + 112.0 * math.exp(-t / 0.032)
        body = math.sin(phase) * math.exp(-t / 0.15)
        phase += 2.0 * math.pi * freq / rate
        click = click_filter.run(noise.next()) * math.exp(-t / 0.0025) * 0.5
        out.append(body + click)
    return fade_edges(normalise(out, 0.97), 12, int(0.02 * rate))


def make_snare(rate=16000):
    """Snare-clap: two damped drum-head modes under band-limited noise.  Its noise stops
    at 7 kHz, so a 16 kHz recording holds all of it."""
    noise = Noise(0x5A4E)
    high = Biquad("highpass", 900, 0.7, rate)
    low = Biquad("lowpass", 7000, 0.7, rate)
    n = int(0.18 * rate)
    out = []
    for i in range(n):
        t = i / rate
        head = (0.55 * math.sin(2 * math.pi * (180 + 30 * math.exp(-t / 0.01)) * t) * math.exp(-t / 0.05)
                + 0.25 * math.sin(2 * math.pi * 331 * t) * math.exp(-t / 0.03))
        # two quick bursts before the tail give it the smear of a clap
        burst = 1.0 if t < 0.006 or 0.011 < t < 0.016 else 0.55
        hiss = low.run(high.run(noise.next())) * burst * math.exp(-t / 0.085)
        out.append(head + 0.9 * hiss)
    return fade_edges(normalise(out, 0.95), 8, int(0.03 * rate))


# Ratios of the six square oscillators of the classic analogue hi-hat.
HAT_RATIOS = [1.0, 1.4837, 1.8009, 2.5466, 2.6306, 3.8986]


def make_hat(rate, length, decay, peak, seed):
    """Metallic hi-hat: detuned squares and some noise, high-passed, with an exponential decay."""
    noise = Noise(seed)
    hp1 = Biquad("highpass", 6500, 0.8, rate)
    hp2 = Biquad("highpass", 6500, 0.8, rate)
    base = 410.0
    phases = [0.0] * len(HAT_RATIOS)
    n = int(length * rate)
    out = []
    for i in range(n):
        t = i / rate
        s = 0.0
        for k, ratio in enumerate(HAT_RATIOS):
            phases[k] = (phases[k] + base * ratio / rate) % 1.0
            s += 1.0 if phases[k] < 0.5 else -1.0
        s = s / len(HAT_RATIOS) + 0.6 * noise.next()
        out.append(hp2.run(hp1.run(s)) * math.exp(-t / decay))
    return fade_edges(normalise(out, peak), 4, int(0.01 * rate))


def make_rim(rate=22050):
    """A short wooden tick: two damped high modes and a breath of noise."""
    noise = Noise(0x7157)
    band = Biquad("bandpass", 2500, 2.0, rate)
    n = int(0.07 * rate)
    out = []
    for i in range(n):
        t = i / rate
        s = (0.6 * math.sin(2 * math.pi * 1650 * t) * math.exp(-t / 0.012)
             + 0.3 * math.sin(2 * math.pi * 2790 * t) * math.exp(-t / 0.007)
             + 0.4 * band.run(noise.next()) * math.exp(-t / 0.006))
        out.append(s)
    return fade_edges(normalise(out, 0.9), 4, int(0.01 * rate))


def additive(rate, length, partials, envelope):
    """Sum of sine partials (freq Hz, amplitude, decay time constant s, start phase);
    all start at phase 0 unless told otherwise, so the sum starts at silence."""
    n = int(length * rate)
    out = [0.0] * n
    for freq, amp, tau in partials:
        if freq >= rate * 0.45:
            continue
        step = 2.0 * math.pi * freq / rate
        decay = math.exp(-1.0 / (tau * rate))
        a = amp
        phase = 0.0
        for i in range(n):
            out[i] += a * math.sin(phase)
            phase += step
            a *= decay
    return [v * envelope(i / rate) for i, v in enumerate(out)]


def attack_release(attack, length, release):
    def env(t):
        g = min(1.0, t / attack) if attack > 0 else 1.0
        if t > length - release:
            g *= max(0.0, (length - t) / release)
        return g
    return env


def make_bass(rate=22050):
    """Plucked synth bass recorded on C3: a saw-like spectrum whose upper harmonics
    die away faster than the fundamental, like a closing low-pass."""
    f0 = MIDDLE_C / 2
    partials = []
    for h in range(1, 26):
        amp = (1.0 / h) * (1.3 if h == 1 else 1.0)
        tau = 1.1 / (1.0 + 0.35 * (h - 1) ** 1.4)
        partials.append((f0 * h, amp, tau))
    length = 1.5
    data = additive(rate, length, partials, attack_release(0.004, length, 0.08))
    # channel 11 is four times louder: a quieter recording leaves the volume column finer steps
    return normalise(data, 0.5)


def make_pluck(rate=22050):
    """Bright pluck recorded on C4 for the arpeggios."""
    f0 = MIDDLE_C
    partials = []
    for h in range(1, 15):
        amp = 1.0 / h ** 1.4 * (1.0 if h % 2 else 0.7)
        tau = 0.55 / (1.0 + 0.22 * (h - 1) ** 1.5)
        partials.append((f0 * h, amp, tau))
    length = 0.9
    # a 5 ms attack: played two octaves up it still takes more than a millisecond
    data = additive(rate, length, partials, attack_release(0.005, length, 0.06))
    return normalise(data, 0.95)


def make_bell(rate=22050):
    """Glassy bell recorded on C5: inharmonic partials, the low ones ringing longest,
    and a slightly detuned twin of the fundamental that makes it shimmer."""
    f0 = MIDDLE_C * 2
    modes = [(1.0, 1.0, 1.3), (1.0021, 0.35, 1.5), (2.0, 0.45, 0.8), (2.76, 0.32, 0.5),
            (4.07, 0.22, 0.32), (5.43, 0.14, 0.22), (6.8, 0.09, 0.15), (8.21, 0.05, 0.1)]
    partials = [(f0 * r, a, tau) for r, a, tau in modes]
    length = 2.0
    data = additive(rate, length, partials, attack_release(0.0015, length, 0.12))
    return normalise(data, 0.95)


def make_lead(rate=22050):
    """Warm lead recorded on C5: one saw-like voice with a delayed, gentle vibrato and a
    slowly settling level, long enough for the longest note of the melody (D-5 held for
    twelve rows reads 1.8 s of it).  One voice: two detuned ones beat, and a beating
    voice costs the partial stream four times the bytes and still comes out rougher.
    Recorded at two thirds of full scale: one voice is that much louder than two detuned
    ones of the same peak, and the mix was balanced with the two."""
    f0 = MIDDLE_C * 2
    length = 1.9
    n = int(length * rate)
    out = [0.0] * n
    phases = [0.0] * 12
    for i in range(n):
        t = i / rate
        depth = 0.0 if t < 0.3 else min(1.0, (t - 0.3) / 0.5) * 0.005
        wobble = 1.0 + depth * math.sin(2 * math.pi * 5.2 * t)
        s = 0.0
        for h in range(1, 13):
            freq = f0 * h * wobble
            if freq < rate * 0.45:
                phases[h - 1] += 2 * math.pi * freq / rate
                s += math.sin(phases[h - 1]) / h * math.exp(-0.2 * (h - 1))
        out[i] = s

    def env(t):
        g = min(1.0, t / 0.018)
        g *= 0.7 + 0.3 * math.exp(-t / 0.25)
        g *= 1.0 - 0.2 * t / length
        if t > length - 0.15:
            g *= (length - t) / 0.15
        return g

    return normalise([v * env(i / rate) for i, v in enumerate(out)], 0.63)


def pad_harmonic_weight(h):
    """The pad device's harmonic weights (so the preview stand-in has its colour)."""
    if h == 0:
        return 0.0
    w = 1.0 - math.sin((48 - h) / 48 * math.pi)
    if h % 2 == 0:
        w *= 0.5
    if h % 3 == 0:
        w *= 0.25
    if h % 4 == 0:
        w *= 0.125
    if h % 5 == 0:
        w *= 0.0625
    return w


def make_pad_standin(rate=44100):
    """Stand-in for the pad that the player's pad generator computes at load time.

    The packer replaces this sample by the generator; it is here so that the S3M
    plays in other trackers with about the same pitch, colour and decay: middle C at
    44100 Hz, 47 harmonics each spread into a narrow band (two detuned sines with
    random phases), folded at 11025 Hz like the generator's, and the generator's
    fade-out (1 - j/262144)^16."""
    noise = Noise(0xB56C)
    length = 1.5
    n = int(length * rate)
    out = [0.0] * n
    for h in range(1, 48):
        w = pad_harmonic_weight(h)
        if w < 0.01:
            continue
        centre = h * MIDDLE_C
        spread = h * 3.65 * 0.5
        for offset in (-spread, spread):
            freq = centre + offset
            if freq > 11025:
                freq = 22050 - freq  # the generator's waveform folds here too
            amp = w / math.sqrt(h) / math.sqrt(2)
            step = 2 * math.pi * freq / rate
            phase = math.pi * (noise.next() + 1.0)
            for i in range(n):
                out[i] += amp * math.sin(phase + step * i)
    for j in range(n):
        g = 1.0 - j / 262144.0
        out[j] *= g ** 16
    return fade_edges(normalise(out, 0.9), 64, 256)


# ---------------------------------------------------------------------------
# Notes and patterns
# ---------------------------------------------------------------------------

CHANNELS = 12
ROWS = 64
NOTE_CUT = 254
NAMES = {"C": 0, "D": 2, "E": 4, "F": 5, "G": 7, "A": 9, "B": 11}

# Command numbers (S3M letters: A = 1).
CMD_BREAK = 3     # C
CMD_OFFSET = 15   # O
CMD_RETRIG = 17   # Q
CMD_TEMPO = 20    # T
CMD_GLOBAL = 22   # V


def note(name):
    """'A-4' or 'C#5' -> note number, 12 per octave, 48 = middle C (C-4)."""
    semitone = NAMES[name[0]] + (1 if name[1] == "#" else 0)
    return int(name[2]) * 12 + semitone


# Channel faders: the composition's volumes are relative, these set the balance of the
# mix as it comes out of the master device (measured on the player's own rendering).
CHANNEL_TRIM = {0: 0.8, 1: 0.95, 2: 0.6, 3: 0.6, 4: 0.6, 5: 0.58, 6: 0.95, 7: 0.65, 8: 0.95,
                9: 1.7, 10: 1.7, 11: 0.95}

# Mastering (measured on the player's rendering: song/analyse_wav.py, tests/song_test.cpp).
# The master device ends in its limiter and a clip at full scale; the global volume scales
# what leaves them.  MIX_GAIN drives every fader at once into them, so the balance stays: at
# 1.3 the clip shaves up to about 1.6 dB off single transients (a few samples each, 174 in
# all), and the limiter, which acts only on peaks that stay above full scale for
# milliseconds, rests.  GLOBAL_VOLUME (of 128) puts the clip at -2.1 dBFS, so that the true
# peaks of the shaved transients stay under -1 dBTP.  Together: -15.2 LUFS integrated, true
# peak -1.4 dBTP, loudness range 6.6 LU.
MIX_GAIN = 1.3
GLOBAL_VOLUME = 100


def global_volume(level):
    """A global volume command's value for a level relative to the song's full level."""
    return int(round(GLOBAL_VOLUME * level))


class Pattern:
    def __init__(self, name):
        self.name = name
        self.cells = [[[255, 0, 255, 0, 0] for _ in range(CHANNELS)] for _ in range(ROWS)]

    def put(self, row, ch, n=None, ins=0, vol=None, cmd=0, info=0):
        cell = self.cells[row][ch]
        if n is not None:
            cell[0] = n
            cell[1] = ins
        if vol is not None:
            cell[2] = max(0, min(64, int(round(vol * CHANNEL_TRIM.get(ch, 1.0) * MIX_GAIN))))
        if cmd:
            if cell[3] and (cell[3], cell[4]) != (cmd, info):
                raise ValueError(f"{self.name} row {row} ch {ch}: two commands")
            cell[3], cell[4] = cmd, info

    def cut(self, row, ch):
        if row < ROWS and self.cells[row][ch][0] == 255:
            self.cells[row][ch][0] = NOTE_CUT

    def free(self, row, ch):
        c = self.cells[row][ch]
        return c[0] == 255 and c[3] == 0

    def global_command(self, row, cmd, info, prefer=(8, 10, 9, 1, 0, 7, 6, 5, 4, 3, 2, 11)):
        """Tempo, global volume and break act on the whole song: any free command slot will do."""
        for ch in prefer:
            if self.cells[row][ch][3] == 0:
                self.cells[row][ch][3], self.cells[row][ch][4] = cmd, info
                return
        raise ValueError(f"{self.name} row {row}: no free command slot")

    def line(self, ch, ins, events, base_row=0, transpose=0, vol_scale=1.0, cut=True):
        """events: (row, note name or number, length in rows, volume).  A note is cut at
        its end unless the next one starts there; cuts fade over half a tick."""
        for k, (row, n, length, vol) in enumerate(events):
            r = base_row + row
            if r >= ROWS:
                continue
            num = note(n) if isinstance(n, str) else n
            self.put(r, ch, num + transpose, ins, vol * vol_scale)
            end = r + length
            nxt = base_row + events[k + 1][0] if k + 1 < len(events) else None
            if cut and end < ROWS and end != nxt:
                self.cut(end, ch)


# ---------------------------------------------------------------------------
# The composition: A minor, 113 beats per minute, 16 rows to the bar, 4 bars a pattern
# ---------------------------------------------------------------------------

TEMPO = 113   # the first echo then repeats after an 8th (left) and a dotted 8th (right)
SPEED = 6

# Instrument numbers.
KICK, SNARE, HAT, OPENHAT, BASS, PLUCK, BELL, LEAD, RIM = 1, 2, 3, 4, 5, 6, 7, 8, 9
PAD = 12

# Channel plan (the master device routes by these numbers).
CH_KICK, CH_SNARE, CH_PAD = 0, 1, (2, 3, 4)
CH_LEAD, CH_BELL, CH_PLUCK, CH_COUNTER = 5, 6, 7, 8
CH_HAT, CH_OPENHAT, CH_BASS = 9, 10, 11

# Chords: bass root, pad voicing (voice-led from chord to chord), arpeggio tones.
CHORDS = {
    "Am": ("A-1", ["A-3", "C-4", "E-4"], ["A-4", "C-5", "E-5", "A-5"]),
    "F": ("F-1", ["A-3", "C-4", "F-4"], ["F-4", "A-4", "C-5", "F-5"]),
    "C": ("C-2", ["G-3", "C-4", "E-4"], ["G-4", "C-5", "E-5", "G-5"]),
    "G": ("G-1", ["G-3", "B-3", "D-4"], ["G-4", "B-4", "D-5", "G-5"]),
    "Dm": ("D-2", ["A-3", "D-4", "F-4"], ["A-4", "D-5", "F-5", "A-5"]),
    "E": ("E-1", ["G#3", "B-3", "E-4"], ["G#4", "B-4", "E-5", "G#5"]),
    "Em": ("E-1", ["G-3", "B-3", "E-4"], ["G-4", "B-4", "E-5", "G-5"]),
    "Fl": ("F-1", ["F-3", "A-3", "C-4"], ["F-4", "A-4", "C-5", "E-5"]),  # low Fmaj7 colour
}

PROG_A = ["Am", "F", "C", "G"]
PROG_B = ["Dm", "Am", "F", "E"]
PROG_BREAK = ["Fl", "G", "Em", "Am"]

# The melody, bar by bar: (row in bar, note, length, volume).  The hook rises through
# the chord (A C E) on a 3+3+2 rhythm and answers downwards.
LEAD_A1 = [
    [(0, "A-4", 6, 44), (6, "C-5", 6, 40), (12, "E-5", 4, 44)],
    [(0, "F-5", 6, 46), (6, "E-5", 6, 40), (12, "C-5", 4, 38)],
    [(0, "E-5", 6, 44), (6, "D-5", 4, 40), (10, "C-5", 2, 36), (12, "G-4", 4, 38)],
    [(0, "D-5", 12, 44), (12, "B-4", 4, 36)],
]
LEAD_A2 = [
    [(0, "A-4", 6, 44), (6, "C-5", 6, 40), (12, "E-5", 4, 44)],
    [(0, "A-5", 6, 48), (6, "G-5", 6, 42), (12, "F-5", 2, 40), (14, "E-5", 2, 38)],
    [(0, "E-5", 6, 44), (6, "G-5", 6, 44), (12, "C-5", 4, 38)],
    [(0, "D-5", 8, 44), (8, "B-4", 4, 38), (12, "D-5", 4, 40)],
]
LEAD_B1 = [
    [(0, "F-5", 6, 44), (6, "E-5", 6, 40), (12, "D-5", 4, 40)],
    [(0, "C-5", 6, 42), (6, "E-5", 6, 42), (12, "A-5", 4, 46)],
    [(0, "A-5", 4, 46), (4, "G-5", 2, 40), (6, "F-5", 6, 42), (12, "C-5", 4, 38)],
    [(0, "G#4", 6, 42), (6, "B-4", 6, 40), (12, "E-5", 4, 44)],
]
LEAD_B2 = [
    [(0, "F-5", 6, 44), (6, "A-5", 6, 46), (12, "F-5", 4, 40)],
    [(0, "E-5", 6, 44), (6, "C-5", 6, 40), (12, "A-4", 4, 38)],
    [(0, "C-5", 6, 42), (6, "F-5", 6, 44), (12, "A-5", 4, 48)],
    [(0, "G#5", 8, 48), (8, "E-5", 4, 42), (12, "B-4", 4, 40)],
]
# The last chorus: the hook with pick-ups in sixteenths and a peak on C6.
LEAD_A3 = [
    [(0, "A-4", 3, 44), (3, "B-4", 3, 38), (6, "C-5", 6, 42), (12, "E-5", 2, 44), (14, "G-5", 2, 42)],
    [(0, "A-5", 6, 48), (6, "G-5", 4, 42), (10, "F-5", 2, 40), (12, "E-5", 4, 42)],
    [(0, "E-5", 6, 44), (6, "G-5", 6, 46), (12, "C-6", 4, 50)],
    [(0, "B-5", 6, 48), (6, "A-5", 2, 42), (8, "G-5", 4, 42), (12, "D-5", 4, 40)],
]
LEAD_A4 = [
    [(0, "E-5", 6, 46), (6, "A-5", 6, 46), (12, "C-6", 4, 50)],
    [(0, "A-5", 6, 48), (6, "G-5", 6, 42), (12, "F-5", 2, 40), (14, "E-5", 2, 38)],
    [(0, "E-5", 6, 44), (6, "G-5", 4, 44), (10, "E-5", 2, 38), (12, "C-5", 4, 40)],
    [(0, "D-5", 6, 44), (6, "B-4", 6, 38), (12, "G-4", 4, 36)],
]

# Bell figures per chord: four strokes on rows 0, 3, 6 and 10 of the bar.
BELL_FIGURE = {
    "Am": ["A-5", "E-5", "C-6", "B-5"],
    "F": ["A-5", "F-5", "C-6", "A-5"],
    "C": ["G-5", "E-5", "C-6", "D-6"],
    "G": ["G-5", "D-5", "B-5", "A-5"],
    "Dm": ["A-5", "F-5", "D-6", "C-6"],
    "E": ["G#5", "E-5", "B-5", "D-6"],
    "Em": ["G-5", "E-5", "B-5", "A-5"],
    "Fl": ["A-5", "F-5", "E-6", "C-6"],
}


def bar_rows(bar):
    return bar * 16


def add_pad(p, chords, style, vol=22):
    """The pad generator's sample is a decaying chord tone, so the pad plays pulses:
    half notes in the intro, a 3+3+2 pulse in the grooves, long low chords in the break.
    The softer strokes start later in the sample (O) where its fade has taken some level."""
    for bar, chord in enumerate(chords):
        r0 = bar_rows(bar)
        voicing = [note(n) for n in CHORDS[chord][1]]
        if style == "half":
            hits = [(0, vol, 0), (8, vol * 0.75, 0)]
        elif style == "pulse":
            hits = [(0, vol, 0), (6, vol * 0.8, 0x10), (12, vol * 0.9, 0x08)]
        elif style == "long":
            hits = [(0, vol, 0), (10, vol * 0.55, 0x20)]
        elif style == "stab":
            hits = [(0, vol, 0)]
        else:
            raise ValueError(style)
        for row, v, offset in hits:
            for ch, n in zip(CH_PAD, voicing):
                shift = -12 if style == "long" else 0
                p.put(r0 + row, ch, n + shift, PAD, v, CMD_OFFSET if offset else 0, offset)


# The bass's last sixteenth of a bar leads into the next root by a step of the scale
# that also fits the current chord; without an entry it plays the chord's fifth.
APPROACH = {
    ("Am", "F"): "G-1", ("F", "C"): "D-2", ("C", "G"): "A-1", ("G", "Am"): "B-1",
    ("Dm", "Am"): "B-1", ("F", "E"): "G-1", ("E", "Dm"): "E-2", ("E", "Am"): "G#1",
}


def add_bass(p, chords, style, vol=12):
    """Roots on channel 11 (four times louder, dry): whole notes, or a syncopated figure
    that jumps to the octave and walks into the next chord."""
    for bar, chord in enumerate(chords):
        r0 = bar_rows(bar)
        root = note(CHORDS[chord][0])
        following = chords[(bar + 1) % len(chords)]
        if style == "whole":
            p.line(CH_BASS, BASS, [(0, root, 15, vol)], r0)
        elif style == "pedal":
            p.line(CH_BASS, BASS, [(r, root, 2, vol * (1.0 if r % 4 == 0 else 0.8)) for r in range(0, 16, 2)], r0)
        elif style == "groove":
            approach = note(APPROACH[(chord, following)]) if (chord, following) in APPROACH else root + 7
            events = [(0, root, 3, vol), (3, root, 2, vol * 0.85), (6, root + 12, 2, vol * 0.8),
                      (8, root, 3, vol), (11, root + 7, 2, vol * 0.8), (14, approach, 2, vol * 0.75)]
            p.line(CH_BASS, BASS, events, r0)
        elif style == "long":
            p.line(CH_BASS, BASS, [(0, root, 10, vol), (10, root + 7, 6, vol * 0.7)], r0)
        else:
            raise ValueError(style)


ARP_SHAPE = [(0, 0), (2, 2), (3, 1), (5, 3), (6, 2), (8, 0), (10, 2), (11, 1), (13, 3), (14, 2)]


def add_arp(p, chords, vol=20, sparse=False):
    """Plucked arpeggio; its echoes (an 8th on the left, a dotted 8th on the right)
    fill the gaps of the 3+3+2 shape."""
    for bar, chord in enumerate(chords):
        r0 = bar_rows(bar)
        tones = [note(n) for n in CHORDS[chord][2]]
        for row, idx in ARP_SHAPE:
            if sparse and row not in (0, 3, 6, 10):
                continue
            accent = 1.0 if row in (0, 6) else 0.78
            p.put(r0 + row, CH_PLUCK, tones[idx], PLUCK, vol * accent)


def add_bells(p, chords, vol=20, ch=CH_BELL, bars=None):
    for bar, chord in enumerate(chords):
        if bars is not None and bar not in bars:
            continue
        r0 = bar_rows(bar)
        for row, n, v in zip((0, 3, 6, 10), BELL_FIGURE[chord], (1.0, 0.7, 0.85, 0.65)):
            p.put(r0 + row, ch, note(n), BELL, vol * v)


def add_lead(p, phrase, vol_scale=1.0, transpose=0, ch=CH_LEAD, ins=LEAD):
    for bar, events in enumerate(phrase):
        p.line(ch, ins, events, bar_rows(bar), transpose, vol_scale)


# Drums.  Hat volumes are low on purpose: channels 9 and 10 are amplified about 8x
# by the master device.
def add_drums(p, bars, style, fill_last=False, rim=True):
    for bar in range(bars):
        r0 = bar_rows(bar)
        last = fill_last and bar == bars - 1
        if style in ("main", "half", "four"):
            kicks = {"main": (0, 4, 8, 12), "half": (0, 10), "four": (0, 4, 8, 12)}[style]
            for r in kicks:
                p.put(r0 + r, CH_KICK, note("C-4"), KICK, 56 if r % 8 == 0 else 50)
            if style == "main" and bar % 2 == 1:
                p.put(r0 + 14, CH_KICK, note("C-4"), KICK, 30)
        if style == "main":
            p.put(r0 + 4, CH_SNARE, note("C-4"), SNARE, 40)
            p.put(r0 + 12, CH_SNARE, note("C-4"), SNARE, 42)
            if bar % 2 == 1 and not last:
                p.put(r0 + 15, CH_SNARE, note("C-4"), SNARE, 14)  # ghost
        elif style == "half":
            p.put(r0 + 8, CH_SNARE, note("C-4"), SNARE, 38)
        if style in ("main", "half", "hats"):
            for r in range(16):
                v = (9, 4, 6, 4)[r % 4]
                p.put(r0 + r, CH_HAT, note("C-4"), HAT, v)
            if style != "hats":
                for r in (2, 6, 10, 14):
                    p.put(r0 + r, CH_OPENHAT, note("C-4"), OPENHAT, 7)
                    p.cut(r0 + r + 2, CH_OPENHAT)  # closed by the next hat: choke
            if style == "main" and bar % 4 == 3 and not last:
                # a 32nd-note hat roll at the end of each phrase
                p.put(r0 + 13, CH_HAT, note("C-4"), HAT, 6, CMD_RETRIG, 0x03)
                p.put(r0 + 14, CH_HAT, None, 0, None, CMD_RETRIG, 0x03)
                p.put(r0 + 15, CH_HAT, None, 0, None, CMD_RETRIG, 0x03)
        if rim and style == "main" and bar % 2 == 0:
            for r in (7, 10):
                p.put(r0 + r, CH_COUNTER, note("C-4"), RIM, 16 if r == 7 else 12)
        if last:
            # snare fill: sixteenths growing louder, then a retriggered roll
            for k, r in enumerate((8, 10, 11)):
                p.put(r0 + r, CH_SNARE, note("C-4"), SNARE, 22 + 6 * k)
            p.put(r0 + 12, CH_SNARE, note("C-4"), SNARE, 30, CMD_RETRIG, 0x93)
            for r in (13, 14, 15):
                p.put(r0 + r, CH_SNARE, None, 0, None, CMD_RETRIG, 0x93)


def snare_roll(p, r0, rows, start_vol):
    """A roll by retrigger: one stroke, then Q rows that restart it every 3 ticks and
    add 1 to its volume each time (two strokes a row, so +2 a row)."""
    p.put(r0, CH_SNARE, note("C-4"), SNARE, start_vol, CMD_RETRIG, 0x93)
    for r in range(r0 + 1, r0 + rows):
        p.put(r, CH_SNARE, None, 0, None, CMD_RETRIG, 0x93)


def compose():
    pats = []

    # --- Intro: the chords alone, swelling in; then bells, hats and bass. ---
    p = Pattern("intro-a")
    p.global_command(0, CMD_TEMPO, TEMPO)
    for k, gv in enumerate((0.375, 0.5, 0.625, 0.75, 0.875, 1)):
        p.global_command(k * 4, CMD_GLOBAL, global_volume(gv))
    add_pad(p, PROG_A, "half", vol=20)
    add_bells(p, PROG_A, vol=16, bars=(2, 3))
    add_bass(p, PROG_A, "whole", vol=7)
    pats.append(p)

    p = Pattern("intro-b")
    add_pad(p, PROG_A, "half", vol=22)
    add_bells(p, PROG_A, vol=18)
    add_drums(p, 4, "hats")
    add_bass(p, PROG_A, "whole", vol=9)
    for bar in range(4):
        p.put(bar_rows(bar), CH_KICK, note("C-4"), KICK, 44)
    for bar in (2, 3):
        chord = PROG_A[bar]
        tones = [note(n) for n in CHORDS[chord][2]]
        for row, idx in ARP_SHAPE:
            if row in (0, 3, 6, 10):
                p.put(bar_rows(bar) + row, CH_PLUCK, tones[idx], PLUCK, 14)
    pats.append(p)

    # --- Build: half-time groove, then two bars of rising tension into the main part. ---
    p = Pattern("build")
    add_drums(p, 4, "half")
    add_pad(p, PROG_A, "pulse", vol=20)
    add_bass(p, PROG_A, "groove", vol=11)
    add_arp(p, PROG_A, vol=18)
    pats.append(p)

    p = Pattern("riser")
    chords = ["Dm", "E"]
    add_drums(p, 2, "four")
    add_pad(p, chords, "pulse", vol=20)
    add_bass(p, chords, "pedal", vol=11)
    add_arp(p, chords, vol=18)
    for k, r in enumerate(range(0, 16, 2)):
        p.put(r, CH_SNARE, note("C-4"), SNARE, 12 + 2 * k)
    snare_roll(p, 16, 15, 14)
    for r in range(16, 32):
        p.put(r, CH_HAT, note("C-4"), HAT, 4 + (r - 16) // 3)
    p.put(28, CH_HAT, None, 0, None, CMD_RETRIG, 0x02)
    p.put(29, CH_HAT, None, 0, None, CMD_RETRIG, 0x02)
    p.global_command(31, CMD_BREAK, 0x00)  # two bars are enough: on to the main part
    pats.append(p)

    # --- Main part: hook (question and answer), then the B progression. ---
    def main_pattern(name, prog, lead, fill=False, counter=False, bells=False, lead_vol=1.0, accent=False):
        p = Pattern(name)
        add_drums(p, 4, "main", fill_last=fill, rim=not counter)
        if accent:
            # a part begins: a loud open hat rings like a small cymbal
            p.put(0, CH_OPENHAT, note("C-4"), OPENHAT, 10)
        add_pad(p, prog, "pulse", vol=21)
        add_bass(p, prog, "groove", vol=12)
        add_arp(p, prog, vol=16)
        add_lead(p, lead, vol_scale=lead_vol)
        if bells:
            add_lead(p, lead, vol_scale=0.32, transpose=12, ch=CH_BELL, ins=BELL)
        if counter:
            # the descant on the counter channel, between the rim strokes
            for bar, chord in enumerate(prog):
                mid = note(CHORDS[chord][1][1]) + 24
                top = note(CHORDS[chord][1][2]) + 24
                p.put(bar_rows(bar), CH_COUNTER, mid, BELL, 12)
                p.put(bar_rows(bar) + 8, CH_COUNTER, top, BELL, 10)
        return p

    pats.append(main_pattern("main-a1", PROG_A, LEAD_A1, accent=True))
    pats.append(main_pattern("main-a2", PROG_A, LEAD_A2))
    pats.append(main_pattern("main-b1", PROG_B, LEAD_B1))
    pats.append(main_pattern("main-b2", PROG_B, LEAD_B2, fill=True))

    # --- Break: drums out, low chords, bells and fragments of the hook in the echoes. ---
    p = Pattern("break")
    for k, gv in enumerate((0.9375, 0.875, 0.8125, 0.75)):
        p.global_command(k * 2, CMD_GLOBAL, global_volume(gv))
    add_pad(p, PROG_BREAK, "long", vol=30)
    add_bass(p, PROG_BREAK, "long", vol=9)
    add_bells(p, PROG_BREAK, vol=18)
    add_lead(p, [[(0, "A-4", 6, 34), (6, "C-5", 6, 30), (12, "E-5", 4, 34)], [],
                 [(0, "E-5", 6, 32), (6, "D-5", 4, 28), (10, "B-4", 6, 28)], []])
    pats.append(p)

    p = Pattern("break-b")
    add_pad(p, PROG_BREAK, "long", vol=28)
    add_bass(p, PROG_BREAK, "long", vol=9)
    add_bells(p, PROG_BREAK, vol=12, bars=(1, 3))
    add_arp(p, PROG_BREAK, vol=12, sparse=True)
    # the hook slowed down, in long notes over the low chords
    add_lead(p, [[(0, "A-4", 4, 34), (4, "C-5", 4, 32), (8, "E-5", 8, 36)],
                 [(0, "D-5", 8, 34), (8, "B-4", 8, 30)],
                 [(0, "E-5", 6, 34), (6, "G-5", 6, 36), (12, "B-5", 4, 38)],
                 [(0, "A-5", 12, 38), (12, "E-5", 4, 30)]])
    pats.append(p)

    p = Pattern("break-return")
    chords = ["Fl", "G", "E"]
    add_pad(p, chords, "long", vol=28)
    add_bass(p, chords, "long", vol=9)
    add_bells(p, chords, vol=16)
    for bar in range(2):
        for r in (0, 4, 8, 12):
            p.put(bar_rows(bar) + r, CH_KICK, note("C-4"), KICK, 30 + bar * 8 + r)
    for r in range(16, 32):
        p.put(r, CH_HAT, note("C-4"), HAT, 3 + (r - 16) // 4)
    snare_roll(p, 32, 15, 10)
    for k, gv in enumerate((0.8125, 0.875, 0.9375, 1)):
        p.global_command(32 + k * 4, CMD_GLOBAL, global_volume(gv))
    p.global_command(47, CMD_BREAK, 0x00)  # three bars: the last one is the roll
    pats.append(p)

    # --- Main part again, fuller: bells double the hook, a descant above. ---
    pats.append(main_pattern("main-a3", PROG_A, LEAD_A1, counter=True, accent=True))
    pats.append(main_pattern("main-a4", PROG_A, LEAD_A2, counter=True, bells=True))
    pats.append(main_pattern("main-b3", PROG_B, LEAD_B1, counter=True))
    pats.append(main_pattern("main-b4", PROG_B, LEAD_B2, fill=True, counter=True, bells=True))
    pats.append(main_pattern("main-a5", PROG_A, LEAD_A3, counter=True, bells=True, accent=True))
    pats.append(main_pattern("main-a6", PROG_A, LEAD_A4, counter=True, bells=True))

    # --- Ending: the groove thins out, the tempo holds back, a last A minor rings. ---
    p = Pattern("ending")
    prog = ["Am", "F", "G", "Am"]
    add_drums(p, 1, "main")
    add_pad(p, prog[:3], "pulse", vol=20)
    add_bass(p, prog[:3], "whole", vol=10)
    add_arp(p, prog[:3], vol=14, sparse=True)
    add_bells(p, prog[:3], vol=16)
    add_lead(p, [[(0, "A-4", 6, 40), (6, "C-5", 6, 36), (12, "E-5", 4, 40)],
                 [(0, "F-5", 8, 38), (8, "E-5", 8, 34)],
                 [(0, "D-5", 8, 36), (8, "B-4", 8, 32)]])
    for k, r in enumerate((16, 20, 24, 28)):
        p.put(r, CH_KICK, note("C-4"), KICK, 44 - 8 * k)
    for r in range(16, 32, 2):
        p.put(r, CH_HAT, note("C-4"), HAT, 5)
    for r, t in ((32, 108), (36, 104), (40, 98), (44, 90)):
        p.global_command(r, CMD_TEMPO, t)
    # the final chord: pad (low and high), bell and lead on the tonic, bass root
    r = 48
    for ch, n in zip(CH_PAD, ["A-3", "C-4", "E-4"]):
        p.put(r, ch, note(n), PAD, 26)
    p.put(r, CH_LEAD, note("A-4"), LEAD, 30)
    p.put(r, CH_BELL, note("A-5"), BELL, 22)
    p.put(r, CH_PLUCK, note("E-5"), PLUCK, 14)
    p.put(r, CH_COUNTER, note("C-6"), BELL, 12)
    p.put(r, CH_BASS, note("A-1"), BASS, 11)
    p.put(r, CH_KICK, note("C-4"), KICK, 36)
    p.global_command(r, CMD_TEMPO, 70)  # the last chord rings for about 3.4 seconds
    for k, gv in enumerate((0.875, 0.78125, 0.6875, 0.59375, 0.5, 0.375, 0.1875, 0)):
        p.global_command(r + 1 + 2 * k, CMD_GLOBAL, global_volume(gv))
    p.cut(r + 10, CH_LEAD)
    pats.append(p)

    names = [q.name for q in pats]
    idx = {n: i for i, n in enumerate(names)}
    # 254 ("+++") marks the seams between the parts; the player passes over them.
    order_names = ["intro-a", "intro-b", None, "build", "riser", None,
                   "main-a1", "main-a2", "main-b1", "main-b2", None,
                   "break", "break-b", "break-return", None,
                   "main-a3", "main-a4", "main-b3", "main-b4", "main-a5", "main-a6", None,
                   "ending"]
    orders = [254 if n is None else idx[n] for n in order_names]
    return pats, orders


# ---------------------------------------------------------------------------
# The S3M writer
# ---------------------------------------------------------------------------

PAN_POSITIONS = {  # 0 = left, 15 = right; the player's pan law gives 8 a touch right of centre
    CH_KICK: 8, CH_SNARE: 7, CH_PAD[0]: 4, CH_PAD[1]: 8, CH_PAD[2]: 11,
    CH_LEAD: 7, CH_BELL: 10, CH_PLUCK: 5, CH_COUNTER: 9,
    # channels 9 and 10 are 12x on the left and 24x on the right after the master
    # device, so "centre" for them is position 5; 4 and 6 spread them a little.
    CH_HAT: 4, CH_OPENHAT: 6, CH_BASS: 7,
}


class Sample:
    def __init__(self, number, name, data, rate, bits, volume, encoding, loop=None):
        self.number, self.name, self.data, self.rate = number, name, data, rate
        self.bits, self.volume, self.encoding, self.loop = bits, volume, encoding, loop

    def pcm_bytes(self):
        """Unsigned PCM, as Scream Tracker stores it."""
        if self.bits == 8:
            return bytes(max(-128, min(127, round(v * 127.0))) + 128 for v in self.data)
        out = bytearray()
        for v in self.data:
            out += struct.pack("<H", max(-32768, min(32767, round(v * 32767.0))) + 32768)
        return bytes(out)


def make_instruments():
    s = []
    s.append(Sample(KICK, "kick", make_kick(), 11025, 8, 56, "delta"))
    s.append(Sample(SNARE, "snare-clap", make_snare(), 16000, 16, 40, "adpcm"))
    # the hats play on channels 9 and 10: recorded quietly for a usable volume range
    s.append(Sample(HAT, "closed hat", make_hat(32000, 0.05, 0.014, 0.08, 0x4A7), 32000, 16, 6, "adpcm"))
    s.append(Sample(OPENHAT, "open hat", make_hat(32000, 0.13, 0.045, 0.08, 0x0DE7), 32000, 16, 6, "adpcm"))
    s.append(Sample(BASS, "bass (C3)", make_bass(), 22050, 16, 12, "partial"))
    s.append(Sample(PLUCK, "pluck (C4)", make_pluck(), 22050, 16, 18, "partial"))
    s.append(Sample(BELL, "bell (C5)", make_bell(), 22050, 16, 20, "partial"))
    s.append(Sample(LEAD, "lead (C5)", make_lead(), 22050, 16, 40, "partial"))
    s.append(Sample(RIM, "rim", make_rim(), 22050, 8, 16, "delta"))
    s.append(Sample(PAD, "pad (generated)", make_pad_standin(), 44100, 8, 22, "pad"))
    return s


# c2Speed per instrument: the recording rate divided by the power of two of its C.
def c2speed(sample):
    octave_of_c = {BASS: -1, PLUCK: 0, BELL: 1, LEAD: 1}
    if sample.number in octave_of_c:
        return int(sample.rate * 2 ** (-octave_of_c[sample.number]))
    return sample.rate


def pack_pattern(pattern, volume_map=None, global_map=None):
    out = bytearray()
    for row in pattern.cells:
        for ch, (n, ins, vol, cmd, info) in enumerate(row):
            if cmd == CMD_GLOBAL and global_map:
                info = global_map(info)
            mask = 0
            if n != 255 or ins != 0:
                mask |= 0x20
            if vol != 255:
                mask |= 0x40
                if volume_map:
                    vol = volume_map(ch, vol)
            if cmd != 0 or info != 0:
                mask |= 0x80
            if not mask:
                continue
            out.append(mask | ch)
            if mask & 0x20:
                if n < 254:
                    n = ((n // 12) << 4) | (n % 12)
                out += bytes((n, ins))
            if mask & 0x40:
                out.append(vol)
            if mask & 0x80:
                out += bytes((cmd, info))
        out.append(0)
    return struct.pack("<H", len(out) + 2) + bytes(out)


def align16(buf):
    while len(buf) % 16:
        buf.append(0)


def write_s3m(path, pats, orders, samples, preview=False):
    def global_map(value):
        # other players take 64 as the full global volume and have no limiter to drive
        return int(round(value * 64 / GLOBAL_VOLUME / MIX_GAIN))

    ins_count = max(s.number for s in samples)
    order_bytes = list(orders) + [255]
    if len(order_bytes) % 2:
        order_bytes.append(255)
    header = bytearray(96)
    name = b"Glass Harbour"
    header[0:len(name)] = name
    header[28] = 0x1A
    header[29] = 16
    struct.pack_into("<HHHHHH", header, 32, len(order_bytes), ins_count, len(pats), 0, 0x1320, 2)
    header[44:48] = b"SCRM"
    header[48] = global_map(GLOBAL_VOLUME) if preview else GLOBAL_VOLUME
    header[49] = SPEED
    header[50] = TEMPO
    header[51] = 0x80 | 127  # stereo; master volume 127, the largest
    header[52] = 0
    header[53] = 252  # a pan table follows
    for ch in range(32):
        # Scream Tracker's left/right channel numbering for the enabled ones, the rest off
        header[64 + ch] = ((ch // 2) + (8 if ch % 2 else 0)) if ch < CHANNELS else 255
    buf = bytearray(header)
    buf += bytes(order_bytes)
    ins_ptr_at = len(buf)
    buf += bytes(2 * ins_count)
    pat_ptr_at = len(buf)
    buf += bytes(2 * len(pats))
    for ch in range(32):
        buf.append(0x20 | PAN_POSITIONS[ch] if ch < CHANNELS else 0)
    align16(buf)

    by_number = {s.number: s for s in samples}
    ins_headers = {}
    for number in range(1, ins_count + 1):
        align16(buf)
        struct.pack_into("<H", buf, ins_ptr_at + 2 * (number - 1), len(buf) // 16)
        ins_headers[number] = len(buf)
        h = bytearray(80)
        h[76:80] = b"SCRS"
        s = by_number.get(number)
        if s:
            h[0] = 1
            fname = s.name.split(" ")[0].encode()[:12]
            h[1:1 + len(fname)] = fname
            loop_begin, loop_end = s.loop if s.loop else (0, 0)
            struct.pack_into("<III", h, 16, len(s.data), loop_begin, loop_end)
            h[28] = s.volume
            h[30] = 0
            h[31] = (1 if s.loop else 0) | (4 if s.bits == 16 else 0)
            struct.pack_into("<I", h, 32, c2speed(s))
            sname = s.name.encode()[:27]
            h[48:48 + len(sname)] = sname
        buf += h

    def volume_map(ch, vol):
        gain = {CH_HAT: 8, CH_OPENHAT: 8, CH_BASS: 4}.get(ch, 1)
        return min(64, vol * gain)

    for k, p in enumerate(pats):
        align16(buf)
        struct.pack_into("<H", buf, pat_ptr_at + 2 * k, len(buf) // 16)
        buf += pack_pattern(p, volume_map if preview else None, global_map if preview else None)

    for number in sorted(by_number):
        s = by_number[number]
        align16(buf)
        para = len(buf) // 16
        at = ins_headers[number]
        buf[at + 13] = (para >> 16) & 0xFF
        struct.pack_into("<H", buf, at + 14, para & 0xFFFF)
        buf += s.pcm_bytes()
    align16(buf)
    with open(path, "wb") as f:
        f.write(buf)
    return len(buf)


def write_pack_config(path, samples):
    lines = [
        "# tinysong-pack configuration for the built-in song (written by song/make_song.py).",
        "",
        "# The master effects device routes by channel: 0 dry, 1..8 echo and reverb,",
        "# 9 and 10 the second echo, 11 four times louder.  The song uses channels 0..11.",
        "master_device = true",
        "encoding = \"delta\"",
        "",
    ]
    names = {"delta": "delta", "adpcm": "ima", "partial": "partial"}
    for s in sorted(samples, key=lambda s: s.number):
        lines.append(f"[instrument.{s.number}]  # {s.name}")
        if s.encoding == "pad":
            lines.append("# computed at load by the pad generator (the S3M holds a stand-in for other players);")
            lines.append("# its sample starts at full level, so new notes fade in")
            lines.append("pad = true")
            lines.append("soft_attack = true")
        elif s.encoding == "partial":
            lines.append("encoding = \"partial\"")
            lines.append("# resynthesised partials sound at full level from the first frame: fade notes in")
            lines.append("soft_attack = true")
        else:
            lines.append(f"encoding = \"{names[s.encoding]}\"")
        lines.append("")
    with open(path, "w") as f:
        f.write("\n".join(lines).rstrip("\n") + "\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--preview", help="also write a copy for other S3M players here")
    parser.add_argument("--out", default=os.path.join(HERE, "tinysong.s3m"))
    parser.add_argument("--solo", help="keep only these channels' notes, e.g. 0,11 (for level checks)")
    parser.add_argument("--config", default=os.path.join(HERE, "pack.toml"))
    args = parser.parse_args()
    pats, orders = compose()
    if args.solo:
        keep = {int(c) for c in args.solo.split(",")}
        for p in pats:
            for row in p.cells:
                for ch, cell in enumerate(row):
                    if ch not in keep:
                        cmd, info = cell[3], cell[4]
                        cell[:] = [255, 0, 255, 0, 0]
                        if cmd in (CMD_BREAK, CMD_TEMPO, CMD_GLOBAL):
                            cell[3], cell[4] = cmd, info
    samples = make_instruments()
    size = write_s3m(args.out, pats, orders, samples)
    write_pack_config(args.config, samples)
    print(f"{args.out}: {size} bytes, {len(pats)} patterns, {len(orders)} orders")
    if args.preview:
        write_s3m(args.preview, pats, orders, samples, preview=True)
        print(f"{args.preview}: preview copy")


if __name__ == "__main__":
    main()
