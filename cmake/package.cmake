# The Debian package: cpack -G DEB in a build folder makes troven_<version>_<arch>.deb.
set(CPACK_PACKAGE_NAME troven)
set(CPACK_PACKAGE_VENDOR "The TROVEN developers")
set(CPACK_PACKAGE_CONTACT "The TROVEN developers <troven@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "BBS download path list from a DOS directory's subdirectories")
set(CPACK_PACKAGE_DESCRIPTION
  "TROVEN makes the list of download directories for a bulletin-board
system: a text file that names, one per line, every subdirectory of a
directory, each as a full DOS path with a trailing backslash, exactly as
DOS would have written it (upper-case 8.3 names, CR LF line ends,
appended). It runs over a small DOS of its own whose drives are host
directories, in a text terminal or from a script.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://example.org/troven")
# The files a Debian package carries beside the program's own (copyright, changelog, the
# manual page compressed), put into the staging folder before the package is made.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian-layout.cmake)
set(CPACK_TROVEN_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_TROVEN_VERSION ${PROJECT_VERSION})
include(CPack)
