# Checks of an edition's update settings at configure time.

# talvex_update_server_problem(<output variable> <server text>)
# Sets the output variable to why an edition's server text cannot be used, or
# to "" when it can: "host", "host:port", "http://host[:port]" or
# "https://host[:port]", the host a DNS name or a dotted IPv4 address. The
# same rule is read by the updater and by talvex-update-source-block
# (updater/formats/src/update_server.cpp); this copy stops a wrong setting at
# configure time, before anything is built.
function(talvex_update_server_problem out text)
  set(problem "")
  set(rest "${text}")
  string(FIND "${text}" "://" scheme_end)
  if(text STREQUAL "")
    set(problem "no host name")
  elseif(NOT scheme_end EQUAL -1)
    string(SUBSTRING "${text}" 0 ${scheme_end} scheme)
    string(TOLOWER "${scheme}" scheme)
    if(NOT scheme STREQUAL "http" AND NOT scheme STREQUAL "https")
      set(problem "a scheme other than http:// or https://")
    endif()
    math(EXPR after "${scheme_end} + 3")
    string(SUBSTRING "${text}" ${after} -1 rest)
  endif()
  if(problem STREQUAL "")
    if(rest MATCHES "[/?#]")
      set(problem "a path, query or fragment after the host (the root path is a setting of its own)")
    elseif(rest MATCHES "@")
      set(problem "user information before the host name")
    elseif(rest MATCHES "\\[" OR rest MATCHES ":.*:")
      set(problem "an IPv6 address, which the updater cannot reach yet")
    elseif(NOT rest MATCHES "^[A-Za-z0-9._-]+(:.*)?$")
      set(problem "a host name that is empty, too long, or holds a character other than letters, digits, '-', '_' and '.'")
    elseif(rest MATCHES ":(.*)$")
      set(port "${CMAKE_MATCH_1}")
      if(NOT port MATCHES "^[0-9]([0-9]?[0-9]?[0-9]?[0-9]?)$" OR port EQUAL 0 OR port GREATER 65535)
        set(problem "a port that is not a number from 1 to 65535")
      endif()
    endif()
  endif()
  string(LENGTH "${text}" length)
  if(problem STREQUAL "" AND length GREATER 223)
    set(problem "longer than the 223 bytes its slot holds")
  endif()
  set(${out} "${problem}" PARENT_SCOPE)
endfunction()

# talvex_update_ca_certificates_problem(<output variable> <file>)
# Sets the output variable to why a file cannot be an edition's built-in CA
# certificates, or to "" when it can: a PEM text of at most 64 KiB (a few
# certificate chains) holding at least one certificate and nothing but
# printable ASCII and line ends. The program reads each certificate when it
# starts and stops when one is damaged.
set(TALVEX_UPDATE_CA_CERTIFICATES_MAX_BYTES 65536)
function(talvex_update_ca_certificates_problem out file)
  set(problem "")
  if(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
    set(problem "is no file")
  else()
    file(SIZE "${file}" size)
    if(size GREATER TALVEX_UPDATE_CA_CERTIFICATES_MAX_BYTES)
      set(problem "is larger than ${TALVEX_UPDATE_CA_CERTIFICATES_MAX_BYTES} bytes")
    else()
      # Read as hexadecimal digits: CMake's strings would end at a NUL.
      file(READ "${file}" hex HEX)
      string(REGEX REPLACE "(0a|0d|2[0-9a-f]|[3-6][0-9a-f]|7[0-9a-e])" "" other "${hex}")
      file(READ "${file}" text)
      if(NOT other STREQUAL "")
        set(problem "holds bytes other than printable ASCII and line ends: no PEM file")
      elseif(NOT text MATCHES "-----BEGIN CERTIFICATE-----")
        set(problem "holds no PEM certificate")
      endif()
    endif()
  endif()
  set(${out} "${problem}" PARENT_SCOPE)
endfunction()
