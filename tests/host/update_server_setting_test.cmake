# The server setting of an edition is checked twice: by CMake at configure time
# (cmake/TalvexUpdateServerText.cmake) and by talvex-update-source-block, with
# the updater's own parser, at build time. Each text of the table must get the
# same verdict from both. The check of the built-in CA certificates' file runs
# at configure time alone.
#   cmake -DTOOL=<talvex-update-source-block> -DSOURCE_DIR=<tree> -DWORK_DIR=<dir> -P update_server_setting_test.cmake
list(APPEND CMAKE_MODULE_PATH ${SOURCE_DIR}/cmake)
include(TalvexUpdateServerText)

string(REPEAT "h" 223 longest)
# text|accepted (1) or refused (0)
set(cases
  "updates.example.org|1" "127.0.0.1|1" "localhost:8080|1" "http://a.example|1" "HTTP://a.example:81|1"
  "https://a.example|1" "https://a.example:8443|1" "a.example:65535|1" "my_host-1.example|1" "${longest}|1"
  "|0" "ftp://a.example|0" "://a.example|0" "http://user@a.example|0" "http://a.example/|0"
  "https://a.example/talvex|0" "a.example?x|0" "a.example#x|0" "[::1]|0" "http://[2001:db8::1]:8080|0" "::1|0"
  "http://|0" ":8080|0" "a example|0" "a.example:|0" "a.example:0|0" "a.example:65536|0" "a.example:123456|0"
  "a.example:8o|0" "${longest}h|0" "https://${longest}|0")

set(failures "")
foreach(case IN LISTS cases)
  string(FIND "${case}" "|" bar REVERSE)
  string(SUBSTRING "${case}" 0 ${bar} text)
  math(EXPR after "${bar} + 1")
  string(SUBSTRING "${case}" ${after} -1 accepted)
  talvex_update_server_problem(problem "${text}")
  if(problem STREQUAL "")
    set(cmake_accepts 1)
  else()
    set(cmake_accepts 0)
  endif()
  execute_process(COMMAND ${TOOL} --identifier {b018d6f9-6e2e-4984-96df-c70db5fab3c5} --server "${text}"
                          --root /r --list l.gz --symbol s --output ${WORK_DIR}/block.cpp
                  RESULT_VARIABLE tool_status ERROR_VARIABLE tool_error OUTPUT_QUIET)
  if(tool_status EQUAL 0)
    set(tool_accepts 1)
  else()
    set(tool_accepts 0)
  endif()
  if(NOT cmake_accepts EQUAL accepted OR NOT tool_accepts EQUAL accepted)
    string(APPEND failures "'${text}': expected ${accepted}, CMake ${cmake_accepts} (${problem}), "
                           "talvex-update-source-block ${tool_accepts} (${tool_error})\n")
  endif()
endforeach()
# The built-in CA certificates: file|accepted.
set(pem "-----BEGIN CERTIFICATE-----\nMIIBjTCCATOgAwIBAgIU\n-----END CERTIFICATE-----\n")
file(WRITE ${WORK_DIR}/good.pem "${pem}")
string(REPLACE "\n" "\r\n" crlf_pem "${pem}")
file(WRITE ${WORK_DIR}/crlf.pem "${crlf_pem}")
file(WRITE ${WORK_DIR}/no-certificate.pem "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n")
string(ASCII 1 control)
file(WRITE ${WORK_DIR}/control.pem "${pem}${control}")
string(REPEAT "A" 65536 filler)
file(WRITE ${WORK_DIR}/large.pem "${pem}${filler}")
foreach(case "good.pem|1" "crlf.pem|1" "no-certificate.pem|0" "control.pem|0" "large.pem|0" "missing.pem|0" ".|0")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 name)
  list(GET case 1 accepted)
  talvex_update_ca_certificates_problem(problem "${WORK_DIR}/${name}")
  if((problem STREQUAL "" AND NOT accepted) OR (NOT problem STREQUAL "" AND accepted))
    string(APPEND failures "CA file '${name}': expected ${accepted}, got '${problem}'\n")
  endif()
endforeach()

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "every server text got the expected verdict from both checks, every CA file its verdict")
