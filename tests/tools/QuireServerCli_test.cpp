// quire server setup/status on a server that cannot have them, and their place in the help.
#include "CliRunner.h"

namespace quiretest {
namespace {

class QuireServerCli : public CliTest {};

TEST_F(QuireServerCli, SecurityCommandsRefuseAServerOfFilesAndAreInTheHelp) {
  ASSERT_OK(Run({"server", "add", "Hub", "hub"}));
  for (const char* command : {"setup", "status"}) {
    for (const char* server : {"Local", "Hub"}) {
      Result r = Run({"server", command, server});
      EXPECT_EQ(r.exitCode, 1) << command << " " << server;
      EXPECT_TRUE(Contains(r.err, "keeps its databases in files")) << r.err;
      EXPECT_TRUE(r.out.empty()) << r.out;
    }
  }
  Result unknown = Run({"server", "status", "Nowhere", "--json"});
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_EQ(Run({"server", "status"}).exitCode, 2);
  Result help = Run({"server", "--help"});
  EXPECT_TRUE(Contains(help.out + help.err, "quire server setup SERVER [--json]")) << help.out;
}

// A connection is an address, not a directory: it must come back, and be kept, as typed.
TEST_F(QuireServerCli, AddingAPostgresServerKeepsTheConnectionAsGiven) {
  const std::string uri = "postgresql://%2Ftmp%2Fsock:5432/quire";
  Result added = Run({"server", "add", "Sales", uri});
  ASSERT_EQ(added.exitCode, 0) << added.err;
  EXPECT_TRUE(Contains(added.out, "Server Sales added: " + uri + "\n")) << added.out;
  EXPECT_FALSE(Contains(added.out, data_)) << added.out;
  EXPECT_TRUE(Contains(ReadFile(data_ + "/quire.ini"), "Sales=" + uri)) << ReadFile(data_ + "/quire.ini");
  // Nothing named after the connection appears below the data directory.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(data_))
    EXPECT_FALSE(Contains(entry.path().string(), "postgres")) << entry.path();

  Result withUser = Run({"server", "add", "Hub", "postgresql://sales@db.example:5432/quire"});
  EXPECT_EQ(withUser.exitCode, 0) << withUser.err;

  // A password would sit in quire.ini in plain text; query parameters would break locators.
  for (const std::string bad : {"postgresql://sales:secret@db.example/quire", "postgresql://db.example/quire?sslmode=require"}) {
    Result refused = Run({"server", "add", "Bad", bad});
    EXPECT_EQ(refused.exitCode, 1) << bad;
    EXPECT_FALSE(Contains(ReadFile(data_ + "/quire.ini"), bad)) << bad;
  }
}

}  // namespace
}  // namespace quiretest
