/*
 * Reads a file's version resource and answers its fixed file version, its fixed product version or
 * one named string. Each call loads the resource afresh through VersionResource. The fixed
 * versions are found through FixedInfo and formatted by Dotted, and each lookup returns empty when
 * any step fails.
 */
#include "file_version.h"

#include <vector>

namespace {

// Empty when the file has no resource or reading it fails, and both callers test for that before
// querying.
std::vector<BYTE> VersionResource(const std::wstring& path)
{
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    std::vector<BYTE> data(size);
    if (size == 0 || !GetFileVersionInfoW(path.c_str(), 0, size, data.data()))
        data.clear();
    return data;
}

// Each DWORD holds two 16-bit parts, high word first, so high 0x00010002 and low 0x00030004 give
// 1.2.3.4.
std::wstring Dotted(DWORD high, DWORD low)
{
    return std::to_wstring(HIWORD(high)) + L"." + std::to_wstring(LOWORD(high)) + L"." + std::to_wstring(HIWORD(low))
        + L"." + std::to_wstring(LOWORD(low));
}

// The root query "\\" yields the fixed info. A block shorter than the structure counts as absent,
// so no field is read past it.
const VS_FIXEDFILEINFO* FixedInfo(std::vector<BYTE>* data)
{
    void* info = NULL;
    UINT size = 0;
    if (data->empty() || !VerQueryValueW(data->data(), L"\\", &info, &size) || size < sizeof(VS_FIXEDFILEINFO))
        return NULL;
    return static_cast<const VS_FIXEDFILEINFO*>(info);
}

} // namespace

std::wstring FixedFileVersion(const std::wstring& path)
{
    std::vector<BYTE> data = VersionResource(path);
    const VS_FIXEDFILEINFO* info = FixedInfo(&data);
    return info ? Dotted(info->dwFileVersionMS, info->dwFileVersionLS) : std::wstring();
}

std::wstring FixedProductVersion(const std::wstring& path)
{
    std::vector<BYTE> data = VersionResource(path);
    const VS_FIXEDFILEINFO* info = FixedInfo(&data);
    return info ? Dotted(info->dwProductVersionMS, info->dwProductVersionLS) : std::wstring();
}

std::wstring VersionString(const std::wstring& path, const wchar_t* name)
{
    std::vector<BYTE> data = VersionResource(path);
    void* value = NULL;
    UINT length = 0;
    // Only the US English Unicode table is searched, so strings kept under another language give
    // empty.
    const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (data.empty() || !VerQueryValueW(data.data(), query.c_str(), &value, &length) || length == 0)
        return std::wstring();
    const wchar_t* text = static_cast<const wchar_t*>(value);
    // The reported length may count the terminator, which is dropped when present; "1.0" reported
    // as 4 characters becomes 3.
    return std::wstring(text, text[length - 1] == L'\0' ? length - 1 : length);
}
