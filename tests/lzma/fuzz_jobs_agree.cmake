# ctest's lzma.fuzz_jobs_agree: lzma-fuzz on one worker and on four must print
# the same lines, every stream counted once. Run with -DFUZZ=<lzma-fuzz> -DSTREAMS=<n>.
foreach(jobs 1 4)
  execute_process(COMMAND ${FUZZ} --seed 3 --streams ${STREAMS} --report 100 --jobs ${jobs}
                  OUTPUT_VARIABLE out_${jobs} ERROR_VARIABLE err_${jobs} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "--jobs ${jobs} exited with ${rc}:\n${out_${jobs}}${err_${jobs}}")
  endif()
endforeach()
if(NOT out_1 STREQUAL out_4)
  message(FATAL_ERROR "one worker and four disagree:\n--jobs 1\n${out_1}--jobs 4\n${out_4}")
endif()
math(EXPR last "${STREAMS} - 1")
if(NOT out_1 MATCHES "streams 0 to ${last}: ${STREAMS} streams \\(")
  message(FATAL_ERROR "the last line does not count ${STREAMS} streams:\n${out_1}")
endif()
message(STATUS "${out_1}")
