#!/usr/bin/env python3
"""Writes the main window's form (KorvainClass.ui) from KorvainClass.tables.

Usage:
  gen_form.py            write KorvainClass.ui beside this script and the form's
                         catalogue parts ../translations/form_zh.ts and form_en.ts
  gen_form.py --check    exit 1 when a committed file differs from what it would write

Every digest of the tables is turned into exactly one form setting; an unknown
word stops the generator, so a typo in the tables never silently drops a look.
"""

import argparse
import os
import re
import sys
from xml.sax.saxutils import escape

HERE = os.path.dirname(os.path.abspath(__file__))
FAMILY = "Microsoft YaHei UI"
QT_MAX = 16777215

# Looks made of several rules, set on single objects.
NAMED_LOOKS = {
    "blue action look": (
        "QPushButton{\n"
        "background-color:#02A7F0;\ncolor:#FFFFFF;\nborder:none;\nborder-radius:5px;\n"
        "font-size:17px;\nfont-family:\"Microsoft YaHei UI\";\n}\n"
        "QPushButton:disabled{\nbackground-color:rgb(215,215,215);\ncolor:#FFFFFF;\n}"),
    "DoIP combo look": (
        "QComboBox{\n"
        "background-color:#ffffff;\nborder-radius:7px;\npadding:1px 2px 1px 8px;\ncolor:#555555;\n"
        "font-size:16px;\nfont-family:\"Microsoft YaHei UI\";\n}\n"
        "QComboBox QAbstractItemView{\n"
        "border-radius:0px 0px 5px 5px;\nfont-size:14px;\noutline:0px;\n"
        "selection-background-color:#767676;\n}\n"
        "QComboBox::drop-down{\n"
        "subcontrol-origin:padding;\nsubcontrol-position:top right;\nwidth:15px;\n"
        "image:url(:/image/arrows2.png);\n"
        "border-left-width:1px;\nborder-left-style:solid;\nborder-left-color:darkgray;\n"
        "border-top-right-radius:7px;\nborder-bottom-right-radius:7px;\n}"),
    "progress look": (
        "QProgressBar{\n"
        "border:none;\ntext-align:center;\nbackground-color:#F2F2F2;\nborder-radius:4px;\n}\n"
        "QProgressBar::chunk{\nbackground-color:#34C759;\nborder-radius:4px;\n}"),
    "check-box look": (
        "QCheckBox{\ncolor:rgb(127,127,127);\nfont-size:15px;\n"
        "font-family:\"Microsoft YaHei UI\";\n}\n"
        "QCheckBox::indicator{\nwidth:22px;\nheight:22px;\n}\n"
        "QCheckBox::indicator:enabled:unchecked{\nimage:url(:/image/Setting/cancel.png);\n}\n"
        "QCheckBox::indicator:checked{\nimage:url(:/image/Setting/check.png);\n}"),
}


class FormError(Exception):
    pass


class Obj:
    def __init__(self, name, cls, line):
        self.name = name
        self.cls = cls
        self.line = line
        self.parent = None
        self.children = []  # widgets, or layout items when self.layout is set
        self.layout = None  # the Obj of this widget's layout
        self.props = []  # (name, xml value) in order
        self.texts = []  # plain source texts
        self.placeholder = None
        self.items = []
        self.current = None
        self.raised = False
        self.zorder = None
        self.spacer_size = None


def split_row(line):
    cells = [c.strip() for c in line.strip()[1:-1].split("|")]
    return cells


def unquote(text):
    return text.replace("\\n", "\n")


def parse_text(obj, cell):
    if not cell:
        return
    for m in re.finditer(r'(placeholder |item |current )?"((?:[^"\\]|\\.)*)"', cell):
        kind, value = m.group(1), unquote(m.group(2))
        if kind is None:
            obj.texts.append(value)
        elif kind == "placeholder ":
            obj.placeholder = value
        elif kind == "item ":
            obj.items.append(value)
        else:
            obj.current = value
    rest = re.sub(r'(placeholder |item |current )?"((?:[^"\\]|\\.)*)"', "", cell)
    if rest.replace(";", "").strip():
        raise FormError(f"{obj.name}: cannot read text {cell!r}")


