// A test hook: every MMX section of the engine adds one when it runs, so a
// test can tell that the MMX branch was taken rather than its plain twin.
#pragma once

extern unsigned long MmxSectionsRun;
