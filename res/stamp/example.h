/* Example stamp file: the download identification fields of one copy of the
 * installer, written into its version block at build time. Point the CMake
 * cache variable CASINO_VERSION_STAMP at a file like this one. Only #define
 * lines; the values are UTF-8 texts in double quotes. Leave out what is not
 * needed: a missing field is empty. */
#define CASINO_DOWNLOAD_NAME "Example Player"
#define CASINO_DOWNLOAD_EMAIL "player@example.com"
#define CASINO_DOWNLOAD_ID "D-000123"
#define CASINO_DOWNLOAD_AFFILIATE_ID "AFF-42"
#define CASINO_CUSTOM_NAME_01 "Campaign"
#define CASINO_CUSTOM_VALUE_01 "Spring"
