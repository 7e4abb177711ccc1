// Tests of the output file writer; every output is read back by an independent reader:
// libjpeg, libtiff, qpdf and pdfinfo.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <regex>
#include <thread>

#include <tiffio.h>

#include "JpegTestImages.h"
#include "OutputReaders.h" // tests/support
#include "imaging/ImageFormatConverter.h"
#include "platform/FileSystem.h"
#include "platform/UserDefaults.h"

namespace rq {
namespace {

namespace fs = std::filesystem;

struct Posted {
    std::string path;
    int32_t format;
    std::string content; // what the receiver could read during the call (descriptor and tail)
};

// What a receiver gets: read from the descriptor when there is one, as delivery does.
std::string readHandedOver(const FinishedFile& file) {
    std::string content;
    if (file.fd < 0)
        return content;
    content.resize(file.length);
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t got = pread(file.fd, content.data() + done, content.size() - done, off_t(done));
        if (got <= 0)
            return "unreadable";
        done += size_t(got);
    }
    return content + file.tail;
}

class RecordingDelegate : public ImageFormatConverterDelegate {
public:
    void formatConvertCompeleted(const FinishedFile& file) override {
        std::lock_guard lock(mutex_);
        posted_.push_back({file.path, file.format, readHandedOver(file)});
    }
    std::vector<Posted> posted() const {
        std::lock_guard lock(mutex_);
        return posted_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        posted_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Posted> posted_;
};

using test::quoted;
using test::run;

// Each test gets its own private folders and defaults file.
class WriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/rq-writer-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        base_ = pattern;
        setBaseDirectoriesForTesting(base_ + "/cache", base_ + "/data", base_ + "/config");
        defaults_ = std::make_unique<UserDefaults>(base_ + "/defaults");
        temp_ = temporaryDirectory();
        ASSERT_FALSE(temp_.empty());
    }
    void TearDown() override {
        setBaseDirectoriesForTesting("", "", "");
        std::error_code ignored;
        fs::remove_all(base_, ignored);
    }

    std::unique_ptr<ImageFormatConverter> makeWriter(uint32_t width, uint32_t xdpi, uint32_t height, uint32_t ydpi,
                                                     uint32_t channels, int32_t format) {
        auto writer = std::make_unique<ImageFormatConverter>(width, xdpi, height, ydpi, channels, format,
                                                             defaults_.get());
        writer->setDelegate(&delegate_);
        return writer;
    }

    // Writes one page of the test picture; true when pageStart succeeded.
    static bool writePage(ImageFormatConverter& writer, const test::TestImage& image, uint32_t lines) {
        if (!writer.pageStart())
            return false;
        const size_t stride = static_cast<size_t>(image.width) * image.components;
        for (uint32_t y = 0; y < lines; ++y)
            writer.writeImageLine(y, &image.pixels[(y % image.height) * stride], stride);
        writer.pageStop();
        return true;
    }

    std::vector<std::string> tempFilesWithExtension(const std::string& extension) const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(temp_))
            if (entry.path().extension() == extension)
                found.push_back(entry.path().string());
        return found;
    }

    std::string base_;
    std::string temp_;
    std::unique_ptr<UserDefaults> defaults_;
    RecordingDelegate delegate_;
};

struct PageCase {
    const char* name;
    int32_t format;
    uint32_t width, height, xdpi, ydpi, channels, pages;
};

class WriterPages : public WriterTest, public ::testing::WithParamInterface<PageCase> {};

