// A stand-in for the host editor: real frame and view windows that answer the
// plug-in's messages with what a test or tool sets, a record of every such
// message, and the plug-in loaded and called through its exports as a host does.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host_api.h"

// One host message as the host received it. For the settings messages the
// record's fields and its data are copied (a read's data after the answer).
struct HostMessage {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT answer;

    bool hasRecord;
    SettingRecord record;
    std::wstring config;
    std::wstring valueName;
    DWORD readCapacity;        // for a read: the byte count the module offered
    std::vector<BYTE> data;    // the bytes written, or the bytes handed back by a read
};

struct StoredSetting {
    DWORD type;
    std::vector<BYTE> bytes;
};

typedef std::pair<std::wstring, std::wstring> SettingKey; // configuration name, value name

struct HostFrame {
    HWND frame;
    HWND view;
};

class StandInHost {
public:
    typedef void(WINAPI* OnEventsProc)(HWND, UINT, LPARAM);
    typedef void(WINAPI* OnCommandProc)(HWND);
    typedef BOOL(WINAPI* QueryStatusProc)(HWND, BOOL*);
    typedef LRESULT(WINAPI* PlugInProcProc)(HWND, UINT, WPARAM, LPARAM);
    typedef UINT(WINAPI* GetIdProc)();

    StandInHost();
    ~StandInHost();

    // Loads the plug-in (and finds its seven exports); false if any is missing.
    bool LoadPlugin(const wchar_t* path = L"Scrivlet.dll");
    void UnloadPlugin();
    // Loads the resource module that the host hands out as its language resources.
    bool LoadResources(const wchar_t* path = L"ScrivletLang.dll");

    // A frame window (top-level, no owner) with a view window as its child.
    HostFrame CreateFrame();
    // A view window of its own kind, e.g. an edit control, under an existing frame.
    void AdoptView(HostFrame* frame, HWND view);
    void DestroyFrame(const HostFrame& frame);

    // The plug-in's lifecycle as a current host drives it.
    void Start(const HostFrame& first);
    void OpenFrameEvent(const HostFrame& frame);
    void CloseFrameEvent(const HostFrame& frame);
    void End(const HostFrame& any);

    // What the host answers.
    DWORD version;
    LRESULT selectionType;
    std::wstring selection;
    LRESULT selectionSizeOverride;   // answer to the size question when not -1
    bool selectionUnterminated;      // the text is handed over without its terminator
    HINSTANCE resourceModuleAnswer;  // set by LoadResources, or by a test
    LRESULT readAnswerOverride;      // answer to every settings read when not -1
    std::map<SettingKey, StoredSetting> settings;

    // Setting helpers for tests and tools.
    void StoreString(const std::wstring& config, const std::wstring& name, const std::wstring& value);
    void StoreDword(const std::wstring& config, const std::wstring& name, DWORD value);
    bool FindString(const std::wstring& config, const std::wstring& name, std::wstring* value) const;
    bool FindDword(const std::wstring& config, const std::wstring& name, DWORD* value) const;

    // What the host received.
    std::vector<HostMessage> log;
    size_t Count(UINT message) const;
    std::vector<HostMessage> Messages(UINT message) const;

    HMODULE plugin;
    HINSTANCE resources;
    OnEventsProc onEvents;
    OnCommandProc onCommand;
    QueryStatusProc queryStatus;
    PlugInProcProc plugInProc;
    GetIdProc getMenuTextId;
    GetIdProc getStatusMessageId;
    GetIdProc getBitmapId;

    // Answers a host message sent to one of the host's windows; used by the
    // window procedures and by a view that subclasses an existing control.
    LRESULT Answer(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static bool IsHostMessage(UINT message);

private:
    LRESULT AnswerSelection(WPARAM capacity, LPARAM buffer);
    LRESULT ReadSetting(SettingRecord* record, HostMessage* entry);
    void WriteSetting(const SettingRecord* record, HostMessage* entry);

    std::vector<HWND> frames;

    StandInHost(const StandInHost&);
    StandInHost& operator=(const StandInHost&);
};
