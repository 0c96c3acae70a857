// The focus of this file is the SQLite wrapper: the stored blob code byte for
// byte, the statement builders with hostile values, blob reads and writes on a
// real database file, the statements it keeps prepared between runs, and the
// thrown messages, which outlive the statements run while they travel.
#include "CBuffer.h"
#include "CDatabase.h"
#include "TempDir.h"
#include "Unprivileged.h"
#include "gallery/FullDisk.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{
// The alias spells the type with parentheses-free initialisers in the case tables, so a stored
// value can be written there byte by byte, as in {0x01, 0x60, 0x00}.
typedef std::vector<uint8_t> Bytes;

// Gives two upper-case digits per byte with single spaces between, so {0x01, 0x60} becomes "01 60"
// and a failed comparison prints something readable.
std::string Hex(const Bytes& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : bytes)
    {
        // The separator goes in front of each byte but the first, which leaves no blank at either
        // end to upset the comparison with the expected text.
        if (!out.empty())
            out += ' ';
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// The stored form, terminator included, encoded into a block of exactly the
// advertised bound so that a write past it shows under the address sanitizer.
Bytes Encode(const Bytes& in, int* returned = nullptr)
{
    std::vector<char> out(static_cast<size_t>(CDatabase::EncodedBound(static_cast<int>(in.size()))));
    int n = CDatabase::EncodeBinary(in.data(), static_cast<int>(in.size()), out.data());
    if (returned)
        *returned = n;
    // The count from EncodeBinary leaves out the terminating zero, hence the extra byte copied
    // here: "abc" returns 4 and gives five stored bytes.
    return Bytes(out.begin(), out.begin() + n + 1);
}

// Decodes a stored value and hands back the raw result through result: the number of decoded
// bytes, or -1 for a value that cannot be decoded.
Bytes Decode(const Bytes& stored, int* result)
{
    // One byte more than the input keeps the block non-empty, so that out.data() is a usable
    // address even when stored holds nothing.
    Bytes out(stored.size() + 1);
    *result = CDatabase::DecodeBinary(reinterpret_cast<const char*>(stored.data()), static_cast<int>(stored.size()),
                                      out.data());
    // A result of -1 would turn into a huge size when cast, so failures and empty values both come
    // back as an empty vector; only result tells them apart.
    out.resize(*result > 0 ? static_cast<size_t>(*result) : 0);
    return out;
}

// Gives 0 to 255 in ascending order, repeated the given number of times, so no byte value is rarer
// than another and no offset is cheaper to encode with.
Bytes AllByteValues(int times)
{
    Bytes bytes;
    for (int t = 0; t < times; t++)
        for (int b = 0; b < 256; b++)
            bytes.push_back(static_cast<uint8_t>(b));
    return bytes;
}

// SQL NULL reaches a row callback as a null pointer, from which no std::string may be built. It is
// shown as "(null)", which a column holding that very text would also give.
std::string Str(const char* text)
{
    return text ? text : "(null)";
}

// Row callback that appends one row to the vector behind user. It does not clear what is there, so
// the rows of several runs with the same vector follow one another. Returning 0 asks for the next
// row.
int CollectRows(void* user, int columns, char** values, char**)
{
    auto* rows = static_cast<std::vector<std::vector<std::string>>*>(user);
    rows->emplace_back();
    for (int c = 0; c < columns; c++)
        rows->back().push_back(Str(values[c]));
    return 0;
}

// Counts its calls in the int behind user and returns a non-zero value, which ends the run after
// the first row.
int StopAfterFirst(void* user, int, char**, char**)
{
    ++*static_cast<int*>(user);
    return 1;
}

// Gives each test its own directory and a fresh database with two empty tables. Because of
// AUTOINCREMENT on a new table the first rows get the IDs 1, 2, 3, which the tests rely on when
// they name rows by number.
class DatabaseFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The second table has a column called Group, an SQL keyword, so statements work on it
        // only when they put the name in quotes.
        m_Db.Open((m_Dir / "test.db").c_str());
        m_Db.Exec("CREATE TABLE Pictures (ID integer PRIMARY KEY AUTOINCREMENT NOT NULL, Title varchar(50), "
                  "Description varchar(100), Picture blob);"
                  "CREATE TABLE Groups (ID integer PRIMARY KEY AUTOINCREMENT NOT NULL, \"Group\" varchar(20));");
    }

    // Runs sql through Exec and returns its rows as text. It points both callback members at its
    // own collector and does not put earlier values back, so a test that wants rows elsewhere has
    // to assign both again after calling it.
    std::vector<std::vector<std::string>> Query(const char* sql)
    {
        std::vector<std::vector<std::string>> rows;
        m_Db.m_pCallback = CollectRows;
        m_Db.m_pCallbackUser = &rows;
        m_Db.Exec(sql);
        return rows;
    }

    // Runs action on the fixture's database and returns the message of the DatabaseError it
    // throws. The parameter is a plain function pointer, so only lambdas without captures fit.
    // Other exception types pass through and fail the test.
    std::string Thrown(void (*action)(CDatabase&))
    {
        try
        {
            action(m_Db);
        }
        catch (const DatabaseError& error)
        {
            return error.Message();
        }
        // A text that no case expects, so an action that fails to throw shows up as an ordinary
        // mismatch.
        return "(nothing thrown)";
    }

    // Declared before m_Db, hence destroyed after it: the database object is gone before the
    // directory that holds its file.
    TempDir m_Dir;
    CDatabase m_Db;
};
}   // namespace