// Catches wrong size, components, density or resolution tags, and page JPEGs left behind by TIFF.
TEST_P(WriterPages, HandsOverOneReadableFilePerPage) {
    const PageCase& c = GetParam();
    const auto image = test::makeTestImage(c.width, c.height, c.channels == 0 ? 1 : static_cast<int>(c.channels));
    auto writer = makeWriter(c.width, c.xdpi, c.height, c.ydpi, c.channels, c.format);
    for (uint32_t page = 0; page < c.pages; ++page)
        ASSERT_TRUE(writePage(*writer, image, c.height));
    writer->jobEnd();

    const auto posted = delegate_.posted();
    ASSERT_EQ(posted.size(), c.pages);
    for (const Posted& file : posted) {
        EXPECT_EQ(file.format, c.format);
        EXPECT_EQ(file.path.rfind(temp_ + "scan", 0), 0u) << file.path;
        if (c.format == kOutputFormatJPEG) {
            const auto jpeg = test::readJpegFile(file.path, true);
            ASSERT_TRUE(jpeg.ok) << file.path;
            EXPECT_EQ(jpeg.width, c.width);
            EXPECT_EQ(jpeg.height, c.height);
            EXPECT_EQ(jpeg.channels, c.channels == 3 ? 3 : 1);
            EXPECT_EQ(jpeg.densityUnit, 1);
            EXPECT_EQ(jpeg.xDpi, c.xdpi);
            EXPECT_EQ(jpeg.yDpi, c.ydpi);
        } else {
            const test::TiffTags tiff = test::readTiffTags(file.path);
            ASSERT_TRUE(tiff.ok) << file.path;
            EXPECT_EQ(tiff.width, c.width);
            EXPECT_EQ(tiff.height, c.height);
            EXPECT_EQ(tiff.samples, 3); // grey pages become colour TIFFs too
            EXPECT_EQ(tiff.resolutionUnit, RESUNIT_INCH);
            EXPECT_FLOAT_EQ(tiff.xResolution, static_cast<float>(c.xdpi));
            EXPECT_FLOAT_EQ(tiff.yResolution, static_cast<float>(c.ydpi));
            EXPECT_EQ(run("tiffinfo " + quoted(file.path)).exitStatus, 0);
        }
    }
    if (c.pages > 1) {
        EXPECT_NE(posted[0].path, posted[1].path);
    }
    if (c.format == kOutputFormatTIFF) {
        EXPECT_TRUE(tempFilesWithExtension(".jpg").empty());
    }
    EXPECT_EQ(writer->pageCounter(), c.pages);
}

