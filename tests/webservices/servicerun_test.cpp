// The focus of this file is the steps around one program run: the posted
// molecule's temporary file (private to the service, whatever the umask),
// the console capture and the output base, and every temporary file gone
// with the run object.
#include "CHttpRequest.h"
#include "FilePermissions.h"
#include "ServiceRun.h"
#include "webservices/PagesTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

using pagestest::Suite;

TEST(PagesServiceRun, MoleculeFileIsPrivateAndGoesWithTheRun)
{
    Suite suite;
    const mode_t saved = umask(022);
    CHttpRequest request;
    request.m_pServer = &suite.m_Server;
    httptest::Connection connection(request);
    std::string input;
    std::string capture;
    {
        ServiceRun run(&request, "ZARN");
        run.SetMolecule(CStr("C 0 0 0\n"));
        ASSERT_TRUE(run.Prepare()) << connection.Received();
        input = run.InputFile().Str();
        capture = run.CaptureFile().Str();
        EXPECT_EQ(TempDir::ReadFile(input), "C 0 0 0\n");
        for (const std::string& path : {input, capture})
        {
            unsigned mode = 0;
            EXPECT_TRUE(FilePermissions::Get(path.c_str(), mode)) << path;
            EXPECT_EQ(mode & FilePermissions::ALL_BITS, FilePermissions::OWNER_READ_WRITE) << path;
        }
        EXPECT_EQ(std::string(run.OutputBase().Str()).rfind(suite.Out() + "/zarnrx_", 0), 0u);
    }
    umask(saved);
    EXPECT_FALSE(std::filesystem::exists(input));
    EXPECT_FALSE(std::filesystem::exists(capture));
    EXPECT_EQ(suite.TempFiles(), std::vector<std::string>());
    EXPECT_EQ(connection.Received(), "");
}
