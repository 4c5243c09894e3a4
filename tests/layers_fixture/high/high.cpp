/*
 * Adds one to low(), so high() gives 2 while low() gives 1.
 */
#include "high.h"

#include "low.h"

int high() { return low() + 1; }
