# `cpack -G DEB` builds quorvi_VERSION-1_ARCH.deb from what `cmake --install`
# lays out. Its dependencies are the shared libraries the binaries link
# (found by dpkg-shlibdeps) plus what is read at run time: the dictionary
# data of the lookup function, the speech data, the QML modules the views
# import and the SVG image plugin.

set(QUORVI_PACKAGE_MAINTAINER "The Quorvi developers <developers@quorvi.org>"
    CACHE STRING "Maintainer field of the Debian package")

set(QUORVI_RUNTIME_DATA_PACKAGES
  # dictionary data read by the lookup function (the same as scripts/deps.sh)
  wordnet-base wordnet-sense-index dict-gcide mueller7-dict espeak-ng-data
  dict-freedict-eng-afr dict-freedict-eng-ara dict-freedict-eng-bul dict-freedict-eng-ces
  dict-freedict-eng-cym dict-freedict-eng-dan dict-freedict-eng-deu dict-freedict-eng-ell
  dict-freedict-eng-fin dict-freedict-eng-fra dict-freedict-eng-gle dict-freedict-eng-hin
  dict-freedict-eng-hrv dict-freedict-eng-hun dict-freedict-eng-ind dict-freedict-eng-ita
  dict-freedict-eng-jpn dict-freedict-eng-lat dict-freedict-eng-lit dict-freedict-eng-nld
  dict-freedict-eng-nor dict-freedict-eng-pol dict-freedict-eng-por dict-freedict-eng-rus
  dict-freedict-eng-spa dict-freedict-eng-srp dict-freedict-eng-swe dict-freedict-eng-swh
  dict-freedict-eng-tur
  dict-freedict-fra-eng dict-freedict-deu-eng dict-freedict-spa-eng dict-freedict-ita-eng
  dict-freedict-por-eng dict-freedict-nld-eng dict-freedict-swe-eng
  # QML modules the views import, and the SVG image plugin for the icons
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts
  qml6-module-qtquick-templates qml6-module-qtquick-window qml6-module-qtquick-dialogs
  qml6-module-qtqml-workerscript qml6-module-qt5compat-graphicaleffects libqt6svg6
  # Wayland sessions: Qt's Wayland platform (dlopened, so not found by
  # dpkg-shlibdeps) and wl-paste for the primary selection
  qt6-wayland wl-clipboard
)
list(JOIN QUORVI_RUNTIME_DATA_PACKAGES ", " runtime_depends)

# Dictionaries that sharpen the choice of a translation; lookups work
# without them (the same as scripts/deps.sh).
set(QUORVI_RECOMMENDED_DATA_PACKAGES
  dict-freedict-jpn-eng dict-freedict-fin-eng
  dict-freedict-deu-fra dict-freedict-deu-spa dict-freedict-deu-ita dict-freedict-deu-por
  dict-freedict-deu-nld dict-freedict-deu-swe dict-freedict-swe-deu
  dict-freedict-fin-nld dict-freedict-fin-ita dict-freedict-fin-swe dict-freedict-fin-por
  dict-freedict-deu-rus dict-freedict-fra-rus
)
list(JOIN QUORVI_RECOMMENDED_DATA_PACKAGES ", " runtime_recommends)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvi)
set(CPACK_PACKAGE_VENDOR "The Quorvi developers")
set(CPACK_PACKAGE_CONTACT "${QUORVI_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tray dictionary and translator")
set(CPACK_PACKAGE_DESCRIPTION
  "Select a word or a short phrase in any application and press Alt+D (or
click the small floating Look up button that appears after a mouse
selection): a card opens beside the selection with the word, its
pronunciation, its part of speech, a definition, a translation into your
language, an example, a memory aid and a button that speaks the word.
Looked-up words go to a personal vault, browsed and searched from the tray
popover.

The package includes quorvi-server, a local stand-in for the identity
service, document database and lookup function, which answers lookups
offline from the WordNet, GCIDE, FreeDict and espeak-ng data installed
with it.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUORVI_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${runtime_depends}")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "${runtime_recommends}")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

# Debian wants a changelog in the package's documentation. It belongs only to
# the package, so it is a component of its own that `cmake --install`
# leaves out and the package takes in.
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${CMAKE_BINARY_DIR}/debian/changelog.Debian
  "quorvi (${PROJECT_VERSION}-1) unstable; urgency=medium\n\n"
  "  * Package built from the Quorvi source tree.\n\n"
  " -- ${QUORVI_PACKAGE_MAINTAINER}  ${changelog_date}\n")
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz
  COMMAND sh -c "gzip -9n -c \"$0\" > \"$1\"" ${CMAKE_BINARY_DIR}/debian/changelog.Debian
          ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz
  DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog.Debian VERBATIM)
add_custom_target(quorvi_debian_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz)
install(FILES ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz DESTINATION share/doc/quorvi
        COMPONENT debian EXCLUDE_FROM_ALL)
# This package is built from the source tree, not uploaded to Debian's
# archive, so its changelog closes no bug of the archive's.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/../data/debian/lintian-overrides DESTINATION share/lintian/overrides
        RENAME quorvi COMPONENT debian EXCLUDE_FROM_ALL)
set(CPACK_COMPONENTS_ALL Unspecified debian)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)

include(CPack)
