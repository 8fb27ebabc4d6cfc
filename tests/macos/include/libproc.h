// For compiling micwho's macOS backend on Linux only; never used on a Mac.
// proc_pidpath as Apple's libproc documents it.
#pragma once

#include <stdint.h>

#define PROC_PIDPATHINFO_MAXSIZE 4096

#ifdef __cplusplus
extern "C" {
#endif

int proc_pidpath(int pid, void* buffer, uint32_t buffersize);

#ifdef __cplusplus
}
#endif
