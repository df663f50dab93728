// The texts of the receiving code that both programs share, so each has them
// in its own string table (inbox_strings.rc, listen_strings.rc). %1 is filled
// in by UiText.
#pragma once

#define IDS_ERROR_NUMBER 3001
