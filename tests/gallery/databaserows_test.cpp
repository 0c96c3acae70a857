// The focus of this file is the rows a query leaves behind for later: what
// CDatabase::QueryRows copies out of a real database, and their delivery to
// row callbacks exactly as a statement run would have fed them.
#include "CDatabase.h"
#include "DatabaseRows.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
typedef std::vector<std::vector<std::string>> Table;

// Every row as texts, NULL as "(null)", the column names first.
int Collect(void* user, int columns, char** values, char** names)
{
    Table& table = *static_cast<Table*>(user);
    if (table.empty())
        table.emplace_back(names, names + columns);
    table.emplace_back();
    for (int c = 0; c < columns; c++)
        table.back().push_back(values[c] ? values[c] : "(null)");
    return 0;
}

int StopAtSecond(void* user, int, char**, char**)
{
    return ++*static_cast<int*>(user) == 2 ? 1 : 0;
}

class QueryRowsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Db.Open((m_Dir / "rows.db").c_str());
        m_Db.Exec("CREATE TABLE Pictures (ID integer PRIMARY KEY, Title varchar(50));"
                  "INSERT INTO Pictures VALUES (1, 'It''s \"one\"'), (2, NULL), (3, ''), (4, 'four')");
    }

    // What a statement run with the callback feeds it.
    Table Direct(const char* sql, const char* value)
    {
        Table table;
        m_Db.m_pCallback = Collect;
        m_Db.m_pCallbackUser = &table;
        m_Db.ExecBound(sql, {value});
        return table;
    }

    TempDir m_Dir;
    CDatabase m_Db;
};
}   // namespace

TEST_F(QueryRowsTest, DeliveredRowsAreThoseOfTheStatement)
{
    struct Case
    {
        const char* sql;
        const char* value;
        int rows;
    } cases[] = {
        {"SELECT ID, Title FROM Pictures WHERE ID >= ? ORDER BY ID", "1", 4},
        {"SELECT Title AS Name, ID * 2, NULL FROM Pictures WHERE ID > ? ORDER BY ID DESC", "2", 2},
        {"SELECT ID FROM Pictures WHERE Title = ?", "nobody", 0},
    };
    DatabaseRows rows;
    for (const Case& c : cases)
    {
        m_Db.QueryRows(c.sql, {c.value}, rows);
        EXPECT_EQ(rows.RowCount(), c.rows) << c.sql;
        Table delivered;
        EXPECT_EQ(rows.Deliver(Collect, &delivered), 0) << c.sql;
        EXPECT_EQ(delivered, Direct(c.sql, c.value)) << c.sql;
    }
}

TEST_F(QueryRowsTest, DeliveryStopsWhereTheCallbackSays)
{
    DatabaseRows rows;
    m_Db.QueryRows("SELECT ID FROM Pictures WHERE ID > ?", {"0"}, rows);
    int calls = 0;
    EXPECT_EQ(rows.Deliver(StopAtSecond, &calls), CDatabase::RESULT_STOPPED);
    EXPECT_EQ(calls, 2);
    // The rows stay for another delivery.
    Table table;
    rows.Deliver(Collect, &table);
    EXPECT_EQ(table, (Table{{"ID"}, {"1"}, {"2"}, {"3"}, {"4"}}));
}

TEST_F(QueryRowsTest, AFailedQueryLeavesNoRows)
{
    DatabaseRows rows;
    m_Db.QueryRows("SELECT ID FROM Pictures WHERE ID > ?", {"0"}, rows);
    ASSERT_EQ(rows.RowCount(), 4);
    try
    {
        m_Db.QueryRows("SELECT Nope FROM Pictures WHERE ID > ?", {"0"}, rows);
        FAIL() << "no throw";
    }
    catch (const DatabaseError& error)
    {
        EXPECT_STREQ(error.Message(), "no such column: Nope");
    }
    EXPECT_EQ(rows.RowCount(), 0);
    Table table;
    EXPECT_EQ(rows.Deliver(Collect, &table), 0);
    EXPECT_TRUE(table.empty());

    m_Db.Close();
    EXPECT_THROW(m_Db.QueryRows("SELECT ID FROM Pictures WHERE ID > ?", {"0"}, rows), DatabaseError);
}
