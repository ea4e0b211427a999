# cmake -P: installs the built tree into a scratch prefix and checks that the
# program, its plot module and its manual page land there and that the
# program runs; then configures the program alone, as scripts/start does,
# with the test and benchmark libraries out of reach.
# -D SOURCE=... -D BINARY=... -D SCRATCH=...
file(REMOVE_RECURSE ${SCRATCH})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BINARY} --prefix ${SCRATCH}/prefix
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
foreach(path bin/talvorin lib/talvorin/libtalvorin_plot.so share/man/man1/talvorin.1)
  if(NOT EXISTS ${SCRATCH}/prefix/${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
execute_process(COMMAND ${SCRATCH}/prefix/bin/talvorin --version
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^talvorin [0-9.]+\n$")
  message(FATAL_ERROR "the installed program does not tell its version (${rc}): ${out}${err}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${SCRATCH}/program
                -DTALVORIN_TESTS=OFF -DTALVORIN_BENCH=OFF --no-warn-unused-cli
                -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the program alone does not configure without GoogleTest and Google Benchmark:\n${out}")
endif()
file(REMOVE_RECURSE ${SCRATCH})
