// The start of the whole library, in a file of its own: sodium_init links
// every primitive's implementation chooser, with the compiler's 64-bit helpers
// and their unwind tables. The programs call it; the plug-in never does (its
// primitives work without it: each starts with its portable implementation).
#include "trust_crypto.h"

#include <sodium.h>

DWORD StartTrustCrypto()
{
    return sodium_init() >= 0 ? ERROR_SUCCESS : ERROR_DLL_INIT_FAILED;
}