// The first stored byte is an offset, subtracted modulo 256 from each input byte, and a zero ends
// the value. With offset 1, 0x61 is stored as 0x60 and 0x00 wraps to 0xFF. Differences of 0x00,
// 0x01 and 0x27 cannot stand as they are, so an offset that avoids them is preferred; empty input
// has a fixed mark of its own.
TEST(DatabaseBlobCode, StoredBytesOfKnownInputs)
{
    // In the last case offsets 1, 2 and 3 each turn an input byte equal to them into zero. Offset
    // 4 is the first without such a clash: 01, 02, 28, 03 become FD, FE, 24, FF.
    struct Case
    {
        const char* name;
        Bytes in;
        std::string stored;
        int returned;
    } cases[] = {
        {"abc", {0x61, 0x62, 0x63}, "01 60 61 62 00", 4},
        {"zero byte", {0x00}, "01 FF 00", 2},
        {"one byte 0x01 moves to offset 2", {0x01}, "02 FF 00", 2},
        {"empty", {}, "78 00", 1},
        {"quote", {0x27}, "01 26 00", 2},
        {"first offset that needs no escape", {0x01, 0x02, 0x28, 0x03}, "04 FD FE 24 FF 00", 5},
    };
    for (const Case& c : cases)
    {
        int returned = -1;
        EXPECT_EQ(Hex(Encode(c.in, &returned)), c.stored) << c.name;
        EXPECT_EQ(returned, c.returned) << c.name;
        int decoded = -2;
        EXPECT_EQ(Decode(Encode(c.in), &decoded), c.in) << c.name;
        EXPECT_EQ(decoded, static_cast<int>(c.in.size())) << c.name;
    }
}

// With all 256 values present, any offset maps exactly three of them to 0x00, 0x01 and 0x27. No
// offset beats another, so the first one, 1, is kept, and the length is 1 + 256 + 3 = 260.
TEST(DatabaseBlobCode, EveryByteValueOnceTakesOffsetOneWithThreeEscapes)
{
    int returned = 0;
    Bytes stored = Encode(AllByteValues(1), &returned);
    EXPECT_EQ(returned, 260);
    EXPECT_EQ(stored[0], 0x01);
    EXPECT_EQ(stored.back(), 0x00);
    int escapes = 0;
    // The loop skips the offset in front and the terminator behind. On an escape it also steps
    // over the code byte that follows, since the code for a zero is itself 0x01 and would be
    // counted as a second escape.
    for (size_t i = 1; i + 1 < stored.size(); i++)
        escapes += stored[i] == 0x01 ? (i++, 1) : 0;
    EXPECT_EQ(escapes, 3);
}

TEST(DatabaseBlobCode, RandomRoundTripsNeverStoreZeroOrQuote)
{
    // A fixed seed gives the same inputs on each run, so a round number printed by a failure can
    // be reproduced.
    std::mt19937 random(20261216);
    for (int round = 0; round < 300; round++)
    {
        // The first twenty rounds take the sizes 1 to 20 in turn, to cover short inputs for
        // certain; later ones pick a size from 1 to 5000.
        size_t size = round < 20 ? static_cast<size_t>(round) + 1 : random() % 5000 + 1;
        // Skewed inputs too, so that busy offsets are tried.
        int spread = round % 3 == 0 ? 4 : 256;
        // With a spread of 4 the bytes are 0 to 3. Once all four occur, offsets 1, 2 and 3 each
        // need an escape, while 4 gives FC to FF and needs none.
        Bytes in(size);
        for (uint8_t& b : in)
            b = static_cast<uint8_t>(random() % spread);
        Bytes stored = Encode(in);
        ASSERT_LE(stored.size(), static_cast<size_t>(CDatabase::EncodedBound(static_cast<int>(size)))) << round;
        // The offset is stored as it is and cannot be escaped, so it is checked apart from the
        // bytes after it.
        ASSERT_NE(stored[0], 0x27) << round;
        // Stops before the last byte, the terminator, which is the one zero the stored form must
        // contain.
        for (size_t i = 1; i + 1 < stored.size(); i++)
        {
            ASSERT_NE(stored[i], 0x00) << "round " << round << " at " << i;
            ASSERT_NE(stored[i], 0x27) << "round " << round << " at " << i;
        }
        int decoded = 0;
        ASSERT_EQ(Decode(stored, &decoded), in) << round;

        // In place gives the same bytes.
        Bytes inPlace = stored;
        // Source and target are the same block. This can work because the offset comes first and
        // an escape pair yields one byte, so the decoded data stays behind the reading position.
        int n = CDatabase::DecodeBinary(reinterpret_cast<const char*>(inPlace.data()),
                                        static_cast<int>(inPlace.size()), inPlace.data());
        ASSERT_EQ(Bytes(inPlace.begin(), inPlace.begin() + n), in) << round;
    }
}

