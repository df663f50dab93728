/*
 * Reads the system's network interfaces through GetAdaptersAddresses and works out IPv4 broadcast
 * addresses and network-order ports without Winsock. iphlpapi.dll is loaded only for that one
 * call. ListInterfaces grows its heap buffer to the size the call reports and frees each attempt
 * that fails. The caller frees a returned list with FreeBlock.
 */
#include "local_interfaces.h"

#include "heap_buffer.h"

namespace {

const WCHAR INTERFACES_MODULE[] = L"iphlpapi.dll";

// The interface list's first size guess, and how often it may grow.
const ULONG FIRST_INTERFACES_SIZE = 16 * 1024;
const int INTERFACE_LIST_TRIES = 3;
const ULONG INTERFACE_FLAGS = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER
                              | GAA_FLAG_SKIP_FRIENDLY_NAME;

typedef ULONG(WINAPI* AdaptersProc)(ULONG, ULONG, PVOID, PIP_ADAPTER_ADDRESSES, PULONG);

} // namespace

WORD NetworkOrder(WORD port)
{
    // Swaps the two bytes of the port: 80 (0x0050) becomes 0x5000.
    return static_cast<WORD>((port >> 8) | (port << 8));
}

IP_ADAPTER_ADDRESSES* ListInterfaces(DWORD* error)
{
    const HMODULE module = LoadLibraryW(INTERFACES_MODULE);
    if (!module) {
        *error = GetLastError();
        return NULL;
    }
    const AdaptersProc list =
        reinterpret_cast<AdaptersProc>(reinterpret_cast<void*>(GetProcAddress(module, "GetAdaptersAddresses")));
    IP_ADAPTER_ADDRESSES* interfaces = NULL;
    *error = ERROR_PROC_NOT_FOUND;
    ULONG size = FIRST_INTERFACES_SIZE;
    // Each try allocates the size that the previous call reported. After three overflows the
    // result is NULL with the last error. When the module has no GetAdaptersAddresses, the loop
    // never runs and the error stays ERROR_PROC_NOT_FOUND.
    for (int i = 0; i < INTERFACE_LIST_TRIES && list; ++i) {
        interfaces = static_cast<IP_ADAPTER_ADDRESSES*>(AllocateBlock(size));
        if (!interfaces) {
            *error = ERROR_OUTOFMEMORY;
            break;
        }
        *error = list(AF_UNSPEC, INTERFACE_FLAGS, NULL, interfaces, &size);
        if (*error == ERROR_SUCCESS)
            break;
        FreeBlock(interfaces);
        interfaces = NULL;
        if (*error != ERROR_BUFFER_OVERFLOW)
            break;
    }
    // The library can be freed here because the list was written into our own heap block.
    FreeLibrary(module);
    return interfaces;
}

sockaddr_in BroadcastAddressOf(const IP_ADAPTER_UNICAST_ADDRESS& unicast, WORD port)
{
    sockaddr_in target = *reinterpret_cast<const sockaddr_in*>(unicast.Address.lpSockaddr);
    BYTE* bytes = reinterpret_cast<BYTE*>(&target.sin_addr);
    const DWORD prefix = unicast.OnLinkPrefixLength < 32 ? unicast.OnLinkPrefixLength : 32;
    for (DWORD bit = prefix; bit < 32; ++bit)
        bytes[bit / 8] |= static_cast<BYTE>(0x80 >> (bit % 8));
    target.sin_port = NetworkOrder(port);
    return target;
}
