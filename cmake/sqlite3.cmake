# SQLite for the inbox's history, compiled for the 32-bit target from the
# amalgamation that scripts/sqlite-source.sh makes from Debian's source
# package (kept in .tools/sqlite3, its version beside it): FTS5 for the
# search index, safe to use from several threads, no loading of extensions.
# Only the inbox and its tests link it; the plug-in never does.
execute_process(
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/sqlite-source.sh
    OUTPUT_VARIABLE SQLITE_SOURCE
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE sqlite_result)
if(NOT sqlite_result EQUAL 0 OR NOT EXISTS ${SQLITE_SOURCE}/sqlite3.c)
    message(FATAL_ERROR "SQLite's source could not be fetched (scripts/sqlite-source.sh)")
endif()
file(STRINGS ${SQLITE_SOURCE}/VERSION SQLITE_DEBIAN_VERSION LIMIT_COUNT 1)
message(STATUS "SQLite from Debian's sqlite3 ${SQLITE_DEBIAN_VERSION}")
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${SQLITE_SOURCE}/VERSION)

add_library(scrivlet_sqlite3 STATIC ${SQLITE_SOURCE}/sqlite3.c)
target_include_directories(scrivlet_sqlite3 SYSTEM PUBLIC ${SQLITE_SOURCE})
target_compile_definitions(scrivlet_sqlite3 PRIVATE
    SQLITE_ENABLE_FTS5
    SQLITE_THREADSAFE=1
    SQLITE_OMIT_LOAD_EXTENSION
    SQLITE_DQS=0
    SQLITE_DEFAULT_MEMSTATUS=0)
# Its code is SQLite's: its warnings are not ours to mend.
target_compile_options(scrivlet_sqlite3 PRIVATE -w)
