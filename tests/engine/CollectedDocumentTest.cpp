// The collected document: what a sequence of changes saves, its manifest across a restart and a
// SIGKILL, damaged manifests, saving as JPEG and TIFF, and thumbnails.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "JpegTestImages.h" // tests/imaging
#include "OutputReaders.h"  // tests/support
#include "engine/CollectedDocument.h"
#include "imaging/ImageFormatConverter.h"
#include "platform/FileSystem.h"

namespace rq {
namespace {

namespace fs = std::filesystem;

struct DocLab {
    std::string root = [] {
        std::string name = (fs::temp_directory_path() / "collected-XXXXXX").string();
        return std::string(mkdtemp(name.data()));
    }();
    std::string pages = root + "/document";
    std::string out = root + "/out";
    std::vector<std::string> sources; // the page JPEGs as the engine would deliver them

    // Three pages told apart by their widths (72 dpi: a pixel is a point).
    DocLab() {
        fs::create_directories(out);
        for (uint32_t width : {64u, 80u, 96u}) {
            const std::string path = root + "/source" + std::to_string(width) + ".jpg";
            const std::vector<uint8_t> jpeg = test::encodeJpeg(test::makeTestImage(width, 48, 3), 80);
            std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), long(jpeg.size()));
            sources.push_back(path);
        }
    }
    ~DocLab() { fs::remove_all(root); }
};

void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Each page of a PDF as "WIDTHxHEIGHT@ROTATION", read with pdfinfo.
std::vector<std::string> pdfPages(const std::string& path) {
    const std::string info = test::run("pdfinfo -f 1 -l 9999 " + test::quoted(path)).output;
    std::vector<std::string> pages;
    const std::regex size(R"(Page +\d+ size: +([\d.]+) x ([\d.]+) pts)");
    const std::regex rotation(R"(Page +\d+ rot: +(\d+))");
    std::istringstream lines(info);
    std::string line;
    std::smatch match;
    while (std::getline(lines, line)) {
        if (std::regex_search(line, match, size))
            pages.push_back(std::to_string(std::lround(std::stod(match[1]))) + "x" +
                            std::to_string(std::lround(std::stod(match[2]))));
        else if (std::regex_search(line, match, rotation) && !pages.empty())
            pages.back() += "@" + std::string(match[1]);
    }
    return pages;
}

struct SequenceCase {
    const char* name;
    // After adding the 64-, 80- and 96-wide pages (`sources`, in that order).
    std::function<void(CollectedDocument&, const std::vector<std::string>& sources)> changes;
    std::vector<std::string> saved;
};

void PrintTo(const SequenceCase& c, std::ostream* out) {
    *out << c.name;
}

class DocumentSequenceTest : public ::testing::TestWithParam<SequenceCase> {};

