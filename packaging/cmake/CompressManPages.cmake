# cmake -DGZIP=gzip -DDIR=folder -P CompressManPages.cmake: every manual page DIR/*.1 compressed in
# place (DIR/*.1.gz), without a time stamp, as Debian wants them.
file(GLOB pages "${DIR}/*.1")
foreach(page IN LISTS pages)
  execute_process(COMMAND "${GZIP}" -9nf "${page}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot compress ${page}")
  endif()
endforeach()
