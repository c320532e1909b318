// The XDG user-folders file ("$XDG_CONFIG_HOME/user-dirs.dirs", core/ZqFileSystem.cpp), which the
// desktop's tools write and the shell reads, as getSpecialFolder reads it for the documents and
// downloads folders. Nothing of the file is ever run, by the program or by this target.
//
// Input: a first byte of options (bit 0: the rest is the file as it stands, else a description
// of the file that this target writes out; bits 1-2: 1 pads the file with a comment to exactly
// 64 KiB, the reader's limit, 2 to one byte more), then the file or its description.
//
// Properties: for a described file, both folders are what a model of the shell's reading gives:
// the last assignment that stays in the shell (a plain or exported assignment, alone or with
// others; not one before a command's name, nor one in a pipeline, nor a word of another command;
// comments, blank lines, ';' and continued lines between them) with its value's quoting undone
// (bare words with backslashes, single quotes, double quotes with the backslash escaping only $ `
// " \ and a new line, and a lone backslash otherwise kept), $HOME, ${HOME} and a leading ~
// expanded, and unknown when the value needs anything else of the shell (another variable, one
// of the shell's own parameters, a command, another user's home); the folder is that value
// without trailing slashes when it is absolute, else the one in the home folder. A file over 64
// KiB names no folder. For any file: each folder is the one in the home folder or an absolute
// path without a NUL, and the home one when the file does not hold the key's name.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "ZqFileSystem.h"
#include "ZqSpecialFolder.h"
#include "ZqString.h"

namespace {

constexpr size_t kLimit = 64 * 1024;

const char* const kKeys[] = {"XDG_DOCUMENTS_DIR", "XDG_DOWNLOAD_DIR", "XDG_MUSIC_DIR",
                             "XDG_DOCUMENTS_DIRS"};

// What the model knows of one key: its last value in the shell, and whether it is known.
struct Value {
    bool assigned = false;
    bool known = true;
    std::string text;
};

bool inName(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= '0' && c <= '9');
}

// One word written with its quoting from pieces the input chooses, and the value the shell makes
// of it.
class WordWriter {
public:
    explicit WordWriter(const std::string& home) : home_(home) {}

    void literal(const std::string& text, int style) {
        value_ += text;
        switch (style % 4) {
            case 0:  // bare: every character a shell treats specially behind a backslash
                for (char c : text) {
                    if (c == '\n') {
                        append("'\n'");
                    } else if (!inName(c) && c != '/' && c != '.' && c != '-' && c != '+' &&
                               c != ',' && c != '@' && c != '%' && c != '^' &&
                               static_cast<unsigned char>(c) < 0x80) {
                        append(std::string("\\") + c);
                    } else {
                        append(std::string(1, c));
                    }
                }
                break;
            case 1: {  // single quotes; a quote inside as '\''
                std::string out = "'";
                for (char c : text) {
                    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
                }
                append(out + "'");
                break;
            }
            case 2:    // double quotes, $ ` " \ escaped
            case 3: {  // the same, a backslash before any other character left alone
                std::string out = "\"";
                for (size_t i = 0; i < text.size(); ++i) {
                    const char c = text[i];
                    const char next = i + 1 < text.size() ? text[i + 1] : '"';
                    if (c == '\\' && style % 4 == 3 && std::string("$`\"\\\n").find(next) ==
                                                            std::string::npos) {
                        out += c;
                    } else if (c == '$' || c == '`' || c == '"' || c == '\\') {
                        out += '\\';
                        out += c;
                    } else {
                        out += c;
                    }
                }
                append(out + "\"");
                break;
            }
        }
    }

    // $HOME in one of its forms, bare or in double quotes.
    void home(int form) {
        value_ += home_;
        const bool braced = (form & 1) != 0;
        const std::string name = braced ? "${HOME}" : "$HOME";
        const bool quoted = (form & 2) != 0;
        append(quoted ? "\"" + name + "\"" : name, !braced && !quoted);
    }

    // A leading "~/" (only at the word's start; elsewhere a literal "~/").
    void tilde() {
        if (!text_.empty()) {
            literal("~/", 0);
            return;
        }
        value_ += home_ + "/";
        append("~/");
    }

    // Something the reader cannot know without running the shell.
    void unknown(int form) {
        static const char* const kForms[] = {"$OTHER",  "${OTHER}", "$(id -u)", "`id -u`",
                                             "$1",      "$$",       "\"$USER\"", "$((1+2))"};
        known_ = false;
        append(kForms[form % 8], form % 8 == 0);
    }

    // A line continued: removed by the shell, outside quotes.
    void continuation() {
        append("\\\n");
    }

    const std::string& text() const { return text_; }
    const std::string& value() const { return value_; }
    bool known() const { return known_; }

private:
    // Appends, writing a bare $NAME before a name character as ${NAME} so that the name ends.
    void append(const std::string& piece, bool bareName = false) {
        if (bareNameEnds_ && !piece.empty() && inName(piece[0])) {
            const size_t dollar = text_.rfind('$');
            const std::string name = text_.substr(dollar + 1);
            text_ = text_.substr(0, dollar) + "${" + name + "}";
        }
        text_ += piece;
        bareNameEnds_ = bareName;
    }

    const std::string& home_;
    std::string text_;
    std::string value_;
    bool known_ = true;
    bool bareNameEnds_ = false;
};

