#pragma once

#include <cstdint>

#include "ZqString.h"

// The UIMG container: a header with an entry offset table and its CRC-32, then typed image
// entries, the whole file scrambled with the keystream below (docs/FirmwareImages.md). Written
// and never read back for its content.

// Writes a container holding the raw image named by an argument "name=path" (name from the
// image name table, for instance "wgit" for a wireless transmitter image) to outputPath,
// opened without following a symbolic link. 0 when the container was written completely, -1
// otherwise. An argument that is empty or does not start with a letter gives an empty
// container. Each call keeps all its state to itself: any number of packings may run at once.
int32_t PackUimgImageFile(const ZqString& argument, const ZqString& outputPath);

// The keystream scrambler's state; one per container. A reset state restarts the keystream at
// the next call.
struct UimgScrambleState {
    uint32_t shiftRegister = 0;
    uint32_t feedbackConstant = 0;
    uint32_t tapMask = 0;
    uint32_t roundCount = 0;
    uint32_t keystreamWord = 0;
    uint32_t bytesLeft = 0;
    uint32_t resetFlag = 1;
};

// XORs each input byte with the next keystream byte into the output (in place allowed); the same
// call on a reset state descrambles.
void UimgScramble(UimgScrambleState& state, uint8_t* output, const uint8_t* input,
                  uint32_t length);

// The running CRC-32 of the container's checksums: starts afresh when start is set, else
// continues running, and answers the CRC of everything since the last start.
uint32_t UimgCrc32(uint32_t& running, const void* bytes, uint32_t length, bool start);
