# cmake -DOBJCOPY=<objcopy> -DFILE=<program> -P SplitDebugInfo.cmake
# Moves the debug information of <program> into <program>.debug and leaves the
# program without debug sections and symbols, linked to that file by a
# .gnu_debuglink record (gdb and winedbg load it from beside the program). Prints
# both sizes.
get_filename_component(dir "${FILE}" DIRECTORY)
get_filename_component(name "${FILE}" NAME)
foreach(step "--only-keep-debug;${name};${name}.debug"
             "--strip-all;--add-gnu-debuglink=${name}.debug;${name}")
  execute_process(COMMAND "${OBJCOPY}" ${step} WORKING_DIRECTORY "${dir}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${OBJCOPY} ${step} failed")
  endif()
endforeach()
file(SIZE "${FILE}" program_size)
file(SIZE "${FILE}.debug" debug_size)
message(STATUS "${name}: ${program_size} bytes (debug information in ${name}.debug: ${debug_size} bytes)")