// Writes the file a description gives, and what the shell would hold for each key.
std::string describedFile(zqfuzz::ByteReader& input, const std::string& home,
                          std::vector<Value>& values) {
    std::string file;
    while (!input.atEnd() && file.size() < 8192) {
        const uint8_t kind = input.byte();
        const uint8_t separator = input.byte();
        const std::string blanks = (separator & 4) != 0 ? " \t" : "";
        switch (kind % 8) {
            case 0:
            case 1:
            case 2:
            case 3:
            case 4: {
                // One to three assignments: plain, exported, before a command or in a pipeline,
                // or the words of another command.
                const int form = kind % 8;
                const size_t count = 1 + input.byte() % 3;
                std::string line = blanks + (form == 1 ? "export " : form == 4 ? "echo " : "");
                std::vector<std::pair<size_t, WordWriter>> words;
                for (size_t n = 0; n < count; ++n) {
                    const size_t key = input.byte() % 4;
                    WordWriter word(home);
                    const size_t pieces = input.byte() % 6;
                    for (size_t p = 0; p < pieces; ++p) {
                        const uint8_t piece = input.byte();
                        switch (piece % 8) {
                            case 0:
                            case 1:
                            case 2: {
                                std::string text = input.until(0);
                                std::string clean;
                                for (char c : text) {
                                    if (c != '\0') {
                                        clean += c;
                                    }
                                }
                                word.literal(clean, piece >> 3);
                                break;
                            }
                            case 3:
                                word.home(piece >> 3);
                                break;
                            case 4:
                                word.tilde();
                                break;
                            case 5:
                                word.unknown(piece >> 3);
                                break;
                            case 6:
                                word.continuation();
                                break;
                            default:
                                word.literal("/", 0);
                                break;
                        }
                    }
                    line += std::string(n > 0 ? " " : "") + kKeys[key] + "=" + word.text();
                    words.emplace_back(key, std::move(word));
                }
                if (form == 2) {
                    line += " true";
                } else if (form == 3) {
                    line += " | cat";
                }
                // Only plain and exported assignments stay in the shell.
                if (form <= 1) {
                    for (const auto& [key, word] : words) {
                        values[key].assigned = true;
                        values[key].known = word.known();
                        values[key].text = word.value();
                    }
                }
                file += line;
                // A pipeline is the last command of its line here.
                file += (separator & 1) != 0 && form != 3 ? ";" : "\n";
                break;
            }
            case 5:
                file += blanks + "# " + kKeys[input.byte() % 4] + "=/commented\n";
                break;
            case 6:
                file += blanks + "\n";
                break;
            default: {
                // A comment after a command.
                const size_t key = input.byte() % 4;
                file += blanks + kKeys[key] + "=/a/b #" + kKeys[(key + 1) % 4] + "=/c\n";
                values[key] = Value{true, true, "/a/b"};
                break;
            }
        }
    }
    return file;
}

std::string folderOf(uint32_t kind) {
    ZqString out;
    if (ZqFileSystem::getSpecialFolder(kind, kZqDomainUser, out) != 0 || out.text() == nullptr) {
        return "(none)";
    }
    return std::string(out.text(), out.length());
}

std::string expectedFolder(const Value& value, const std::string& home, const char* fallback) {
    if (!value.assigned || !value.known || value.text.empty() || value.text[0] != '/' ||
        value.text.find('\0') != std::string::npos) {
        return home + fallback;
    }
    std::string path = value.text;
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    if (size == 0) {
        return 0;
    }
    const char* homeVariable = getenv("HOME");
    const char* configVariable = getenv("XDG_CONFIG_HOME");
    if (homeVariable == nullptr || configVariable == nullptr || homeVariable[0] != '/' ||
        configVariable[0] != '/') {
        return 0;
    }
    const std::string home = homeVariable;
    const std::string path = std::string(configVariable) + "/user-dirs.dirs";
    const bool raw = (data[0] & 1) != 0;
    const int padding = (data[0] >> 1) & 3;
    zqfuzz::ByteReader input(data + 1, size - 1);
    std::vector<Value> values(4);
    std::string file;
    if (raw) {
        const std::vector<uint8_t> rest = input.rest();
        file.assign(rest.begin(), rest.end());
    } else {
        file = describedFile(input, home, values);
    }
    if (padding == 1 || padding == 2) {
        const size_t target = kLimit + (padding == 2 ? 1 : 0);
        if (file.size() + 2 <= target) {
            file += "\n#" + std::string(target - file.size() - 2, 'x');
        }
    }
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(file.data(), static_cast<std::streamsize>(file.size()));
    }
    const std::string documents = folderOf(kZqSpecialFolderDocuments);
    const std::string downloads = folderOf(kZqSpecialFolderDownloads);
    unlink(path.c_str());

    const bool tooLarge = file.size() > kLimit;
    const std::pair<const std::string*, size_t> folders[] = {{&documents, 0}, {&downloads, 1}};
    for (const auto& [folder, key] : folders) {
        const char* fallback = key == 0 ? "/Documents" : "/Downloads";
        ZQ_FUZZ_CHECK(*folder == home + fallback ||
                          (!folder->empty() && (*folder)[0] == '/' &&
                           folder->find('\0') == std::string::npos),
                      std::string(kKeys[key]) + " gave \"" + *folder + "\"");
        if (tooLarge || file.find(kKeys[key]) == std::string::npos) {
            ZQ_FUZZ_CHECK(*folder == home + fallback,
                          std::string(kKeys[key]) + " gave \"" + *folder +
                              "\" from a file that names no such folder" +
                              (tooLarge ? " (over 64 KiB)" : ""));
        } else if (!raw) {
            const std::string expected = expectedFolder(values[key], home, fallback);
            ZQ_FUZZ_CHECK(*folder == expected, std::string(kKeys[key]) + " gave \"" + *folder +
                                                   "\", the shell \"" + expected + "\" from:\n" +
                                                   file);
        }
    }
    return 0;
}
