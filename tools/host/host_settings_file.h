// The stand-in editor's settings store, kept in a small text file between runs.
#pragma once

#include <map>
#include <string>

#include "standin_host.h"

// One line per value: configuration name, value name, type and the value's
// bytes in hexadecimal, separated by tabs. A missing file is an empty store.
void LoadSettings(const std::wstring& file, std::map<SettingKey, StoredSetting>* settings);
bool SaveSettings(const std::wstring& file, const std::map<SettingKey, StoredSetting>& settings);
