/*
 * Runs the relay program as a child process and reads back the lines it printed. Each TestRelay
 * gets a unique event-name prefix. The child gets that prefix through --events, sets the .ready
 * event once it listens, and exits when Stop sets .stop. The output is then kept and parsed: Texts
 * and SignedTexts pick lines by their first word, and Count matches line prefixes.
 */
#include "test_relay.h"

#include <sstream>

namespace {

const DWORD LISTEN_BOUND_MS = 60000;

std::wstring UniqueEventsName()
{
    // A per-process serial keeps two relays in one test program from sharing events.
    static unsigned serial = 0;
    return L"scrivlet-test-relay-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++serial);
}

// The value of `key=` in a line's words.
std::string Field(const std::vector<std::string>& words, const std::string& key)
{
    // Matches `key=` at the start of a word and returns the rest of that word; the first match
    // wins, and a missing key gives an empty string.
    for (const std::string& word : words)
        if (word.compare(0, key.size() + 1, key + "=") == 0)
            return word.substr(key.size() + 1);
    return "";
}

} // namespace

TestRelay::TestRelay() : events(UniqueEventsName())
{
    ready = CreateEventW(NULL, TRUE, FALSE, (events + L".ready").c_str());
    stop = CreateEventW(NULL, TRUE, FALSE, (events + L".stop").c_str());
}

TestRelay::~TestRelay()
{
    Stop();
    CloseHandle(ready);
    CloseHandle(stop);
}

bool TestRelay::Start(const std::wstring& options)
{
    program.reset(new ChildProcess(L"scrivlet-test-relay.exe"));
    // Without a console: a console host outliving the test would end the
    // desktop of the next test's windows at the wrong moment.
    if (!program->Start(options + L" --events " + events, DETACHED_PROCESS))
        return false;
    // A relay that does not set ready within a minute is stopped, so no process outlives the
    // failed start.
    if (WaitForSingleObject(ready, LISTEN_BOUND_MS) == WAIT_OBJECT_0)
        return true;
    Stop();
    return false;
}

void TestRelay::Stop()
{
    // Returns at once when nothing runs, so the destructor's call after an explicit Stop changes
    // nothing and the kept output stays.
    if (!program)
        return;
    SetEvent(stop);
    program->WaitForExit();
    output = program->Output();
    program.reset();
}

std::vector<RelayedText> TestRelay::Texts() const
{
    return TextsOf("text");
}

std::vector<RelayedText> TestRelay::SignedTexts() const
{
    return TextsOf("signed");
}

std::vector<RelayedText> TestRelay::TextsOf(const std::string& kind) const
{
    std::vector<RelayedText> texts;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream split(line);
        std::vector<std::string> words;
        for (std::string word; split >> word;)
            words.push_back(word);
        // A line needs at least its kind, id and fate: "text ID kept ADDR user=..." gives id ID,
        // fate kept and from ADDR.
        if (words.size() < 3 || words[0] != kind)
            continue;
        RelayedText text;
        text.id = words[1];
        text.fate = words[2];
        text.from = words.size() > 3 ? words[3] : "";
        text.computer = Field(words, "computer");
        text.user = Field(words, "user");
        text.message = Field(words, "message");
        text.kind = Field(words, "kind");
        text.text = Field(words, "text");
        text.datagram = Field(words, "datagram");
        texts.push_back(text);
    }
    return texts;
}

size_t TestRelay::Count(const std::string& prefix) const
{
    size_t count = 0;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (line.compare(0, prefix.size(), prefix) == 0)
            ++count;
    return count;
}

std::string HexOf(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : bytes) {
        // Two lowercase digits per byte, high half first, so byte 0x3A becomes 3a.
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}
