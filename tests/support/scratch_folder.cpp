/*
 * Gives a test a folder under the system temporary path, named after it and the process id, and
 * empties it of files an earlier run left. Destruction deletes the plain files and then the
 * folder.
 */
#include "scratch_folder.h"

#include <algorithm>

ScratchFolder::ScratchFolder(const std::wstring& name)
{
    wchar_t temporary[MAX_PATH];
    const DWORD length = GetTempPathW(MAX_PATH, temporary);
    path = std::wstring(temporary, length) + name + L"-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(path.c_str(), NULL);
    Empty();
}

ScratchFolder::~ScratchFolder()
{
    Empty();
    // Runs after Empty because RemoveDirectoryW fails on a folder that still holds entries, so a
    // subfolder left inside keeps the folder in place.
    RemoveDirectoryW(path.c_str());
}

std::vector<std::wstring> ScratchFolder::Files() const
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            names.push_back(found.cFileName);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

void ScratchFolder::Empty() const
{
    for (const std::wstring& name : Files())
        DeleteFileW(File(name).c_str());
}
