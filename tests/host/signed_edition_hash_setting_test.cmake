# Configuring an edition with an update list key and the SHA-256 check off
# stops with the reason, for each edition.
#   cmake -DSOURCE_DIR=<tree> -DWORK_DIR=<dir> -DGENERATOR=<generator> -P signed_edition_hash_setting_test.cmake
string(REPEAT "A" 53 key_tail)
set(key "RWQ${key_tail}")
set(failures "")
foreach(edition FULL LITE)
  file(REMOVE_RECURSE ${WORK_DIR}/${edition})
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/${edition} -G ${GENERATOR}
                          -DTALVEX_${edition}_UPDATE_PUBLIC_KEY=${key} -DTALVEX_${edition}_VERIFY_SHA256=OFF
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  string(REGEX REPLACE "[ \t\r\n]+" " " errors "${errors}")
  set(expected "TALVEX_${edition}_VERIFY_SHA256 is OFF while TALVEX_${edition}_UPDATE_PUBLIC_KEY is set")
  if(status EQUAL 0)
    string(APPEND failures "${edition}: configured with a key and the hash check off\n")
  elseif(NOT errors MATCHES "${expected}")
    string(APPEND failures "${edition}: failed without the reason: ${errors}\n")
  endif()
  file(REMOVE_RECURSE ${WORK_DIR}/${edition})
endforeach()
if(NOT failures STREQUAL "")
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "each edition with a key and the hash check off was refused with its reason")