// Catches pages saved in another order, a turn lost or applied to the wrong page, a removed page
// saved, an undo that puts a page back elsewhere, and a PDF that qpdf finds unsound.
TEST_P(DocumentSequenceTest, SavedPdfHasThePagesInOrderAndTurned) {
    const SequenceCase& c = GetParam();
    DocLab lab;
    CollectedDocument document(lab.pages);
    ASSERT_EQ(document.open().error, "");
    for (const std::string& source : lab.sources)
        ASSERT_EQ(document.add(source), "");
    c.changes(document, lab.sources);

    const DocumentSaveResult saved = document.saveAs(kOutputFormatPDF, lab.out, "Doc");
    ASSERT_EQ(saved.error, "");
    ASSERT_EQ(saved.files.size(), 1u);
    EXPECT_TRUE(
        std::regex_match(fs::path(saved.files[0]).filename().string(), std::regex(R"(Doc_\d{8}_\d{6}(_\d+)?\.pdf)")))
        << saved.files[0];
    EXPECT_EQ(test::qpdfCheck(saved.files[0]), 0);
    EXPECT_EQ(pdfPages(saved.files[0]), c.saved);
    EXPECT_EQ(document.pageCount(), c.saved.size()); // saving keeps the pages
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Sequences, DocumentSequenceTest,
    ::testing::Values(
        SequenceCase{"AddedInOrder", [](CollectedDocument&, const auto&) {}, {"64x48@0", "80x48@0", "96x48@0"}},
        SequenceCase{"TurnRemoveReorder", [](CollectedDocument& d, const auto&) {
            ASSERT_EQ(d.turn(1, 2), "");
            ASSERT_EQ(d.remove(0), "");
            ASSERT_EQ(d.move(1, 0), "");
        }, {"96x48@0", "80x48@180"}},
        SequenceCase{"TurnsAddUp", [](CollectedDocument& d, const auto&) {
            ASSERT_EQ(d.turn(0, -1), "");
            ASSERT_EQ(d.turn(1, 1), "");
            ASSERT_EQ(d.turn(1, 3), "");
            ASSERT_EQ(d.turn(2, 1), "");
            ASSERT_EQ(d.turn(2, 1), "");
        }, {"64x48@270", "80x48@0", "96x48@180"}},
        SequenceCase{"MoveFirstToLast", [](CollectedDocument& d, const auto&) { ASSERT_EQ(d.move(0, 2), ""); },
                     {"80x48@0", "96x48@0", "64x48@0"}},
        SequenceCase{"UndoPutsTheLastRemovalBack", [](CollectedDocument& d, const auto&) {
            ASSERT_EQ(d.turn(1, 1), "");
            ASSERT_EQ(d.remove(0), "");
            ASSERT_EQ(d.remove(0), "");
            ASSERT_EQ(d.undoRemove(), "");
            EXPECT_NE(d.undoRemove(), ""); // only the last
        }, {"80x48@90", "96x48@0"}},
        SequenceCase{"BadIndexesChangeNothing", [](CollectedDocument& d, const auto&) {
            EXPECT_NE(d.move(0, 3), "");
            EXPECT_NE(d.turn(3, 1), "");
            EXPECT_NE(d.remove(3), "");
            EXPECT_NE(d.add("/nonexistent.jpg"), "");
        }, {"64x48@0", "80x48@0", "96x48@0"}},
        SequenceCase{"ClearThenAdd", [](CollectedDocument& d, const auto& sources) {
            ASSERT_EQ(d.clear(), "");
            EXPECT_FALSE(d.canUndoRemove());
            ASSERT_EQ(d.add(sources[1]), "");
        }, {"80x48@0"}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// Catches a manifest that loses order, turns or the undoable removal across a restart, a second
// holder of the folder let in, and the engine's start-up sweep of the temporary folder taking
// collected pages.
TEST(CollectedDocument, RestoresWhatTheManifestLists) {
    DocLab lab;
    setBaseDirectoriesForTesting(lab.root + "/cache", lab.root + "/data", lab.root + "/config");
    {
        CollectedDocument document;
        ASSERT_EQ(document.open().error, "");
        CollectedDocument other;
        EXPECT_NE(other.open().error, "") << "a second holder of the same folder";
        for (const std::string& source : lab.sources)
            ASSERT_EQ(document.add(source), "");
        ASSERT_EQ(document.turn(2, 1), "");
        ASSERT_EQ(document.move(2, 0), "");
        ASSERT_EQ(document.remove(1), "");
        EXPECT_GT(document.bytesOnDisk(), 0u);
    }
    EXPECT_EQ(ImageFormatConverter::removeStaleTemporaryFiles(std::chrono::seconds(0)), 0);

    CollectedDocument reopened;
    const DocumentOpenReport report = reopened.open();
    EXPECT_EQ(report.error, "");
    EXPECT_EQ(report.restored, 2u);
    EXPECT_TRUE(report.missing.empty());
    ASSERT_TRUE(reopened.canUndoRemove());
    ASSERT_EQ(reopened.undoRemove(), "");
    const DocumentSaveResult saved = reopened.saveAs(kOutputFormatPDF, lab.out, "Doc");
    ASSERT_EQ(saved.error, "");
    EXPECT_EQ(pdfPages(saved.files.at(0)), (std::vector<std::string>{"96x48@90", "64x48@0", "80x48@0"}));
    setBaseDirectoriesForTesting("", "", "");
}

// Catches pages lost when the owner is killed outright (SIGKILL: no destructor, no flush), and a
// page whose file has gone taken down the rest of the restore.
TEST(CollectedDocument, RestoresAfterTheOwnerIsKilled) {
    DocLab lab;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CollectedDocument document(lab.pages);
        bool ok = document.open().error.empty();
        for (const std::string& source : lab.sources)
            ok = ok && document.add(source).empty();
        ok = ok && document.turn(1, 2).empty();
        const char byte = ok ? 'y' : 'n';
        (void)!write(ready[1], &byte, 1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ASSERT_EQ(byte, 'y');

    {
        CollectedDocument restored(lab.pages);
        const DocumentOpenReport report = restored.open();
        EXPECT_EQ(report.error, "");
        ASSERT_EQ(report.restored, 3u);
        const DocumentSaveResult saved = restored.saveAs(kOutputFormatPDF, lab.out, "Doc");
        ASSERT_EQ(saved.error, "");
        EXPECT_EQ(pdfPages(saved.files.at(0)), (std::vector<std::string>{"64x48@0", "80x48@180", "96x48@0"}));
        fs::remove(restored.pages()[0].path);
    }
    CollectedDocument withGap(lab.pages);
    const DocumentOpenReport report = withGap.open();
    EXPECT_EQ(report.restored, 2u);
    EXPECT_EQ(report.missing.size(), 1u);
    EXPECT_EQ(withGap.pageCount(), 2u);
}

// Catches a crash, a page path outside the folder, a huge allocation or a half-read list on a
// damaged manifest: each is an error, the document starts empty, the manifest is set aside and
// the pages' files are left where they are.
TEST(CollectedDocument, DamagedManifestsAreSetAside) {
    DocLab lab;
    std::string name;
    {
        CollectedDocument document(lab.pages);
        ASSERT_EQ(document.open().error, "");
        ASSERT_EQ(document.add(lab.sources[0]), "");
        name = fs::path(document.pages()[0].path).filename().string();
    }
    const std::string header = "rqscan collected pages 1\n";
    std::string many = header;
    for (int i = 0; i < 10001; ++i)
        many += "page 0 page-" + std::to_string(100000 + i) + ".jpg\n";
    many += "end\n";
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"other header", "rqscan collected pages 2\npage 0 " + name + "\nend\n"},
        {"no end", header + "page 0 " + name + "\n"},
        {"cut mid-line", header + "page 0 " + name.substr(0, 5)},
        {"after the end", header + "end\npage 0 " + name + "\n"},
        {"turn out of range", header + "page 7 " + name + "\nend\n"},
        {"path outside", header + "page 0 ../../../etc/passwd\nend\n"},
        {"listed twice", header + "page 0 " + name + "\npage 1 " + name + "\nend\n"},
        {"removed beyond the end", header + "removed 5 0 " + name + "\nend\n"},
        {"too many pages", many},
        {"too long", header + std::string(2 << 20, 'x') + "\nend\n"},
        {"binary", std::string("\0\xff\n\x01page", 9)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeText(lab.pages + "/manifest", c.text);
        CollectedDocument document(lab.pages);
        const DocumentOpenReport report = document.open();
        EXPECT_NE(report.error, "");
        EXPECT_EQ(document.pageCount(), 0u);
        EXPECT_TRUE(fs::exists(lab.pages + "/manifest.damaged"));
        EXPECT_TRUE(fs::exists(lab.pages + "/" + name));
    }
}

// Catches JPEG pages recompressed or turned the wrong way when saved as files, TIFF pages not
// turned, and files named otherwise than scans are.
TEST(CollectedDocument, SavesTurnedJpegAndTiffFiles) {
    DocLab lab;
    CollectedDocument document(lab.pages);
    ASSERT_EQ(document.open().error, "");
    ASSERT_EQ(document.add(lab.sources[0]), ""); // 64 x 48: whole blocks, so nothing is trimmed
    ASSERT_EQ(document.add(lab.sources[2]), "");
    ASSERT_EQ(document.turn(0, 1), "");

    const DocumentSaveResult jpegs = document.saveAs(kOutputFormatJPEG, lab.out, "Page");
    ASSERT_EQ(jpegs.error, "");
    ASSERT_EQ(jpegs.files.size(), 2u);
    const test::Picture turned = test::readJpegFile(jpegs.files[0]);
    EXPECT_EQ(turned.width, 48);
    EXPECT_EQ(turned.height, 64);
    const std::string expected = lab.root + "/expected.jpg";
    ASSERT_EQ(
        test::run("jpegtran -rotate 90 -trim -outfile " + test::quoted(expected) + " " + test::quoted(lab.sources[0]))
            .exitStatus,
        0);
    EXPECT_TRUE(test::readJpegFile(expected).pixels == turned.pixels);
    EXPECT_EQ(test::run("cmp -s " + test::quoted(jpegs.files[1]) + " " + test::quoted(lab.sources[2])).exitStatus, 0)
        << "an unturned page is saved as it is";

    const DocumentSaveResult tiffs = document.saveAs(kOutputFormatTIFF, lab.out, "Page");
    ASSERT_EQ(tiffs.error, "");
    ASSERT_EQ(tiffs.files.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(std::regex_match(fs::path(tiffs.files[i]).filename().string(),
                                     std::regex(R"(Page_\d{8}_\d{6}(_\d+)?\.tiff)")));
    }
    EXPECT_EQ(test::readTiffFile(tiffs.files[0]).width, 48);
    EXPECT_EQ(test::readTiffFile(tiffs.files[1]).width, 96);
    EXPECT_NE(document.saveAs(kOutputFormatPDF, "/nonexistent", "Doc").error, "");
}

// Catches a thumbnail at full size (memory would grow with the pages), not turned as the page
// will be saved, or turned the wrong way; and a damaged page file crashing it.
TEST(CollectedDocument, ThumbnailsAreSmallAndTurned) {
    DocLab lab;
    test::TestImage image;
    image.width = 640;
    image.height = 480;
    image.components = 3;
    image.pixels.assign(size_t(640) * 480 * 3, 255);
    for (uint32_t y = 0; y < 480; ++y) // the left quarter is black
        std::fill_n(&image.pixels[size_t(y) * 640 * 3], 160 * 3, 0);
    const std::vector<uint8_t> jpeg = test::encodeJpeg(image, 90);
    const std::string path = lab.root + "/wide.jpg";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), long(jpeg.size()));

    CollectedDocument document(lab.pages);
    ASSERT_EQ(document.open().error, "");
    ASSERT_EQ(document.add(path), "");
    const JpegThumbnail plain = document.thumbnail(0);
    ASSERT_TRUE(plain.ok) << plain.error;
    EXPECT_EQ(plain.width, 80u);
    EXPECT_EQ(plain.height, 60u);
    ASSERT_EQ(document.turn(0, 1), "");
    const JpegThumbnail turned = document.thumbnail(0);
    ASSERT_TRUE(turned.ok) << turned.error;
    EXPECT_EQ(turned.width, 60u);
    EXPECT_EQ(turned.height, 80u);
    // A clockwise quarter turn brings the left edge to the top.
    EXPECT_LT(turned.rgb[(2 * 60 + 30) * 3], 64);
    EXPECT_GT(turned.rgb[(77 * 60 + 30) * 3], 192);
    const JpegThumbnail fitted = document.thumbnail(0, 40);
    EXPECT_EQ(fitted.width, 30u);
    EXPECT_EQ(fitted.height, 40u);
    EXPECT_LT(fitted.rgb[(1 * 30 + 15) * 3], 64);
    EXPECT_GT(fitted.rgb[(38 * 30 + 15) * 3], 192);
    EXPECT_EQ(document.thumbnail(0, 4000).width, 480u); // never larger than the page

    writeText(document.pages()[0].path, "damaged");
    EXPECT_FALSE(document.thumbnail(0).ok);
    EXPECT_FALSE(document.thumbnail(5).ok);
}

} // namespace
} // namespace rq
