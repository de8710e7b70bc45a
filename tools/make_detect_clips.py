#!/usr/bin/env python3
"""Labelled clips for dead-frame detection research, in the format of the sample clips with
ground truth (<clip>.mp4 and <clip>.gt.json, the same fields).

Each clip is a series of shots composed from freely licensed Debian art packages and encoded
with libx264 (yuv420p, BT.709, 24 fps), so compression noise is part of it. The shots are
designed for the kinds of footage the Fine Detail detector was not tuned on: a background
sliding under a held character while the picture also flickers, flicker alone, fades over held
drawings and a shot that fades in from its first frame, cuts into a slow zoom, to the same
layout in other colours and between shots that share background and character, small drawings
under a pan, animation on ones and noise-like pictures, and close-ups where a drawing changes a
third of the frame.

Two sets with the same designs and other art, timings and amounts:
  train    drawings and landscapes of wesnoth-1.16-data (GPL-2+)
  heldout  hedgehog animations and theme skies of hedgewars-data (GPL-2; see its copyright
           file), kept aside to check that detection rules generalise
The clips are derived works of that art, under the same licences; they are made on demand into
a build folder and never committed.

  make_detect_clips.py OUTDIR [--set train|heldout|all] [--clip NAME]
needs: python3-numpy, python3-pil, ffmpeg, and the art packages:
  apt-get install wesnoth-1.16-data hedgewars-data
"""

import argparse
import json
import os
import subprocess
import sys

import numpy as np
from PIL import Image

WESNOTH = "/usr/share/games/wesnoth/1.16/data/core/images"
HEDGEWARS = "/usr/share/games/hedgewars/Data"
FPS = 24
WIDTH, HEIGHT = 640, 360


# ----------------------------------------------------------------------------------------
# Art


def load_rgba(path):
    return Image.open(path).convert("RGBA")


def wesnoth_background(name):
    return load_rgba(f"{WESNOTH}/story/{name}")


def hedgewars_background(theme):
    sky = load_rgba(f"{HEDGEWARS}/Themes/{theme}/Sky.png")
    if sky.size[0] < 256:
        sky = sky.resize((1024, sky.size[1]))
    canvas = sky.resize((1024, 576), Image.BICUBIC)
    horizon_path = f"{HEDGEWARS}/Themes/{theme}/horizont.png"
    if os.path.exists(horizon_path):
        horizon = load_rgba(horizon_path)
        h = int(horizon.size[1] * 1024 / horizon.size[0])
        canvas.alpha_composite(horizon.resize((1024, h), Image.BICUBIC), (0, 576 - h))
    return canvas


def distinct(frames):
    """Drops frames equal to the one before (an animation strip repeats some)."""
    out = []
    for f in frames:
        if not out or np.any(np.asarray(out[-1]) != np.asarray(f)):
            out.append(f)
    return out


def wesnoth_drawings(stem, numbers):
    return distinct([load_rgba(f"{WESNOTH}/units/{stem}{n}.png") for n in numbers])


def hedgewars_drawings(strip, column=0):
    """One animation of a hedgehog strip: 32-pixel frames stacked downwards."""
    image = load_rgba(f"{HEDGEWARS}/Graphics/Hedgehog/{strip}.png")
    frames = []
    for y in range(0, image.size[1], 32):
        f = image.crop((column * 32, y, column * 32 + 32, y + 32))
        if np.asarray(f)[:, :, 3].sum() > 0:
            frames.append(f)
    return distinct(frames)


def part_moves(base, box, moves):
    """Drawings made from one by moving a small part of it (an arm, a head, an eye) by the given
    pixel offsets: the small changes of a character acting in place. box is a fraction of the
    drawing (x0, y0, x1, y1)."""
    w, h = base.size
    x0, y0, x1, y1 = int(box[0] * w), int(box[1] * h), int(box[2] * w), int(box[3] * h)
    part = base.crop((x0, y0, x1, y1))
    out = []
    for dx, dy in moves:
        d = base.copy()
        d.paste((0, 0, 0, 0), (x0, y0, x1, y1))
        d.alpha_composite(part, (x0 + dx, y0 + dy))
        out.append(d)
    return distinct(out)