INSTANTIATE_TEST_SUITE_P(Formats, WriterPages,
                         ::testing::Values(PageCase{"GreyLetterJpeg", kOutputFormatJPEG, 2550, 3300, 300, 300, 1, 1},
                                           PageCase{"ColourJpegTwoPagesUnequalDpi", kOutputFormatJPEG, 320, 200, 150,
                                                    300, 3, 2},
                                           PageCase{"NoChannelsMeansGrey", kOutputFormatJPEG, 64, 32, 100, 100, 0, 1},
                                           PageCase{"ColourTiffTwoPages", kOutputFormatTIFF, 320, 200, 200, 100, 3, 2},
                                           PageCase{"GreyTiff", kOutputFormatTIFF, 256, 128, 300, 300, 1, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Catches a PDF with the wrong page count or size, a broken file, a wrong name, or page JPEGs kept.
TEST_F(WriterTest, PdfJobSavesOneDocumentNamedByTheFileNumber) {
    const auto image = test::makeTestImage(2550, 3300, 1);
    auto writer = makeWriter(2550, 300, 3300, 300, 1, kOutputFormatPDF);
    for (int page = 0; page < 3; ++page)
        ASSERT_TRUE(writePage(*writer, image, 3300));
    EXPECT_TRUE(delegate_.posted().empty()); // nothing before the job ends
    writer->jobEnd();
    writer->jobEnd(); // a second end does nothing more

    const auto posted = delegate_.posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].path, temp_ + "scan001.pdf");
    EXPECT_EQ(posted[0].format, kOutputFormatPDF);
    EXPECT_EQ(run("qpdf --check " + quoted(posted[0].path)).exitStatus, 0);
    const auto info = run("pdfinfo -f 1 -l 3 " + quoted(posted[0].path));
    EXPECT_EQ(info.exitStatus, 0) << info.output;
    EXPECT_TRUE(std::regex_search(info.output, std::regex("Pages:\\s+3\\n"))) << info.output;
    for (int page = 1; page <= 3; ++page) {
        const std::regex size("Page\\s+" + std::to_string(page) + " size:\\s+612 x 792 pts");
        EXPECT_TRUE(std::regex_search(info.output, size)) << info.output;
    }
    EXPECT_TRUE(tempFilesWithExtension(".jpg").empty());
    EXPECT_EQ(defaults_->stringForKey(kFileNumberKey), "2");

    // The document opens at its last page, at the top.
    const std::string plain = base_ + "/plain.pdf";
    ASSERT_EQ(run("qpdf --qdf --object-streams=disable " + quoted(posted[0].path) + " " + quoted(plain)).exitStatus, 0);
    const auto pages = run("qpdf --show-pages " + quoted(plain));
    std::smatch lastPage;
    ASSERT_TRUE(std::regex_search(pages.output, lastPage, std::regex("page 3: (\\d+) 0 R"))) << pages.output;
    std::ifstream in(plain, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    text = std::regex_replace(text, std::regex("\\s+"), " ");
    std::smatch action;
    ASSERT_TRUE(std::regex_search(text, action, std::regex("/OpenAction (\\d+) 0 R")));
    const std::regex destination(" " + action[1].str() + " 0 obj \\[ (\\d+) 0 R /XYZ 0 792 1 \\] endobj");
    std::smatch target;
    ASSERT_TRUE(std::regex_search(text, target, destination));
    EXPECT_EQ(target[1], lastPage[1]);
}

// Catches a missing temporary folder being taken for a page: nothing is written or posted, and
// the caller learns why.
TEST_F(WriterTest, PageThatCannotBeCreatedDropsItsLines) {
    std::ofstream(base_ + "/not-a-folder") << "x";
    setBaseDirectoriesForTesting(base_ + "/not-a-folder", base_ + "/data", base_ + "/config");
    auto writer = makeWriter(64, 100, 64, 100, 3, kOutputFormatJPEG);
    EXPECT_FALSE(writer->pageStart());
    EXPECT_NE(writer->pageStartError(), 0);
    EXPECT_FALSE(writer->isStart());
    const std::vector<uint8_t> row(64 * 3, 1);
    EXPECT_TRUE(writer->writeImageLine(0, row.data(), row.size()));
    EXPECT_EQ(writer->pageStop().outcome, WriteResult::Outcome::nothing);
    writer->jobEnd();
    EXPECT_TRUE(delegate_.posted().empty());
}

struct FileNumberCase {
    const char* name;
    const char* stored; // nullptr: no value stored
    int64_t used;
    const char* next;
};

class WriterFileNumber : public WriterTest, public ::testing::WithParamInterface<FileNumberCase> {};

// Catches a counter that does not wrap at 999 or trusts a stored value it never wrote.
TEST_P(WriterFileNumber, NamesThePdfAndMovesOn) {
    const FileNumberCase& c = GetParam();
    if (c.stored != nullptr)
        defaults_->setString(kFileNumberKey, c.stored);
    auto writer = makeWriter(64, 100, 64, 100, 3, kOutputFormatPDF);
    EXPECT_EQ(writer->fileNumber(), c.used);
    ASSERT_TRUE(writePage(*writer, test::makeTestImage(64, 64, 3), 64));
    writer->jobEnd();
    const auto posted = delegate_.posted();
    ASSERT_EQ(posted.size(), 1u);
    char expected[32];
    std::snprintf(expected, sizeof expected, "scan%03lld.pdf", static_cast<long long>(c.used));
    EXPECT_EQ(fs::path(posted[0].path).filename().string(), expected);
    EXPECT_EQ(defaults_->stringForKey(kFileNumberKey), c.next);
}

INSTANTIATE_TEST_SUITE_P(
    Counter, WriterFileNumber,
    ::testing::Values(FileNumberCase{"Missing", nullptr, 1, "2"}, FileNumberCase{"Middle", "41", 41, "42"},
                      FileNumberCase{"WrapsAfter999", "999", 999, "1"}, FileNumberCase{"Zero", "0", 1, "2"},
                      FileNumberCase{"TooLarge", "5000", 1, "2"}, FileNumberCase{"NotANumber", "abc", 1, "2"}),
    [](const auto& info) { return std::string(info.param.name); });

// Catches a leftover or foreign file being overwritten by a new page or PDF.
TEST_F(WriterTest, ExistingTemporaryFilesAreSkippedNeverTruncated) {
    const std::string takenPdf = temp_ + "scan001.pdf";
    const std::string leftover = temp_ + "scanAAAAAA.jpg";
    for (const std::string& path : {takenPdf, leftover})
        std::ofstream(path) << "someone else's";

    auto writer = makeWriter(64, 100, 64, 100, 3, kOutputFormatPDF);
    ASSERT_TRUE(writePage(*writer, test::makeTestImage(64, 64, 3), 64));
    writer->jobEnd();
    const auto posted = delegate_.posted();
    ASSERT_EQ(posted.size(), 1u);
    // The numbered name is taken: a unique one does as well.
    EXPECT_NE(posted[0].path, takenPdf);
    EXPECT_TRUE(std::regex_match(fs::path(posted[0].path).filename().string(), std::regex("scan\\w{6}\\.pdf")))
        << posted[0].path;
    for (const std::string& path : {takenPdf, leftover}) {
        std::ifstream in(path);
        std::string content;
        std::getline(in, content);
        EXPECT_EQ(content, "someone else's") << path;
    }
    EXPECT_EQ(run("qpdf --check " + quoted(posted[0].path)).exitStatus, 0);
}

// Catches leftovers of earlier runs piling up, and a clean-up that takes files it did not make
// or pages of a job that is running now.
TEST_F(WriterTest, StaleFilesOfTheWriterAreRemovedOthersStay) {
    const auto dayAndAMinuteAgo = fs::file_time_type::clock::now() - std::chrono::hours(24) - std::chrono::minutes(1);
    const std::vector<std::string> stale{"scanAb12Cd.jpg", "scanXy34Zw.tiff", "scan007.pdf"};
    const std::vector<std::string> kept{"scanQwErTy.jpg", "notes.txt", "scan.jpg", "scanabc.pdf", "ScanPreview.raw"};
    for (const std::string& name : stale)
        std::ofstream(temp_ + name) << "old";
    for (const std::string& name : kept)
        std::ofstream(temp_ + name) << "keep";
    for (const std::string& name : stale)
        fs::last_write_time(temp_ + name, dayAndAMinuteAgo);
    for (const char* name : {"notes.txt", "scan.jpg", "scanabc.pdf", "ScanPreview.raw"})
        fs::last_write_time(temp_ + name, dayAndAMinuteAgo);

    EXPECT_EQ(ImageFormatConverter::removeStaleTemporaryFiles(), 3);
    for (const std::string& name : stale)
        EXPECT_FALSE(fs::exists(temp_ + name)) << name;
    for (const std::string& name : kept)
        EXPECT_TRUE(fs::exists(temp_ + name)) << name;
}

// Catches lines written past the page height, outside a page or after the job.
TEST_F(WriterTest, LinesOutsideThePageAreDropped) {
    const uint32_t width = 16, height = 3300;
    auto writer = makeWriter(width, 300, height, 300, 1, kOutputFormatJPEG);
    const std::vector<uint8_t> grey(width, 200), black(width, 0);
    writer->writeImageLine(0, black.data(), width); // before any page
    ASSERT_TRUE(writer->pageStart());
    EXPECT_FALSE(writer->pageStart()); // one page at a time
    for (uint32_t y = 0; y < height; ++y)
        writer->writeImageLine(y, grey.data(), width);
    writer->writeImageLine(height, black.data(), width); // line 3301
    writer->pageStop();
    writer->jobEnd();
    writer->writeImageLine(0, black.data(), width);
    EXPECT_FALSE(writer->pageStart());

    const auto posted = delegate_.posted();
    ASSERT_EQ(posted.size(), 1u);
    const auto jpeg = test::readJpegFile(posted[0].path);
    ASSERT_TRUE(jpeg.ok);
    EXPECT_EQ(jpeg.height, height);
    for (size_t y : {size_t{0}, size_t{height - 1}})
        for (int x = 0; x < jpeg.width; ++x)
            EXPECT_NEAR(jpeg.row(int(y))[x], 200, 3) << "row " << y;
}

// Catches libjpeg reading past a short row (ASan), and a page lost for missing lines.
TEST_F(WriterTest, ShortRowsArePaddedAndMissingLinesLeftWhite) {
    const uint32_t width = 100, height = 64;
    auto writer = makeWriter(width, 100, height, 100, 3, kOutputFormatJPEG);
    ASSERT_TRUE(writer->pageStart());
    const std::vector<uint8_t> shortRow(5, 0);
    for (uint32_t y = 0; y < height / 2; ++y)
        writer->writeImageLine(y, shortRow.data(), shortRow.size());
    writer->pageStop();

    const auto posted = delegate_.posted();
    ASSERT_EQ(posted.size(), 1u);
    const auto jpeg = test::readJpegFile(posted[0].path);
    ASSERT_TRUE(jpeg.ok);
    EXPECT_EQ(jpeg.height, height);
    EXPECT_NEAR(jpeg.row(0)[150], 0, 4);            // padding of the short rows
    EXPECT_NEAR(jpeg.row(height - 1)[150], 255, 4); // the missing half is white
}

// Catches an empty page being posted as if it were a scan, or dropped without a word, and page
// files left behind by a page dropped, a page abandoned or a job discarded.
TEST_F(WriterTest, PagesNotKeptLeaveNothingBehind) {
    auto writer = makeWriter(64, 100, 64, 100, 3, kOutputFormatJPEG);
    ASSERT_TRUE(writer->pageStart());
    EXPECT_TRUE(writer->pageStop().lost());
    ASSERT_TRUE(writer->pageStart());
    writer->abandonPage();
    EXPECT_FALSE(writer->isStart());
    writer->jobEnd();
    EXPECT_TRUE(delegate_.posted().empty());
    EXPECT_EQ(writer->pageCounter(), 0u);

    auto pdf = makeWriter(64, 100, 64, 100, 3, kOutputFormatPDF);
    ASSERT_TRUE(writePage(*pdf, test::makeTestImage(64, 64, 3), 64));
    ASSERT_TRUE(pdf->pageStart());
    pdf->discardJob();
    EXPECT_EQ(pdf->jobEnd().outcome, WriteResult::Outcome::nothing);
    EXPECT_TRUE(delegate_.posted().empty());
    EXPECT_TRUE(fs::is_empty(temp_));
}

// Catches a race between the decoder's line writing and the job's page and job calls.
TEST_F(WriterTest, LinesFromAnotherThreadNeverCorruptAPage) {
    const uint32_t width = 64, height = 48;
    auto writer = makeWriter(width, 100, height, 100, 3, kOutputFormatJPEG);
    std::atomic<bool> stop{false};
    std::thread lines([&] {
        const std::vector<uint8_t> row(width * 3, 90);
        for (int i = 0; i < 200000 && !stop.load(); ++i)
            writer->writeImageLine(static_cast<uint64_t>(i % height), row.data(), row.size());
    });
    for (int page = 0; page < 20; ++page) {
        if (writer->pageStart()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            writer->pageStop();
        }
    }
    writer->jobEnd();
    stop = true;
    lines.join();
    EXPECT_NE(writer->processingThread(), std::thread::id());
    for (const Posted& file : delegate_.posted()) {
        const auto jpeg = test::readJpegFile(file.path);
        ASSERT_TRUE(jpeg.ok) << file.path;
        EXPECT_EQ(jpeg.height, height);
    }
}

// Runs `body` in a child process whose files may not grow past a limit it sets itself, and returns
// the child's exit code (bits name what went wrong).
int inChild(const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN); // a write past the limit then fails with EFBIG
        _exit(body());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return 255;
    return WEXITSTATUS(status);
}

void limitFileSize(rlim_t bytes) {
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
}

test::TestImage noise(uint32_t width, uint32_t height) {
    test::TestImage image{width, height, 3, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
    std::minstd_rand random(7);
    for (uint8_t& byte : image.pixels)
        byte = static_cast<uint8_t>(random());
    return image;
}

// Catches a full disk during compression crashing the writer or posting a broken page, and a
// writer that cannot start a fresh page afterwards.
TEST_F(WriterTest, FailedWriteAbandonsThePageAndTheNextPageWorks) {
    const int code = inChild([this] {
        const auto image = noise(256, 256);
        auto writer = makeWriter(256, 100, 256, 100, 3, kOutputFormatJPEG);
        limitFileSize(2000);
        if (!writer->pageStart())
            return 8;
        const size_t stride = 256 * 3;
        for (uint32_t y = 0; y < 256; ++y)
            writer->writeImageLine(y, &image.pixels[y * stride], stride);
        const WriteResult stopped = writer->pageStop();
        int result = delegate_.posted().empty() ? 0 : 1;
        if (!stopped.lost() || stopped.error != EFBIG || !fs::is_empty(temp_))
            result |= 16;
        limitFileSize(RLIM_INFINITY);
        if (!writePage(*writer, image, 256))
            result |= 2;
        const auto posted = delegate_.posted();
        if (posted.size() != 1 || test::readJpegFile(posted[0].path).height != 256)
            result |= 4;
        return result;
    });
    EXPECT_EQ(code, 0) << "1: failed page posted, 2: no fresh page, 4: fresh page unreadable, 8: no page, "
                          "16: not reported lost with its cause, or its file left";
}

// Catches a TIFF page lost when the TIFF cannot be written: its JPEG must be handed over instead.
TEST_F(WriterTest, TiffThatCannotBeWrittenHandsOverThePageJpeg) {
    const int code = inChild([this] {
        const auto image = noise(512, 512);
        uintmax_t jpegSize = 0;
        {
            auto probe = makeWriter(512, 100, 512, 100, 3, kOutputFormatJPEG);
            writePage(*probe, image, 512);
            if (delegate_.posted().size() != 1)
                return 8;
            jpegSize = fs::file_size(delegate_.posted()[0].path);
        }
        auto writer = makeWriter(512, 100, 512, 100, 3, kOutputFormatTIFF);
        limitFileSize(jpegSize + 65536); // the page JPEG fits, the TIFF does not
        writePage(*writer, image, 512);
        limitFileSize(RLIM_INFINITY);
        const auto posted = delegate_.posted();
        if (posted.size() != 2)
            return 1;
        int result = 0;
        if (posted[1].format != kOutputFormatJPEG || fs::path(posted[1].path).extension() != ".jpg")
            result |= 2;
        if (test::readJpegFile(posted[1].path).height != 512)
            result |= 4;
        if (!tempFilesWithExtension(".tiff").empty())
            result |= 16;
        return result;
    });
    EXPECT_EQ(code, 0) << "1: not posted, 2: not the JPEG, 4: JPEG unreadable, 8: probe failed, "
                          "16: partial TIFF left";
}

// Catches the good pages of a PDF job lost with a page that could not be written (as a page JPEG,
// or into the PDF itself): the PDF of the pages before is saved, and nothing is left behind.
TEST_F(WriterTest, PdfKeepsThePagesBeforeALostPage) {
    const int code = inChild([this] {
        const test::TestImage flat{256, 256, 3, std::vector<uint8_t>(256 * 256 * 3, 200)};
        const auto busy = noise(256, 256);
        auto writer = makeWriter(256, 100, 256, 100, 3, kOutputFormatPDF);
        limitFileSize(20000); // a flat page fits, a noisy one does not
        int result = 0;
        writePage(*writer, flat, 256);
        writePage(*writer, flat, 256);
        if (!writer->pageStart())
            return 64;
        for (uint32_t y = 0; y < 256; ++y)
            writer->writeImageLine(y, &busy.pixels[y * 256 * 3], 256 * 3);
        if (!writer->pageStop().lost())
            result |= 1;
        const WriteResult saved = writer->jobEnd();
        limitFileSize(RLIM_INFINITY);
        const auto posted = delegate_.posted();
        if (saved.outcome != WriteResult::Outcome::written || posted.size() != 1)
            return result | 2;
        if (run("qpdf --check " + quoted(posted[0].path)).exitStatus != 0 ||
            !std::regex_search(run("pdfinfo " + quoted(posted[0].path)).output, std::regex("Pages:\\s+2\\n")))
            result |= 4;
        fs::remove(posted[0].path);
        if (!fs::is_empty(temp_))
            result |= 8;

        // Each page fits alone, two do not: the second cannot join the PDF and is lost there, and
        // the document still closes on the first.
        auto big = makeWriter(256, 100, 256, 100, 3, kOutputFormatPDF);
        const uintmax_t pageSize = [&] {
            auto probe = makeWriter(256, 100, 256, 100, 3, kOutputFormatJPEG);
            writePage(*probe, busy, 256);
            const uintmax_t size = fs::file_size(delegate_.posted().back().path);
            fs::remove(delegate_.posted().back().path);
            return size;
        }();
        delegate_.clear();
        limitFileSize(pageSize + pageSize / 2);
        writePage(*big, busy, 256);
        if (!big->pageStart())
            return result | 64;
        for (uint32_t y = 0; y < 256; ++y)
            big->writeImageLine(y, &busy.pixels[y * 256 * 3], 256 * 3);
        const WriteResult second = big->pageStop();
        const WriteResult closed = big->jobEnd();
        limitFileSize(RLIM_INFINITY);
        if (!second.lost() || second.error != EFBIG)
            result |= 16;
        const std::string document = delegate_.posted().empty() ? std::string() : delegate_.posted()[0].path;
        if (closed.outcome != WriteResult::Outcome::written || delegate_.posted().size() != 1 ||
            run("qpdf --check " + test::quoted(document)).exitStatus != 0 ||
            !std::regex_search(run("pdfinfo " + test::quoted(document)).output, std::regex("Pages:\\s+1\\n")))
            result |= 32;
        if (!delegate_.posted().empty())
            fs::remove(delegate_.posted()[0].path);
        if (!fs::is_empty(temp_))
            result |= 128;
        return result;
    });
    EXPECT_EQ(code, 0) << "1: lost page not reported, 2: no PDF of the pages before, 4: PDF unreadable or not 2 "
                          "pages, 8: files left, 16: page that outgrew the PDF not reported, 32: no valid PDF of "
                          "the first page, 64: no page, 128: files left";
}

// Catches the pages of a PDF lost with its temporary folder: the folder removed, or so full that
// the document's end cannot be written. The receiver still gets a whole document of them.
TEST_F(WriterTest, PdfSurvivesItsTemporaryFolderGoingAway) {
    const auto image = test::makeTestImage(256, 256, 3);
    auto writer = makeWriter(256, 100, 256, 100, 3, kOutputFormatPDF);
    ASSERT_TRUE(writePage(*writer, image, 256));
    ASSERT_TRUE(writePage(*writer, image, 256));
    fs::remove_all(temp_);
    // The folder is made again for the next page; the document keeps every page.
    ASSERT_TRUE(writePage(*writer, image, 256));
    writer->jobEnd();
    auto posted = delegate_.posted();
    ASSERT_EQ(posted.size(), 1u);
    const std::string copy = base_ + "/removed.pdf";
    std::ofstream(copy, std::ios::binary) << posted[0].content;
    EXPECT_EQ(run("qpdf --check " + quoted(copy)).exitStatus, 0);
    EXPECT_EQ(run("qpdf --show-npages " + quoted(copy)).output, "3\n");

    // The end of the document does not fit: it travels with the file.
    delegate_.clear();
    temp_ = temporaryDirectory();
    const int code = inChild([&] {
        auto full = makeWriter(256, 100, 256, 100, 3, kOutputFormatPDF);
        writePage(*full, image, 256);
        const uintmax_t size = fs::file_size(full->destFilePath());
        limitFileSize(size + 100); // the next page does not fit, nor the page tree and table
        writePage(*full, image, 256);
        full->jobEnd();
        limitFileSize(RLIM_INFINITY);
        const auto handed = delegate_.posted();
        if (handed.size() != 1)
            return 1;
        std::ofstream(base_ + "/full.pdf", std::ios::binary) << handed[0].content;
        return 0;
    });
    ASSERT_EQ(code, 0);
    EXPECT_EQ(run("qpdf --check " + quoted(base_ + "/full.pdf")).exitStatus, 0);
    EXPECT_EQ(run("qpdf --show-npages " + quoted(base_ + "/full.pdf")).output, "1\n");
}

// Catches pages lost to the file counter: a defaults file that cannot be used and a leftover
// with the counter's name must not stop the PDF from being made.
TEST_F(WriterTest, PdfIsMadeWhenTheCounterCannotBeUsed) {
    ASSERT_EQ(mkfifo((base_ + "/fifo").c_str(), 0600), 0);
    defaults_ = std::make_unique<UserDefaults>(base_ + "/fifo");
    std::ofstream(temp_ + "scan001.pdf") << "a leftover of another run";
    auto writer = makeWriter(64, 100, 64, 100, 3, kOutputFormatPDF);
    for (int page = 0; page < 5; ++page)
        ASSERT_TRUE(writePage(*writer, test::makeTestImage(64, 64, 3), 64));
    EXPECT_EQ(writer->jobEnd().outcome, WriteResult::Outcome::written);
    const auto posted = delegate_.posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_NE(posted[0].path, temp_ + "scan001.pdf");
    EXPECT_EQ(run("qpdf --show-npages " + quoted(posted[0].path)).output, "5\n");
}

// Catches TIFF pages that differ from what was scanned or from the files written before: the
// same pixels as the page JPEG (grey pages as RGB), LZW with the horizontal predictor, strips of
// about 8 KiB, unsigned samples, resolution in inches.
TEST_F(WriterTest, TiffPagesHoldTheJpegPixelsAndTheUsualTags) {
    for (const uint32_t channels : {3u, 1u}) {
        SCOPED_TRACE(channels == 3 ? "colour" : "grey");
        const auto image = test::makeTestImage(320, 200, int(channels));
        auto jpegWriter = makeWriter(320, 200, 200, 100, channels, kOutputFormatJPEG);
        auto tiffWriter = makeWriter(320, 200, 200, 100, channels, kOutputFormatTIFF);
        ASSERT_TRUE(writePage(*jpegWriter, image, 200));
        ASSERT_TRUE(writePage(*tiffWriter, image, 200));
        const auto posted = delegate_.posted();
        ASSERT_EQ(posted.size(), 2u);
        const auto jpeg = test::readJpegFile(posted[0].path);
        ASSERT_TRUE(jpeg.ok);

        TIFF* tiff = TIFFOpen(posted[1].path.c_str(), "r");
        ASSERT_NE(tiff, nullptr);
        uint16_t compression = 0, predictor = 0, photometric = 0, sampleFormat = 0, bits = 0;
        uint32_t rowsPerStrip = 0;
        TIFFGetField(tiff, TIFFTAG_COMPRESSION, &compression);
        TIFFGetField(tiff, TIFFTAG_PREDICTOR, &predictor);
        TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFGetField(tiff, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
        TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetField(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        EXPECT_EQ(compression, COMPRESSION_LZW);
        EXPECT_EQ(predictor, PREDICTOR_HORIZONTAL);
        EXPECT_EQ(photometric, PHOTOMETRIC_RGB);
        EXPECT_EQ(sampleFormat, SAMPLEFORMAT_UINT);
        EXPECT_EQ(bits, 8);
        EXPECT_EQ(rowsPerStrip, 8u); // 8192 / (320 x 3)
        std::vector<uint8_t> row(320 * 3);
        for (uint32_t y = 0; y < 200; ++y) {
            ASSERT_EQ(TIFFReadScanline(tiff, row.data(), y), 1);
            for (uint32_t x = 0; x < 320; ++x)
                for (uint32_t c = 0; c < 3; ++c)
                    ASSERT_EQ(row[x * 3 + c], jpeg.row(int(y))[x * channels + (channels == 3 ? c : 0)])
                        << "x " << x << " y " << y;
        }
        TIFFClose(tiff);
        EXPECT_EQ(run("tiffinfo " + quoted(posted[1].path)).exitStatus, 0);
        for (const Posted& file : posted)
            fs::remove(file.path);
        delegate_.clear();
    }
}

} // namespace
} // namespace rq
