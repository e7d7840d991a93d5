/* Room reserved in the version block for each download identification field,
 * so that `casino-ops stamp` can write a field of a built install.exe in place.
 * windres cannot put a null inside a text, so the room is written as DEL
 * characters (\177) after the build-time text, and reserve_room.py turns them
 * into nulls in the compiled resources. The sizes are the fields' maximum
 * lengths in UTF-16 units and must match kDownloadFields (src/app/
 * version_block.cpp). Only #define lines (windres). */
#ifndef CASINO_RES_VERSION_ROOM_H_
#define CASINO_RES_VERSION_ROOM_H_

#define CASINO_ROOM_8 "\177\177\177\177\177\177\177\177"
#define CASINO_ROOM_32 CASINO_ROOM_8 CASINO_ROOM_8 CASINO_ROOM_8 CASINO_ROOM_8
#define CASINO_ROOM_64 CASINO_ROOM_32 CASINO_ROOM_32
#define CASINO_ROOM_96 CASINO_ROOM_64 CASINO_ROOM_32

#define CASINO_ROOM_DOWNLOAD_NAME CASINO_ROOM_64
#define CASINO_ROOM_DOWNLOAD_EMAIL CASINO_ROOM_96
#define CASINO_ROOM_DOWNLOAD_ID CASINO_ROOM_32
#define CASINO_ROOM_DOWNLOAD_AFFILIATE_ID CASINO_ROOM_32
#define CASINO_ROOM_CUSTOM_NAME CASINO_ROOM_32
#define CASINO_ROOM_CUSTOM_VALUE CASINO_ROOM_64

#endif /* CASINO_RES_VERSION_ROOM_H_ */
