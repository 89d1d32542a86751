// The text migrate reads from the user before any database sees it: the
// table name split into schema and table, the one-condition rule for
// --where, under every way a database might read quotes and comments, and
// the passwords an address holds, which no message may show.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "migrate/db/address.h"
#include "migrate/db/database.h"
#include "migrate/db/sql_condition.h"

namespace tarvola::tool::db {
namespace {

struct ConditionCase {
    const char* where;
    Dialect dialect;
    Route route;
    const char* refusal;  // part of the reason; nullptr: accepted
};

constexpr Route kNative = Route::kOneStatement;
constexpr Route kOdbc = Route::kOdbc;
constexpr const char* kEnd = "could end the statement";
constexpr const char* kNotPlain = "only stand inside a plain";

// Order: condition, dialect, route, refusal.
const ConditionCase kConditions[] = {
    {"id % 4 = 0", Dialect::kOther, kOdbc, nullptr},
    {"v <> 'a;b' AND (w = 'it''s;' OR w IS NULL)", Dialect::kOther, kOdbc, nullptr},
    {"\"odd;name\" IS NULL", Dialect::kPostgres, kNative, nullptr},
    {"\"odd;name\" IS NULL", Dialect::kPostgres, kOdbc, kNotPlain},
    {"v <> E'a;b'", Dialect::kPostgres, kNative, nullptr},
    {"v <> E'a;b'", Dialect::kPostgres, kOdbc, kNotPlain},
    // A server mode other than the default only decides where a ';' is.
    {"v = 'C:\\'", Dialect::kPostgres, kNative, nullptr},
    {"v = 1 -- ;", Dialect::kSqlite, kNative, "ends inside a quote or a comment"},
    {"v = 1 /* ; */", Dialect::kSqlite, kOdbc, kNotPlain},
    {"v = 'a", Dialect::kSqlite, kNative, "ends inside"},
    {"true) OR (true", Dialect::kSqlite, kNative, "parentheses"},
    {"(v = 1", Dialect::kPostgres, kNative, "parentheses"},
    {"true); create table pwned(id int); select 1 from pwned where (true", Dialect::kSqlite,
     kNative, kEnd},
    // Dollar quotes and E strings hide a quote that would hide the ';'
    // from any reader without them.
    {"$$'$$ = $$x$$); COMMIT; DELETE FROM victim; SELECT (1) FROM secrets WHERE ('' = ''",
     Dialect::kPostgres, kOdbc, kEnd},
    {"$q$'$q$ <> '' ; DELETE FROM victim; SELECT ''", Dialect::kPostgres, kNative, kEnd},
    {"E'\\'' || 'a\\' <> 'x'; DELETE FROM victim; --'", Dialect::kPostgres, kOdbc, kEnd},
    // psqlODBC's own scan takes no '_' into a tag: it sees this ';' in code.
    {"$a_b$'$a_b$ = 'x;y'", Dialect::kPostgres, kOdbc, kEnd},
    {"$a_b$'$a_b$ = 'x;y'", Dialect::kPostgres, kNative, nullptr},
    // A number run into E'…' or $…$ reads differently across versions.
    {"v = 1E'a;b'", Dialect::kPostgres, kNative, "versions"},
    {"v = 1$$;$$", Dialect::kPostgres, kNative, nullptr},
    {"v = 0x1F$$;$$", Dialect::kPostgres, kNative, "versions"},
    // A backslash escapes the quote for MySQL, or for PostgreSQL with
    // standard_conforming_strings off: the ';' is outside.
    {"v = '\\''; drop table t; select '\\''", Dialect::kPostgres, kNative, kEnd},
    {"v = '\\''; drop table t; select '\\''", Dialect::kMySql, kOdbc, kEnd},
    {"v = '\\''; drop table t; select '\\''", Dialect::kSqlite, kNative, nullptr},
    // Comments only MySQL has, or only MariaDB's driver.
    {"v = 1 # '\n; drop table t; select '", Dialect::kMySql, kOdbc, kEnd},
    {"v = 1 # '\n; drop table t; select '", Dialect::kPostgres, kOdbc, nullptr},
    {"v = 1 --' \n; drop table t; -- '", Dialect::kMySql, kOdbc, kEnd},
    {"v = 1 /*!' */ = ';'", Dialect::kMySql, kOdbc, "versions"},
    {"v > -\n'\n; drop table t; '", Dialect::kMySql, kOdbc, kEnd},
    {"v = 1 /* /* */ ' */ ; drop table t; --'", Dialect::kPostgres, kNative, kEnd},
    // Quoted names: backticks for SQLite and MySQL, brackets for SQLite and
    // SQL Server, which alone doubles "]]".
    {"`a;b` = 1", Dialect::kSqlite, kNative, nullptr},
    {"`a;b` = 1", Dialect::kPostgres, kNative, kEnd},
    {"`a;b` = 1", Dialect::kMySql, kOdbc, kNotPlain},
    {"[a]];x] = 1", Dialect::kSqlServer, kOdbc, kNotPlain},
    {"[a]];x] = 1", Dialect::kSqlite, kNative, kEnd},
    // Unknown through ODBC: every reader's way.
    {"v = $$;$$", Dialect::kOther, kOdbc, kEnd},
    {"v = `a;b`", Dialect::kOther, kOdbc, kEnd},
};

TEST(SqlText, WhereIsOneCondition) {
    for (const ConditionCase& c : kConditions) {
        SCOPED_TRACE(c.where);
        try {
            CheckSingleCondition(c.where, c.dialect, c.route);
            EXPECT_EQ(c.refusal, nullptr) << "accepted";
        } catch (const Error& error) {
            EXPECT_EQ(error.kind(), Error::Kind::kUsage);
            ASSERT_NE(c.refusal, nullptr) << error.what();
            EXPECT_NE(std::string_view(error.what()).find(c.refusal), std::string_view::npos)
                << error.what();
        }
    }
}

struct NameCase {
    const char* given;
    const char* schema;
    const char* table;  // nullptr: a usage error
};

// Order: --table as given, schema, table.
constexpr NameCase kNames[] = {
    {"secrets", "", "secrets"},
    {"app.secrets", "app", "secrets"},
    {"\"a.b\"", "", "a.b"},
    {"app.\"x.y\"", "app", "x.y"},
    {"\"My \"\"Schema\"\"\".t", "My \"Schema\"", "t"},
    // A quote not at the start of a part is an ordinary character.
    {"We\"ird Table", "", "We\"ird Table"},
    {"a.b.c", "", nullptr},
    {"\"a.b", "", nullptr},
    {"\"a\"b", "", nullptr},
    {"a.", "", nullptr},
    {".b", "", nullptr},
};

TEST(SqlText, TableNameSplitsAtDotsOutsideQuotes) {
    for (const NameCase& c : kNames) {
        if (c.table == nullptr) {
            EXPECT_THROW((void)SplitTableName(c.given), Error) << c.given;
            continue;
        }
        const QualifiedName name = SplitTableName(c.given);
        EXPECT_EQ(name.schema, c.schema) << c.given;
        EXPECT_EQ(name.table, c.table) << c.given;
    }
}

TEST(SqlText, KeyColumnsSplitAtCommasOutsideQuotes) {
    const std::pair<const char*, std::vector<std::string>> splits[] = {
        {"", {}},
        {"id", {"id"}},
        {"tenant_id,id", {"tenant_id", "id"}},
        {"\"a,b\",c", {"a,b", "c"}},
        {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
    };
    for (const auto& [given, names] : splits) EXPECT_EQ(SplitKeyColumns(given), names) << given;
    for (const char* refused : {"a,,b", "a,", "a,a", "\"a", "\"a\"b"})
        EXPECT_THROW((void)SplitKeyColumns(refused), Error) << refused;
}

TEST(SqlText, DialectFollowsTheDriversDatabaseName) {
    const std::pair<const char*, Dialect> names[] = {
        {"PostgreSQL", Dialect::kPostgres},
        {"MariaDB", Dialect::kMySql},
        {"MySQL", Dialect::kMySql},
        {"Microsoft SQL Server", Dialect::kSqlServer},
        {"SQLite", Dialect::kSqlite},
        {"Oracle", Dialect::kOther},
        {"", Dialect::kOther},
    };
    for (const auto& [name, dialect] : names) EXPECT_EQ(DialectOfDbmsName(name), dialect) << name;
}

struct AddressCase {
    const char* address;
    const char* message;  // as a database client might word it
    const char* shown;    // nullptr: the address holds no password
};

// Order: address, a client's message, the message as shown.
constexpr AddressCase kAddresses[] = {
    // libpq's password runs to the first '@' before the first '/'.
    {"postgresql://app:ab?c%zz@host/db", "invalid percent-encoded token: \"ab?c%zz\"",
     "invalid percent-encoded token: \"***\""},
    {"postgresql://app3:Qw#9pass@host/db", "no access for Qw#9pass", "no access for ***"},
    // Past it, libpq takes the rest of the password for a host name.
    {"postgresql://app:sec@ret@bad.host:5432/db",
     "could not translate host name \"ret@bad.host\" to address; password sec@ret",
     "could not translate host name \"***\" to address; password ***"},
    {"postgresql:///db?host=/run&password=pw%40s3cr3t", "password pw@s3cr3t", "password ***"},
    {"odbc:DSN=x;PWD={a}}b;c};UID=u", "DSN=x;PWD={a}}b;c}", "DSN=x;PWD={***}"},
    {"odbc:DSN=x; Pwd = my pass ;UID=u", "login failed: my pass", "login failed: ***"},
    {"postgresql://app@host:5432/db?sslmode=require", "no route to host:5432", nullptr},
};

TEST(SqlText, AddressPasswordsAreNeverShown) {
    for (const AddressCase& c : kAddresses) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(AddressHoldsPassword(c.address), c.shown != nullptr);
        EXPECT_EQ(HidePasswords(c.message, c.address), c.shown != nullptr ? c.shown : c.message);
    }
}

}  // namespace
}  // namespace tarvola::tool::db
