#!/usr/bin/python3
"""The same screenshot work as annotate_bench, done with Pillow, for comparison.

  annotate_pillow.py annotate SHOT.png RUNS     mark, scale to 1100 px, JPEG q78
  annotate_pillow.py shrink ANNOTATED.jpg RUNS  to 760 px at q70

Prints one line: {"median_ms": ..., "peak_rss_kb": ...}.
"""
import io
import json
import resource
import statistics
import sys
import time

from PIL import Image, ImageDraw, ImageFont

FONT = "/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf"
RED = (230, 30, 45, 255)


def annotate(path, n=3):
    im = Image.open(path).convert("RGB")
    w, h = im.size
    px, py = w * 2 // 5, h // 3
    r = max(26, int(w * 0.02))
    lw = max(4, int(w * 0.0045))
    d = max(4, int(r * 0.16))
    br = int(r * 0.85)
    off = r + int(r * 0.4)
    bx, by = max(br, px - off), max(br, py - off)
    draw = ImageDraw.Draw(im, "RGBA")
    draw.ellipse((px - r - lw, py - r - lw, px + r + lw, py + r + lw), outline=(255, 255, 255, 220), width=lw)
    draw.ellipse((px - r, py - r, px + r, py + r), outline=RED, width=lw)
    draw.ellipse((px - d, py - d, px + d, py + d), fill=RED)
    draw.ellipse((bx - br, by - br, bx + br, by + br), fill=RED, outline=(255, 255, 255, 255), width=max(2, lw // 2))
    font = ImageFont.truetype(FONT, int(br * 1.15))
    l, t, rr, b = draw.textbbox((0, 0), str(n), font=font)
    draw.text((bx - (rr - l) / 2 - l, by - (b - t) / 2 - t), str(n), font=font, fill=(255, 255, 255, 255))
    if w > 1100:
        im = im.resize((1100, int(h * 1100 / w)), Image.LANCZOS)
    out = io.BytesIO()
    im.save(out, "JPEG", quality=78)
    return out.getvalue()


def shrink(data):
    im = Image.open(io.BytesIO(data)).convert("RGB")
    im = im.resize((760, max(1, im.height * 760 // im.width)), Image.LANCZOS)
    out = io.BytesIO()
    im.save(out, "JPEG", quality=70)
    return out.getvalue()


def median_ms(runs, job):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        job()
        times.append((time.perf_counter() - start) * 1000)
    return statistics.median(times)


def main():
    kind, path, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
    if kind == "annotate":
        ms = median_ms(runs, lambda: annotate(path))
    else:
        data = open(path, "rb").read()
        ms = median_ms(runs, lambda: shrink(data))
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(json.dumps({"median_ms": round(ms, 2), "peak_rss_kb": peak}))


if __name__ == "__main__":
    main()
