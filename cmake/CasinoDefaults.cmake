# Compiler settings shared by every target of our own.

if(CASINO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Fuzz builds: every library carries coverage and sanitizers, so libFuzzer sees
# the code paths of the parsers it drives. (GoogleTest is not built there.)
if(CASINO_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
endif()

if(WIN32)
  add_compile_definitions(UNICODE _UNICODE NOMINMAX _WIN32_WINNT=0x0601 WINVER=0x0601)
  # Every function and object in a section of its own, so that linking with
  # --gc-sections (install.exe, casino_link_for_size) drops what nothing calls.
  add_compile_options(-ffunction-sections -fdata-sections)
endif()

# casino_target_defaults(<target>): warnings as errors for our own code.
function(casino_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-unused-parameter)
  if(WIN32)
    # mingw's printf checks do not know the wide %s convention our patterns use.
    target_compile_options(${target} PRIVATE -Wno-format)
  endif()
endfunction()

# casino_subsystem_library(<name> SOURCES ... [WINDOWS_SOURCES ...] [NATIVE_SOURCES ...] [LIBS ...])
# Declares the static library casino_<name> of one subsystem folder. SOURCES build on
# both platforms (the portable core), WINDOWS_SOURCES only in the Windows build,
# NATIVE_SOURCES only in the Linux build. The include root is src/.
function(casino_subsystem_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;WINDOWS_SOURCES;NATIVE_SOURCES;LIBS;WINDOWS_LIBS;NATIVE_LIBS" ${ARGN})
  set(sources ${ARG_SOURCES})
  set(libs ${ARG_LIBS})
  if(WIN32)
    list(APPEND sources ${ARG_WINDOWS_SOURCES})
    list(APPEND libs ${ARG_WINDOWS_LIBS})
  else()
    list(APPEND sources ${ARG_NATIVE_SOURCES})
    list(APPEND libs ${ARG_NATIVE_LIBS})
  endif()
  add_library(casino_${name} STATIC ${sources})
  target_include_directories(casino_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(casino_${name} PUBLIC ${libs})
  casino_target_defaults(casino_${name})
  casino_compile_for_size(casino_${name})
endfunction()

# casino_compile_for_size(<target>): in the Windows build, the code install.exe
# is linked from carries no exception tables and no RTTI. Nothing in it throws,
# catches or asks for a type at run time; an allocation failure still ends the
# program, as it did when no handler of ours caught it.
function(casino_compile_for_size target)
  if(WIN32)
    target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
  endif()
endfunction()

# casino_link_for_size(<target>): a program players download (install.exe) is
# linked for size: sections nothing refers to are dropped. Its code needs no
# exception tables (nothing throws or catches across our code; an allocation
# failure ends the program as before) and no RTTI. The SEH unwind tables stay:
# Windows x64 needs them to walk the stack, and without the exception tables
# they hold little more than the prologue descriptions.
function(casino_link_for_size target)
  casino_compile_for_size(${target})
  target_link_options(${target} PRIVATE -Wl,--gc-sections)
endfunction()
