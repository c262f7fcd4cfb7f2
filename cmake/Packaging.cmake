# `cpack -G DEB` in the build directory makes one Debian package of the whole
# install: the programs, libkorva (shared and static), korva.h, korva.pc, the
# CMake package and the manual pages. Run-time dependencies come from
# dpkg-shlibdeps (Debian: dpkg-dev).
set(CPACK_PACKAGE_NAME tarvelin)
set(CPACK_PACKAGE_VENDOR "The Tarvelin maintainers")
set(CPACK_PACKAGE_CONTACT "The Tarvelin maintainers <tarvelin@invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "KORVA sound files: tarvelin, korva and libkorva")
set(CPACK_PACKAGE_DESCRIPTION
    "tarvelin unpacks KORVA (.kor) sound files into WAV files or raw samples,
byte for byte as the original DOS program did; korva packs, unpacks, tests
and lists them many at a time, packing into the smallest KORVA files the
format allows. libkorva is the codec as a C library, with its header,
pkg-config file, CMake package and manual pages.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The shlibs file and the ldconfig trigger for libkorva.so.1.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
include(CPack)
