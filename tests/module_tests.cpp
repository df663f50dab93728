// The plug-in as the tests load it: the 32-bit DLL that users load, with the
// host's entry points under their exact undecorated names.
#include <gtest/gtest.h>

#include <windows.h>

namespace {

TEST(PluginModule, LoadsAsThe32BitDllWithTheHostsEntryPoints)
{
    HMODULE plugin = LoadLibraryW(L"Scrivlet.dll");
    ASSERT_TRUE(plugin != NULL) << "error " << GetLastError();

    const BYTE* base = reinterpret_cast<const BYTE*>(plugin);
    const IMAGE_NT_HEADERS* nt =
        reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    EXPECT_EQ(IMAGE_FILE_MACHINE_I386, nt->FileHeader.Machine);
    EXPECT_EQ(IMAGE_NT_OPTIONAL_HDR32_MAGIC, nt->OptionalHeader.Magic);
    EXPECT_EQ(4u, sizeof(void*)) << "the tests themselves must be 32-bit programs";

    const char* const exports[] = {"OnEvents",      "OnCommand",          "QueryStatus", "PlugInProc",
                                   "GetMenuTextID", "GetStatusMessageID", "GetBitmapID"};
    for (const char* name : exports)
        EXPECT_TRUE(GetProcAddress(plugin, name) != NULL) << name;

    FreeLibrary(plugin);
}

} // namespace
