# The rule for a backend origin, the same as the booth's own at run time:
# https, a host and an optional port, at most a trailing "/"; no path, query,
# fragment, user or password. Session cookies and the access code travel
# with every call, so nothing else is accepted.
#
# Included: lumora_origin_problem(<origin> <out-var>) sets out-var to why
# the origin is refused, or to "" when it is accepted.
# As a script: cmake -DLUMORA_ORIGIN=<origin> -P LumoraOrigin.cmake fails
# (with the reason) when the origin is refused.

function(lumora_origin_problem origin out)
  set(host_port "^[Hh][Tt][Tt][Pp][Ss]://([A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?|\\[[0-9A-Fa-f:.]+\\])(:([0-9]+))?/?$")
  if(NOT origin MATCHES "^[Hh][Tt][Tt][Pp][Ss]://")
    set(${out} "a backend origin must be https" PARENT_SCOPE)
  elseif(NOT origin MATCHES "${host_port}")
    set(${out} "a backend origin is https, a host and an optional port, nothing more" PARENT_SCOPE)
  elseif(NOT "${CMAKE_MATCH_4}" STREQUAL "" AND (CMAKE_MATCH_4 LESS 1 OR CMAKE_MATCH_4 GREATER 65535))
    set(${out} "the port of a backend origin is 1 to 65535" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE AND DEFINED LUMORA_ORIGIN)
  lumora_origin_problem("${LUMORA_ORIGIN}" problem)
  if(problem)
    message(FATAL_ERROR "${problem} (got \"${LUMORA_ORIGIN}\")")
  endif()
endif()
