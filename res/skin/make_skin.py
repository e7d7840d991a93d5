#!/usr/bin/env python3
"""Draws the wizard's default skin: a dark casino theme in felt green, black and gold.

Writes every skin bitmap at its fixed size as a 24-bit BMP into this folder
(the names skin.rc binds to the resource ids) and the window icon casino.ico.
Needs python3 and ImageMagick's `convert`; the outputs are checked in, so the
build never runs this. An operator replaces the whole folder to rebrand.

    res/skin/make_skin.py            # redraw everything in place
"""
import math
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SERIF_BOLD = "DejaVu-Serif-Bold"
SANS_BOLD = "DejaVu-Sans-Bold"

GOLD = "#d4af37"
GOLD_DARK = "#8a6d1f"
GOLD_LIGHT = "#f6dc85"
FELT_TOP = "#123224"
FELT_BOTTOM = "#050c09"


def convert(*args):
    subprocess.run(["convert", *args], check=True)


def bmp(name):
    # BMP3: the classic 24-bit BITMAPINFOHEADER form that LoadBitmapW reads everywhere.
    return "BMP3:" + os.path.join(HERE, name)


def finish(src, name):
    convert(src, "-alpha", "off", "-type", "TrueColor", bmp(name))


def tmp(name):
    return os.path.join(WORK, name)


def draw(size, background, commands, out, extra=()):
    convert("-size", size, background, *extra, *[a for c in commands for a in ("-draw", c)], out)


def background():
    # Felt gradient, a warm glow behind the logo, gold rules and the progress track.
    g = tmp("bg.png")
    convert("-size", "442x233", f"gradient:{FELT_TOP}-{FELT_BOTTOM}", g)
    convert(g, "(", "-size", "442x233", "radial-gradient:#2a5a40-black", "-crop", "442x233+221+116",
            "+repage", "-resize", "442x233!", ")", "-compose", "screen", "-composite", g)
    convert(g, "(", "-size", "320x320", "radial-gradient:#3a2c08-black", "-geometry", "-80-80", ")",
            "-compose", "screen", "-composite", g)
    convert(g, "-fill", "none", "-stroke", GOLD_DARK, "-strokewidth", "1",
            "-draw", "rectangle 0,0 441,232",
            "-stroke", GOLD, "-draw", "rectangle 2,2 439,230",
            "-stroke", GOLD_DARK, "-draw", "line 10,204 431,204",
            "-stroke", "#6b5522", "-fill", "#070b09", "-draw", "roundrectangle 4,209 387,229 9,9",
            "-stroke", "#6b5522", "-fill", "#070b09", "-draw", "roundrectangle 395,209 437,229 6,6",
            g)
    finish(g, "background.bmp")


