/*
 * Reads and writes a settings map as UTF-8 text with one tab-separated line per entry: the key's
 * two strings, the type in decimal and the value's bytes as upper-case hexadecimal. Loading adds
 * lines into the map it is given. A later line with the same key overwrites an earlier one, and a
 * line that does not split into four fields or whose last field is not even-length hexadecimal is
 * skipped. Saving rewrites the whole file from the map, in the map's key order.
 */
#include "host_settings_file.h"

#include <stdio.h>
#include <wchar.h>

#include <string>

namespace {

// fgets reads at most this many bytes per call, its terminator included.
const size_t MAX_LINE = 8192;

std::wstring ToHex(const std::vector<BYTE>& bytes)
{
    static const wchar_t digits[] = L"0123456789ABCDEF";
    std::wstring hex;
    for (size_t i = 0; i < bytes.size(); ++i) {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 0xF];
    }
    return hex;
}

// Bytes are appended, never cleared first; "0aFF" appends {0x0A, 0xFF}. An odd length fails before
// anything is added, but a bad pair fails after earlier pairs were appended.
bool FromHex(const std::wstring& hex, std::vector<BYTE>* bytes)
{
    if (hex.size() % 2)
        return false;
    for (size_t i = 0; i < hex.size(); i += 2) {
        unsigned value = 0;
        if (swscanf(hex.substr(i, 2).c_str(), L"%2x", &value) != 1)
            return false;
        bytes->push_back(static_cast<BYTE>(value));
    }
    return true;
}

// Splits at the first three tabs only, so the fourth field keeps everything after them, tabs
// included; fewer than three tabs fails.
bool SplitLine(const std::wstring& line, std::wstring fields[4])
{
    size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        size_t tab = line.find(L'\t', start);
        if (tab == std::wstring::npos)
            return false;
        fields[i] = line.substr(start, tab - start);
        start = tab + 1;
    }
    fields[3] = line.substr(start);
    return true;
}

std::string ToUtf8(const std::wstring& text)
{
    // The first call measures the UTF-8 length and the second fills a string of exactly that size;
    // empty text gives zero and an empty string.
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), NULL, 0, NULL, NULL);
    std::string utf8(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &utf8[0], n, NULL, NULL);
    return utf8;
}

std::wstring FromUtf8(const std::string& utf8)
{
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), static_cast<int>(utf8.size()), NULL, 0);
    std::wstring text(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), static_cast<int>(utf8.size()), &text[0], n);
    return text;
}

} // namespace

void LoadSettings(const std::wstring& file, std::map<SettingKey, StoredSetting>* settings)
{
    FILE* in = _wfopen(file.c_str(), L"rb");
    if (!in)
        return;
    char buffer[MAX_LINE];
    while (fgets(buffer, MAX_LINE, in)) {
        std::wstring line = FromUtf8(buffer);
        // Trailing CR and LF are stripped, so files with CRLF line ends load the same way.
        while (!line.empty() && (line[line.size() - 1] == L'\n' || line[line.size() - 1] == L'\r'))
            line.erase(line.size() - 1);
        std::wstring fields[4];
        StoredSetting value;
        if (!SplitLine(line, fields) || !FromHex(fields[3], &value.bytes))
            continue;
        // The type is parsed as decimal; text that is not a number gives 0.
        value.type = static_cast<DWORD>(wcstoul(fields[2].c_str(), NULL, 10));
        (*settings)[SettingKey(fields[0], fields[1])] = value;
    }
    fclose(in);
}

bool SaveSettings(const std::wstring& file, const std::map<SettingKey, StoredSetting>& settings)
{
    FILE* out = _wfopen(file.c_str(), L"wb");
    if (!out)
        return false;
    for (std::map<SettingKey, StoredSetting>::const_iterator it = settings.begin(); it != settings.end(); ++it) {
        std::wstring line = it->first.first + L"\t" + it->first.second + L"\t" + std::to_wstring(it->second.type)
                          + L"\t" + ToHex(it->second.bytes) + L"\n";
        std::string utf8 = ToUtf8(line);
        fwrite(utf8.data(), 1, utf8.size(), out);
    }
    return fclose(out) == 0;
}
