/*
 * Defines the engine-wide tally of MMX sections, zero at start.
 */
#include "mmx_trace.h"

unsigned long MmxSectionsRun = 0;