def css_of_token(tok, obj):
    m = re.fullmatch(r"bg (\S+)", tok)
    if m:
        return f"background-color:{m.group(1)};"
    m = re.fullmatch(r"text (#[0-9A-Fa-f]{6})", tok)
    if m:
        return f"color:{m.group(1)};"
    if tok == "YaHei":
        return f'font-family:"{FAMILY}";'
    if tok == "bold":
        return "font-weight:bold;"
    m = re.fullmatch(r"(\d+)px", tok)
    if m:
        return f"font-size:{m.group(1)}px;"
    m = re.fullmatch(r"font-size (\d+) \(no unit\)", tok)
    if m:
        return f"font-size:{m.group(1)};"
    m = re.fullmatch(r"radius (\S+)", tok)
    if m:
        return f"border-radius:{m.group(1)};"
    m = re.fullmatch(r"(top|bottom)-(left|right) radius (\S+)", tok)
    if m:
        return f"border-{m.group(1)}-{m.group(2)}-radius:{m.group(3)};"
    if tok == "border none":
        return "border:none;"
    m = re.fullmatch(r"border (\dpx solid #[0-9A-Fa-f]{6})", tok)
    if m:
        return f"border:{m.group(1)};"
    m = re.fullmatch(r"(image|background-image|border-image) (:\S+)", tok)
    if m:
        return f"{m.group(1)}:url({m.group(2)});"
    m = re.fullmatch(r"origin (\S+)", tok)
    if m:
        return f"background-origin:{m.group(1)};"
    m = re.fullmatch(r"repeat (\S+)", tok)
    if m:
        return f"background-repeat:{m.group(1)};"
    m = re.fullmatch(r"image at (\S+)", tok)
    if m:
        return f"image-position:{m.group(1)};"
    m = re.fullmatch(r"background at (\S+)", tok)
    if m:
        return f"background-position:{m.group(1)};"
    m = re.fullmatch(r"align (left|right)", tok)
    if m:
        return f"text-align:{m.group(1)};"
    m = re.fullmatch(r"(padding-(?:left|right|top)) (\d+px)", tok)
    if m:
        return f"{m.group(1)}:{m.group(2)};"
    m = re.fullmatch(r"font ((?:bold )?\d+pt) (Microsoft (?:YaHei|JhengHei) UI)", tok)
    if m:
        return f'font:{m.group(1)} "{m.group(2)}";'
    raise FormError(f"{obj.name}: unknown look {tok!r}")


def parse_look(obj, cell):
    if not cell:
        return
    if cell == "empty":
        obj.props.append(("styleSheet", '<string notr="true"/>'))
        return
    if cell in NAMED_LOOKS:
        sheet = NAMED_LOOKS[cell]
    else:
        rule = cell.startswith("rule: ")
        body = cell[len("rule: "):] if rule else cell
        lines = [css_of_token(t, obj) for t in body.split(", ")]
        sheet = "\n".join(lines)
        if rule:
            sheet = obj.cls + "{\n" + sheet + "\n}"
    obj.props.append(("styleSheet", f'<string notr="true">{escape(sheet)}</string>'))


def size_xml(w, h):
    return f"<size><width>{w}</width><height>{h}</height></size>"


def font_xml(spec):
    """spec: the words after 'font' in the other-settings column."""
    parts = [f"<family>{FAMILY}</family>"]
    m = re.fullmatch(r"(?:(\d+)pt)?\s*(bold|weight 50|normal weight|family)?", spec)
    if not m:
        raise FormError(f"unknown font {spec!r}")
    if m.group(1):
        parts.append(f"<pointsize>{m.group(1)}</pointsize>")
    kind = m.group(2)
    if kind == "bold":
        parts.append("<weight>75</weight><bold>true</bold>")
    elif kind == "weight 50":
        parts.append("<weight>50</weight><bold>false</bold>")
    elif kind == "normal weight":
        parts.append("<weight>50</weight><italic>false</italic><bold>false</bold>")
    return "<font>" + "".join(parts) + "</font>"