TEST(DatabaseBlobCode, WorstCaseInputStaysWithinTheBound)
{
    // Every value equally often: each offset candidate needs three escapes per
    // 256 bytes, the most any input can force.
    for (int times : {1, 2, 17, 254, 1000})
    {
        Bytes in = AllByteValues(times);
        int returned = 0;
        Bytes stored = Encode(in, &returned);
        // One offset byte, the shifted bytes and one extra byte per escape: for 17 repeats that is
        // 1 + 4352 + 51 = 4404. The terminator is not counted.
        EXPECT_EQ(returned, 1 + 256 * times + 3 * times) << times;
        // Here the vector's size is compared, one more than the returned count, because the bound
        // has to cover the terminator too.
        EXPECT_LE(static_cast<long long>(stored.size()), CDatabase::EncodedBound(static_cast<int>(in.size())));
        int decoded = 0;
        EXPECT_EQ(Decode(stored, &decoded), in) << times;
    }
}

// Decoding ends at the first unescaped zero or at the stored size, whichever comes first. An
// escape must be followed by 1, 2 or 3, and fewer than two bytes are refused.
TEST(DatabaseBlobCode, BadAndShortStoredValues)
{
    // In the last case the offset is 0x10 and the codes 1, 2 and 3 stand for 0x00, 0x01 and 0x27,
    // so the result is 0x10, 0x11 and 0x37.
    struct Case
    {
        const char* name;
        Bytes stored;
        int result;
        Bytes out;
    } cases[] = {
        {"escape then 0x04", {0x01, 0x01, 0x04, 0x00}, -1, {}},
        {"escape then terminator", {0x01, 0x61, 0x01, 0x00}, -1, {}},
        {"escape at the end of the stored size", {0x01, 0x61, 0x01}, -1, {}},
        {"one byte", {0x05}, -1, {}},
        {"nothing", {}, -1, {}},
        {"no terminator", {0x01, 0x60, 0x61, 0x62}, 3, {0x61, 0x62, 0x63}},
        {"bytes after the terminator", {0x01, 0x60, 0x00, 0x01, 0x09, 0x27}, 1, {0x61}},
        {"empty mark", {0x78, 0x00}, 0, {}},
        {"all three escapes", {0x10, 0x01, 0x01, 0x01, 0x02, 0x01, 0x03, 0x00}, 3, {0x10, 0x11, 0x37}},
    };
    for (const Case& c : cases)
    {
        int result = 0;
        Bytes out = Decode(c.stored, &result);
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(out, c.out) << c.name;
    }
}

TEST_F(DatabaseFile, HostileTextsAreStoredVerbatim)
{
    // The texts cover what would go wrong if a value were pasted into the SQL: both kinds of
    // quote, a closing bracket with a second statement, a column name, a parameter mark, format
    // directives, an empty value and non-ASCII bytes.
    const char* texts[] = {
        "It's \"quoted\"", "'); DROP TABLE Groups;--", "\"); DROP TABLE Groups;--", "Title", "?", "%q %s", "",
        "back\\slash", "caf\xc3\xa9",
    };
    for (const char* text : texts)
    {
        // Columns and values alternate after the table name, and the final nullptr ends the list.
        m_Db.Insert("Pictures", "Title", text, "Description", text, nullptr);
        int64_t rowid = m_Db.LastInsertRowid();
        CStr sql;
        sql.Format("SELECT Title, Description FROM Pictures WHERE rowid = %lld", static_cast<long long>(rowid));
        auto rows = Query(sql.Str());
        // An assertion rather than an expectation, since the next lines read rows[0].
        ASSERT_EQ(rows.size(), 1u) << text;
        EXPECT_EQ(rows[0][0], text);
        EXPECT_EQ(rows[0][1], text);

        // A value that names a column stays text in an update.
        CStr key;
        key.Format("%lld", static_cast<long long>(rowid));
        // Description is set to the word Title. Were it taken as a column name, the row would
        // receive the contents of Title instead, which the check on rows[0][1] would show.
        m_Db.Update("Pictures", key.Str(), "Description", "Title", "Title", text, nullptr);
        EXPECT_EQ(m_Db.Changes(), 1);
        rows = Query(sql.Str());
        EXPECT_EQ(rows[0][0], text);
        EXPECT_EQ(rows[0][1], "Title");
    }
    // Two of the texts try to drop this table, so its presence shows that neither was run as SQL.
    EXPECT_TRUE(m_Db.TableExists("Groups"));
}

