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
