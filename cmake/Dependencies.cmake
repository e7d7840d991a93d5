# Third-party libraries: zlib, libcrypto and libsodium for both builds, GoogleTest
# from the Debian source tree for both builds, the rest for the native tools only.
#
#   casino_crypto  libcrypto: Blowfish's low-level calls in install.exe (nothing
#                  there reaches its EVP layer or providers); the tests' and the
#                  tools' signing, MD4 and certificates.
#   casino_sodium  libsodium: Ed25519 verification and SHA-256 of signed content.

set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)

if(WIN32)
  # libcrypto for mingw is built once by scripts/build-openssl-mingw into a cache
  # outside the checkout.
  if(DEFINED ENV{CASINO_CACHE})
    set(cache_root $ENV{CASINO_CACHE})
  else()
    set(cache_root $ENV{HOME}/.cache/casino-installer)
  endif()
  if(NOT CASINO_OPENSSL_MINGW_DIR)
    set(CASINO_OPENSSL_MINGW_DIR ${cache_root}/openssl-mingw64
        CACHE PATH "Static libcrypto built for mingw-w64")
  endif()
  if(NOT EXISTS ${CASINO_OPENSSL_MINGW_DIR}/lib/libcrypto.a)
    message(FATAL_ERROR "No mingw libcrypto in ${CASINO_OPENSSL_MINGW_DIR}: run scripts/setup")
  endif()
  add_library(casino_crypto STATIC IMPORTED GLOBAL)
  set_target_properties(casino_crypto PROPERTIES
    IMPORTED_LOCATION ${CASINO_OPENSSL_MINGW_DIR}/lib/libcrypto.a
    INTERFACE_INCLUDE_DIRECTORIES ${CASINO_OPENSSL_MINGW_DIR}/include
    INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;advapi32;user32;bcrypt")
  # libsodium for mingw, built once by scripts/build-libsodium-mingw into the
  # same cache.
  if(NOT CASINO_SODIUM_MINGW_DIR)
    set(CASINO_SODIUM_MINGW_DIR ${cache_root}/libsodium-mingw64
        CACHE PATH "Static libsodium built for mingw-w64")
  endif()
  if(NOT EXISTS ${CASINO_SODIUM_MINGW_DIR}/lib/libsodium.a)
    message(FATAL_ERROR "No mingw libsodium in ${CASINO_SODIUM_MINGW_DIR}: run scripts/setup")
  endif()
  add_library(casino_sodium STATIC IMPORTED GLOBAL)
  set_target_properties(casino_sodium PROPERTIES
    IMPORTED_LOCATION ${CASINO_SODIUM_MINGW_DIR}/lib/libsodium.a
    INTERFACE_INCLUDE_DIRECTORIES ${CASINO_SODIUM_MINGW_DIR}/include
    INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC)
else()
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
  add_library(casino_crypto INTERFACE IMPORTED GLOBAL)
  set_target_properties(casino_crypto PROPERTIES INTERFACE_LINK_LIBRARIES OpenSSL::Crypto)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
  add_library(casino_sodium INTERFACE IMPORTED GLOBAL)
  set_target_properties(casino_sodium PROPERTIES INTERFACE_LINK_LIBRARIES PkgConfig::SODIUM)
  find_package(Threads REQUIRED)
endif()

if(CASINO_BUILD_TESTS OR CASINO_FUZZ)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()

if(NOT WIN32 AND CASINO_BUILD_BENCH AND NOT CASINO_FUZZ AND NOT CASINO_SANITIZE)
  find_package(benchmark REQUIRED)
endif()

if(NOT WIN32 AND CASINO_BUILD_TOOLS AND NOT CASINO_FUZZ)
  find_package(CLI11 REQUIRED)
  # Debian ships cpp-httplib split: the declarations in httplib.h, the code in
  # libcpp-httplib.so, built with OpenSSL, zlib and Brotli support. Its
  # pkg-config file carries the matching defines: without them the header's
  # classes would not have the library's layout.
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  add_library(httplib_header INTERFACE)
  target_link_libraries(httplib_header INTERFACE PkgConfig::HTTPLIB Threads::Threads)
  add_library(httplib::httplib ALIAS httplib_header)
  # libzip through pkg-config: Debian's libzip CMake package also imports the
  # zipcmp, zipmerge and ziptool programs (packages of their own we never use)
  # and fails when they are missing; pkg-config needs only libzip-dev.
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
  add_library(libzip::zip ALIAS PkgConfig::LIBZIP)
  # Failure-report records: SQLite by default, PostgreSQL (libpq) on request.
  find_package(SQLite3 REQUIRED)
  pkg_check_modules(LIBPQ REQUIRED IMPORTED_TARGET libpq)
  # Boost.Asio and Boost.Beast, header-only (Boost.System is header-only too):
  # every service of `casino-ops serve` runs on one Boost.Asio io_context, the
  # HTTP ones on Beast's parser.
  find_package(Boost 1.81 REQUIRED CONFIG)
  add_library(casino_asio INTERFACE)
  target_link_libraries(casino_asio INTERFACE Boost::headers Threads::Threads)
  target_compile_definitions(casino_asio INTERFACE BOOST_ASIO_NO_DEPRECATED BOOST_BEAST_USE_STD_STRING_VIEW)
endif()
