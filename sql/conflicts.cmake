# Build-time check of the grammar's conflict counts: a changed count fails
# the build. Run as: cmake -DBISON=... -DGRAMMAR=... -DSTAMP=... -P conflicts.cmake
set(expected_sr 4)
set(expected_rr 19)

get_filename_component(work_dir ${STAMP} DIRECTORY)
execute_process(COMMAND ${BISON} -Wnone -Wconflicts-sr -Wconflicts-rr
                        -o ${work_dir}/conflict_check.cpp ${GRAMMAR}
                RESULT_VARIABLE status ERROR_VARIABLE report)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "bison failed on ${GRAMMAR}:\n${report}")
endif()

foreach(kind sr rr)
  if(kind STREQUAL "sr")
    set(pattern "([0-9]+) shift/reduce conflict")
  else()
    set(pattern "([0-9]+) reduce/reduce conflict")
  endif()
  set(found 0)
  if(report MATCHES "${pattern}")
    set(found ${CMAKE_MATCH_1})
  endif()
  if(NOT found EQUAL expected_${kind})
    message(FATAL_ERROR "${GRAMMAR}: ${found} ${kind} conflicts, expected ${expected_${kind}}:\n${report}")
  endif()
endforeach()
file(REMOVE ${work_dir}/conflict_check.cpp)
file(TOUCH ${STAMP})
