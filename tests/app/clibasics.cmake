# quorvi --version, --help and a malformed hosting file, run as a user would.
function(run expect_status)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL expect_status)
    message(FATAL_ERROR "${ARGN}: exit ${status}, wanted ${expect_status}\n${out}${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

run(0 ${QUORVI} --version)
if(NOT out MATCHES "^quorvi [0-9]+\\.[0-9]+\\.[0-9]+\n$")
  message(FATAL_ERROR "--version printed: ${out}")
endif()

run(0 ${QUORVI} --help)
if(NOT out MATCHES "Usage: quorvi" OR NOT out MATCHES "--version")
  message(FATAL_ERROR "--help printed: ${out}")
endif()

run(2 ${QUORVI} --no-such-option)

# A malformed hosting file stops the start with one line naming the file.
set(home ${CMAKE_CURRENT_BINARY_DIR}/clibasics-home)
file(REMOVE_RECURSE ${home})
file(MAKE_DIRECTORY ${home}/quorvi)
file(WRITE ${home}/quorvi/hosting.json "{\"apiKey\": 12}")
run(1 ${CMAKE_COMMAND} -E env XDG_CONFIG_HOME=${home} QT_QPA_PLATFORM=offscreen ${QUORVI})
string(STRIP "${err}" line)
if(NOT line MATCHES "hosting.json: \"apiKey\" must be a string$" OR line MATCHES "\n")
  message(FATAL_ERROR "wanted one line about apiKey, got: ${err}")
endif()
