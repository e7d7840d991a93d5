// The one table that turns the codes of the download driver and of the download
// objects into the texts a player reads (resource strings of the string table).
#pragma once

#include "library/status_code.h"

// The IDS_ string id that shows `code`; IDS_UNRECOGNIZED_SERVER_ERROR for a code
// the table does not know.
int StatusTextId(StatusCode code);
