// rqscan-cli end to end: one folder breaks while a page is being scanned, and the pages finished
// before it must survive. Each row runs fault_row.sh in a private mount namespace (needs root),
// against rqscan-sim pausing half way through the page, so the fault lands inside that page.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "CliProcess.h"
#include "OutputReaders.h" // tests/support

namespace rq::clitest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

enum class Fault { TemporaryFull, TemporaryGone, OutputReadOnly, OutputFull };

struct FaultRow {
    const char* format; // jpeg, tiff, pdf
    bool feeder;        // 5 sheets, the fault on page 3; else the flatbed, the fault on page 1
    Fault fault;
};

const char* scriptRow(Fault fault) {
    switch (fault) {
    case Fault::TemporaryFull: return "temp-full";
    case Fault::TemporaryGone: return "temp-gone";
    case Fault::OutputReadOnly: return "output-read-only";
    case Fault::OutputFull: return "output-full";
    }
    return "";
}

std::string rowName(const FaultRow& row) {
    std::string format = row.format;
    format[0] = char(std::toupper(static_cast<unsigned char>(format[0])));
    const char* fault = "";
    switch (row.fault) {
    case Fault::TemporaryFull: fault = "TempFull"; break;
    case Fault::TemporaryGone: fault = "TempGone"; break;
    case Fault::OutputReadOnly: fault = "OutputReadOnly"; break;
    case Fault::OutputFull: fault = "OutputFull"; break;
    }
    return format + (row.feeder ? "_Feeder_" : "_Flatbed_") + fault;
}

void PrintTo(const FaultRow& row, std::ostream* os) {
    *os << rowName(row);
}

bool temporaryFault(Fault fault) {
    return fault == Fault::TemporaryFull || fault == Fault::TemporaryGone;
}

// 11 only for a folder that is really full, 10 for one that cannot be written to, 12 for a
// temporary folder that went away.
int expectedExit(Fault fault) {
    switch (fault) {
    case Fault::TemporaryFull:
    case Fault::OutputFull: return 11;
    case Fault::OutputReadOnly: return 10;
    case Fault::TemporaryGone: return 12;
    }
    return -1;
}

std::string unsharePath() {
    for (const char* path : {"/usr/bin/unshare", "/bin/unshare"})
        if (access(path, X_OK) == 0)
            return path;
    return {};
}

// Empty when this process can mount file systems in a private mount namespace, else why not.
std::string missingCapability() {
    if (geteuid() != 0)
        return "needs root to mount file systems in a private mount namespace";
    if (unsharePath().empty())
        return "needs unshare (util-linux)";
    TestHome probe;
    const test::CommandResult tried = test::runCommand(
        "unshare -m --propagation private mount -t tmpfs -o size=1m tmpfs " + test::shellQuoted(probe.root()) +
        " 2>&1");
    if (tried.exitStatus != 0)
        return "cannot mount in a private mount namespace here: " + tried.output;
    return {};
}

// What a row left behind. The output and temporary folders are copies the script took inside the
// namespace before its mounts went; the rescue folder is on the real disk.
struct Outcome {
    std::string faultNote; // "injected" when the fault landed while the page was being scanned
    std::string scriptLog;
    int exitStatus = -1;
    std::string out;
    std::string err;
    std::string output;     // the output folder as the program saw it
    std::string temporary;  // $XDG_CACHE_HOME/rqscan/tmp
    std::string rescue;     // $XDG_DATA_HOME/rqscan/rescued
    std::string outputCopy; // what the output folder held at the end
    std::string temporaryCopy;
    bool temporaryIsAFile = false;

    // Where `path`, as the program named it, can be read now.
    std::string readable(std::string path) const {
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        if (path == output || path.rfind(output + "/", 0) == 0)
            return outputCopy + path.substr(output.size());
        if (path == temporary || path.rfind(temporary + "/", 0) == 0)
            return temporaryCopy + path.substr(temporary.size());
        return path;
    }
};