def parse_other(obj, cell, objects):
    align = []
    frame_shape = None
    for tok in [t for t in re.split(r", |; ", cell) if t]:
        m = re.fullmatch(r"(?:in|child of|layout of) `(\w+)`", tok)
        if m:
            if m.group(1) not in objects:
                raise FormError(f"{obj.name}: unknown container {m.group(1)}")
            obj.parent = objects[m.group(1)]
            continue
        m = re.fullmatch(r"font (.*)", tok)
        if m:
            obj.props.append(("font", font_xml(m.group(1))))
            continue
        m = re.fullmatch(r"min (\d+),(\d+)", tok)
        if m:
            obj.props.append(("minimumSize", size_xml(m.group(1), m.group(2))))
            continue
        m = re.fullmatch(r"fixed (\d+) x (\d+)(?: \(minimum = maximum\))?", tok)
        if m:
            obj.props.append(("minimumSize", size_xml(m.group(1), m.group(2))))
            obj.props.append(("maximumSize", size_xml(m.group(1), m.group(2))))
            continue
        m = re.fullmatch(r"size (\d+),(\d+)", tok)
        if m:
            obj.spacer_size = (m.group(1), m.group(2))
            continue
        m = re.fullmatch(r"value (\d+)", tok)
        if m:
            obj.props.append(("value", f"<number>{m.group(1)}</number>"))
            continue
        m = re.fullmatch(r"pixmap (:\S+)", tok)
        if m:
            obj.props.append(("pixmap", f"<pixmap>{m.group(1)}</pixmap>"))
            continue
        m = re.fullmatch(r"current index (\d+)", tok)
        if m:
            obj.props.append(("currentIndex", f"<number>{m.group(1)}</number>"))
            continue
        m = re.fullmatch(r"line width (\d+)", tok)
        if m:
            obj.props.append(("lineWidth", f"<number>{m.group(1)}</number>"))
            continue
        simple = {
            "no maximum": ("maximumSize", size_xml(QT_MAX, QT_MAX)),
            "hand cursor": ("cursor", "<cursorShape>PointingHandCursor</cursorShape>"),
            "arrow cursor": ("cursor", "<cursorShape>ArrowCursor</cursorShape>"),
            "no focus": ("focusPolicy", "<enum>Qt::NoFocus</enum>"),
            "strong focus": ("focusPolicy", "<enum>Qt::StrongFocus</enum>"),
            "flat": ("flat", "<bool>true</bool>"),
            "not flat": ("flat", "<bool>false</bool>"),
            "default context menu": ("contextMenuPolicy", "<enum>Qt::DefaultContextMenu</enum>"),
            "no auto-default": ("autoDefault", "<bool>false</bool>"),
            "default button": ("default", "<bool>true</bool>"),
            "left-to-right": ("layoutDirection", "<enum>Qt::LeftToRight</enum>"),
            "text visible": ("textVisible", "<bool>true</bool>"),
            "password echo": ("echoMode", "<enum>QLineEdit::Password</enum>"),
            "unchecked": ("checked", "<bool>false</bool>"),
            "enabled": ("enabled", "<bool>true</bool>"),
            "sunken": ("frameShadow", "<enum>QFrame::Sunken</enum>"),
            "raised shadow": ("frameShadow", "<enum>QFrame::Raised</enum>"),
        }
        if tok in simple:
            obj.props.append(simple[tok])
            continue
        if tok == "format \"\"":
            obj.props.append(("format", "<string/>"))
            continue
        if tok in ("align centre", "align left", "align right", "v-centre"):
            align.append({"align centre": "Qt::AlignCenter", "align left": "Qt::AlignLeft",
                          "align right": "Qt::AlignRight", "v-centre": "Qt::AlignVCenter"}[tok])
            continue
        if tok == "raised":
            obj.raised = True
            continue
        if tok in ("vertical line", "horizontal line", "styled panel"):
            frame_shape = {"vertical line": "QFrame::VLine", "horizontal line": "QFrame::HLine",
                           "styled panel": "QFrame::StyledPanel"}[tok]
            continue
        if tok == "default frame settings":
            # A designer frame: styled panel with a raised shadow.
            obj.props.append(("frameShape", "<enum>QFrame::StyledPanel</enum>"))
            obj.props.append(("frameShadow", "<enum>QFrame::Raised</enum>"))
            continue
        if tok == "no frame":
            if obj.cls == "QComboBox":
                obj.props.append(("frame", "<bool>false</bool>"))
            else:
                obj.props.append(("frameShape", "<enum>QFrame::NoFrame</enum>"))
            continue
        if tok == "no own cursor or focus setting":
            continue
        raise FormError(f"{obj.name}: unknown setting {tok!r}")
    if frame_shape:
        obj.props.insert(0, ("frameShape", f"<enum>{frame_shape}</enum>"))
    if align:
        obj.props.append(("alignment", "<set>" + "|".join(align) + "</set>"))


