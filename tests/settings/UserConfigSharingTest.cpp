// One store file shared by two processes (the desktop app and the command line): records created
// at the same time, a store left doubled by an older version, and updates from a stale copy.

#include "settings/UserConfigCoreData.h"

#include "StoreTestSupport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <memory>

namespace rq::test {
namespace {

std::string count(const std::string& path, const std::string& sql) {
    const auto rows = rawQuery(path, sql);
    return rows.empty() ? "none" : rows.front();
}

// What a fresh run of either program does first.
bool firstRun(const std::string& path) {
    UserConfigCoreData store(path, UserConfigStoreTiming{10000});
    const size_t flatbed = store.preSetConfigInPaperSource(1).size();
    const size_t adf = store.preSetConfigInPaperSource(2).size();
    store.fileSetting();
    store.uiSettingInPaperSource(1);
    const size_t again = store.preSetConfigInPaperSource(1).size();
    return flatbed == 6 && adf == 4 && again == 6;
}

// Catches two processes on a fresh store both creating the paper sources, the presets, the file
// setting and the panel state: every later list then shows each preset twice.
TEST(SharedStore, TwoProcessesCreatingAFreshStoreKeepOneOfEach) {
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        TempFolder folder;
        const std::string path = folder.file(UserConfigCoreData::kStoreFileName);
        int gate[2];
        ASSERT_EQ(pipe(gate), 0);
        pid_t children[2];
        for (pid_t& child : children) {
            child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                close(gate[1]);
                char go;
                const bool released = read(gate[0], &go, 1) == 0; // both start when the gate closes
                _exit(released && firstRun(path) ? 0 : 1);
            }
        }
        close(gate[0]);
        close(gate[1]);
        for (pid_t child : children) {
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        EXPECT_EQ(count(path, "SELECT count(*) FROM PaperSourceTAG WHERE tag=1"), "1");
        EXPECT_EQ(count(path, "SELECT count(*) FROM PaperSourceTAG WHERE tag=2"), "1");
        EXPECT_EQ(count(path, "SELECT count(*) FROM UserConfig WHERE preSet=1"), "10");
        EXPECT_EQ(count(path, "SELECT count(*) FROM FileSetting"), "1");
        EXPECT_EQ(count(path, "SELECT count(*) FROM UISetting"), "1");
        UserConfigCoreData reopened(path);
        EXPECT_EQ(reopened.preSetConfigInPaperSource(1).size(), 6u);
    }
}

// Catches a store doubled by an older version staying doubled: presets listed twice, a user's
// configuration lost with the paper-source record it hung on.
TEST(SharedStore, DoubledStoreIsRepairedOnOpen) {
    TempFolder folder;
    const std::string path = folder.file(UserConfigCoreData::kStoreFileName);
    {
        UserConfigCoreData store(path);
        store.preSetConfigInPaperSource(1);
        store.fileSetting();
        store.uiSettingInPaperSource(1);
    }
    // What two processes left: a second source record for the flatbed with its own presets, a
    // user configuration on it, a second panel state and a second file setting.
    for (const char* sql :
         {"INSERT INTO PaperSourceTAG(tag) VALUES(1)",
          "INSERT INTO UserConfig(papersource,name,color,dpi,papersizetag,unit,x,y,width,height,preSet,position)"
          " SELECT (SELECT max(id) FROM PaperSourceTAG),name,color,dpi,papersizetag,unit,x,y,width,height,1,position"
          " FROM UserConfig WHERE preSet=1",
          "INSERT INTO UserConfig(papersource,name,color,dpi,papersizetag,unit,x,y,width,height,preSet,position)"
          " VALUES((SELECT max(id) FROM PaperSourceTAG),'Mine',1,600,-1,-1,0,0,0,0,0,6)",
          "INSERT INTO UISetting(papersource,name,color,dpi,papersizetag,unit,x,y,width,height,preSet,source,"
          "configIndex,duplexOrientation) SELECT papersource,name,color,dpi,papersizetag,unit,x,y,width,height,"
          "preSet,(SELECT max(id) FROM PaperSourceTAG),configIndex,duplexOrientation FROM UISetting",
          "INSERT INTO FileSetting(dir,prefix,extTag) VALUES('/second','Second',1)"})
        ASSERT_TRUE(rawQuery(path, sql).empty()) << sql << ": " << rawQuery(path, sql).front();
    ASSERT_EQ(count(path, "SELECT count(*) FROM UserConfig WHERE preSet=1"), "12");

    UserConfigCoreData store(path);
    EXPECT_EQ(store.preSetConfigInPaperSource(1).size(), 6u);
    EXPECT_EQ(namesOf(store.getConfigurationInPaperSource(1)), std::vector<std::string>{"Mine"});
    EXPECT_EQ(store.fileSetting().prefix, "Second");
    EXPECT_EQ(count(path, "SELECT count(*) FROM PaperSourceTAG"), "1");
    EXPECT_EQ(count(path, "SELECT count(*) FROM UserConfig WHERE preSet=1"), "6");
    EXPECT_EQ(count(path, "SELECT count(*) FROM UISetting"), "1");
    EXPECT_EQ(count(path, "SELECT count(*) FROM FileSetting"), "1");
}

// Catches an update from a stale copy overwriting another process's change to another field, a
// change to the same field silently winning, and an update of a removed record "succeeding".
TEST(SharedStore, StaleUpdatesKeepOtherChangesAndReportConflicts) {
    TempFolder folder;
    const std::string path = folder.file(UserConfigCoreData::kStoreFileName);
    UserConfigCoreData app(path);
    UserConfigCoreData cli(path);
    app.createUserConfigInPaperSource(1, "Mine", 2, 300, 12, 0, 0, 0, 4, 6);
    FileSetting& appFiles = app.fileSetting();
    FileSetting& cliFiles = cli.fileSetting(); // reads what the app created

    appFiles.dir = "/folder/of/the/app";
    ASSERT_TRUE(app.setFileSetting(appFiles));
    cliFiles.prefix = "FromCli";
    ASSERT_TRUE(cli.setFileSetting(cliFiles));
    EXPECT_EQ(count(path, "SELECT dir || '|' || prefix FROM FileSetting"), "/folder/of/the/app|FromCli");

    // The same field changed on both sides: the later one is told, and sees the file's state.
    appFiles.prefix = "FromApp";
    EXPECT_FALSE(app.setFileSetting(appFiles));
    EXPECT_TRUE(app.lastCommitConflicted());
    ASSERT_TRUE(app.reload());
    EXPECT_EQ(appFiles.prefix, "FromCli");
    EXPECT_EQ(appFiles.dir, "/folder/of/the/app");
    EXPECT_FALSE(app.lastCommitConflicted());

    // A configuration the other process removed.
    std::vector<UserConfig*> cliConfigs = cli.getConfigurationInPaperSource(1);
    ASSERT_EQ(cliConfigs.size(), 1u);
    ASSERT_TRUE(app.removeConfiguration("Mine", 1));
    cliConfigs.front()->dpi = 600;
    EXPECT_FALSE(cli.updateConfiguration(*cliConfigs.front(), 1));
    EXPECT_TRUE(cli.lastCommitConflicted());
    EXPECT_EQ(count(path, "SELECT count(*) FROM UserConfig WHERE name='Mine'"), "0");
    ASSERT_TRUE(cli.reload());
    EXPECT_TRUE(cliConfigs.front()->isDeleted());
    EXPECT_TRUE(cli.getConfigurationInPaperSource(1).empty());
    // Once reloaded the store commits again.
    cliFiles.extTag = 1;
    EXPECT_TRUE(cli.setFileSetting(cliFiles));
    EXPECT_EQ(count(path, "SELECT extTag || prefix FROM FileSetting"), "1FromCli");
}

} // namespace
} // namespace rq::test