Outcome runRow(const TestHome& home, const FaultRow& row, int page) {
    Outcome outcome;
    outcome.output = home.makeFolder("out");
    outcome.temporary = home.cacheHome() + "/rqscan/tmp";
    outcome.rescue = home.dataHome() + "/rqscan/rescued";
    const std::string collect = home.root() + "/collected";
    outcome.outputCopy = collect + "/out";
    outcome.temporaryCopy = collect + "/tmp";

    // The page's data pauses half way for 2 s (the test build gives up on a silent link after 4 s),
    // so the fault lands while that page is still being scanned.
    const std::string address = nextLoopbackAddress();
    std::vector<std::string> simOptions = {"--stall-page", std::to_string(page), "--stall-seconds", "2"};
    if (row.feeder)
        simOptions.insert(simOptions.end(), {"--sheets", "5"});
    SimProcess sim(address, simOptions, home.root());
    if (!sim.ready()) {
        outcome.faultNote = "the simulator did not start";
        return outcome;
    }
    const std::vector<std::string> argv = {unsharePath(), "-m", "--propagation", "private", "/bin/sh",
                                           RQSCAN_FAULT_ROW_SCRIPT, scriptRow(row.fault), std::to_string(page),
                                           outcome.output, collect,
                                           // the scan
                                           RQSCAN_CLI_PATH, "scan", address, "--source", row.feeder ? "adf" : "flatbed",
                                           "--resolution", "100", "--format", row.format, "--output", outcome.output};
    ChildProcess script(argv, home.environment(), home.root(), "fault-row");
    script.wait(240s);
    outcome.scriptLog = script.err();
    outcome.faultNote = readFile(collect + "/fault");
    while (!outcome.faultNote.empty() && outcome.faultNote.back() == '\n')
        outcome.faultNote.pop_back();
    const std::string status = readFile(collect + "/status");
    outcome.exitStatus = status.empty() ? -1 : std::stoi(status);
    outcome.out = readFile(collect + "/stdout");
    outcome.err = readFile(collect + "/stderr");
    outcome.temporaryIsAFile = fs::exists(collect + "/tmp-is-a-file");
    return outcome;
}

