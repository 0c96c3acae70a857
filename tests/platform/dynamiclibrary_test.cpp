// The focus of this file is loading shared libraries: symbols, names with a
// Windows extension, and the reason a load failed.
#include "DynamicLibrary.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace
{
TEST(DynamicLibrary, LoadsALibraryAndFindsItsSymbols)
{
    DynamicLibrary::Handle z = DynamicLibrary::Open("libz.so.1");
    ASSERT_NE(z, nullptr) << DynamicLibrary::LastError();
    EXPECT_NE(DynamicLibrary::Symbol(z, "zlibVersion"), nullptr);
    // A name the library does not export gives null without harming the handle, which still serves
    // FileOf and Close below.
    EXPECT_EQ(DynamicLibrary::Symbol(z, "zarn_no_such_symbol"), nullptr);
    EXPECT_TRUE(fs::is_regular_file(DynamicLibrary::FileOf(z)));
    DynamicLibrary::Close(z);
}

TEST(DynamicLibrary, NameWithAWindowsExtensionIsJustAName)
{
    DynamicLibrary::Handle z = DynamicLibrary::Open("libz.so.1");
    ASSERT_NE(z, nullptr);
    // The path has to be asked for while the handle is open. It turns the bare name, found by the
    // loader's search, into a real file that can be copied.
    fs::path original = DynamicLibrary::FileOf(z);
    DynamicLibrary::Close(z);

    TempDir dir;
    fs::path copy = dir.Path() / "zcopy.dll";
    fs::copy_file(original, copy);

    DynamicLibrary::Handle lib = DynamicLibrary::Open(copy.string().c_str());
    ASSERT_NE(lib, nullptr) << DynamicLibrary::LastError();
    // FileOf must name the copy, not the original it was made from, which shows that this very
    // file was loaded.
    EXPECT_EQ(fs::path(DynamicLibrary::FileOf(lib)), copy);
    EXPECT_NE(DynamicLibrary::Symbol(lib, "deflate"), nullptr);
    DynamicLibrary::Close(lib);
}

TEST(DynamicLibrary, MissingLibraryGivesNullAndAReason)
{
    EXPECT_EQ(DynamicLibrary::Open("/nonexistent/zarn_missing.dll"), nullptr);
    EXPECT_FALSE(DynamicLibrary::LastError().empty());
    EXPECT_EQ(DynamicLibrary::Open(""), nullptr);
    // On Linux, dlopen answers a null name with a handle to the main program, so null here shows
    // that Open refuses such a name itself.
    EXPECT_EQ(DynamicLibrary::Open(nullptr), nullptr);
    DynamicLibrary::Close(nullptr);
    EXPECT_EQ(DynamicLibrary::Symbol(nullptr, "x"), nullptr);
    EXPECT_EQ(DynamicLibrary::FileOf(nullptr), "");
}
}
