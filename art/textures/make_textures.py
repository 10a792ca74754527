#!/usr/bin/env python3
"""Procedural surface textures: colour (sRGB) and normal map pairs that tile, about 1 m per
repeat. Deterministic (fixed seeds), so a rebuild gives the same files.

    python3 art/textures/make_textures.py <out folder>
"""
import os
import struct
import sys
import zlib

import numpy as np

N = 256  # pixels per repeat


def write_png(path, img):
    img = np.clip(img, 0, 255).astype(np.uint8)
    h, w, c = img.shape
    kind = {3: 2, 4: 6}[c]
    raw = b"".join(b"\x00" + img[y].tobytes() for y in range(h))

    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)

    data = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, kind, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(data)


def noise(rng, size, octaves=5, base=4):
    """Tiling value noise in [0, 1]: bilinear-upsampled random grids, summed by octave."""
    out = np.zeros((size, size))
    amp, total = 1.0, 0.0
    for o in range(octaves):
        cells = base * (2 ** o)
        g = rng.random((cells, cells))
        y = np.linspace(0, cells, size, endpoint=False)
        y0 = np.floor(y).astype(int)
        f = y - y0
        f = f * f * (3 - 2 * f)
        y1 = (y0 + 1) % cells
        a = g[y0][:, y0] * (1 - f)[None, :] + g[y0][:, y1] * f[None, :]
        b = g[y1][:, y0] * (1 - f)[None, :] + g[y1][:, y1] * f[None, :]
        layer = a * (1 - f)[:, None] + b * f[:, None]
        out += layer * amp
        total += amp
        amp *= 0.5
    return out / total


def normal_from_height(h, strength):
    dx = (np.roll(h, -1, axis=1) - np.roll(h, 1, axis=1)) * strength
    dy = (np.roll(h, -1, axis=0) - np.roll(h, 1, axis=0)) * strength
    n = np.stack([-dx, -dy, np.ones_like(h)], axis=-1)
    n /= np.linalg.norm(n, axis=-1, keepdims=True)
    return (n * 0.5 + 0.5) * 255


def colour(base, shade):
    return np.asarray(base)[None, None, :] * shade[..., None]


def cracks(rng, size, count):
    """Thin dark random-walk lines (tiling by wrapping)."""
    m = np.zeros((size, size))
    for _ in range(count):
        x, y = rng.random(2) * size
        ang = rng.random() * 6.28
        for _ in range(int(size * 0.6)):
            ang += rng.normal(0, 0.35)
            x = (x + np.cos(ang)) % size
            y = (y + np.sin(ang)) % size
            m[int(y), int(x)] = 1
    return m


def concrete(rng):
    n = noise(rng, N, 6, 4)
    stains = noise(rng, N, 4, 2)
    c = cracks(rng, N, 3)
    shade = 0.55 + 0.35 * n - 0.25 * np.clip(stains - 0.55, 0, 1) * 3
    shade -= 0.35 * c
    pits = rng.random((N, N)) > 0.985
    shade -= 0.15 * pits
    rgb = colour([150, 148, 142], shade)
    h = n * 0.6 - c * 0.8 - pits * 0.3
    return rgb, normal_from_height(h, 2.0)


