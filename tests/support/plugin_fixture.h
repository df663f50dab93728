// A stand-in host with the real plug-in and resource module loaded.
#pragma once

#include <gtest/gtest.h>

#include "standin_host.h"

class PluginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(host.LoadPlugin()) << "Scrivlet.dll or one of its exports is missing";
        ASSERT_TRUE(host.LoadResources());
    }

    // Starts the plug-in the way a current host does: start event, then one
    // frame-opened event per frame.
    HostFrame StartWithFrame()
    {
        HostFrame frame = host.CreateFrame();
        EXPECT_TRUE(frame.frame && frame.view) << "the host's windows could not be created: " << GetLastError();
        host.Start(frame);
        host.OpenFrameEvent(frame);
        return frame;
    }

    BOOL Enabled(HWND window)
    {
        BOOL check = TRUE;
        return host.queryStatus(window, &check);
    }

    std::wstring DisplayName(HWND window = NULL)
    {
        wchar_t name[128] = L"?";
        host.plugInProc(window, PQ_NAME_W, 128, reinterpret_cast<LPARAM>(name));
        return name;
    }

    StandInHost host;
};
