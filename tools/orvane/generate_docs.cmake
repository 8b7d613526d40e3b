# cmake -DORVANE=<binary> -DMAN=<out.1> -DCOMPLETION=<out.bash> -P generate_docs.cmake
# Runs the built orvane to print its man page and bash completion. Each file is written beside
# its target and renamed, so a failed run never leaves a truncated page to be installed.
function(generate out)
  execute_process(COMMAND ${ORVANE} ${ARGN} OUTPUT_FILE ${out}.part RESULT_VARIABLE rc
                  ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    file(REMOVE ${out}.part)
    message(FATAL_ERROR "orvane ${ARGN} failed (${rc}): ${err}")
  endif()
  file(RENAME ${out}.part ${out})
endfunction()

generate(${MAN} --man)
generate(${COMPLETION} --completion bash)