TEST_F(DatabaseFile, NullValueStoresEmptyTextAndKeysMatchNumerically)
{
    // The cast marks a null value as opposed to the nullptr that ends the list. quote() is needed
    // in the query to tell the two outcomes apart: it prints '' for an empty text and NULL for SQL
    // NULL.
    m_Db.Insert("Pictures", "Title", static_cast<const char*>(nullptr), "Description", "d", nullptr);
    m_Db.Insert("Pictures", "Title", "two", nullptr);
    EXPECT_EQ(Query("SELECT ID, quote(Title) FROM Pictures"),
              (std::vector<std::vector<std::string>>{{"1", "''"}, {"2", "'two'"}}));

    // The key is handed over as text, but the integer column makes SQLite compare it as a number,
    // so "2" finds row 2. "2 OR 1=1" is no number and matches nothing, where as SQL it would have
    // changed every row.
    m_Db.Update("Pictures", "2", "Title", "changed", nullptr);
    EXPECT_EQ(m_Db.Changes(), 1);
    m_Db.Update("Pictures", "2 OR 1=1", "Title", "everything", nullptr);
    EXPECT_EQ(m_Db.Changes(), 0);
    m_Db.Delete("Pictures", "1 OR 1=1");
    EXPECT_EQ(m_Db.Changes(), 0);
    m_Db.Delete("Pictures", "1");
    EXPECT_EQ(m_Db.Changes(), 1);
    EXPECT_EQ(Query("SELECT ID, Title FROM Pictures"), (std::vector<std::vector<std::string>>{{"2", "changed"}}));
}