def tiles(rng, tile=8, base=(196, 206, 200), grout=(70, 72, 68)):
    """Wall or floor tiles: tile x tile per repeat, grout lines, a few missing or cracked."""
    size = N // tile
    yy, xx = np.mgrid[0:N, 0:N]
    gx = (xx % size) < 2
    gy = (yy % size) < 2
    g = gx | gy
    n = noise(rng, N, 5, 8)
    dirt = noise(rng, N, 3, 2)
    idx = (yy // size) * tile + (xx // size)
    tone = rng.normal(0, 0.04, tile * tile)[idx]
    missing = np.isin(idx, rng.choice(tile * tile, 2, replace=False))
    shade = 0.92 + tone + 0.06 * n - 0.35 * np.clip(dirt - 0.5, 0, 1)
    rgb = colour(base, shade)
    rgb[g] = np.asarray(grout) * (0.8 + 0.2 * n[g])[:, None]
    rgb[missing & ~g] = colour([95, 92, 85], 0.7 + 0.3 * n)[missing & ~g]
    h = np.where(g, 0.0, 1.0) - missing * 0.8 + n * 0.05
    return rgb, normal_from_height(h, 3.0)


def wood(rng):
    """Worn planks: 4 per repeat, grain along x."""
    yy, xx = np.mgrid[0:N, 0:N]
    plank = yy // (N // 4)
    offs = rng.random(4)[plank] * N
    grain = noise(rng, N, 5, 4)
    streak = np.sin((yy * 0.9 + grain * 30 + offs * 0.1) * 1.7) * 0.5 + 0.5
    tone = rng.normal(0, 0.08, 4)[plank]
    gap = (yy % (N // 4)) < 2
    joint = ((xx + offs.astype(int)) % N) < 2
    shade = 0.65 + 0.18 * streak + 0.12 * grain + tone
    shade = np.where(gap | joint, 0.25, shade)
    wear = noise(rng, N, 3, 2)
    shade += 0.12 * np.clip(wear - 0.6, 0, 1) * 3
    rgb = colour([120, 84, 52], shade)
    h = np.where(gap | joint, 0.0, 1.0) * 0.6 + streak * 0.1
    return rgb, normal_from_height(h, 2.0)


def metal(rng, paint=(70, 96, 88)):
    """Painted metal, chipped, rust at the edges of the chips and along the bottom."""
    n = noise(rng, N, 6, 4)
    chips = noise(rng, N, 5, 8)
    chip = chips > 0.72
    rim = (chips > 0.68) & ~chip
    yy = np.mgrid[0:N, 0:N][0]
    streaks = noise(rng, N, 4, 16)
    rust_down = np.clip((streaks - 0.55) * 3, 0, 1) * (yy / N) ** 2
    shade = 0.85 + 0.15 * n
    rgb = colour(paint, shade)
    rust = colour([120, 62, 30], 0.7 + 0.4 * n)
    bare = colour([110, 108, 104], 0.8 + 0.3 * n)
    rgb[rim] = rust[rim]
    rgb[chip] = bare[chip]
    rgb = rgb * (1 - rust_down[..., None]) + rust * rust_down[..., None]
    h = np.where(chip, 0.0, 1.0) * 0.4 + n * 0.1
    return rgb, normal_from_height(h, 2.5)


def linoleum(rng):
    """Worn floor sheet: speckled, with scuffs and big square seams."""
    n = noise(rng, N, 6, 8)
    speck = rng.random((N, N))
    scuff = noise(rng, N, 4, 4)
    yy, xx = np.mgrid[0:N, 0:N]
    seam = ((xx % (N // 2)) < 1) | ((yy % (N // 2)) < 1)
    shade = 0.8 + 0.1 * n - 0.25 * np.clip(scuff - 0.55, 0, 1) * 2
    shade -= 0.15 * (speck > 0.93)
    shade = np.where(seam, 0.45, shade)
    rgb = colour([150, 140, 110], shade)
    h = np.where(seam, 0.0, 1.0) * 0.5 + n * 0.05
    return rgb, normal_from_height(h, 1.5)


def ceiling(rng):
    """Suspended ceiling panels: 2 x 2 per repeat in a metal grid, water stains."""
    yy, xx = np.mgrid[0:N, 0:N]
    grid = ((xx % (N // 2)) < 4) | ((yy % (N // 2)) < 4)
    n = noise(rng, N, 6, 16)
    stain = noise(rng, N, 3, 2)
    shade = 0.85 + 0.1 * n - 0.4 * np.clip(stain - 0.6, 0, 1) * 2.5
    rgb = colour([200, 196, 182], shade)
    rgb[grid] = [120, 120, 118]
    h = np.where(grid, 0.2, 1.0) * 0.4 + n * 0.15
    return rgb, normal_from_height(h, 2.0)


def brick(rng):
    """Painted-over block wall for the yard and depot: 3 courses per repeat."""
    yy, xx = np.mgrid[0:N, 0:N]
    course = N // 4
    row = yy // course
    shift = (row % 2) * (N // 4)
    mortar = ((yy % course) < 3) | (((xx + shift) % (N // 2)) < 3)
    n = noise(rng, N, 6, 8)
    grime = noise(rng, N, 3, 2)
    shade = 0.8 + 0.15 * n - 0.35 * np.clip(grime - 0.5, 0, 1) * 2 * (yy / N)
    rgb = colour([128, 116, 100], shade)
    rgb[mortar] = colour([80, 78, 72], 0.8 + 0.2 * n)[mortar]
    h = np.where(mortar, 0.0, 1.0) * 0.6 + n * 0.1
    return rgb, normal_from_height(h, 2.5)


def asphalt(rng):
    n = noise(rng, N, 6, 8)
    grit = rng.random((N, N))
    patches = noise(rng, N, 3, 2)
    c = cracks(rng, N, 2)
    shade = 0.45 + 0.2 * n + 0.15 * (grit > 0.9) - 0.1 * (patches > 0.6) - 0.3 * c
    rgb = colour([92, 92, 96], shade)
    h = n * 0.3 + (grit > 0.9) * 0.2 - c * 0.6
    return rgb, normal_from_height(h, 2.0)


def skin(rng):
    """His face: too smooth, pale, faintly blotched."""
    n = noise(rng, N, 4, 2)
    rgb = colour([232, 222, 210], 0.92 + 0.08 * n)
    return rgb, normal_from_height(n * 0.1, 0.5)


def cloth(rng, base=(236, 236, 230), stained=False):
    """Uniform cotton: a fine weave, and for the apron old stains of syrup and worse."""
    yy, xx = np.mgrid[0:N, 0:N]
    weave = (np.sin(xx * 1.6) * np.sin(yy * 1.6)) * 0.5 + 0.5
    n = noise(rng, N, 5, 4)
    shade = 0.9 + 0.05 * weave + 0.05 * n
    rgb = colour(base, shade)
    if stained:
        s1 = noise(rng, N, 4, 3)
        s2 = noise(rng, N, 4, 5)
        red = np.clip((s1 - 0.62) * 5, 0, 1)
        brown = np.clip((s2 - 0.6) * 4, 0, 1)
        rgb = rgb * (1 - red[..., None] * 0.8) + np.array([110, 18, 16]) * red[..., None] * 0.8
        rgb = rgb * (1 - brown[..., None] * 0.5) + np.array([110, 86, 50]) * brown[..., None] * 0.5
    return rgb, normal_from_height(weave * 0.2, 1.0)


SETS = {
    "concrete": concrete,
    "tiles_wall": lambda r: tiles(r, 8),
    "tiles_floor": lambda r: tiles(r, 4, base=(150, 150, 144), grout=(50, 50, 48)),
    "wood": wood,
    "metal_green": metal,
    "metal_blue": lambda r: metal(r, paint=(60, 74, 102)),
    "metal_red": lambda r: metal(r, paint=(120, 40, 34)),
    "linoleum": linoleum,
    "ceiling": ceiling,
    "brick": brick,
    "asphalt": asphalt,
    "skin": skin,
    "cloth_white": cloth,
    "cloth_apron": lambda r: cloth(r, stained=True),
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "content/textures/surfaces"
    os.makedirs(out, exist_ok=True)
    for i, (name, fn) in enumerate(sorted(SETS.items())):
        rng = np.random.default_rng(1000 + i)
        rgb, nrm = fn(rng)
        write_png(os.path.join(out, name + ".png"), rgb)
        write_png(os.path.join(out, name + "_n.png"), nrm)
        print("texture", name)


if __name__ == "__main__":
    main()
