# `cmake --install` into a fresh prefix: every file where the freedesktop
# specifications and man look, the D-Bus service naming the installed
# quorvi, and nothing that only the Debian package carries.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${err}")
endif()

set(share ${prefix}/share)
set(expected
  bin/quorvi
  share/applications/org.quorvi.Quorvi.desktop
  share/metainfo/org.quorvi.Quorvi.metainfo.xml
  share/dbus-1/services/org.quorvi.Quorvi.service
  share/icons/hicolor/scalable/apps/org.quorvi.Quorvi.svg
  share/icons/hicolor/symbolic/apps/org.quorvi.Quorvi-symbolic.svg
  share/man/man1/quorvi.1.gz
  share/doc/quorvi/copyright)
if(EXISTS ${BUILD_DIR}/server/quorvi-server)
  list(APPEND expected bin/quorvi-server share/man/man1/quorvi-server.1.gz)
endif()
foreach(size 16 22 24 32 48 64 128 256 512)
  list(APPEND expected share/icons/hicolor/${size}x${size}/apps/org.quorvi.Quorvi.png)
  # A PNG's width and height are the big-endian words at bytes 16 and 20.
  set(png ${prefix}/share/icons/hicolor/${size}x${size}/apps/org.quorvi.Quorvi.png)
  if(EXISTS ${png})
    file(READ ${png} header HEX LIMIT 24)
    string(SUBSTRING "${header}" 0 16 magic)
    string(SUBSTRING "${header}" 32 16 dimensions)
    math(EXPR want "${size}" OUTPUT_FORMAT HEXADECIMAL)
    string(REPLACE "0x" "" want "${want}")
    string(LENGTH "${want}" length)
    math(EXPR pad "8 - ${length}")
    string(REPEAT "0" ${pad} zeros)
    if(NOT magic STREQUAL "89504e470d0a1a0a" OR NOT dimensions STREQUAL "${zeros}${want}${zeros}${want}")
      message(FATAL_ERROR "${png} is not a ${size}x${size} PNG: ${header}")
    endif()
  endif()
endforeach()
foreach(file IN LISTS expected)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "cmake --install did not lay out ${file}")
  endif()
endforeach()
execute_process(COMMAND test -x ${prefix}/bin/quorvi RESULT_VARIABLE not_executable)
if(not_executable)
  message(FATAL_ERROR "bin/quorvi is not executable")
endif()

# D-Bus activation starts the quorvi installed beside it.
file(READ ${share}/dbus-1/services/org.quorvi.Quorvi.service service)
if(NOT service STREQUAL "[D-BUS Service]\nName=org.quorvi.Quorvi\nExec=${prefix}/bin/quorvi\n")
  message(FATAL_ERROR "unexpected service file:\n${service}")
endif()

# The desktop entry names the installed icon and offers the lookup action.
file(READ ${share}/applications/org.quorvi.Quorvi.desktop entry)
foreach(line "Exec=quorvi\n" "Icon=org.quorvi.Quorvi\n" "Actions=LookUpSelection;\n"
             "[Desktop Action LookUpSelection]\nName=Look Up Selection\nExec=quorvi lookup\n")
  string(FIND "${entry}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the desktop entry lacks ${line}")
  endif()
endforeach()
execute_process(COMMAND desktop-file-validate ${share}/applications/org.quorvi.Quorvi.desktop
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
  message(FATAL_ERROR "desktop-file-validate: ${out}${err}")
endif()

# Man pages are gzip files without a time stamp, so builds are reproducible.
file(GLOB pages ${share}/man/man1/*.gz)
foreach(page IN LISTS pages)
  file(READ ${page} header HEX LIMIT 8)
  if(NOT header MATCHES "^1f8b08..00000000$")
    message(FATAL_ERROR "${page} is not a gzip file without a time stamp: ${header}")
  endif()
endforeach()

# What only the Debian package needs stays out of a plain install.
foreach(file share/doc/quorvi/changelog.Debian.gz share/lintian/overrides/quorvi)
  if(EXISTS ${prefix}/${file})
    message(FATAL_ERROR "a plain install should not carry ${file}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
