// Delivery of finished files under their final names: never a partial or replaced file under a
// final name, nothing left behind, and a crash at any step leaves the name empty or whole.
//
// This test builds the delivery code itself with a step hook (RQSCAN_DELIVERY_STEP_HOOK), which
// the shipped libraries do not have, so a child process can be killed between any two steps.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/FileDelivery.h"

namespace fs = std::filesystem;

// The step at which the hook ends the process ("" for none), and the steps it has seen.
static std::string gKillAt;
static std::vector<std::string> gStepsSeen;

void deliveryStepReached(const char* step) {
    gStepsSeen.emplace_back(step);
    if (gKillAt == step)
        raise(SIGKILL);
}

namespace rq {
namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeAll(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

std::vector<std::string> names(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder))
        found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
}

class FileDeliveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/rq-delivery-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        source_ = root_ + "/source";
        out_ = root_ + "/out";
        fs::create_directories(source_);
        fs::create_directories(out_);
        gKillAt.clear();
        gStepsSeen.clear();
    }
    void TearDown() override { fs::remove_all(root_); }

    OutputName name(const std::string& base = "Scan_20261216_101500") const {
        OutputName n;
        n.directory = out_;
        n.base = base;
        n.extension = ".pdf";
        return n;
    }

    std::string root_, source_, out_;
    // Large enough that a copy takes several writes.
    const std::string content_ = std::string(300000, 'x') + "end";
};

struct DeliveryCase {
    const char* name;
    bool byDescriptor; // read from an open descriptor rather than the path
    bool unlinked;     // the temporary name is gone (its folder was removed)
    const char* tail;  // bytes the writer could not put into the file
};

class Delivery : public FileDeliveryTest, public ::testing::WithParamInterface<DeliveryCase> {};

// Catches a delivered file that differs from its source, a leftover partial file, a source that
// cannot be read by name any more, and closing bytes that are not appended.
TEST_P(Delivery, FinalNameHoldsExactlyTheContent) {
    const DeliveryCase& c = GetParam();
    const std::string path = source_ + "/scan001.pdf";
    writeAll(path, content_);
    FinishedFile file{path, 1};
    int fd = -1;
    if (c.byDescriptor) {
        fd = open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        file.fd = fd;
        file.length = content_.size();
        file.tail = c.tail;
    }
    if (c.unlinked)
        fs::remove(path);
    const DeliveryResult result = deliverFile(file, name());
    if (fd >= 0)
        close(fd);
    ASSERT_EQ(result.error, 0) << std::strerror(result.error);
    EXPECT_EQ(result.path, out_ + "/Scan_20261216_101500.pdf");
    EXPECT_EQ(readAll(result.path), content_ + c.tail);
    EXPECT_EQ(names(out_), std::vector<std::string>{"Scan_20261216_101500.pdf"});
}

