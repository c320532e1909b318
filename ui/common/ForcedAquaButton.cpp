/*
 * Sets the light appearance name only when built from a frame.
 */
#include "ForcedAquaButton.h"

ForcedAquaButton::ForcedAquaButton(kit::Rect frame) : appearanceName_(lightAppearanceName) {
    setFrame(frame);
}

ForcedAquaButton::ForcedAquaButton(kit::FromInterfaceFile) {}
