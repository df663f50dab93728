#include "listen_options.h"

#include <string.h>

#include "scrivlet_version.h"

namespace {

std::wstring Widen(const char* text)
{
    std::wstring wide;
    for (; *text; ++text)
        wide += static_cast<wchar_t>(static_cast<unsigned char>(*text));
    return wide;
}

// A whole number from 1 to 4294967295, digits only.
bool ParsePositive(const char* text, DWORD* value)
{
    unsigned long long number = 0;
    if (*text == 0)
        return false;
    for (; *text; ++text) {
        if (*text < '0' || *text > '9')
            return false;
        number = number * 10 + static_cast<unsigned>(*text - '0');
        if (number > MAXDWORD)
            return false;
    }
    if (number == 0)
        return false;
    *value = static_cast<DWORD>(number);
    return true;
}

bool ParseNumberOption(int argc, char* argv[], int* index, DWORD* value, std::wstring* error)
{
    const std::wstring name = Widen(argv[*index]);
    if (*index + 1 >= argc) {
        *error = name + L" needs a number.";
        return false;
    }
    ++*index;
    if (!ParsePositive(argv[*index], value)) {
        *error = name + L" needs a whole number of at least 1, not \"" + Widen(argv[*index]) + L"\".";
        return false;
    }
    return true;
}

bool IsHelp(const char* argument)
{
    return strcmp(argument, "--help") == 0 || strcmp(argument, "-h") == 0 || strcmp(argument, "/?") == 0;
}

} // namespace

bool ParseListenOptions(int argc, char* argv[], ListenOptions* options, std::wstring* error)
{
    for (int index = 1; index < argc; ++index) {
        const char* argument = argv[index];
        if (IsHelp(argument)) {
            options->help = true;
        } else if (strcmp(argument, "--version") == 0) {
            options->version = true;
        } else if (strcmp(argument, "--hex") == 0) {
            options->hex = true;
        } else if (strcmp(argument, "--count") == 0) {
            if (!ParseNumberOption(argc, argv, &index, &options->count, error))
                return false;
        } else if (strcmp(argument, "--timeout") == 0) {
            if (!ParseNumberOption(argc, argv, &index, &options->timeoutSeconds, error))
                return false;
        } else {
            *error = L"Unknown option \"" + Widen(argument) + L"\".";
            return false;
        }
    }
    return true;
}

std::wstring ListenUsage()
{
    return L"Usage: scrivlet-listen [--count N] [--timeout S] [--hex] [--help] [--version]\r\n"
           L"\r\n"
           L"Receives the texts sent to this computer through \\\\.\\mailslot\\scrivlet_text and\r\n"
           L"prints each one as it arrives: a heading line with the local time of arrival, the\r\n"
           L"sender's tick count and the code page, then the text's lines, each indented by two\r\n"
           L"spaces. Only one receiver can run on a computer.\r\n"
           L"\r\n"
           L"  --count N    end after N datagrams\r\n"
           L"  --timeout S  end after S seconds without a datagram\r\n"
           L"  --hex        show the raw bytes of each datagram as well\r\n"
           L"  --help       show this text\r\n"
           L"  --version    show the version\r\n"
           L"\r\n"
           L"Without --count or --timeout it runs until Ctrl+C.\r\n"
           L"\r\n"
           L"Exit codes:\r\n"
           L"  0  normal end: --count reached, Ctrl+C, or --timeout after at least one\r\n"
           L"     datagram when no --count was given\r\n"
           L"  1  the mailslot could not be served (another receiver is running) or read\r\n"
           L"  2  the command line could not be used\r\n"
           L"  3  --timeout ended it before any datagram, or before N datagrams with --count\r\n";
}

std::wstring ListenVersion()
{
    return L"scrivlet-listen " SCRIVLET_VERSION_WTEXT L"\r\n";
}
