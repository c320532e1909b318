/*
 * Only volumeFull uses `whatFailed`, which must therefore be a clause without a closing full stop.
 */
#include "WriteFailureText.h"

#include "WriteStatus.h"

std::string writeFailureText(int64_t status, const std::string& whatFailed, const std::string& otherwise) {
    if (status == ParamValueStatus::volumeFull)
        return whatFailed + " because the disk is full. Free some space and try again.";
    return otherwise;
}