TEST_F(DatabaseFile, ThrownMessages)
{
    // Null and empty table names give the same message. An update without columns is not caught
    // beforehand: the statement goes to SQLite with nothing between SET and WHERE, and its parser
    // objects.
    struct Case
    {
        const char* name;
        void (*action)(CDatabase&);
        std::string message;
    } cases[] = {
        {"insert without table", [](CDatabase& db) { db.Insert("", "Title", "x", nullptr); }, "Missing table name"},
        {"insert null table", [](CDatabase& db) { db.Insert(nullptr, "Title", "x", nullptr); }, "Missing table name"},
        {"update without table", [](CDatabase& db) { db.Update("", "1", "Title", "x", nullptr); },
         "Missing table name"},
        {"update without key", [](CDatabase& db) { db.Update("Pictures", "", "Title", "x", nullptr); },
         "Missing primary key"},
        {"delete without table", [](CDatabase& db) { db.Delete(nullptr, "1"); }, "Missing table name"},
        {"update without columns", [](CDatabase& db) { db.Update("Pictures", "1"); },
         "near \"WHERE\": syntax error"},
        {"unknown table", [](CDatabase& db) { db.Exec("SELECT * FROM Absent"); }, "no such table: Absent"},
        {"unknown column", [](CDatabase& db) { db.Insert("Pictures", "Nope", "x", nullptr); },
         "table Pictures has no column named Nope"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Thrown(c.action), c.message) << c.name;
    // The last case must stay the unknown column, because its message is the one expected to
    // remain in m_LastError here.
    EXPECT_EQ(std::string(m_Db.m_LastError.Str()), "table Pictures has no column named Nope");
    // A missing table is an answer, not an exception, yet the probe still leaves its own message
    // in m_LastError.
    EXPECT_FALSE(m_Db.TableExists("Absent"));
    EXPECT_EQ(std::string(m_Db.m_LastError.Str()), "no such table: Absent");

    // On a closed database even the calls with a missing name or key report that it is not open,
    // so this check has to come before those of the arguments.
    m_Db.Close();
    for (const Case& c : cases)
        EXPECT_EQ(Thrown(c.action), "Database not open") << c.name;
    EXPECT_EQ(Thrown([](CDatabase& db) { db.TableExists("Groups"); }), "Database not open");
}

// A rollback on the way out of a failed transaction fails in turn when the
// library has rolled back already (a full disk): the message that reaches
// the handler is still the first error's, whatever the wrapper was told since.
TEST_F(DatabaseFile, ThrownMessageOutlivesTheRollbackOnTheWayOut)
{
    // In the first case COMMIT ends the transaction before the failing insert, so the later
    // ROLLBACK finds none. In the second SQLite itself rolls back when the disk is full, with the
    // same effect.
    struct Case
    {
        const char* name;
        bool fullDisk;
        void (*action)(CDatabase& db);
        const char* message;
    } cases[] = {
        {"error once the transaction has ended", false,
         [](CDatabase& db) {
             db.Exec("COMMIT");
             db.Exec("INSERT INTO Absent VALUES (1)");
         },
         "no such table: Absent"},
        {"full disk", true, [](CDatabase& db) { db.Insert("Pictures", "Title", "t", nullptr); },
         "database or disk is full"},
    };
    for (const Case& c : cases)
    {
        // Lives for one round; the connection is opened after it and closed at the end of the
        // round before it goes.
        FullDisk disk;
        m_Db.Open((m_Dir / "test.db").c_str());
        if (c.fullDisk)
            disk.Fill();
        std::string message = "(nothing thrown)";
        try
        {
            // As a transaction scope does: rolled back on every way out, a failure of that kept quiet.
            struct RollBack
            {
                CDatabase& db;
                ~RollBack()
                {
                    try
                    {
                        // This can run while another exception is unwinding the stack, and one
                        // that escaped a destructor then would end the program, hence the empty
                        // handler.
                        db.Exec("ROLLBACK");
                    }
                    catch (const DatabaseError&)
                    {
                    }
                }
            };
            m_Db.Exec("BEGIN");
            // Created only after BEGIN has succeeded, so a failing BEGIN is not followed by a
            // rollback. When the action throws, the destructor runs before the handler below reads
            // the message.
            RollBack rollBack{m_Db};
            c.action(m_Db);
        }
        catch (const DatabaseError& error)
        {
            message = error.Message();
        }
        EXPECT_EQ(message, c.message) << c.name;
        // Shows that the rollback did fail and did overwrite the wrapper's last error, without
        // which the check above would prove little.
        EXPECT_EQ(std::string(m_Db.m_LastError.Str()), "cannot rollback - no transaction is active") << c.name;
        m_Db.Close();
    }
    // Neither case may leave a row or a damaged file behind; both are checked through a new
    // connection.
    m_Db.Open((m_Dir / "test.db").c_str());
    EXPECT_EQ(Query("PRAGMA integrity_check"), (std::vector<std::vector<std::string>>{{"ok"}}));
    EXPECT_EQ(Query("SELECT count(*) FROM Pictures"), (std::vector<std::vector<std::string>>{{"0"}}));
}

TEST_F(DatabaseFile, CallbackThatStopsCountsAsSuccess)
{
    for (const char* title : {"a", "b", "c"})
        m_Db.Insert("Pictures", "Title", title, nullptr);
    int calls = 0;
    m_Db.m_pCallback = StopAfterFirst;
    m_Db.m_pCallbackUser = &calls;
    // Stopping is reported by a return value of its own and not by an exception, from Exec and
    // ExecBound alike.
    EXPECT_EQ(m_Db.Exec("SELECT * FROM Pictures"), CDatabase::RESULT_STOPPED);
    EXPECT_EQ(calls, 1);
    calls = 0;
    // Two titles, b and c, lie above a, so a single call shows that the callback ended the run and
    // not a lack of rows.
    EXPECT_EQ(m_Db.ExecBound("SELECT * FROM Pictures WHERE Title > ?", {"a"}), CDatabase::RESULT_STOPPED);
    EXPECT_EQ(calls, 1);
    m_Db.m_pCallback = CollectRows;
    std::vector<std::vector<std::string>> rows;
    m_Db.m_pCallbackUser = &rows;
    // The literal NULL column checks that ExecBound also passes a null pointer for SQL NULL.
    EXPECT_EQ(m_Db.ExecBound("SELECT Title, NULL FROM Pictures WHERE Title <> ?", {"b"}), 0);
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"a", "(null)"}, {"c", "(null)"}}));
}

