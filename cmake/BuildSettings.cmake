# Build-time settings of the CDN formats, shared by install.exe and casino-ops:
# the Blowfish key and initialisation vector that protect the CRC values the CDN
# publishes. The installer can only read what the publisher of the same settings
# wrote, so both come from these two cache variables and nowhere else.
set(CASINO_BLOWFISH_KEY "Vq7kX" CACHE STRING
    "Blowfish key of the protected CRC texts: exactly 5 printable ASCII characters")
set(CASINO_BLOWFISH_IV "rM2tZ9wK" CACHE STRING
    "Blowfish CFB-64 initialisation vector of the protected CRC texts: exactly 8 printable ASCII characters")

# Printable ASCII without the double quote and the backslash, which would need
# escaping in the generated C string literal.
foreach(setting_rule "CASINO_BLOWFISH_KEY;5" "CASINO_BLOWFISH_IV;8")
  list(GET setting_rule 0 setting)
  list(GET setting_rule 1 wanted_length)
  string(LENGTH "${${setting}}" actual_length)
  if(NOT actual_length EQUAL wanted_length OR NOT "${${setting}}" MATCHES "^[]-~ !#-[]+$")
    message(FATAL_ERROR "${setting} must be ${wanted_length} printable ASCII characters "
                        "other than '\"' and '\\' (got '${${setting}}')")
  endif()
endforeach()

# The Ed25519 public keys whose signatures install.exe trusts on the content it
# installs (signed package statements and package_list.ini.sig): empty (the
# default) for an installer that checks nothing, or one or two keys of 64 hex
# digits separated by a comma (the current key, and the next one while a key is
# rotated). `casino-ops keygen` prints the text. The installer reads it from its
# string table (res/CMakeLists.txt writes it there).
set(CASINO_CONTENT_PUBLIC_KEYS "" CACHE STRING
    "Public keys (64 hex digits each, at most two, comma-separated) whose signatures install.exe requires; empty: no checks")
# A key of the end-to-end tests' own (tests/e2e/content_test_key.*), built into a
# second installer for them; never into install.exe.
set(CASINO_TEST_CONTENT_PUBLIC_KEYS "0e85264de9605f6c86cc9818c6aa7ff7bb4c21f63cb9ff432e4e7e499bf294ef")

include(${CMAKE_CURRENT_LIST_DIR}/ContentKeys.cmake)
function(casino_check_content_keys setting)
  casino_content_keys_valid("${${setting}}" valid)
  if(NOT valid)
    message(FATAL_ERROR "${setting} must be empty or one or two keys of 64 hex digits "
                        "separated by a comma (got '${${setting}}')")
  endif()
endfunction()
casino_check_content_keys(CASINO_CONTENT_PUBLIC_KEYS)
