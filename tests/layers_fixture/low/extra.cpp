/*
 * Forwards to low() unchanged, so both give 1.
 */
#include "low.h"

int low_extra() { return low(); }