# ----------------------------------------------------------------------------------------
# Shots


class Shot:
    """One shot: a background, a character whose drawings are held for given frames, and what the
    camera and the picture do."""

    def __init__(self, frames, background, bg_name, drawings, char_name, timing="twos", scale=3.0,
                 resample="nearest", attach="world", char_pos=(0.5, 0.62), camera=None, start=(0.5, 0.5),
                 bg_zoom=1.0, fade_in=0, fade_out=0, fade_colour=0.0, grade=None, noise=False, note="",
                 same_layout_as_previous=False, first_hold=None):
        self.frames = frames
        self.background = background
        self.bg_name = bg_name
        self.drawings = drawings
        self.char_name = char_name
        self.timing = timing
        self.scale = scale
        self.resample = resample
        self.attach = attach
        self.char_pos = char_pos
        self.camera = camera or {}
        self.start = start
        self.bg_zoom = bg_zoom
        self.fade_in = fade_in
        self.fade_out = fade_out
        self.fade_colour = fade_colour
        self.grade = grade
        self.noise = noise
        self.note = note
        self.same_layout_as_previous = same_layout_as_previous
        self.first_hold = first_hold


def hold_lengths(shot, rng):
    if shot.timing == "ones":
        return [1] * shot.frames
    holds = []
    if shot.first_hold:
        holds.append(shot.first_hold)
    choices = {"twos": [2, 2, 2, 3, 3, 1, 4], "threes": [3, 3, 2, 4, 2]}[shot.timing]
    while sum(holds) < shot.frames:
        holds.append(int(rng.choice(choices)))
    holds[-1] -= sum(holds) - shot.frames
    if holds[-1] <= 0:
        holds.pop()
    return holds


def drawing_sequence(count, n_drawings, rng):
    """Which drawing each slot shows: never the same as the slot before."""
    seq = []
    for _ in range(count):
        if n_drawings == 1:
            seq.append(0)
            continue
        k = int(rng.integers(n_drawings))
        while seq and k == seq[-1]:
            k = int(rng.integers(n_drawings))
        seq.append(k)
    return seq


def scaled(drawing, factor, resample):
    w, h = drawing.size
    mode = Image.NEAREST if resample == "nearest" else Image.LANCZOS
    return drawing.resize((max(1, int(round(w * factor))), max(1, int(round(h * factor)))), mode)


def camera_path(shot, rng, width):
    """Per frame: camera centre offset in output pixels from the start, and zoom."""
    c = shot.camera
    k = width / 1920.0
    path = []
    x = y = 0.0
    zoom = 1.0
    for i in range(shot.frames):
        sx = sy = 0.0
        if "shake" in c:
            a = c["shake"] * k
            sx, sy = rng.uniform(-a, a), rng.uniform(-a, a)
        path.append((x + sx, y + sy, zoom))
        for key in ("pan", "fast_pan", "bg_pan"):
            if key in c:
                x += c[key][0] * k
                y += c[key][1] * k
        if "zoom" in c:
            zoom *= c["zoom"]
    return path


