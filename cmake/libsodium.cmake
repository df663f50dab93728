# libsodium for signing and sealing (trust/), built for the 32-bit target from
# Debian's source package by scripts/libsodium-build.sh and kept in the build
# folder with its version beside it. Linked statically; its functions each in
# a section of their own, so a program carries only the primitives it calls.
set(SODIUM_DIR ${CMAKE_BINARY_DIR}/libsodium)
execute_process(
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/libsodium-build.sh ${SODIUM_DIR}
    OUTPUT_QUIET
    RESULT_VARIABLE sodium_result)
if(NOT sodium_result EQUAL 0 OR NOT EXISTS ${SODIUM_DIR}/lib/libsodium.a)
    message(FATAL_ERROR "libsodium could not be built (scripts/libsodium-build.sh)")
endif()
file(STRINGS ${SODIUM_DIR}/VERSION SODIUM_DEBIAN_VERSION LIMIT_COUNT 1)
message(STATUS "libsodium from Debian's libsodium ${SODIUM_DEBIAN_VERSION}")
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${SODIUM_DIR}/VERSION)

add_library(scrivlet_sodium STATIC IMPORTED GLOBAL)
set_target_properties(scrivlet_sodium PROPERTIES IMPORTED_LOCATION ${SODIUM_DIR}/lib/libsodium.a)
target_include_directories(scrivlet_sodium SYSTEM INTERFACE ${SODIUM_DIR}/include)
# Its headers declare the functions as a DLL's imports unless told it is static.
target_compile_definitions(scrivlet_sodium INTERFACE SODIUM_STATIC)
# What its members call of the C library and of the compiler's helpers, after
# it on the line: the plug-in links without the default libraries, and its
# --gc-sections drops whatever only the primitives it never calls need.
target_link_libraries(scrivlet_sodium INTERFACE advapi32 msvcrt gcc)