def read_tables(path):
    objects = {}
    order = []
    texts = []
    zorders = []
    section = None
    page = None
    with open(path, encoding="utf-8") as f:
        for lineno, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            if line.startswith("["):
                section = line[1:-1]
                page = None
                continue
            if section.startswith("zorder "):
                zorders.append((section.split()[1], [n.strip() for n in line.split(",")]))
                continue
            cells = split_row(line)
            if section == "texts":
                if len(cells) != 4:
                    raise FormError(f"line {lineno}: texts rows have four cells")
                texts.append(cells)
                continue
            if len(cells) != 6:
                raise FormError(f"line {lineno}: object rows have six cells")
            name = cells[0].strip("`")
            if name in objects:
                raise FormError(f"line {lineno}: {name} named twice")
            obj = Obj(name, cells[1], lineno)
            if section == "window":
                obj.parent = order[-1] if order else None
            elif section.startswith("page "):
                if page is None:
                    page = obj
                    obj.parent = objects["Tab_Stack"]
                else:
                    obj.parent = page
            elif section == "shell":
                obj.parent = objects["frame"]
            else:
                raise FormError(f"line {lineno}: unknown section {section}")
            objects[name] = obj
            order.append(obj)
            if cells[2]:
                x, y, w, h = cells[2].split(",")
                obj.props.append(("geometry", f"<rect><x>{x}</x><y>{y}</y><width>{w}</width>"
                                              f"<height>{h}</height></rect>"))
            parse_text(obj, cells[3])
            parse_look(obj, cells[4])
            parse_other(obj, cells[5], objects)
    for container, names in zorders:
        for n in names:
            if n not in objects or objects[n].parent is not objects[container]:
                raise FormError(f"zorder {container}: {n} is not its child")
        raised = [o.name for o in order if o.raised and o.parent is objects[container]]
        if sorted(raised) != sorted(names):
            raise FormError(f"zorder {container}: raised objects and order differ")
        objects[container].zorder = names
    for o in order:
        if o.raised and o.parent.zorder is None:
            raise FormError(f"{o.name}: raised without an order for its container")
    for o in order:
        if o.cls in ("QHBoxLayout",):
            o.parent.layout = o
        elif o.parent is not None:
            o.parent.children.append(o)
    return objects, order, texts


def string_xml(value):
    return "<string/>" if value == "" else f"<string>{escape(value)}</string>"


class Writer:
    def __init__(self):
        self.out = []

    def w(self, depth, text):
        self.out.append(" " * depth + text)

    def prop(self, depth, name, value, stdset=True):
        extra = "" if stdset else ' stdset="0"'
        self.w(depth, f'<property name="{name}"{extra}>{value}</property>')

    def widget(self, obj, depth):
        self.w(depth, f'<widget class="{obj.cls}" name="{obj.name}">')
        d = depth + 1
        texts_done = False
        for name, value in obj.props:
            self.prop(d, name, value)
            if name == "styleSheet" and not texts_done:
                self.text_props(obj, d)
                texts_done = True
        if not texts_done:
            self.text_props(obj, d)
        if obj.layout:
            self.layout(obj.layout, d)
        for item in obj.items:
            self.w(d, "<item>")
            self.prop(d + 1, "text", string_xml(item))
            self.w(d, "</item>")
        if not obj.layout:
            for child in obj.children:
                self.widget(child, d)
        for n in obj.zorder or []:
            self.w(d, f"<zorder>{n}</zorder>")
        self.w(depth, "</widget>")

    def text_props(self, obj, d):
        if obj.cls == "QWidget" and obj.texts:
            self.prop(d, "windowTitle", string_xml(obj.texts[0]))
        elif obj.cls in ("QLabel", "QPushButton", "QCheckBox", "QLineEdit"):
            if len(obj.texts) > 1:
                raise FormError(f"{obj.name}: more than one text")
            self.prop(d, "text", string_xml(obj.texts[0] if obj.texts else ""))
        elif obj.texts:
            raise FormError(f"{obj.name}: a {obj.cls} has no text")
        if obj.current is not None:
            self.prop(d, "currentText", string_xml(obj.current))
        if obj.placeholder is not None:
            self.prop(d, "placeholderText", string_xml(obj.placeholder))

    def layout(self, lay, depth):
        self.w(depth, f'<layout class="{lay.cls}" name="{lay.name}">')
        d = depth + 1
        self.prop(d, "spacing", "<number>6</number>")
        margins = LAYOUT_MARGINS[lay.name]
        for side, value in zip(("left", "top", "right", "bottom"), margins):
            self.prop(d, f"{side}Margin", f"<number>{value}</number>")
        for item in lay.parent.children:
            self.w(d, "<item>")
            if item.cls == "QSpacerItem":
                self.w(d + 1, f'<spacer name="{item.name}">')
                self.prop(d + 2, "orientation", "<enum>Qt::Horizontal</enum>")
                w, h = item.spacer_size
                self.prop(d + 2, "sizeHint", size_xml(w, h), stdset=False)
                self.w(d + 1, "</spacer>")
            else:
                self.widget(item, d + 1)
            self.w(d, "</item>")
        self.w(depth, "</layout>")


