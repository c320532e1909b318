#!/usr/bin/env python3
"""Writes the default presets the engine starts a vezurozer's edit buffer from:
default_preset.json (the standard models) and default_preset_acoustic.json (the acoustic model),
each a preset file whose groups hold the family's first model for the group, every value at the
model's default. Reads QorFamily.models; standard modules only; run from the resources folder."""
import json
from collections import OrderedDict

STANDARD = [
    ("global", "@global_params"),
    ("QorGroupFX1Compressor", "QorFX_Compressor"),
    ("QorGroupFX2Effect", "QorFX_Chorus"),
    ("QorGroupFX3EffectEcho", "QorFX_DigitalDelay"),
    ("QorGroupFX4EffectReverb", "QorFX_RoomReverb"),
    ("QorGroupAmp", "Qor10C_Deluxe"),
    ("QorGroupGate", "noiseGate"),
    ("QorGroupCab", "speakerSimulator"),
]
ACOUSTIC = [
    ("global", "@global_params"),
    ("QorGroupFX1Compressor", "QorFX_Compressor"),
    ("QorGroupFX2Effect", "QorFX_AcousticChorus"),
    ("QorGroupFX3EffectEcho", "QorFX_AcousticDelay"),
    ("QorGroupFX4EffectReverb", "QorFX_AcousticHall"),
    ("QorGroupAmp", "Qor10_Aco_Condenser1LE"),
    ("QorGroupMic", "MIC"),
    ("QorGroupStereoImagerAcoustic", "StereoImager"),
]


def preset(models, device, name, tone_id, groups):
    tone = OrderedDict()
    for group, model_id in groups:
        values = OrderedDict()
        if group != "global":
            values["@asset"] = model_id
        for param in models[model_id]["params"]:
            values[param["symbolicID"]] = param["default"]
        tone[group] = values
    data = OrderedDict([("device", device), ("device_version", 0),
                        ("meta", OrderedDict([("name", name), ("tnid", tone_id)])), ("tone", tone)])
    return OrderedDict([("schema", "ZqPreset"), ("version", 5), ("meta", {}), ("data", data)])


def write(path, document):
    with open(path, "w", encoding="utf-8") as out:
        json.dump(document, out, indent=2)
        out.write("\n")


def main():
    with open("QorFamily.models", encoding="utf-8") as source:
        models = {model["symbolicID"]: model for model in json.load(source)}
    # The tone identity's two 32-bit halves differ, as a stored preset's do.
    write("default_preset.json", preset(models, 0x240002, "Default", 0x0002400200000001, STANDARD))
    write("default_preset_acoustic.json", preset(models, 0x240003, "Default Acoustic", 0x0002400300000001, ACOUSTIC))


if __name__ == "__main__":
    main()