def chip(size, cx, cy, r, out_image, out_mask=None):
    # A red poker chip with white edge spots, a gold inner ring and a spade.
    cmds = [f"fill #000000 stroke none circle {cx},{cy} {cx + r + 2},{cy}",
            f"fill #b01c24 stroke {GOLD} stroke-width 2 circle {cx},{cy} {cx + r},{cy}"]
    spot = max(3, r // 6)
    for i in range(8):
        cmds.append(f"push graphic-context translate {cx},{cy} rotate {i * 45} fill #f4efe4 stroke none "
                    f"rectangle {-spot},{-r + 2} {spot},{-r + r // 4 + 2} pop graphic-context")
    inner = int(r * 0.62)
    cmds.append(f"fill #7d0f16 stroke {GOLD} stroke-width 2 circle {cx},{cy} {cx + inner},{cy}")
    cmds.append(f"fill none stroke {GOLD_LIGHT} stroke-width 1 circle {cx},{cy} {cx + inner - 4},{cy}")
    draw(size, "xc:black", cmds, out_image)
    glyph = int(r * 0.95)
    convert(out_image, "-font", "DejaVu-Sans", "-pointsize", str(glyph), "-fill", GOLD_LIGHT,
            "-stroke", GOLD_DARK, "-strokewidth", "1", "-gravity", "NorthWest",
            "-annotate", f"+{cx - int(glyph * 0.33)}+{cy - int(glyph * 0.62)}", "\u2660", out_image)
    if out_mask:
        draw(size, "xc:black", [f"fill white circle {cx},{cy} {cx + r + 1},{cy}"], out_mask)


def logo():
    img, mask = tmp("logo.png"), tmp("logo_mask.png")
    chip("160x157", 80, 62, 54, img, mask)
    text = "CASINO"
    convert(img, "-font", SERIF_BOLD, "-pointsize", "24", "-fill", GOLD, "-stroke", GOLD_DARK,
            "-strokewidth", "1", "-gravity", "North", "-annotate", "+0+122", text, img)
    convert(mask, "-font", SERIF_BOLD, "-pointsize", "24", "-fill", "white", "-stroke", "white",
            "-strokewidth", "3", "-gravity", "North", "-annotate", "+0+122", text, "-blur", "0x1", mask)
    finish(img, "logo.bmp")
    finish(mask, "logo_mask.bmp")


def button_set(w, h, radius, prefix, variants):
    # One mask for every button of a size; each face a vertical gradient with a gold rim.
    mask = tmp(prefix + "_mask.png")
    draw(f"{w}x{h}", "xc:black", [f"fill white roundrectangle 0,0 {w - 1},{h - 1} {radius},{radius}"], mask)
    finish(mask, prefix + "_mask.bmp")
    for name, top, bottom, rim, shine in variants:
        face = tmp(name + ".png")
        convert("-size", f"{w}x{h}", f"gradient:{top}-{bottom}", face)
        convert(face, "-fill", "none", "-stroke", rim, "-strokewidth", "1",
                "-draw", f"roundrectangle 0,0 {w - 1},{h - 1} {radius},{radius}",
                "-stroke", shine, "-draw", f"line {radius},1 {w - 1 - radius},1", face)
        finish(face, name + ".bmp")


def buttons():
    large = [
        ("back", "#343b37", "#121614", GOLD, "#5d6a63"),
        ("back_pressed", "#4b5650", "#1d2420", GOLD_LIGHT, "#8a9a90"),
        ("forward", "#b3242d", "#520a10", GOLD, "#e0606a"),
        ("forward_pressed", "#d23a44", "#6e1118", GOLD_LIGHT, "#f39aa0"),
        ("cancel", "#343b37", "#121614", GOLD, "#5d6a63"),
        ("cancel_pressed", "#4b5650", "#1d2420", GOLD_LIGHT, "#8a9a90"),
        ("button_disabled", "#2a2a2a", "#171717", "#5a5a5a", "#3a3a3a"),
    ]
    button_set(84, 26, 7, "button", large)
    small = [
        ("browse", "#343b37", "#121614", GOLD, "#5d6a63"),
        ("browse_pressed", "#4b5650", "#1d2420", GOLD_LIGHT, "#8a9a90"),
        ("browse_disabled", "#2a2a2a", "#171717", "#5a5a5a", "#3a3a3a"),
    ]
    button_set(64, 19, 5, "small_button", small)


def check_box():
    square = tmp("check_box.png")
    draw("16x16", "xc:#0b1510", [f"fill none stroke {GOLD} stroke-width 1 rectangle 0,0 15,15",
                                 "fill none stroke #2c4a3a stroke-width 1 rectangle 1,1 14,14"], square)
    finish(square, "check_box.bmp")
    tick = "polyline 3,10 8,15 22,2"
    mark, mask = tmp("check_mark.png"), tmp("check_mask.png")
    draw("25x21", "xc:black", [f"fill none stroke {GOLD_LIGHT} stroke-width 3.5 stroke-linecap round "
                               f"stroke-linejoin round {tick}"], mark)
    draw("25x21", "xc:black", [f"fill none stroke white stroke-width 4.5 stroke-linecap round "
                               f"stroke-linejoin round {tick}"], mask)
    finish(mark, "check_mark.bmp")
    finish(mask, "check_mask.bmp")


def progress_bar():
    fill = tmp("bar.png")
    convert("-size", "16x19", "gradient:#fff1b0-#c99a2e", fill)
    convert(fill, "(", "-size", "16x10", f"gradient:#c99a2e-{GOLD_DARK}", ")", "-geometry", "+0+9",
            "-composite", fill)
    convert(fill, "-crop", "8x19+0+0", "+repage", tmp("bar_left.png"))
    finish(tmp("bar_left.png"), "bar_left.bmp")
    convert(fill, "-crop", "1x19+8+0", "+repage", tmp("bar_middle.png"))
    finish(tmp("bar_middle.png"), "bar_middle.bmp")
    convert(fill, "-crop", "8x19+8+0", "+repage", tmp("bar_right.png"))
    finish(tmp("bar_right.png"), "bar_right.bmp")
    # The ends are the halves of a 16x19 pill: rounded outside, square where they meet the middle.
    pill = tmp("pill.png")
    draw("16x19", "xc:black", ["fill white roundrectangle 0,0 15,18 8,8"], pill)
    convert(pill, "-crop", "8x19+0+0", "+repage", "-fill", "white", "-draw", "rectangle 7,0 7,18",
            tmp("bar_left_mask.png"))
    finish(tmp("bar_left_mask.png"), "bar_left_mask.bmp")
    convert(pill, "-crop", "8x19+8+0", "+repage", "-fill", "white", "-draw", "rectangle 0,0 0,18",
            tmp("bar_right_mask.png"))
    finish(tmp("bar_right_mask.png"), "bar_right_mask.bmp")


def panel_frame():
    frame = tmp("frame.png")
    convert("-size", "278x158", "radial-gradient:#17352a-#050a08", frame)
    cmds = [f"fill none stroke {GOLD} stroke-width 1 rectangle 0,0 277,157",
            f"fill none stroke {GOLD_DARK} stroke-width 1 rectangle 3,3 274,154"]
    for x, y in ((3, 3), (274, 3), (3, 154), (274, 154)):
        cmds.append(f"fill {GOLD} stroke none circle {x},{y} {x + 2},{y}")
    convert(frame, *[a for c in cmds for a in ("-draw", c)], frame)
    finish(frame, "panel_frame.bmp")


def roulette(cx, cy, r):
    cmds = [f"fill #3b2410 stroke {GOLD_DARK} stroke-width 2 circle {cx},{cy} {cx + r + 8},{cy}"]
    n = 37
    for i in range(n):
        a0 = 2 * math.pi * i / n - math.pi / 2
        a1 = 2 * math.pi * (i + 1) / n - math.pi / 2
        colour = "#1f7a3a" if i == 0 else ("#b01c24" if i % 2 else "#111111")
        x0, y0 = cx + r * math.cos(a0), cy + r * math.sin(a0)
        x1, y1 = cx + r * math.cos(a1), cy + r * math.sin(a1)
        cmds.append(f"fill {colour} stroke {GOLD_DARK} stroke-width 0.6 "
                    f"path 'M {cx},{cy} L {x0:.2f},{y0:.2f} A {r},{r} 0 0,1 {x1:.2f},{y1:.2f} Z'")
    cmds.append(f"fill #4a2e14 stroke {GOLD} stroke-width 1.5 circle {cx},{cy} {cx + int(r * 0.58)},{cy}")
    cmds.append(f"fill #6b4420 stroke {GOLD_DARK} stroke-width 1 circle {cx},{cy} {cx + int(r * 0.42)},{cy}")
    for i in range(4):
        cmds.append(f"push graphic-context translate {cx},{cy} rotate {i * 90 + 45} fill {GOLD} stroke none "
                    f"rectangle -2,-{int(r * 0.5)} 2,0 pop graphic-context")
    cmds.append(f"fill {GOLD_LIGHT} stroke {GOLD_DARK} circle {cx},{cy} {cx + 6},{cy}")
    cmds.append(f"fill #f4f4f4 stroke #999999 stroke-width 0.5 circle {cx + int(r * 0.8)},{cy - int(r * 0.3)} "
                f"{cx + int(r * 0.8) + 4},{cy - int(r * 0.3)}")
    return cmds


def card(x, y, angle, rank, suit, colour):
    return [f"push graphic-context translate {x},{y} rotate {angle} "
            f"fill #fbf8f0 stroke #7a6a40 stroke-width 1 roundrectangle -22,-31 22,31 4,4 "
            f"fill {colour} stroke none font-size 15 font {SERIF_BOLD} text -18,-14 '{rank}' "
            f"font-size 26 font DejaVu-Sans text -9,20 '{suit}' pop graphic-context"]


def panel_picture():
    pic = tmp("picture.png")
    convert("-size", "276x156", "radial-gradient:#1e6b45-#06140d", pic)
    cmds = roulette(190, 78, 58)
    cmds += card(58, 86, -14, "A", "\u2660", "#111111")
    cmds += card(88, 80, 10, "K", "\u2665", "#b01c24")
    convert(pic, *[a for c in cmds for a in ("-draw", c)], pic)
    # A stack of chips in front of the cards.
    for i, y in enumerate((136, 130, 124)):
        convert(pic, "-fill", "#b01c24" if i != 1 else "#1c3fb0", "-stroke", GOLD, "-draw",
                f"ellipse 40,{y} 18,6 0,360", pic)
    convert(pic, "-fill", "none", "-stroke", GOLD_DARK, "-draw", "rectangle 0,0 275,155", pic)
    finish(pic, "panel_picture.bmp")


def icon():
    sizes = []
    for s in (16, 32, 48):
        img = tmp(f"icon{s}.png")
        r = s // 2 - 1
        chip(f"{s}x{s}", s // 2, s // 2, r, img, tmp(f"icon{s}_mask.png"))
        convert(img, tmp(f"icon{s}_mask.png"), "-alpha", "off", "-compose", "CopyOpacity", "-composite",
                img)
        sizes.append(img)
    convert(*sizes, os.path.join(HERE, "casino.ico"))


def main():
    global WORK
    with tempfile.TemporaryDirectory() as work:
        WORK = work
        background()
        logo()
        buttons()
        check_box()
        progress_bar()
        panel_frame()
        panel_picture()
        icon()
    return 0


if __name__ == "__main__":
    sys.exit(main())
