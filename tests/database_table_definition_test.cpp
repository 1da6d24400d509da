// A table's CREATE statement taken apart into its column definitions and
// table constraints, each as written, whatever quotes, parentheses, commas
// and comments it holds; a statement that does not end is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "standin/db/table_definition.h"

namespace talvo::testing {
namespace {

using standin::db::parse_table_definition;

// Each part as "name=text", a table constraint as "=text".
std::vector<std::string> parts_of(const std::string& sql) {
    const auto table = parse_table_definition(sql);
    if (!table) return {"refused"};
    std::vector<std::string> parts;
    for (const auto& part : table->parts) {
        parts.push_back(part.column_name + "=" + part.text);
        EXPECT_EQ(sql.compare(part.begin, 1, part.text, 0, 1), 0) << part.text;
    }
    EXPECT_EQ(sql[table->close], ')');
    return parts;
}

TEST(TableDefinition, PartsAreTakenAsWritten) {
    const struct {
        std::string sql;
        std::vector<std::string> parts;
    } cases[] = {
        {"CREATE TABLE t (a INTEGER, b TEXT NOT NULL DEFAULT 'x, (y)')",
         {"a=a INTEGER", "b=b TEXT NOT NULL DEFAULT 'x, (y)'"}},
        {"CREATE TABLE \"odd (name)\" (\"a \"\"b\"\", c\" TEXT, [d,e] REAL CHECK ([d,e] > 0), "
         "`f` COLLATE NOCASE)",
         {"a \"b\", c=\"a \"\"b\"\", c\" TEXT", "d,e=[d,e] REAL CHECK ([d,e] > 0)",
          "f=`f` COLLATE NOCASE"}},
        {"CREATE TABLE t (\n  a, -- first, (not closed\n  b /* a, b */ INT,\n"
         "  CONSTRAINT k PRIMARY KEY (a, b), UNIQUE (b), CHECK (a > b), FOREIGN KEY (a) "
         "REFERENCES u (x)\n) WITHOUT ROWID",
         {"a=a", "b=b   INT", "=CONSTRAINT k PRIMARY KEY (a, b)", "=UNIQUE (b)", "=CHECK (a > b)",
          "=FOREIGN KEY (a) REFERENCES u (x)"}},
        {"CREATE TABLE t (g INT GENERATED ALWAYS AS (a * (b + 1)) VIRTUAL, primary_key TEXT)",
         {"g=g INT GENERATED ALWAYS AS (a * (b + 1)) VIRTUAL", "primary_key=primary_key TEXT"}},
        {"CREATE TABLE t (a TEXT DEFAULT 'unended)", {"refused"}},
        {"CREATE TABLE t (a /* unended", {"refused"}},
        {"CREATE TABLE t (a, b", {"refused"}},
        {"CREATE TABLE t AS SELECT 1", {"refused"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(parts_of(c.sql), c.parts);
    }
}

}  // namespace
}  // namespace talvo::testing
