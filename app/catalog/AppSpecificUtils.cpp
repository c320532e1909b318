/*
 * Reports the pair on standard output and flushes at once, so the message appears even when output
 * is buffered; the unnamed control index plays no part.
 */
#include "AppSpecificUtils.h"

#include <cstdio>

float AppSpecificUtils::paramValueForControlIndex(const std::string& groupID,
                                                  const std::string& paramID, int64_t) {
    std::printf("!!!AppSpecificUtils.paramValueForControlIndex: Unrecognized groupID %s and/or "
                "paramID %s!!!\n",
                groupID.c_str(), paramID.c_str());
    std::fflush(stdout);
    return 0.0f;
}
