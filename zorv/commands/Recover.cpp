// zorv recover FILE [--accept | --from COPY]: a cut-off rewrite of FILE put right, or the way
// out of a refusal taken.

#include <string>

#include <zorv/IoError.hpp>
#include <zorv/LineFiles.hpp>
#include <zorv/ShortText.hpp>

#include "../Commands.hpp"

namespace zorv::cli {

namespace {

// Whether a cut-off rewrite stood for the file, put right: one whose copy passes its checks is
// put back; one that cannot be is refused, with the way out in the report.
int check(const std::string& file) {
    std::error_code ec;
    LineFile handle = openFile(file, {}, ec);
    bool stood = false;
    if (!ec) {
        stood = handle.putRight(ec);
    }
    if (ec) {
        return fail(file, ec);
    }
    writeLine(stood ? file + ": a cut-off rewrite stood, put right"
                    : file + ": whole, no cut-off rewrite stands");
    return finishOutput();
}

// The two ways out of a refusal: the file put back from `copy`, or, with `copy` empty, taken as
// it is.
int wayOut(const std::string& file, const std::string& copy) {
    const ShortText name(file);
    const ShortText copyName(copy);
    if (name.wasCut() || copyName.wasCut()) {
        return fail(copyName.wasCut() ? copy : file,
                    "a name longer than 255 bytes, more than recover takes");
    }
    if (copy.empty()) {
        LineFiles::acceptFile(name);
    } else {
        LineFiles::recoverFile(name, copyName);
    }
    if (takeIoError() != 0) {
        return failUnits(file);
    }
    writeLine(copy.empty() ? file + ": taken as it is, no cut-off rewrite stands"
                           : file + ": put back from " + copy);
    return finishOutput();
}

}  // namespace

void addRecover(CLI::App& zorv, Action& chosen) {
    struct Arguments {
        std::string file;
        std::string copy;
        bool accept = false;
    };
    auto arguments = std::make_shared<Arguments>();
    CLI::App& command = addCommand(
        zorv, "recover",
        "FILE: put right a rewrite of FILE cut off by a kill or a power cut, or take the way out "
        "of a refusal: --accept takes FILE as it is, --from COPY puts it back from COPY.",
        "  zorv recover notes.txt              put notes.txt right, or say why it cannot be\n"
        "  zorv recover --accept notes.txt     take notes.txt as it is, its old content kept\n"
        "  zorv recover --from old.txt notes.txt\n"
        "                                      put notes.txt back from the copy old.txt\n");
    addFile(command, arguments->file);
    CLI::Option* accept = command.add_flag(
        "--accept", arguments->accept,
        "take FILE as it is: its record goes, and the copy it names is set aside, kept");
    command
        .add_option("--from", arguments->copy,
                    "put FILE back from COPY, a copy of its old content that a refusal named or "
                    "that was set aside; what FILE holds now is kept beside it first")
        ->type_name("COPY")
        ->excludes(accept);
    command.callback([arguments, &chosen] {
        chosen = [arguments] {
            if (arguments->accept || !arguments->copy.empty()) {
                return wayOut(arguments->file, arguments->copy);
            }
            return check(arguments->file);
        };
    });
}

}  // namespace zorv::cli
