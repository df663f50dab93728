// The inbox's receiving of direct texts without its window, in this process:
// the port's thread keeps each text through the receiving thread in a
// history of its own, whose keeper writes what waited, and answers it as the
// inbox does. For the benchmark, which cannot see the inbox's threads.
#pragma once

#include <windows.h>

#include <string>

class DirectReception {
public:
    // Listens on 127.0.0.1:`port`, keeping the texts in the history at `database`.
    DirectReception(const std::wstring& database, WORD port);
    ~DirectReception();
    bool Started() const { return started; }

private:
    struct Parts;
    Parts* parts;
    bool started;

    DirectReception(const DirectReception&);
    DirectReception& operator=(const DirectReception&);
};
