# cmake -DOBJCOPY=<objcopy> -DFILE=<program> -P SplitDebugInfo.cmake
# Moves the debug information and symbols of <program> into <program>.debug and
# leaves the program without any debug section (not even a .gnu_debuglink). A
# debugger loads the symbols from that file (gdb: symbol-file <program>.debug).
# Prints both sizes.
get_filename_component(dir "${FILE}" DIRECTORY)
get_filename_component(name "${FILE}" NAME)
foreach(step "--only-keep-debug;${name};${name}.debug"
             "--strip-all;${name}")
  execute_process(COMMAND "${OBJCOPY}" ${step} WORKING_DIRECTORY "${dir}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${OBJCOPY} ${step} failed")
  endif()
endforeach()
file(SIZE "${FILE}" program_size)
file(SIZE "${FILE}.debug" debug_size)
message(STATUS "${name}: ${program_size} bytes (debug information in ${name}.debug: ${debug_size} bytes)")
