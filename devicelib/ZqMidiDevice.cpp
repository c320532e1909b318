/*
 * Both port names start empty; destruction adds no steps here.
 */
#include "ZqMidiDevice.h"

ZqMidiDevice::ZqMidiDevice(IZqDeviceOwner* owner)
    : ZqDevice(owner), inputPortName_(""), outputPortName_("") {}

ZqMidiDevice::~ZqMidiDevice() = default;
