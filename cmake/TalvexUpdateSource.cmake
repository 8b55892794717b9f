# The built-in update source of each updater edition: server name, root path of
# the update tree, name of the compressed update list, and the 16-byte
# identifier under which the three are enciphered. Packagers set the real
# values as cache variables, for example
#   cmake --preset win32 -DTALVEX_FULL_UPDATE_SERVER=updates.example.org \
#         -DTALVEX_FULL_UPDATE_IDENTIFIER={...a new GUID...}
# The defaults point both editions at the local demo server (scripts/demo.sh).
# The server setting is "host", "host:port", "http://host[:port]" or
# "https://host[:port]"; a plain host is plain HTTP on port 80.
include(TalvexUpdateServerText)
set(TALVEX_FULL_UPDATE_SERVER "127.0.0.1" CACHE STRING "Full edition: update server (host, host:port, http://host[:port] or https://host[:port])")
set(TALVEX_FULL_UPDATE_ROOT_PATH "/talvex/stable/full" CACHE STRING "Full edition: path of the update tree on the server")
set(TALVEX_FULL_UPDATE_LIST "update_list.gz" CACHE STRING "Full edition: name of the compressed update list under the root path")
set(TALVEX_FULL_UPDATE_IDENTIFIER "{b018d6f9-6e2e-4984-96df-c70db5fab3c5}" CACHE STRING
    "Full edition: identifier (a GUID) keying its update source")
set(TALVEX_LITE_UPDATE_SERVER "127.0.0.1" CACHE STRING "Lite edition: update server (host, host:port, http://host[:port] or https://host[:port])")
set(TALVEX_LITE_UPDATE_ROOT_PATH "/talvex/stable/lite" CACHE STRING "Lite edition: path of the update tree on the server")
set(TALVEX_LITE_UPDATE_LIST "update_list.gz" CACHE STRING "Lite edition: name of the compressed update list under the root path")
set(TALVEX_LITE_UPDATE_IDENTIFIER "{0fe382b9-5451-42d1-a449-76ef663d4436}" CACHE STRING
    "Lite edition: identifier (a GUID) keying its update source")

# Signed update lists (see the README's publishing section): the base64 key
# line of each edition's minisign public key (the second line of minisign.pub).
# Empty keeps the edition on unsigned lists. With a key, lists signed longer
# ago than the maximum age in days are refused (0: no limit).
set(TALVEX_FULL_UPDATE_PUBLIC_KEY "" CACHE STRING "Full edition: minisign public key (base64 line) of its update lists")
set(TALVEX_FULL_UPDATE_LIST_MAX_AGE_DAYS 0 CACHE STRING "Full edition: refuse signed lists older than this many days (0: never)")
set(TALVEX_LITE_UPDATE_PUBLIC_KEY "" CACHE STRING "Lite edition: minisign public key (base64 line) of its update lists")
set(TALVEX_LITE_UPDATE_LIST_MAX_AGE_DAYS 0 CACHE STRING "Lite edition: refuse signed lists older than this many days (0: never)")
# With https, a PEM file of CA certificates that the edition trusts beside the
# Windows ROOT store, built into the program: for a server whose certificate
# comes from a private CA. Empty: the system's store alone.
set(TALVEX_FULL_UPDATE_CA_CERTIFICATES "" CACHE FILEPATH "Full edition: PEM file of extra CA certificates for an https update server")
set(TALVEX_LITE_UPDATE_CA_CERTIFICATES "" CACHE FILEPATH "Lite edition: PEM file of extra CA certificates for an https update server")
foreach(edition FULL LITE)
  talvex_update_server_problem(problem "${TALVEX_${edition}_UPDATE_SERVER}")
  if(NOT problem STREQUAL "")
    message(FATAL_ERROR "TALVEX_${edition}_UPDATE_SERVER '${TALVEX_${edition}_UPDATE_SERVER}' cannot be used: "
                        "${problem}. Write host, host:port, http://host[:port] or https://host[:port].")
  endif()
  set(ca_file "${TALVEX_${edition}_UPDATE_CA_CERTIFICATES}")
  if(NOT ca_file STREQUAL "")
    talvex_update_ca_certificates_problem(problem "${ca_file}")
    if(NOT problem STREQUAL "")
      message(FATAL_ERROR "TALVEX_${edition}_UPDATE_CA_CERTIFICATES: '${ca_file}' ${problem}")
    endif()
    string(TOLOWER "${TALVEX_${edition}_UPDATE_SERVER}" server_text)
    if(NOT server_text MATCHES "^https://")
      message(WARNING "TALVEX_${edition}_UPDATE_CA_CERTIFICATES is set, but the edition's server is not https://: "
                      "the certificates are built in and go unused")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${ca_file}")
  endif()
  # A key that the updater cannot read would refuse every list: stop the build instead.
  set(key "${TALVEX_${edition}_UPDATE_PUBLIC_KEY}")
  if(NOT key STREQUAL "" AND NOT key MATCHES "^RW[A-Za-z0-9+/]+$")
    message(FATAL_ERROR "TALVEX_${edition}_UPDATE_PUBLIC_KEY is not the base64 line of a minisign public key")
  endif()
  string(LENGTH "${key}" key_length)
  if(NOT key STREQUAL "" AND NOT key_length EQUAL 56)
    message(FATAL_ERROR "TALVEX_${edition}_UPDATE_PUBLIC_KEY is not the base64 line of a minisign public key")
  endif()
  if(NOT TALVEX_${edition}_UPDATE_LIST_MAX_AGE_DAYS MATCHES "^[0-9]+$" OR TALVEX_${edition}_UPDATE_LIST_MAX_AGE_DAYS GREATER 100000)
    message(FATAL_ERROR "TALVEX_${edition}_UPDATE_LIST_MAX_AGE_DAYS must be a whole number of days (0 to 100000)")
  endif()
endforeach()

# talvex_update_source_block(<FULL|LITE> <symbol> <output variable>)
# Generates a C++ source defining `const unsigned char <symbol>[1024]`, the
# edition's enciphered block, with the host tool talvex-update-source-block, and
# stores its path in the output variable. Add it to the edition's sources and
# make the edition depend on talvex_host_tools.
function(talvex_update_source_block edition symbol out_var)
  if(CMAKE_CROSSCOMPILING)
    set(tool ${CMAKE_BINARY_DIR}/host-tools/bin/talvex-update-source-block)
  else()
    set(tool ${CMAKE_BINARY_DIR}/bin/talvex-update-source-block)
  endif()
  string(TOLOWER ${edition} name)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${name}_update_source_block.cpp)
  add_custom_command(OUTPUT ${output}
    COMMAND ${tool}
      --identifier "${TALVEX_${edition}_UPDATE_IDENTIFIER}"
      --server "${TALVEX_${edition}_UPDATE_SERVER}"
      --root "${TALVEX_${edition}_UPDATE_ROOT_PATH}"
      --list "${TALVEX_${edition}_UPDATE_LIST}"
      --symbol ${symbol} --output ${output}
    DEPENDS ${tool} talvex_host_tools
    COMMENT "Enciphering the ${name} edition's update source"
    VERBATIM)
  set(${out_var} ${output} PARENT_SCOPE)
endfunction()