TEST_F(DatabaseFile, BlobsWrittenAndReadBack)
{
    std::mt19937 random(7);
    Bytes picture(300000);
    for (uint8_t& b : picture)
        b = static_cast<uint8_t>(random());

    m_Db.Insert("Pictures", "Title", "first", nullptr);
    m_Db.Insert("Pictures", "Title", "second", nullptr);
    // Rowid 0 is the row inserted last.
    ASSERT_TRUE(m_Db.WriteBlobByRowid("Pictures", "Picture", 0, picture.data(), static_cast<int>(picture.size())));
    CBuffer buffer;
    // Reads row 2 by its number, which confirms that rowid 0 in the write above meant the second
    // insert and not the first.
    ASSERT_TRUE(m_Db.ReadBlob("Pictures", "Picture", 2, buffer));
    ASSERT_EQ(buffer.GetSize(), picture.size());
    EXPECT_EQ(memcmp(buffer.GetData(), picture.data(), picture.size()), 0);

    // The three values that need an escape when they turn up as differences, zero among them, so
    // the length cannot come from a search for the end of a string.
    const uint8_t small[] = {0x00, 0x27, 0x01};
    ASSERT_TRUE(m_Db.WriteBlobByKey("Pictures", "Picture", "1", small, 3));
    int length = 0;
    uint8_t* data = m_Db.ReadBlobData("Pictures", "Picture", 1, &length);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(Bytes(data, data + length), Bytes(small, small + 3));
    CBuffer owner;
    // The test does not release the block from ReadBlobData itself but hands it to a CBuffer
    // together with its length.
    owner.Attach(data, static_cast<size_t>(length));

    // Refusals write nothing and report it.
    EXPECT_FALSE(m_Db.WriteBlobByKey("Pictures", "Picture", "99", small, 3));
    EXPECT_FALSE(m_Db.WriteBlobByKey("Pictures", "Picture", "", small, 3));
    EXPECT_FALSE(m_Db.WriteBlobByRowid("Pictures", "Picture", 99, small, 3));
    EXPECT_FALSE(m_Db.WriteBlobByRowid("Pictures", "Picture", 1, small, 0));
    EXPECT_FALSE(m_Db.WriteBlobByRowid("Pictures", "Nope", 1, small, 3));
    EXPECT_FALSE(m_Db.WriteBlobByRowid("Pictures", nullptr, 1, small, 3));
}

TEST_F(DatabaseFile, ReadsThatFailLeaveTheBufferAlone)
{
    m_Db.Insert("Pictures", "Title", "no picture", nullptr);
    // Written as SQL literals because the encoder would not produce such values. In row 2 the
    // escape 01 is followed by 04, which stands for nothing; row 3 holds "abc" with offset 1 and
    // no terminator.
    m_Db.Exec("INSERT INTO Pictures (Title, Picture) VALUES ('bad', X'0101040000');"
              "INSERT INTO Pictures (Title, Picture) VALUES ('unterminated', X'01606162');"
              "INSERT INTO Pictures (Title, Picture) VALUES ('text', 'plain');");
    // Starts with known contents, so a failed read that cleared or partly filled it would be
    // noticed.
    CBuffer buffer("kept");
    struct Case
    {
        const char* name;
        int64_t rowid;
    } failing[] = {{"NULL column", 1}, {"bad escape", 2}, {"missing row", 42}};
    for (const Case& c : failing)
    {
        EXPECT_FALSE(m_Db.ReadBlob("Pictures", "Picture", c.rowid, buffer)) << c.name;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetSize()), "kept") << c.name;
        // A length no read can give, so any write to it on failure is seen.
        int length = -7;
        EXPECT_EQ(m_Db.ReadBlobData("Pictures", "Picture", c.rowid, &length), nullptr) << c.name;
        EXPECT_EQ(length, -7) << c.name;
    }
    EXPECT_FALSE(m_Db.ReadBlob("Pictures", "Nope", 3, buffer));
    EXPECT_FALSE(m_Db.ReadBlob("Absent", "Picture", 3, buffer));
    // Row 3 lacks its terminator but is still good: the stored size ends it, and 60 61 62 decode
    // to "abc".
    ASSERT_TRUE(m_Db.ReadBlob("Pictures", "Picture", 3, buffer));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetSize()), "abc");

    m_Db.Close();
    // Blob calls answer a closed database with false, unlike the statement calls, which throw.
    EXPECT_FALSE(m_Db.ReadBlob("Pictures", "Picture", 3, buffer));
    EXPECT_FALSE(m_Db.WriteBlobByRowid("Pictures", "Picture", 3, reinterpret_cast<const uint8_t*>("x"), 1));
}

