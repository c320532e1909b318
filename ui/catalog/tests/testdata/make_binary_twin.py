#!/usr/bin/env python3
# Writes values_binary.plist, the binary twin of values.plist, with the standard plistlib.
import pathlib
import plistlib

here = pathlib.Path(__file__).parent
with open(here / "values.plist", "rb") as source:
    root = plistlib.load(source)
with open(here / "values_binary.plist", "wb") as target:
    plistlib.dump(root, target, fmt=plistlib.FMT_BINARY, sort_keys=True)
