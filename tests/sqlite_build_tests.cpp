// The SQLite that the inbox links: built with what its history needs (an FTS5
// index with the trigram tokenizer, use from several threads) and without
// the loading of extensions, and working under this platform's file system
// (a database in WAL mode written, closed and read again).
#include <windows.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

namespace {

std::string TempDatabase()
{
    char folder[MAX_PATH];
    EXPECT_NE(0u, GetTempPathA(MAX_PATH, folder));
    const std::string path = std::string(folder) + "scrivlet-sqlite-build-test.db";
    for (const char* suffix : {"", "-wal", "-shm"})
        DeleteFileA((path + suffix).c_str());
    return path;
}

// The first column of the first row of `sql`, as text ("" when none).
std::string Answer(sqlite3* db, const char* sql)
{
    sqlite3_stmt* statement = NULL;
    std::string answer;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, NULL) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(statement, 0);
        answer = text ? reinterpret_cast<const char*>(text) : "";
    }
    sqlite3_finalize(statement);
    return answer;
}

} // namespace

TEST(SqliteBuild, HasTheOptionsTheHistoryNeedsAndNoExtensionLoading)
{
    EXPECT_EQ(1, sqlite3_threadsafe());
    EXPECT_EQ(1, sqlite3_compileoption_used("ENABLE_FTS5"));
    EXPECT_EQ(1, sqlite3_compileoption_used("OMIT_LOAD_EXTENSION"));
    EXPECT_EQ(0, sqlite3_compileoption_used("ENABLE_FTS3"));
}

TEST(SqliteBuild, FindsWordsOfAnyScriptByTrigramsInAWalDatabaseThatOutlivesItsConnection)
{
    const std::string path = TempDatabase();
    sqlite3* db = NULL;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &db));
    EXPECT_EQ("wal", Answer(db, "PRAGMA journal_mode=WAL"));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db,
                                      "CREATE VIRTUAL TABLE t USING fts5(body, tokenize='trigram');"
                                      "INSERT INTO t VALUES ('hello green world'), ('привет мир'), ('你好世界');",
                                      NULL, NULL, NULL));
    sqlite3_close(db);

    ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &db));
    EXPECT_EQ("привет мир", Answer(db, "SELECT body FROM t WHERE t MATCH '\"привет\"'"));
    EXPECT_EQ("你好世界", Answer(db, "SELECT body FROM t WHERE t MATCH '\"好世界\"'"));
    EXPECT_EQ("hello green world", Answer(db, "SELECT body FROM t WHERE t MATCH '\"een\"'"));
    EXPECT_EQ("", Answer(db, "SELECT body FROM t WHERE t MATCH '\"absent\"'"));
    sqlite3_close(db);
    for (const char* suffix : {"", "-wal", "-shm"})
        DeleteFileA((path + suffix).c_str());
}
