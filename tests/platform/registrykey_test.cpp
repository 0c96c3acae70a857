// The focus of this file is the settings store: no key without overrides, and
// override values queried and read as the system's store would give them.
#include "RegistryKey.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Overrides are set through static calls and belong to no key object, so they are cleared on both
// sides of a test; a value left behind would let a key open in the next one.
class RegistryTest : public ::testing::Test
{
protected:
    void SetUp() override { RegistryKey::ClearOverrides(); }
    void TearDown() override { RegistryKey::ClearOverrides(); }
};

const char* KEY_PATH = "Software\\Test\\Suite";

} // namespace

TEST_F(RegistryTest, NoKeyExistsOnThisPlatform)
{
    RegistryKey key;
    EXPECT_FALSE(key.Open(RegistryRoot::Machine, KEY_PATH));
    EXPECT_FALSE(key.IsOpen());
    RegistryType type;
    // Starts at 99 so that the later check for 0 proves a failed query resets its outputs.
    unsigned size = 99;
    EXPECT_FALSE(key.QueryValue("Path", type, size));
    EXPECT_EQ(RegistryType::None, type);
    EXPECT_EQ(0u, size);
    EXPECT_FALSE(key.Open(RegistryRoot::User, nullptr));
}

TEST_F(RegistryTest, OverrideValuesAreQueriedAndRead)
{
    RegistryKey::SetOverrideText(RegistryRoot::Machine, KEY_PATH, "Path", "/opt/suite");
    // The zero in the middle shows that binary data goes by its length and does not end at a NUL.
    const unsigned char blob[3] = {1, 0, 2};
    RegistryKey::SetOverride(RegistryRoot::Machine, KEY_PATH, "Blob", RegistryType::Binary, blob, 3);

    RegistryKey key;
    // Key paths and value names ignore case, as the system's store does.
    ASSERT_TRUE(key.Open(RegistryRoot::Machine, "software\\TEST\\suite"));

    RegistryType type;
    unsigned size = 0;
    ASSERT_TRUE(key.QueryValue("PATH", type, size));
    EXPECT_EQ(RegistryType::String, type);
    EXPECT_EQ(11u, size);   // text and its NUL

    char buffer[32];
    // The size goes in as the buffer's capacity, 32, and comes back as the value's length, 11.
    size = sizeof(buffer);
    ASSERT_TRUE(key.ReadValue("Path", buffer, size));
    EXPECT_EQ(11u, size);
    EXPECT_STREQ("/opt/suite", buffer);

    ASSERT_TRUE(key.QueryValue("Blob", type, size));
    EXPECT_EQ(RegistryType::Binary, type);
    // The query has just overwritten the size, so the capacity is set again before the read.
    size = sizeof(buffer);
    ASSERT_TRUE(key.ReadValue("Blob", buffer, size));
    EXPECT_EQ(0, std::memcmp(buffer, blob, 3));

    EXPECT_FALSE(key.QueryValue("Missing", type, size));
}

TEST_F(RegistryTest, ReadRefusesASmallBufferAndKeepsRootsApart)
{
    RegistryKey::SetOverrideText(RegistryRoot::User, KEY_PATH, "Home", "/home/rebol");

    RegistryKey key;
    EXPECT_FALSE(key.Open(RegistryRoot::Machine, KEY_PATH));
    ASSERT_TRUE(key.Open(RegistryRoot::User, KEY_PATH));

    // The value needs 12 bytes with its NUL and only 4 are offered; the x marks show that a
    // refused read leaves the first byte untouched.
    char small[4] = {'x', 'x', 'x', 'x'};
    unsigned size = sizeof(small);
    EXPECT_FALSE(key.ReadValue("Home", small, size));
    EXPECT_EQ('x', small[0]);

    key.Close();
    EXPECT_FALSE(key.IsOpen());
    RegistryType type;
    EXPECT_FALSE(key.QueryValue("Home", type, size));

    RegistryKey::ClearOverrides();
    EXPECT_FALSE(key.Open(RegistryRoot::User, KEY_PATH));
}
