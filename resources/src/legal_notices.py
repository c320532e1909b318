#!/usr/bin/env python3
"""Writes resources/LegalNotices.html: every third-party library the application links or compiles
in, with the copyright notices of its Debian package and the full texts of the licences they name
(app/tests/LegalNoticesTest.cpp checks the list against the built program).

Run once on a Debian 12 machine with the build's packages installed (scripts/setup), from the
repository root:  python3 resources/src/legal_notices.py resources/LegalNotices.html
"""
import html
import sys
from pathlib import Path

DOC = Path("/usr/share/doc")
LICENSES = Path("/usr/share/common-licenses")

# (what the application uses it for, library, Debian package whose copyright file holds it)
LIBRARIES = [
    ("the windows, drawing and input", "Qt 6 (Core, Gui, Widgets)", "libqt6core6"),
    ("OpenGL, linked for Qt's drawing", "libglvnd (libGLX, libOpenGL)", "libglx0"),
    ("compressed preset and firmware files", "zlib", "zlib1g"),
    ("devices driven over USB", "libusb-1.0", "libusb-1.0-0"),
    ("the cloud service over HTTPS", "libcurl", "libcurl4"),
    ("TLS and checksums", "OpenSSL 3", "libssl3"),
    ("MIDI through the ALSA sequencer", "ALSA library", "libasound2"),
    ("property lists", "libplist", "libplist3"),
    ("JSON text", "RapidJSON", "rapidjson-dev"),
    ("the demonstration's cloud service (--demo)", "cpp-httplib", "libcpp-httplib-dev"),
    ("the C++ runtime", "GCC runtime libraries (libstdc++, libgcc)", "gcc-12-base"),
]

# Full texts of the licences the copyright files above refer to without quoting them whole.
FULL_TEXTS = ["LGPL-2.1", "LGPL-3", "GPL-2", "GPL-3", "Apache-2.0"]


def section(title, anchor, body):
    return f'<h2 id="{anchor}">{html.escape(title)}</h2>\n<pre>{html.escape(body)}</pre>\n'


def main(out):
    parts = [
        "<html>\n<head><meta charset=\"utf-8\"><title>Qor Dozore: Legal Notices</title></head>\n<body>\n",
        "<h1>Legal Notices</h1>\n",
        "<p>Qor Dozore uses the following libraries. Each is listed with the copyright notices and "
        "licence terms its authors give; the full texts of the licences they name follow.</p>\n<ul>\n",
    ]
    for use, name, package in LIBRARIES:
        parts.append(f'<li><a href="#{package}">{html.escape(name)}</a>: {html.escape(use)}</li>\n')
    parts.append("</ul>\n")
    for use, name, package in LIBRARIES:
        text = (DOC / package / "copyright").read_text(encoding="utf-8", errors="replace")
        parts.append(section(name, package, text))
    parts.append("<h1>Licence texts</h1>\n")
    for licence in FULL_TEXTS:
        text = (LICENSES / licence).read_text(encoding="utf-8", errors="replace")
        parts.append(section(licence, licence, text))
    parts.append("</body>\n</html>\n")
    Path(out).write_text("".join(parts), encoding="utf-8")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "resources/LegalNotices.html")
