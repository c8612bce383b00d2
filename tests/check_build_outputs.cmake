# Every deliverable exists after the build.
foreach(f halvard vocalith strovel strovel-compat quillon.node palimar.node)
  if(NOT EXISTS ${BIN}/${f})
    message(FATAL_ERROR "missing deliverable: ${BIN}/${f}")
  endif()
endforeach()
