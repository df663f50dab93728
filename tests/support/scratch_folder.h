// An empty folder of a test's own under the temporary folder, removed with
// everything in it when the test ends.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

class ScratchFolder {
public:
    explicit ScratchFolder(const std::wstring& name);
    ~ScratchFolder();

    const std::wstring& Path() const { return path; }
    std::wstring File(const std::wstring& name) const { return path + L"\\" + name; }
    // The names of the files in it, sorted.
    std::vector<std::wstring> Files() const;

private:
    std::wstring path;
    void Empty() const;

    ScratchFolder(const ScratchFolder&);
    ScratchFolder& operator=(const ScratchFolder&);
};
