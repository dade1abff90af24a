# The desktop entry and the metainfo pass their validators; the man pages
# name every option and command of --help and give man nothing to warn about.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(status "${status}" PARENT_SCOPE)
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

set(data ${SOURCE_DIR}/data)

run(desktop-file-validate ${data}/org.quorvi.Quorvi.desktop)
if(NOT status EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
  message(FATAL_ERROR "desktop-file-validate: ${status}\n${out}${err}")
endif()

run(appstreamcli validate --no-net --no-color ${data}/org.quorvi.Quorvi.metainfo.xml)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "appstreamcli validate: ${status}\n${out}${err}")
endif()

# Each option and command the program's --help shows appears in its man page
# (where roff writes a hyphen as \-).
function(check_page program page)
  run(${program} --help)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${program} --help: ${status}\n${err}")
  endif()
  file(READ ${data}/man/${page} roff)
  # Square brackets would keep CMake from splitting the lists below.
  string(REPLACE "[" " " out "${out}")
  string(REPLACE "]" " " out "${out}")
  string(REGEX MATCHALL " --?[a-z][a-z-]*" options "${out}")
  string(REGEX MATCHALL "\n  [a-z][a-z-]+ " commands "${out}")
  set(names)
  foreach(token IN LISTS options commands)
    string(STRIP "${token}" token)
    list(APPEND names "${token}")
  endforeach()
  list(REMOVE_DUPLICATES names)
  list(LENGTH names count)
  if(count LESS 5)
    message(FATAL_ERROR "found only ${names} in ${program} --help")
  endif()
  foreach(name IN LISTS names)
    string(REPLACE "-" "\\-" escaped "${name}")
    string(FIND "${roff}" "${escaped}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${page} does not mention ${name} of ${program} --help")
    endif()
  endforeach()
  message(STATUS "${page}: ${names}")

  run(${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 MANWIDTH=80
      man --warnings -E UTF-8 -l -Tutf8 -Z ${data}/man/${page})
  if(NOT status EQUAL 0 OR NOT "${err}" STREQUAL "")
    message(FATAL_ERROR "man warns about ${page}:\n${err}")
  endif()
endfunction()

check_page(${QUORVI} quorvi.1)
if(QUORVI_SERVER)
  check_page(${QUORVI_SERVER} quorvi-server.1)
endif()
