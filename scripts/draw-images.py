#!/usr/bin/python3
"""Redraws the program's pictures into app/images/ (needs python3-pil and fonts-dejavu-core).

Flat shapes on transparency keep the files small; run it again after changing a drawing."""
import math
import os
from PIL import Image, ImageDraw, ImageFont

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app", "images")
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
BLUE = (0, 92, 169, 255)
TEAL = (0, 150, 136, 255)
GREY = (96, 110, 122, 255)
LIGHT = (214, 222, 228, 255)
WHITE = (255, 255, 255, 255)


def font(size):
    return ImageFont.truetype(FONT, size)


def save(img, name):
    # Few colours: quantise so the PNG stays small, keeping the alpha channel.
    img.quantize(colors=64, method=Image.FASTOCTREE).save(os.path.join(OUT, name), optimize=True)


def logo(w, h, name):
    """The ring mark beside the name on a wide canvas, above it on a squarer one; the name is
    sized to fit what is left."""
    img = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    stacked = w / h < 2
    r = int(h * (0.24 if stacked else 0.36))
    cx, cy = (w // 2, int(h * 0.3)) if stacked else (int(h * 0.5), h // 2)
    d.ellipse([cx - r, cy - r, cx + r, cy + r], outline=BLUE, width=max(2, r // 5))
    d.ellipse([cx - r // 3, cy - r // 3, cx + r // 3, cy + r // 3], fill=TEAL)
    room_w = w * 0.9 if stacked else w - h * 1.05
    room_h = h * 0.36 if stacked else h * 0.5
    size = int(room_h)
    while size > 8 and d.textlength("ORVIK", font=font(size)) > room_w:
        size -= 2
    if stacked:
        d.text((w // 2, int(h * 0.78)), "ORVIK", font=font(size), fill=BLUE, anchor="mm")
    else:
        d.text((int(h * 1.0), cy), "ORVIK", font=font(size), fill=BLUE, anchor="lm")
    save(img, name)


def valve_face(d, cx, cy, r, ports, active, label):
    d.ellipse([cx - r, cy - r, cx + r, cy + r], fill=LIGHT, outline=GREY, width=max(2, r // 25))
    pr = r // 7
    for i in range(ports):
        a = math.radians(-90 + 360 * i / ports)
        px, py = cx + 0.68 * r * math.cos(a), cy + 0.68 * r * math.sin(a)
        d.ellipse([px - pr, py - pr, px + pr, py + pr], fill=WHITE, outline=GREY, width=max(2, pr // 6))
    for i in (active, (active + 1) % ports):
        a = math.radians(-90 + 360 * i / ports)
        px, py = cx + 0.68 * r * math.cos(a), cy + 0.68 * r * math.sin(a)
        d.line([cx, cy, px, py], fill=TEAL, width=max(3, pr))
    d.ellipse([cx - pr, cy - pr, cx + pr, cy + pr], fill=TEAL)
    d.text((cx, cy + r + r // 6), label, font=font(max(12, r // 4)), fill=BLUE, anchor="mt")


def ka1_4():
    w, h = 3725, 910
    img = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    r = 340
    for i in range(4):
        valve_face(d, w * (2 * i + 1) // 8, 400, r, 4, i, str(i + 1))
    save(img, "KA1_4_2.png")


def kb(name, stages):
    w, h = 383, 150
    img = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    d.rounded_rectangle([20, 30, w - 20, h - 30], radius=18, fill=LIGHT, outline=GREY, width=3)
    for s in range(stages):
        x0 = 40 + s * (w - 80) // stages
        x1 = 40 + (s + 1) * (w - 80) // stages - 10
        d.rectangle([x0, 55, x1, h - 55], fill=WHITE, outline=GREY, width=2)
        for k in range(3):
            x = x0 + (k + 1) * (x1 - x0) // 4
            d.line([x, 20, x, 55], fill=TEAL, width=6)
    d.line([w // 2, h - 30, w // 2, h - 5], fill=BLUE, width=10)
    save(img, name)


def icon():
    s = 256
    img = Image.new("RGBA", (s, s), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    d.rounded_rectangle([16, 16, s - 16, s - 16], radius=36, fill=BLUE)
    d.rectangle([98, 40, 158, 190], fill=WHITE)            # syringe barrel
    d.rectangle([98, 120, 158, 190], fill=TEAL)            # liquid
    d.rectangle([120, 190, 136, 226], fill=WHITE)          # needle hub
    d.rectangle([80, 32, 176, 44], fill=LIGHT)             # plunger head
    for y in range(60, 180, 20):
        d.line([98, y, 112, y], fill=GREY, width=3)        # graduations
    img.save(os.path.join(OUT, "pyxolaquick.png"), optimize=True)
    img.save(os.path.join(OUT, "pyxolaquick.ico"), sizes=[(256, 256)])


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    logo(320, 132, "logo_orvik_132.png")
    logo(1944, 1210, "logo_orvik_1200.png")
    ka1_4()
    kb("KB1_6.png", 1)
    kb("KB2_6.png", 2)
    icon()
