# Run by cpack after it has installed into its staging folder: what a Debian package carries
# beside what `cmake --install` puts in place. The manual page compressed, the licence as
# Debian's copyright file, and a changelog.
set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${root}/share/doc/troven")

execute_process(COMMAND gzip -9nf "${root}/share/man/man1/troven.1" COMMAND_ERROR_IS_FATAL ANY)

file(READ "${CPACK_TROVEN_SOURCE_DIR}/LICENSE" license)
string(REGEX REPLACE "^MIT License\n\nCopyright \\(c\\) [^\n]*\n\n" "" license "${license}")
string(REGEX REPLACE "\n\n" "\n.\n" license "${license}")
string(REGEX REPLACE "\n([^\n])" "\n \\1" license "${license}")
file(WRITE "${doc}/copyright"
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: troven

Files: *
Copyright: 2026 The TROVEN developers
License: Expat
 ${license}")
file(REMOVE "${doc}/LICENSE")

string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE "${doc}/changelog"
"troven (${CPACK_TROVEN_VERSION}) unstable; urgency=medium

  * Release ${CPACK_TROVEN_VERSION}.

 -- ${CPACK_PACKAGE_CONTACT}  ${date}
")
execute_process(COMMAND gzip -9nf "${doc}/changelog" COMMAND_ERROR_IS_FATAL ANY)
