// scrivlet-listen's messages in its string table (listen_strings.rc), one
// table per language. The report of each datagram keeps one format for
// scripts, in every language. The table holds the texts the receiving code
// shares with the inbox as well (receiver_strings.h).
#pragma once

#include "receiver_strings.h"

#define IDS_LISTEN_USAGE 2001
#define IDS_LISTEN_SEE_HELP 2002
#define IDS_LISTEN_NEEDS_NUMBER 2003
#define IDS_LISTEN_NEEDS_WHOLE_NUMBER 2004
#define IDS_LISTEN_UNKNOWN_OPTION 2005
#define IDS_LISTEN_CANNOT_READ 2006
#define IDS_LISTEN_STOPPED 2007
#define IDS_LISTEN_TIMED_OUT 2008
#define IDS_LISTEN_ALREADY_SERVED 2009
#define IDS_LISTEN_CANNOT_SERVE 2010
#define IDS_LISTEN_LISTENING 2011
#define IDS_LISTEN_NO_DIRECT 2012
