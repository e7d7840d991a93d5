# casino_content_keys_valid(<text> <out-var>): TRUE when <text> is a valid
# content-key setting: empty, or one or two Ed25519 public keys of 64 hex digits
# separated by a comma (or a semicolon), blanks allowed around them.
function(casino_content_keys_valid text out)
  # CMake's regular expressions have no {n}: a key is 64 hex-digit classes in a row.
  string(REPEAT "[0-9A-Fa-f]" 64 key)
  if("${text}" MATCHES "^[ ]*(${key}([ ]*[,;][ ]*${key})?)?[ ]*$")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()