INSTANTIATE_TEST_SUITE_P(Sources, Delivery,
                         ::testing::Values(DeliveryCase{"ByPath", false, false, ""},
                                           DeliveryCase{"ByDescriptor", true, false, ""},
                                           DeliveryCase{"ByDescriptorWithClosingBytes", true, false, "trailer"},
                                           DeliveryCase{"UnlinkedSource", true, true, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// Catches a good file being replaced: a taken name moves the delivery to the next suffix.
TEST_F(FileDeliveryTest, TakenNameIsNeverReplaced) {
    writeAll(out_ + "/Scan_20261216_101500.pdf", "older scan");
    writeAll(out_ + "/Scan_20261216_101500_1.pdf", "older scan 1");
    const std::string path = source_ + "/page.pdf";
    writeAll(path, content_);
    const DeliveryResult result = deliverFile({path, 1}, name());
    ASSERT_EQ(result.error, 0);
    EXPECT_EQ(result.path, out_ + "/Scan_20261216_101500_2.pdf");
    EXPECT_EQ(readAll(out_ + "/Scan_20261216_101500.pdf"), "older scan");
    EXPECT_EQ(readAll(out_ + "/Scan_20261216_101500_1.pdf"), "older scan 1");
    EXPECT_EQ(readAll(result.path), content_);
}

// Catches a failed delivery that reports success or leaves a partial file behind.
TEST_F(FileDeliveryTest, FolderThatCannotTakeFilesFailsWithItsReason) {
    const std::string path = source_ + "/page.pdf";
    writeAll(path, content_);
    OutputName missing = name();
    missing.directory = root_ + "/gone";
    DeliveryResult result = deliverFile({path, 1}, missing);
    EXPECT_TRUE(result.path.empty());
    EXPECT_EQ(result.error, ENOENT);

    OutputName notFolder = name();
    notFolder.directory = path;
    result = deliverFile({path, 1}, notFolder);
    EXPECT_TRUE(result.path.empty());
    EXPECT_EQ(result.error, ENOTDIR);

    result = deliverFile({source_ + "/missing.pdf", 1}, name());
    EXPECT_TRUE(result.path.empty());
    EXPECT_EQ(result.error, ENOENT);
    EXPECT_TRUE(names(out_).empty());
}

// Catches partial files piling up after crashes, and a sweep that takes a running process's.
TEST_F(FileDeliveryTest, PartialFilesOfEndedProcessesAreRemoved) {
    // A process that has surely ended: a child reaped here.
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    const std::string ended = ".rqscan-" + std::to_string(child) + "-AbC123.part";
    const std::string running = ".rqscan-" + std::to_string(getpid()) + "-XyZ789.part";
    for (const std::string& n : {ended, running, std::string(".rqscan-x-AbC123.part"), std::string("Scan_1.pdf")})
        writeAll(out_ + "/" + n, "partial");
    EXPECT_EQ(removeOrphanedPartialFiles(out_), 1);
    EXPECT_FALSE(fs::exists(out_ + "/" + ended));
    EXPECT_TRUE(fs::exists(out_ + "/" + running));
    EXPECT_TRUE(fs::exists(out_ + "/Scan_1.pdf"));
    EXPECT_TRUE(fs::exists(out_ + "/.rqscan-x-AbC123.part"));
}

struct CrashCase {
    const char* name;
    bool copy; // with closing bytes the content must be copied; without, the source is linked in
};

class DeliveryCrash : public FileDeliveryTest, public ::testing::WithParamInterface<CrashCase> {};

// Catches a damaged file under a final name after a crash at any step: the child is killed at
// each step in turn, and the final name then holds nothing or the whole content.
TEST_P(DeliveryCrash, FinalNameIsEmptyOrWholeAfterAKillAtAnyStep) {
    const CrashCase& c = GetParam();
    const std::string tail = c.copy ? "closing" : "";
    const std::string path = source_ + "/scan001.pdf";

    auto runChild = [&](const std::string& killAt) {
        writeAll(path, content_);
        const pid_t pid = fork();
        if (pid == 0) {
            gKillAt = killAt;
            const int fd = open(path.c_str(), O_RDONLY);
            FinishedFile file{path, 1, fd, content_.size(), tail};
            const DeliveryResult result = deliverFile(file, name());
            // Report the steps passed, for the parent to walk through.
            {
                std::ofstream steps(root_ + "/steps");
                for (const std::string& step : gStepsSeen)
                    steps << step << "\n";
            }
            _exit(result.path.empty() ? 1 : 0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return status;
    };

    ASSERT_EQ(runChild(""), 0);
    std::vector<std::string> steps;
    {
        std::ifstream in(root_ + "/steps");
        for (std::string line; std::getline(in, line);)
            steps.push_back(line);
    }
    ASSERT_GE(steps.size(), 2u);
    EXPECT_EQ(readAll(out_ + "/Scan_20261216_101500.pdf"), content_ + tail);

    for (const std::string& step : steps) {
        SCOPED_TRACE(step);
        fs::remove_all(out_);
        fs::create_directories(out_);
        const int status = runChild(step);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        const std::string final = out_ + "/Scan_20261216_101500.pdf";
        if (fs::exists(final)) {
            EXPECT_EQ(readAll(final), content_ + tail);
        }
        // Whatever partial file the crash left is the next delivery's to remove.
        for (const std::string& n : names(out_)) {
            if (n != "Scan_20261216_101500.pdf") {
                EXPECT_TRUE(isPartialFileName(n)) << n;
            }
        }
        removeOrphanedPartialFiles(out_);
        for (const std::string& n : names(out_)) {
            EXPECT_FALSE(isPartialFileName(n)) << n;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, DeliveryCrash,
                         ::testing::Values(CrashCase{"LinkedIn", false}, CrashCase{"CopiedThroughAPartialFile", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace rq