// The message names the file and the system's reason, also where SQLite's
// own reason would be that of its read-only retry; nothing is left behind.
TEST(DatabaseOpen, UnopenablePathThrowsNamingTheFileAndStaysClosed)
{
    // Sets up three ways to fail: a parent folder that is missing, a parent that is a plain file,
    // and a folder standing where the database file should be.
    TempDir dir;
    TempDir::WriteFile(dir / "plain-file", "x");
    std::filesystem::create_directories(dir / "a-folder.db");
    struct Case
    {
        const char* path;
        const char* reason;
    } cases[] = {
        {"missing-folder/x.db", "no such file or directory"},
        {"plain-file/x.db", "not a directory"},
        {"a-folder.db", "is a directory"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        CDatabase db;
        // A good open comes first, to show that a failed one gives up the earlier connection while
        // m_Path keeps the last path that worked.
        db.Open((dir / "good.db").c_str());
        EXPECT_TRUE(db.IsOpen());
        try
        {
            db.Open((dir / c.path).c_str());
            ADD_FAILURE() << "no throw";
        }
        catch (const DatabaseError& error)
        {
            EXPECT_EQ(std::string(error.Message()),
                      "Can't open the database \"" + (dir / c.path) + "\" (" + c.reason + ")");
        }
        EXPECT_FALSE(db.IsOpen());
        EXPECT_EQ(std::string(db.m_Path.Str()), dir / "good.db");
    }
    // The failed open must not have created the missing parent folder.
    EXPECT_FALSE(std::filesystem::exists(dir / "missing-folder"));
    try
    {
        // Without a path there is no file to name, so the message ends after its first words.
        CDatabase().Open(nullptr);
        ADD_FAILURE() << "no throw";
    }
    catch (const DatabaseError& error)
    {
        EXPECT_STREQ(error.Message(), "Can't open the database");
    }
}

// SQLite retries a refused read-write open read-only, and that retry's reason
// would be "no such file or directory": a folder that refuses a new file is
// named with the refusal. Root passes every permission check, so the open
// runs in a child that first becomes an unprivileged user; it ends with 0
// when the message is the one expected and prints it otherwise.
TEST(DatabaseOpen, AFolderThatRefusesNewFilesIsNamedWithTheRefusal)
{
    namespace fs = std::filesystem;
    // The child changes its user, so the directory has to lie where that user can get to it.
    TempDir dir(unprivileged::ReachableTempBase());
    const std::string folder = dir / "read-only";
    fs::create_directories(folder);
    // Both modes are set outright instead of left to the umask. Others may enter the outer
    // directory, and the inner one grants write permission to nobody, so that creating the file is
    // what fails.
    fs::permissions(dir.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const std::string path = folder + "/x.db";
    const std::string expected = "Can't open the database \"" + path + "\" (permission denied)";
    // Change of user happens in the child only, so the parent keeps its rights. _Exit leaves
    // without running destructors or exit handlers, so the child does not clean up the directory
    // the parent still uses. Status 2 means the user could not be changed, 1 a wrong message.
    EXPECT_EXIT(
        {
            if (!unprivileged::Become())
                std::_Exit(2);
            std::string message = "no throw";
            try
            {
                CDatabase().Open(path.c_str());
            }
            catch (const DatabaseError& error)
            {
                message = error.Message();
            }
            std::fprintf(stderr, "%s\n", message.c_str());
            std::_Exit(message == expected ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(fs::exists(path));
}

namespace
{
// The statement the connection keeps prepared for sql, or null.
sqlite3_stmt* KeptStatement(CDatabase& db, const char* sql)
{
    // Walks all statements of the connection and compares the text exactly, so callers must pass
    // the SQL just as the wrapper built it, quotes included.
    for (sqlite3_stmt* s = sqlite3_next_stmt(db.m_pDb, nullptr); s; s = sqlite3_next_stmt(db.m_pDb, s))
        if (std::string(sqlite3_sql(s)) == sql)
            return s;
    return nullptr;
}

// The statement's text with its current values in place of the parameters.
std::string Expanded(sqlite3_stmt* statement)
{
    // The returned text has to be released with sqlite3_free, and is null when memory runs out. A
    // parameter without a value is printed as NULL, which the checks on clean statements build on.
    char* text = sqlite3_expanded_sql(statement);
    std::string expanded = text ? text : "(none)";
    sqlite3_free(text);
    return expanded;
}

// Throws an int, so a handler for DatabaseError cannot take it for an error of the wrapper.
int ThrowAtFirstRow(void*, int, char**, char**)
{
    throw 7;
}
}   // namespace

TEST_F(DatabaseFile, BoundStatementsAreCompiledOnceAndLeftClean)
{
    for (const char* title : {"a", "b", "c"})
        m_Db.Insert("Pictures", "Title", title, nullptr);
    const char* const sql = "SELECT Title FROM Pictures WHERE Title <> ?";
    std::vector<std::vector<std::string>> rows;
    m_Db.m_pCallback = CollectRows;
    m_Db.m_pCallbackUser = &rows;
    m_Db.ExecBound(sql, {"a"});
    sqlite3_stmt* kept = KeptStatement(m_Db, sql);
    ASSERT_NE(kept, nullptr);
    // Same text, other value: the connection must come back to the very statement found above. The
    // rows of both runs collect in one vector, b and c from the first, a and c from the second.
    m_Db.ExecBound(sql, {"b"});
    EXPECT_EQ(KeptStatement(m_Db, sql), kept);
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"b"}, {"c"}, {"a"}, {"c"}}));

    // Whichever way a run ends, its statement is left reset with no values
    // bound: nothing of one caller's reaches the next.
    struct Case
    {
        const char* name;
        void (*run)(CDatabase&);
        const char* sql;
    } cases[] = {
        {"rows to the end", [](CDatabase& db) { db.ExecBound("SELECT Title FROM Pictures WHERE Title <> ?", {"a"}); },
         "SELECT Title FROM Pictures WHERE Title <> ?"},
        {"callback stopped it",
         [](CDatabase& db) {
             // Only the count's address is needed here, since the callback writes to it; the
             // number itself is not checked.
             int calls = 0;
             db.m_pCallback = StopAfterFirst;
             db.m_pCallbackUser = &calls;
             db.ExecBound("SELECT ID FROM Pictures WHERE Title > ?", {"a"});
         },
         "SELECT ID FROM Pictures WHERE Title > ?"},
        {"callback threw",
         [](CDatabase& db) {
             // The user pointer is not set because ThrowAtFirstRow ignores it.
             db.m_pCallback = ThrowAtFirstRow;
             EXPECT_THROW(db.ExecBound("SELECT ID FROM Pictures WHERE Title < ?", {"z"}), int);
         },
         "SELECT ID FROM Pictures WHERE Title < ?"},
        {"step failed",
         [](CDatabase& db) {
             // The first insert succeeds and the second breaks the primary key. The statement
             // compiles both times, so the failure comes while it is being stepped.
             db.Insert("Groups", "ID", "5", nullptr);
             EXPECT_THROW(db.Insert("Groups", "ID", "5", nullptr), DatabaseError);
         },
         "INSERT INTO \"Groups\" (\"ID\") VALUES (?)"},
    };
    for (const Case& c : cases)
    {
        c.run(m_Db);
        sqlite3_stmt* statement = KeptStatement(m_Db, c.sql);
        ASSERT_NE(statement, nullptr) << c.name;
        // A statement that has been stepped and neither finished nor reset counts as busy.
        EXPECT_FALSE(sqlite3_stmt_busy(statement)) << c.name;
        // A bound text would appear in quotes, as in Title > 'a', and a cleared one as Title >
        // NULL. New cases must therefore not contain NULL or a single quote in their own SQL.
        EXPECT_EQ(Expanded(statement).find("NULL") != std::string::npos, true) << c.name << ": " << Expanded(statement);
        EXPECT_EQ(Expanded(statement).find('\''), std::string::npos) << c.name << ": " << Expanded(statement);
    }
}

TEST_F(DatabaseFile, KeptStatementsFollowTheSchemaAndServeNestedRuns)
{
    m_Db.Insert("Groups", "Group", "Generic", nullptr);
    m_Db.Insert("Groups", "Group", "Molecules", nullptr);
    // A callback that runs the very statement it is being fed from.
    struct Nested
    {
        CDatabase* db;
        std::vector<std::string> seen;
    } nested{&m_Db, {}};
    m_Db.m_pCallback = [](void* user, int, char** values, char**) {
        Nested& n = *static_cast<Nested*>(user);
        n.seen.push_back(std::string("outer ") + values[0]);
        // The inner run needs another callback, or it would call this one again without end. The
        // user pointer stays, so both write to the same list, and the outer callback is put back
        // before the next outer row.
        DatabaseRowCallback saved = n.db->m_pCallback;
        n.db->m_pCallback = [](void* user, int, char** values, char**) {
            static_cast<Nested*>(user)->seen.push_back(std::string("inner ") + values[0]);
            return 0;
        };
        n.db->ExecBound("SELECT \"Group\" FROM Groups WHERE ID >= ?", {"2"});
        n.db->m_pCallback = saved;
        return 0;
    };
    m_Db.m_pCallbackUser = &nested;
    // The outer run, bound to 1, yields both groups; each inner one, bound to 2, yields only
    // Molecules. The order of the list shows that the inner runs disturb neither the outer's
    // position nor its value.
    m_Db.ExecBound("SELECT \"Group\" FROM Groups WHERE ID >= ?", {"1"});
    EXPECT_EQ(nested.seen, (std::vector<std::string>{"outer Generic", "inner Molecules", "outer Molecules",
                                                     "inner Molecules"}));

    // A kept statement sees the table go and come back.
    std::vector<std::vector<std::string>> rows;
    // Replaces the nested callback first, since nested runs would add rows of their own below.
    m_Db.m_pCallback = CollectRows;
    m_Db.m_pCallbackUser = &rows;
    m_Db.Exec("DROP TABLE Groups");
    // SQLite compiles a prepared statement anew when the schema has changed, so the dropped table
    // is noticed at this run. The failure must not spoil the text for later use.
    EXPECT_EQ(Thrown([](CDatabase& db) { db.ExecBound("SELECT \"Group\" FROM Groups WHERE ID >= ?", {"1"}); }),
              "no such table: Groups");
    m_Db.Exec("CREATE TABLE Groups (ID integer PRIMARY KEY, \"Group\" varchar(20));"
              "INSERT INTO Groups VALUES (3, 'Again')");
    // The same SQL now finds the new table, whose single row has ID 3. The failed run added
    // nothing, so it is the only row collected.
    m_Db.ExecBound("SELECT \"Group\" FROM Groups WHERE ID >= ?", {"1"});
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"Again"}}));
}