def render_shot(shot, rng, width, height):
    """The shot's frames (float RGB, 0..255) and, per frame, the drawing slot and the pixels of
    the character that changed from the frame before."""
    bg = shot.background
    # The background covers the frame with room for the camera to travel.
    cover = max(width * 1.7 / bg.size[0], height * 1.7 / bg.size[1]) * shot.bg_zoom
    bg = bg.resize((int(bg.size[0] * cover), int(bg.size[1] * cover)), Image.BICUBIC)
    bw, bh = bg.size
    holds = hold_lengths(shot, rng)
    seq = drawing_sequence(len(holds), len(shot.drawings), rng)
    chars = [scaled(d, shot.scale, shot.resample) for d in shot.drawings]
    path = camera_path(shot, rng, width)
    # The camera starts where the whole path stays on the background.
    xs = [p[0] for p in path]
    ys = [p[1] for p in path]
    cx0 = min(max(shot.start[0] * bw, width / 2 - min(xs) + 2), bw - width / 2 - max(xs) - 2)
    cy0 = min(max(shot.start[1] * bh, height / 2 - min(ys) + 2), bh - height / 2 - max(ys) - 2)
    frames, slots = [], []
    slot_of_frame = []
    for s, hold in enumerate(holds):
        slot_of_frame += [s] * hold
    char_world = (int(cx0 - width / 2 + shot.char_pos[0] * width), int(cy0 - height / 2 + shot.char_pos[1] * height))
    layers = []
    for i in range(shot.frames):
        slot = slot_of_frame[i]
        char = chars[seq[slot]]
        cx, cy, zoom = path[i]
        cx += cx0
        cy += cy0
        if shot.noise:
            small = rng.uniform(0, 255, (height // 3 + 1, width // 3 + 1, 3)).astype(np.float32)
            picture = np.asarray(Image.fromarray(small.astype(np.uint8)).resize((width, height), Image.BICUBIC),
                                 np.float32)
            frames.append(picture)
            slots.append(i)
            layers.append(None)
            continue
        canvas = bg.copy()
        if shot.attach == "world":
            canvas.alpha_composite(char, (char_world[0] - char.size[0] // 2, char_world[1] - char.size[1] // 2))
        inv = 1.0 / zoom
        data = (inv, 0.0, cx - width / 2 * inv, 0.0, inv, cy - height / 2 * inv)
        frame = canvas.transform((width, height), Image.AFFINE, data, resample=Image.BILINEAR)
        if shot.attach == "screen":
            px = int(shot.char_pos[0] * width) - char.size[0] // 2
            py = int(shot.char_pos[1] * height) - char.size[1] // 2
            frame.alpha_composite(char, (px, py))
        frames.append(np.asarray(frame.convert("RGB"), np.float32))
        slots.append(slot)
        layers.append(np.asarray(char)[:, :, 3] > 0)
    changed = [None] * shot.frames
    for i in range(1, shot.frames):
        if slots[i] != slots[i - 1] and not shot.noise:
            a = np.asarray(chars[seq[slots[i - 1]]], np.int32)
            b = np.asarray(chars[seq[slots[i]]], np.int32)
            if a.shape == b.shape:
                changed[i] = int(np.count_nonzero(np.abs(a - b).max(axis=2) > 8))
            else:
                changed[i] = int(max(a.shape[0] * a.shape[1], b.shape[0] * b.shape[1]))
        elif shot.noise and i > 0:
            changed[i] = width * height
    return frames, slots, changed, holds


def apply_picture_effects(shot, frames, rng):
    """Colour grade, flicker and fades; returns per-frame brightness (for fades) and tags."""
    c = shot.camera
    gains = [1.0] * shot.frames
    if "flicker" in c:
        a = c["flicker"]
        gains = [1.0 + rng.uniform(-a, a) for _ in range(shot.frames)]
    brightness = [1.0] * shot.frames
    tags = [[] for _ in range(shot.frames)]
    for k in range(shot.fade_in):
        brightness[k] = (k + 1) / (shot.fade_in + 1)
        tags[k].append("fade_in")
    for k in range(shot.fade_out):
        i = shot.frames - shot.fade_out + k
        brightness[i] = 1.0 - (k + 1) / (shot.fade_out + 1)
        tags[i].append("fade_out")
    out = []
    for i, f in enumerate(frames):
        if shot.grade is not None:
            f = f * np.asarray(shot.grade[0], np.float32) + np.asarray(shot.grade[1], np.float32)
        f = f * gains[i]
        b = brightness[i]
        f = f * b + shot.fade_colour * (1.0 - b)
        out.append(np.clip(f, 0, 255))
    return out, brightness, tags


# ----------------------------------------------------------------------------------------
# Clips


def make_clip(name, set_name, purpose, art, shots, seed, crf, outdir, dips=()):
    """dips: (after_shot, frames, colour) dips through a flat colour between shot after_shot and
    the next: the last frames/2 of the one fade to the colour, the first frames/2 of the other
    fade from it."""
    rng = np.random.default_rng(seed)
    width, height = WIDTH, HEIGHT
    for after, length, colour in dips:
        shots[after].fade_out = length // 2
        shots[after].fade_colour = colour
        shots[after + 1].fade_in = length // 2
        shots[after + 1].fade_colour = colour
    all_frames, truth_frames, shot_entries, transitions = [], [], [], []
    drawing_id = -1
    for s, shot in enumerate(shots):
        first = len(all_frames)
        frames, slots, changed, holds = render_shot(shot, rng, width, height)
        frames, brightness, tags = apply_picture_effects(shot, frames, rng)
        effects_of_shot = [k for k in ("pan", "fast_pan", "shake", "bg_pan", "zoom", "flicker") if k in shot.camera]
        for i in range(shot.frames):
            new = i == 0 or slots[i] != slots[i - 1]
            if new:
                drawing_id += 1
            effects = list(effects_of_shot)
            if brightness[i] != 1.0:
                effects.append("fade")
            frame_tags = list(tags[i])
            if new and i > 0 and changed[i] is not None and changed[i] < 0.0025 * width * height:
                frame_tags.append("small_change")
            if i == 0 and shot.same_layout_as_previous:
                frame_tags.append("similar_layout_cut")
            truth_frames.append({
                "frame": first + i, "shot": s, "new_drawing": bool(new), "secondary_only": False,
                "scene_cut": bool(i == 0 and s > 0), "drawing": drawing_id,
                "changed_px": changed[i] if new and i > 0 else None, "effects": effects, "tags": frame_tags,
            })
            if brightness[i] != 1.0:
                truth_frames[-1]["brightness"] = round(brightness[i], 4)
        all_frames += frames
        entry = {
            "shot": s, "first_frame": first, "frames": shot.frames, "background": shot.bg_name,
            "character": shot.char_name, "character_scale": shot.scale, "character_resample": shot.resample,
            "character_attached_to": shot.attach, "drawings": len(holds), "hold_lengths": holds,
            "camera": shot.camera,
        }
        if shot.fade_in:
            entry["fade_in_frames"] = shot.fade_in
        if shot.fade_out:
            entry["fade_out_frames"] = shot.fade_out
        if shot.grade is not None:
            entry["colour_grade"] = {"gain": shot.grade[0], "offset": shot.grade[1]}
        if shot.same_layout_as_previous:
            entry["same_layout_as_previous_shot"] = True
        if shot.noise:
            entry["note"] = "noise-like pictures: every frame is new"
        if shot.note:
            entry["note"] = shot.note
        shot_entries.append(entry)
    # A dip is one transition: its frames carry the tag dissolve and its cut is its middle frame.
    for after, length, colour in dips:
        cut = shot_entries[after + 1]["first_frame"]
        first = cut - length // 2
        kind = "dip_white" if colour > 127 else "dip_black"
        transitions.append({"kind": kind, "frames": length, "first_frame": first, "cut_frame": first + length // 2})
        for i in range(first, first + length):
            truth_frames[i]["tags"].append("dissolve")
            truth_frames[i]["scene_cut"] = i == first + length // 2
    video = f"{name}.mp4"
    encode(all_frames, os.path.join(outdir, video), crf, width, height)
    truth = {
        "clip": name, "video": video, "png16_sequence": None, "fps": FPS, "frame_count": len(all_frames),
        "width": width, "height": height, "crf": crf, "seed": seed, "purpose": purpose, "art_package": art,
        "set": set_name, "transitions": transitions, "shots": shot_entries, "frames": truth_frames,
    }
    with open(os.path.join(outdir, f"{name}.gt.json"), "w") as f:
        json.dump(truth, f, indent=1)
    print(f"{name}: {len(all_frames)} frames, {len(shots)} shots ({set_name})")


def encode(frames, path, crf, width, height):
    cmd = ["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s",
           f"{width}x{height}", "-r", str(FPS), "-i", "-", "-vf", "scale=out_color_matrix=bt709:out_range=tv",
           "-c:v", "libx264", "-preset", "medium", "-crf", str(crf), "-pix_fmt", "yuv420p",
           "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv", path]
    proc = subprocess.Popen(cmd, stdin=subprocess.PIPE)
    for f in frames:
        proc.stdin.write(np.round(f).astype(np.uint8).tobytes())
    proc.stdin.close()
    if proc.wait() != 0:
        sys.exit(f"ffmpeg failed on {path}")


# ----------------------------------------------------------------------------------------
# The designs, one per kind of footage, made from each set's art.


NIGHT = ([0.55, 0.62, 0.85], [0.0, 4.0, 18.0])
SEPIA = ([1.05, 0.85, 0.6], [12.0, 6.0, 0.0])


class Art:
    def __init__(self, set_name):
        self.set_name = set_name
        if set_name == "train":
            self.package = "wesnoth-1.16-data (GPL-2+)"
            self.bgs = [(wesnoth_background(n), f"story/{n}") for n in
                        ("landscape-castle.jpg", "landscape-mountains-04.jpg", "landscape-battlefield_nohumans.jpg",
                         "landscape-mountains-05.jpg", "landscape-hills-02.jpg", "swamp-02.jpg")]
            self.chars = [
                (wesnoth_drawings("human-loyalists/swordsman-idle-", range(1, 13)), "units/human-loyalists/swordsman-idle"),
                (wesnoth_drawings("human-loyalists/lieutenant-attack-sword-", range(1, 4)) +
                 wesnoth_drawings("human-loyalists/lieutenant-die-", range(1, 4)), "units/human-loyalists/lieutenant"),
                (wesnoth_drawings("elves-wood/archer-bow-attack", range(1, 5)), "units/elves-wood/archer-bow-attack"),
                (wesnoth_drawings("human-loyalists/spearman-attack-s-", range(1, 15)), "units/human-loyalists/spearman-attack-s"),
            ]
            self.small_base = (load_rgba(f"{WESNOTH}/units/human-loyalists/lieutenant.png"), "units/human-loyalists/lieutenant.png")
            self.scale, self.resample = 3.0, "lanczos"
        else:
            self.package = "hedgewars-data (GPL-2)"
            self.bgs = [(hedgewars_background(t), f"Themes/{t}") for t in
                        ("Nature", "Castle", "City", "EarthRise", "Christmas", "Jungle")]
            self.chars = [
                (hedgewars_drawings("Juggle", 0), "Graphics/Hedgehog/Juggle"),
                (hedgewars_drawings("Shrug", 0), "Graphics/Hedgehog/Shrug"),
                (hedgewars_drawings("Idle", 0), "Graphics/Hedgehog/Idle"),
                (hedgewars_drawings("ILoveLemonade", 2), "Graphics/Hedgehog/ILoveLemonade (third column)"),
            ]
            self.small_base = (hedgewars_drawings("Idle", 0)[0], "Graphics/Hedgehog/Idle (first frame)")
            self.scale, self.resample = 6.0, "nearest"

    def small(self, scale):
        """A character acting in small changes: one small part (an eye, a hand) moved by a pixel
        or two of the drawing."""
        base, name = self.small_base
        moves = [(0, 0), (1, 0), (1, 1), (0, 1), (-1, 1), (-1, 0), (2, 0), (0, 2)]
        box = (0.55, 0.25, 0.8, 0.45)
        return part_moves(base, box, moves), name + " with a small part moved"

    def shot(self, frames, bg, char, **kw):
        kw.setdefault("scale", self.scale)
        kw.setdefault("resample", self.resample)
        b, bn = self.bgs[bg % len(self.bgs)]
        d, dn = char if isinstance(char, tuple) else self.chars[char % len(self.chars)]
        return Shot(frames, b, bn, d, dn, **kw)


def designs(art, offset):
    """The clips of one set. offset varies the amounts and the art between the sets."""
    o = offset
    s = "w" if art.set_name == "train" else "h"
    sc = art.scale
    clips = []
    # Two motions at once, and each motion alone.
    clips.append((f"{s}1_two_motions", "a background sliding under a screen-fixed held character while the picture "
                  "flickers; the slide alone; flicker alone; a pan of the whole picture with shake", [
        art.shot(60, 0 + o, 0, attach="screen", camera={"bg_pan": [14 + 4 * o, 0], "flicker": 0.07}, timing="threes"),
        art.shot(40, 1 + o, 1, attach="screen", camera={"bg_pan": [-10, 3]}, timing="twos"),
        art.shot(44, 2 + o, 2, camera={"flicker": 0.08 - 0.02 * o}, timing="threes"),
        art.shot(40, 3 + o, 3, camera={"pan": [12, 2], "shake": 8}, timing="twos"),
    ], [], 22 + 2 * o))
    # Every frame new: on ones, under a pan on ones, noise-like pictures; then a shot on twos.
    clips.append((f"{s}2_ones_noise", "animation on ones, on ones under a pan, noise-like pictures, then twos", [
        art.shot(36, 4 + o, 0, timing="ones"),
        art.shot(30, 5 + o, 3, timing="ones", camera={"pan": [9, 0]}),
        art.shot(30, 0, 0, noise=True),
        art.shot(30, 1 + o, 1, timing="twos"),
    ], [], 23))
    # Fades and cuts.
    clips.append((f"{s}3_fades_cuts", "fade in from black over a held first drawing; a cut from a still shot into "
                  "a slow zoom; a cut to the same layout in other colours; a cut between shots sharing background "
                  "and character; a cut into a shot fading in from its first frame; a fade to black over a held tail", [
        art.shot(40, 2 + o, 1, fade_in=12, first_hold=16, timing="twos"),
        art.shot(30, 3 + o, 2, timing="twos"),
        art.shot(36, 4 + o, 3, camera={"zoom": 1.006}, timing="twos"),
        art.shot(30, 4 + o, 3, timing="twos", grade=NIGHT if o == 0 else SEPIA, same_layout_as_previous=True),
        art.shot(30, 4 + o, 3, timing="twos", start=(0.25, 0.4), char_pos=(0.35, 0.55), scale=sc * 1.4,
                 note="same background and character as the shot before, framed closer and elsewhere"),
        art.shot(40, 5 + o, 0, fade_in=10, fade_out=12, timing="twos"),
    ], [], 24))
    # Small drawings under a pan, a close-up whose drawings change a third of the frame, a dip.
    clips.append((f"{s}4_small_closeup", "a character acting in small changes under a pan; a dip to white; a close-up "
                  "whose drawings change a large part of the frame; small changes under flicker", [
        art.shot(48, 0 + o, art.small(sc), camera={"pan": [10 + 2 * o, 1]}, timing="twos"),
        art.shot(48, 1 + o, 2, scale=sc * 3.2, char_pos=(0.5, 0.5), timing="twos",
                 note="close-up: the character fills most of the frame"),
        art.shot(40, 2 + o, art.small(sc), camera={"flicker": 0.06}, timing="threes"),
    ], [(0, 8, 255.0)], 22))
    return clips


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("outdir")
    parser.add_argument("--set", choices=["train", "heldout", "all"], default="all")
    parser.add_argument("--clip", help="make only this clip")
    args = parser.parse_args()
    for path in (WESNOTH, HEDGEWARS):
        if not os.path.isdir(path):
            sys.exit(f"missing {path}: apt-get install wesnoth-1.16-data hedgewars-data")
    os.makedirs(args.outdir, exist_ok=True)
    sets = ["train", "heldout"] if args.set == "all" else [args.set]
    for set_name in sets:
        offset = 0 if set_name == "train" else 1
        art = Art(set_name)
        sub = os.path.join(args.outdir, set_name)
        os.makedirs(sub, exist_ok=True)
        for n, (name, purpose, shots, dips, crf) in enumerate(designs(art, offset)):
            if args.clip and args.clip != name:
                continue
            make_clip(name, set_name, purpose, art.package, shots, 3000 + 100 * offset + n, crf, sub, dips)


if __name__ == "__main__":
    main()
