#pragma once

#include "MidiTypes.h"
#include "ZqString.h"

// The name by which the device library recognises an endpoint: its device's name, then ":" and
// the endpoint's own name when that is not empty and differs from the device's (no ":" when the
// device has no name). Each part is cut to 126 bytes at a character boundary; an endpoint whose
// names cannot be read (a removed one) gives what could be read, possibly "".
ZqString ZqMIDIEndpointDisplayName(MIDIEndpointRef endpoint);
