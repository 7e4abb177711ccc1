#include "cli/PdfAppend.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <qpdf/Pl_Discard.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "platform/FileSystem.h"

namespace rq::cli {

namespace {

// A damaged cross-reference table is an error here, not something to rebuild by guessing: a
// guessed document would be written back over the user's file.
std::unique_ptr<QPDF> openStrict(const std::string& path) {
    auto pdf = std::make_unique<QPDF>();
    pdf->setSuppressWarnings(true);
    pdf->setAttemptRecovery(false);
    pdf->processFile(path.c_str());
    return pdf;
}

std::string firstWarning(QPDF& pdf) {
    const std::vector<QPDFExc> warnings = pdf.getWarnings();
    return warnings.empty() ? std::string("it has errors") : warnings.front().what();
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Closes on every path out; the partial file goes unless it was renamed into place.
struct PartialFile {
    std::string path;
    FILE* file = nullptr;
    bool placed = false;
    ~PartialFile() {
        if (file != nullptr)
            std::fclose(file);
        if (!path.empty()) {
            if (!placed)
                unlink(path.c_str());
            unregisterOwnFile(path);
        }
    }
};

} // namespace

std::optional<std::string> appendTargetProblem(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        return std::string(std::strerror(errno));
    if (!S_ISREG(info.st_mode))
        return std::string("not a regular file");
    try {
        const std::unique_ptr<QPDF> pdf = openStrict(path);
        if (pdf->isEncrypted())
            return std::string("the PDF is encrypted");
        // Writing it to nowhere reads every object, as the append will: damage inside streams or
        // object streams shows here, before anything is scanned.
        Pl_Discard discard;
        QPDFWriter writer(*pdf);
        writer.setOutputPipeline(&discard);
        writer.write();
        if (pdf->anyWarnings())
            return "the PDF is damaged: " + firstWarning(*pdf);
        if (QPDFPageDocumentHelper(*pdf).getAllPages().empty())
            return std::string("the PDF has no pages");
    } catch (const QPDFExc& failure) {
        if (failure.getErrorCode() == qpdf_e_password)
            return std::string("the PDF is encrypted (it needs a password)");
        return std::string("the PDF is damaged: ") + failure.what();
    } catch (const std::exception& failure) {
        return std::string("the PDF is damaged: ") + failure.what();
    }
    return std::nullopt;
}

std::string appendPdfPages(const std::string& given, const std::vector<std::string>& additions) {
    // A link to the document stays a link: the real file is the one replaced.
    char* real = realpath(given.c_str(), nullptr);
    if (real == nullptr)
        return std::strerror(errno);
    const std::string document = real;
    std::free(real);
    struct stat original {};
    if (stat(document.c_str(), &original) != 0)
        return std::strerror(errno);
    const std::string folder = folderOf(document);

    PartialFile partial;
    try {
        const std::unique_ptr<QPDF> target = openStrict(document);
        if (target->isEncrypted())
            return "the PDF is encrypted";
        QPDFPageDocumentHelper pages(*target);
        // The sources' objects are copied when the document is written: they stay open until then.
        std::vector<std::unique_ptr<QPDF>> sources;
        for (const std::string& addition : additions) {
            sources.push_back(openStrict(addition));
            for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(*sources.back()).getAllPages())
                pages.addPage(page, false);
        }

        // The name deliveries give partial files, so a crash's leftover is swept like theirs.
        std::string name = folder + "/.rqscan-" + std::to_string(getpid()) + "-XXXXXX.part";
        const int fd = mkostemps(name.data(), 5, O_CLOEXEC);
        if (fd < 0)
            return std::string("cannot create a file in ") + folder + ": " + std::strerror(errno);
        partial.path = name;
        registerOwnFile(name);
        partial.file = fdopen(fd, "wb");
        if (partial.file == nullptr) {
            const int error = errno;
            close(fd);
            return std::strerror(error);
        }
        QPDFWriter writer(*target, name.c_str(), partial.file, false);
        writer.write();
        if (target->anyWarnings())
            return "the PDF is damaged: " + firstWarning(*target);
    } catch (const std::exception& failure) {
        return failure.what();
    }

    // The document keeps its permissions; its bytes are on the disk before its name moves.
    const int fd = fileno(partial.file);
    fchmod(fd, original.st_mode & 07777);
    if (std::fflush(partial.file) != 0 || fsync(fd) != 0)
        return std::string("cannot write ") + folder + ": " + std::strerror(errno);
    if (rename(partial.path.c_str(), document.c_str()) != 0)
        return std::string("cannot replace the document: ") + std::strerror(errno);
    partial.placed = true;
    const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        fsync(folderFd);
        close(folderFd);
    }
    return {};
}

} // namespace rq::cli