// Every file under `folder`, sorted (none when it does not exist).
std::vector<fs::path> filesUnder(const std::string& folder) {
    std::vector<fs::path> files;
    std::error_code error;
    if (!fs::is_directory(folder, error))
        return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<fs::path> pageFiles(const std::string& folder) {
    std::vector<fs::path> pages = filesUnder(folder);
    std::erase_if(pages, [](const fs::path& path) {
        const std::string ext = path.extension().string();
        return ext != ".jpg" && ext != ".jpeg" && ext != ".tif" && ext != ".tiff" && ext != ".pdf";
    });
    return pages;
}

// The program's own error lines ("rqscan-cli: ..."), without the progress lines that also say
// "page N".
std::string errorLines(const std::string& err) {
    std::string errors;
    for (const std::string& line : splitLines(err))
        if (line.rfind("rqscan-cli: ", 0) == 0)
            errors += line + "\n";
    return errors;
}

// Absolute paths named in `text`, without the punctuation of the sentence around them.
std::vector<std::string> pathsIn(const std::string& text) {
    std::vector<std::string> paths;
    size_t at = 0;
    while ((at = text.find('/', at)) != std::string::npos) {
        if (at > 0 && std::string(" (\"'").find(text[at - 1]) == std::string::npos) {
            ++at;
            continue;
        }
        size_t end = text.find_first_of(" \n\"'", at);
        if (end == std::string::npos)
            end = text.size();
        std::string path = text.substr(at, end - at);
        while (path.size() > 1 && std::string(".,;:)").find(path.back()) != std::string::npos)
            path.pop_back();
        paths.push_back(path);
        at = end;
    }
    return paths;
}

// The paths that follow the word "kept" on a line of `text`.
std::vector<std::string> pathsAfterKept(const std::string& text) {
    std::vector<std::string> paths;
    for (const std::string& line : splitLines(text)) {
        const size_t kept = line.find("kept");
        if (kept == std::string::npos)
            continue;
        for (const std::string& path : pathsIn(line.substr(kept)))
            paths.push_back(path);
    }
    return paths;
}

long qpdfPageCount(const std::string& path) {
    const test::CommandResult pages = test::runCommand("qpdf --show-npages " + test::shellQuoted(path));
    return pages.exitStatus == 0 ? std::strtol(pages.output.c_str(), nullptr, 10) : -1;
}

// "[a.jpg b.pdf(2p)]", for the summary of a failed row.
std::string listing(const std::string& folder) {
    std::string text = "[";
    for (const fs::path& file : filesUnder(folder)) {
        text += (text.size() > 1 ? " " : "") + file.filename().string();
        if (file.extension() == ".pdf")
            text += "(" + std::to_string(qpdfPageCount(file)) + "p)";
    }
    return text + "]";
}

class FaultTableTest : public ::testing::TestWithParam<FaultRow> {};

// Catches a folder failure that loses the pages finished before it (or keeps them as a broken or
// pageless PDF), gives the wrong exit status, leaves the user without the page that was lost, the
// folder that failed or where the kept pages are, or leaves part-written files behind.
TEST_P(FaultTableTest, FinishedPagesSurvive) {
    static const std::string missing = missingCapability();
    if (!missing.empty())
        GTEST_SKIP() << missing;
    const FaultRow& row = GetParam();
    const int page = row.feeder ? 3 : 1;
    const size_t kept = size_t(page - 1);
    TestHome home;
    const Outcome o = runRow(home, row, page);
    ASSERT_EQ(o.faultNote, "injected") << "the fault did not land inside page " << page << "; script: " << o.scriptLog
                                       << "\nstderr:\n"
                                       << o.err;
    const std::string context = "stderr:\n" + o.err + "stdout:\n" + o.out;
    const std::string errors = errorLines(o.err);

    // A flatbed image page whose folder went while it was scanned is finished through the file it
    // already had open: nothing was lost, and the run succeeds.
    const bool nothingLost = row.fault == Fault::TemporaryGone && !row.feeder && std::string(row.format) != "pdf";
    EXPECT_EQ(o.exitStatus, nothingLost ? 0 : expectedExit(row.fault)) << context;

    // The page where it went wrong: the one lost, or, when that page could still be finished and
    // kept, the one the scan stopped before.
    std::string lower = errors;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (!nothingLost) {
        EXPECT_TRUE(lower.find("page " + std::to_string(page)) != std::string::npos ||
                    lower.find("page " + std::to_string(page + 1)) != std::string::npos)
            << "the page is not named; " << context;
        const std::string failed = temporaryFault(row.fault) ? o.temporary : o.output;
        EXPECT_NE(errors.find(failed), std::string::npos)
            << "the folder that failed, " << failed << ", is not named; " << context;
    }

    // The pages finished before the fault: image files stay where they were saved; the PDF of them
    // goes to the output folder when it can still take it, else to the rescue folder. The page
    // under way may be kept too (whole) when it could still be finished, never more.
    const std::vector<fs::path> inOutput = pageFiles(o.outputCopy);
    const std::vector<fs::path> rescued = pageFiles(o.rescue);
    std::vector<fs::path> keptFiles;
    if (std::string(row.format) == "pdf") {
        const bool outputTakesIt = temporaryFault(row.fault);
        const std::vector<fs::path>& where = outputTakesIt ? inOutput : rescued;
        const std::vector<fs::path>& elsewhere = outputTakesIt ? rescued : inOutput;
        EXPECT_TRUE(elsewhere.empty()) << "a PDF in the wrong folder: " << elsewhere.front() << "; " << context;
        if (kept > 0) {
            EXPECT_EQ(where.size(), 1u) << "one PDF of the finished pages in " << (outputTakesIt ? o.output : o.rescue)
                                        << "; " << context;
        }
        EXPECT_LE(where.size(), 1u) << context;
        if (where.size() == 1) {
            EXPECT_EQ(where[0].extension(), ".pdf");
            EXPECT_EQ(test::qpdfCheck(where[0]), 0) << where[0];
            const long pages = qpdfPageCount(where[0]);
            EXPECT_TRUE(pages == long(kept) || pages == long(kept) + 1) << pages << " pages in " << where[0];
            keptFiles = where;
        }
    } else {
        // Pages already saved stay where they are; only the page under way may be rescued.
        if (temporaryFault(row.fault)) {
            EXPECT_TRUE(rescued.empty()) << "nothing to rescue when the output folder works: " << rescued.front();
        }
        EXPECT_GE(inOutput.size(), kept) << context;
        EXPECT_LE(inOutput.size() + rescued.size(), kept + 1) << context;
        keptFiles = inOutput;
        keptFiles.insert(keptFiles.end(), rescued.begin(), rescued.end());
        // A TIFF page that could not be converted (its folder gone) is kept as its JPEG.
        for (const fs::path& file : keptFiles) {
            if (file.extension() == ".jpg") {
                EXPECT_TRUE(test::readJpegFile(file).ok) << file;
            } else {
                EXPECT_TRUE(test::readTiffFile(file).ok) << file;
            }
        }
    }

    // Where the kept pages are: an error line says "kept" and then names one of them or the folder
    // holding them, as it exists (a run that lost nothing lists its files on stdout only).
    if (!keptFiles.empty() && !nothingLost) {
        bool told = false;
        for (const std::string& path : pathsAfterKept(errors)) {
            const fs::path named = o.readable(path);
            std::error_code error;
            for (const fs::path& file : keptFiles)
                told = told || fs::equivalent(named, file, error) || fs::equivalent(named, file.parent_path(), error);
        }
        EXPECT_TRUE(told) << "stderr does not say where the kept pages are (" << keptFiles.front().parent_path()
                          << "); " << context;
    }

    for (const std::string& line : splitLines(o.out))
        EXPECT_TRUE(fs::is_regular_file(o.readable(line))) << "listed on stdout but missing: " << line;

    // Nothing half-done left behind.
    if (!o.temporaryIsAFile) {
        for (const fs::path& file : filesUnder(o.temporaryCopy))
            EXPECT_NE(file.filename().string().rfind("scan", 0), 0u) << "left in the temporary folder: " << file;
    }
    for (const std::string& folder : {o.outputCopy, o.rescue}) {
        for (const fs::path& file : filesUnder(folder)) {
            const std::string name = file.filename().string();
            EXPECT_FALSE(name.rfind(".rqscan-", 0) == 0 && file.extension() == ".part") << "partial file: " << file;
        }
    }

    if (HasFailure())
        std::cout << "what happened: exit " << o.exitStatus << "; output folder " << listing(o.outputCopy)
                  << "; rescued " << listing(o.rescue) << "; temporary folder "
                  << (o.temporaryIsAFile ? "a plain file" : listing(o.temporaryCopy)) << "\n";
}

std::vector<FaultRow> allRows() {
    std::vector<FaultRow> rows;
    for (const char* format : {"jpeg", "tiff", "pdf"})
        for (bool feeder : {true, false})
            for (Fault fault : {Fault::TemporaryFull, Fault::TemporaryGone, Fault::OutputReadOnly, Fault::OutputFull})
                rows.push_back({format, feeder, fault});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Table, FaultTableTest, ::testing::ValuesIn(allRows()),
                         [](const auto& info) { return rowName(info.param); });

} // namespace
} // namespace rq::clitest
