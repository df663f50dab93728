// libsodium calls sodium_misuse when a caller breaks its API's rules (a length
// over a primitive's limit); the plug-in's lengths are all bounded, so it is
// never called. The plug-in has its own, as the library's ends the process:
// the library's lives beside sodium_init, which links every primitive's
// implementation chooser and, with them, the compiler's 64-bit helpers and
// their unwind tables. The programs link the library's own.
#include <windows.h>

#include <sodium/core.h>

void sodium_misuse(void)
{
    TerminateProcess(GetCurrentProcess(), ERROR_INVALID_PARAMETER);
    for (;;)
        ExitProcess(ERROR_INVALID_PARAMETER);
}
