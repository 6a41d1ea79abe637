# Compresses INPUT into OUTPUT as Debian wants documentation: gzip -9n, without the name
# or time stamp, so the same text always gives the same bytes.
execute_process(COMMAND gzip -9nc ${INPUT} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE failed)
if(failed)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "gzip failed on ${INPUT}")
endif()
