// rqscan-cli scan --append: new pages added to the end of an existing PDF, against rqscan-sim.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "CliProcess.h"
#include "OutputReaders.h" // tests/support

namespace rq::clitest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A one-page PDF as another program writes it: a text page, no images, its own layout.
std::string textPdf(const std::string& text) {
    const std::string content = "BT /F1 24 Tf 72 700 Td (" + text + ") Tj ET";
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    return rq::test::pdfFromObjects(objects);
}

std::string pageText(const std::string& pdf, int page) {
    const std::string n = std::to_string(page);
    return test::run("pdftotext -f " + n + " -l " + n + " " + test::quoted(pdf) + " -").output;
}

struct AppendLab {
    TestHome home;
    std::string address = nextLoopbackAddress();
    std::string out = home.makeFolder("out");
    std::unique_ptr<SimProcess> sim;

    bool startSim() {
        sim = std::make_unique<SimProcess>(address, std::vector<std::string>{}, home.root());
        return sim->ready();
    }
    RunResult scan(std::vector<std::string> args) {
        args.insert(args.begin(), {"scan", address, "--resolution", "100"});
        return runCli(home, args, 90s);
    }
    std::vector<std::string> folderFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(out))
            names.push_back(entry.path().filename().string());
        return names;
    }
};

// Catches pages put before the old ones, the old pages or their text lost, a document that qpdf
// finds unsound, the scanned PDF left behind beside it, and a path other than the document's on
// stdout: onto our own grey PDF a feeder batch in colour, onto another program's text page one
// flatbed page.
TEST(CliAppend, AddsPagesToTheEnd) {
    AppendLab lab;
    ASSERT_TRUE(lab.startSim());

    const RunResult first = lab.scan({"--mode", "gray", "--format", "pdf", "--output", lab.out});
    ASSERT_EQ(first.exitStatus, 0) << first.err;
    const std::string own = splitLines(first.out).at(0);
    const RunResult feeder = lab.scan({"--source", "adf", "--append", own});
    EXPECT_EQ(feeder.exitStatus, 0) << feeder.err;
    EXPECT_EQ(feeder.out, own + "\n");
    EXPECT_EQ(test::qpdfCheck(own), 0);
    const std::vector<test::Picture> pages = test::readPdfPages(own);
    ASSERT_EQ(pages.size(), 4u); // the grey page, then the feeder's three sheets
    EXPECT_EQ(pages[0].channels, 1);
    for (size_t i = 1; i < pages.size(); ++i)
        EXPECT_EQ(pages[i].channels, 3) << i;

    const std::string other = lab.out + "/letter.pdf";
    writeBytes(other, textPdf("Dear reader"));
    ASSERT_EQ(test::qpdfCheck(other), 0);
    const RunResult flatbed = lab.scan({"--append", other});
    EXPECT_EQ(flatbed.exitStatus, 0) << flatbed.err;
    EXPECT_EQ(flatbed.out, other + "\n");
    EXPECT_EQ(test::qpdfCheck(other), 0);
    EXPECT_EQ(test::pdfPageCount(other), 2);
    EXPECT_NE(pageText(other, 1).find("Dear reader"), std::string::npos);
    EXPECT_EQ(test::readPdfPages(other).size(), 1u);
    EXPECT_EQ(lab.folderFiles().size(), 2u); // the two documents, nothing else

    // Through a link, the file it names is replaced and the link stays.
    const std::string link = lab.home.root() + "/latest.pdf";
    fs::create_symlink(other, link);
    const RunResult linked = lab.scan({"--append", link});
    EXPECT_EQ(linked.exitStatus, 0) << linked.err;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(test::pdfPageCount(other), 3);
}