# Margins (left, top, right, bottom) of the two row layouts; -1 leaves the
# style's default.
LAYOUT_MARGINS = {
    "horizontalLayout": (0, 0, -1, 0),
    "horizontalLayout_2": (0, 0, 0, 0),
}


def write_ui(objects, order):
    custom = sorted({o.cls for o in order} - QT_CLASSES)
    w = Writer()
    w.w(0, '<?xml version="1.0" encoding="UTF-8"?>')
    w.w(0, '<ui version="4.0">')
    w.w(1, "<class>KorvainClass</class>")
    w.widget(order[0], 1)
    if custom:
        w.w(1, "<customwidgets>")
        for c in custom:
            w.w(2, "<customwidget>")
            w.w(3, f"<class>{c}</class>")
            w.w(3, "<extends>QWidget</extends>")
            w.w(3, f"<header>{CUSTOM_HEADERS[c]}</header>")
            w.w(2, "</customwidget>")
        w.w(1, "</customwidgets>")
    w.w(1, "<resources/>")
    w.w(1, "<connections/>")
    w.w(0, "</ui>")
    return "\n".join(w.out) + "\n"


QT_CLASSES = {"QWidget", "QLabel", "QPushButton", "QLineEdit", "QFrame", "QProgressBar",
              "QListWidget", "QComboBox", "QCheckBox", "QHBoxLayout", "QStackedWidget",
              "QTextEdit", "QSpacerItem"}
CUSTOM_HEADERS = {"QDiagCarModel": "app/ui/QDiagCarModel.h"}


def ts_file(texts, lang):
    """The "KorvainClass" context of the zh or en catalogue as a .ts file."""
    column = {"zh": 1, "en": 2}[lang]
    language = {"zh": "zh_CN", "en": "en_US"}[lang]
    lines = ['<?xml version="1.0" encoding="utf-8"?>', "<!DOCTYPE TS>",
             f'<TS version="2.1" language="{language}">',
             "<context>", "    <name>KorvainClass</name>"]
    for row in texts:
        source = unquote(row[0].strip('"'))
        entry = row[column]
        if entry == "—":
            continue
        translation = source if entry == "=" else unquote(entry.strip('"'))
        lines += ["    <message>",
                  f"        <source>{escape(source)}</source>",
                  f"        <translation>{escape(translation)}</translation>",
                  "    </message>"]
    lines += ["</context>", "</TS>"]
    return "\n".join(lines) + "\n"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tables", default=os.path.join(HERE, "KorvainClass.tables"))
    ap.add_argument("--ui", default=os.path.join(HERE, "KorvainClass.ui"))
    ap.add_argument("--ts-dir", default=os.path.join(HERE, "..", "translations"))
    ap.add_argument("--check", action="store_true")
    args = ap.parse_args()
    try:
        objects, order, texts = read_tables(args.tables)
        outputs = {args.ui: write_ui(objects, order)}
        for lang in ("zh", "en"):
            outputs[os.path.join(args.ts_dir, f"form_{lang}.ts")] = ts_file(texts, lang)
    except FormError as e:
        print(f"gen_form: {e}", file=sys.stderr)
        return 2
    status = 0
    for path, content in outputs.items():
        if args.check:
            try:
                with open(path, encoding="utf-8") as f:
                    same = f.read() == content
            except OSError:
                same = False
            if not same:
                print(f"gen_form: {path} is not the generator's output; run gen_form.py",
                      file=sys.stderr)
                status = 1
        else:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(content)
    return status


if __name__ == "__main__":
    sys.exit(main())