// Catches searchable pages that lose their text layer on the way into the document, and the old
// pages' text lost: the simulator's document pages recognised with --ocr, appended to a letter.
TEST(CliAppend, SearchablePagesKeepTheirText) {
    AppendLab lab;
    lab.sim = std::make_unique<SimProcess>(lab.address, std::vector<std::string>{"--document"}, lab.home.root());
    ASSERT_TRUE(lab.sim->ready());
    const std::string letter = lab.out + "/letter.pdf";
    writeBytes(letter, textPdf("Dear reader"));
    const RunResult result = runCli(lab.home,
                                    {"scan", lab.address, "--source", "adf", "--mode", "gray", "--size", "a4",
                                     "--resolution", "300", "--ocr=eng", "--append", letter, "--quiet"},
                                    300s);
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(test::qpdfCheck(letter), 0);
    const int pages = test::pdfPageCount(letter);
    ASSERT_GT(pages, 1);
    EXPECT_NE(pageText(letter, 1).find("Dear reader"), std::string::npos);
    for (int page = 2; page <= pages; ++page) {
        const std::string text = pageText(letter, page);
        const long letters = std::count_if(text.begin(), text.end(), [](char c) { return std::isalpha(uint8_t(c)); });
        EXPECT_GT(letters, 100) << "page " << page << ": " << text;
    }
}

// Catches a damaged or encrypted document scanned for (the pages then lost) or rewritten: each is
// refused with its reason, exit 2, before any scanner is asked (none is listening), and its bytes
// stay as they were.
TEST(CliAppend, RefusesDocumentsItCannotExtend) {
    AppendLab lab;
    const std::string good = lab.out + "/good.pdf";
    writeBytes(good, textPdf("Kept"));
    const std::string whole = readBytes(good);
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;
    };
    std::vector<Case> cases = {
        {"truncated.pdf", whole.substr(0, whole.size() / 2), "damaged"},
        {"garbage.pdf", "this is no PDF at all\n", "damaged"},
        {"no-xref.pdf", whole.substr(0, whole.find("xref")) + "trailer\n<<>>\n%%EOF\n", "damaged"},
    };
    ASSERT_EQ(
        test::run("qpdf --encrypt user owner 256 -- " + test::quoted(good) + " " + test::quoted(lab.out + "/enc.pdf"))
            .exitStatus,
        0);
    cases.push_back({"enc.pdf", readBytes(lab.out + "/enc.pdf"), "encrypted"});
    ASSERT_EQ(test::run("qpdf --encrypt '' owner 256 -- " + test::quoted(good) + " " +
                        test::quoted(lab.out + "/open-enc.pdf"))
                  .exitStatus,
              0);
    cases.push_back({"open-enc.pdf", readBytes(lab.out + "/open-enc.pdf"), "encrypted"});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = lab.out + "/" + c.name;
        writeBytes(path, c.bytes);
        const RunResult result = lab.scan({"--append", path});
        EXPECT_EQ(result.exitStatus, 2) << result.err;
        EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("Asking"), std::string::npos) << result.err;
        EXPECT_TRUE(result.out.empty());
        EXPECT_EQ(readBytes(path), c.bytes);
    }
    const RunResult missing = lab.scan({"--append", lab.out + "/none.pdf"});
    EXPECT_EQ(missing.exitStatus, 2) << missing.err;
    EXPECT_NE(missing.err.find("No such file"), std::string::npos) << missing.err;
}

// Catches a document in a read-only folder scanned for and then not saved: refused with exit 10
// before the scan, the document untouched. Root writes into any folder, so as root the folder is
// a file system remounted read-only.
TEST(CliAppend, ReadOnlyFolderIsRefused) {
    AppendLab lab;
    const std::string document = lab.out + "/doc.pdf";
    const std::string bytes = textPdf("Unchanged");
    bool mounted = false;
    if (geteuid() == 0) {
        if (mount("tmpfs", lab.out.c_str(), "tmpfs", 0, "size=1m") != 0)
            GTEST_SKIP() << "cannot mount a file system here";
        writeBytes(document, bytes);
        if (mount("tmpfs", lab.out.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m") != 0) {
            umount(lab.out.c_str());
            GTEST_SKIP() << "cannot remount the file system read-only";
        }
        mounted = true;
    } else {
        writeBytes(document, bytes);
        fs::permissions(lab.out, fs::perms::owner_read | fs::perms::owner_exec);
    }
    ASSERT_TRUE(lab.startSim());
    const RunResult result = lab.scan({"--append", document});
    const std::string after = readBytes(document);
    if (mounted)
        umount(lab.out.c_str());
    else
        fs::permissions(lab.out, fs::perms::owner_all);
    EXPECT_EQ(result.exitStatus, 10) << result.err;
    EXPECT_NE(result.err.find("cannot be written to"), std::string::npos) << result.err;
    EXPECT_TRUE(result.out.empty());
    EXPECT_EQ(after, bytes);
}

} // namespace
} // namespace rq::clitest
