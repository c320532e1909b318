#include <gtest/gtest.h>

#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "TestPaths.h"

// The legal notices page against what the program is made of. A library reaches the program in
// one of three ways: the program links it (a DT_NEEDED entry of its dynamic section), loads it by
// name while it runs (the name is among the texts of its read-only data), or its headers compile
// code into it (header-only libraries, inline code); the line tables of the debugging information
// name every header that contributed code. Each such file is
// traced to the Debian package that installed it, and the package to its source package: the page
// must hold the notices of a package of every source found, and every library it lists must be one
// of them. The system's C library and the kernel's headers are the operating system's own and are
// not listed.

namespace {

namespace fs = std::filesystem;

// The program's file mapped for reading.
class MappedFile {
public:
    explicit MappedFile(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        struct stat info {};
        if (::fstat(fd, &info) == 0 && info.st_size > 0) {
            void* mapped = ::mmap(nullptr, size_t(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (mapped != MAP_FAILED) {
                data_ = static_cast<const uint8_t*>(mapped);
                size_ = size_t(info.st_size);
            }
        }
        ::close(fd);
    }
    ~MappedFile() {
        if (data_) ::munmap(const_cast<uint8_t*>(data_), size_);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

struct Section {
    const uint8_t* bytes = nullptr;
    size_t size = 0;
};

// What the program's ELF file says of the libraries it is made with.
struct MadeWith {
    std::vector<std::string> needed;  // DT_NEEDED, in order
    std::set<std::string> loaded;     // the names of shared libraries among its read-only texts
    std::set<std::string> headers;    // absolute paths of the files its line tables name
    std::string error;                // why the file could not be read; empty when it was
};

// A cursor over a section's bytes that never reads past its end (a read past it sets `bad`).
struct Reader {
    const uint8_t* at;
    const uint8_t* end;
    bool bad = false;

    bool has(size_t count) {
        if (bad || size_t(end - at) < count) bad = true;
        return !bad;
    }
    uint64_t fixed(size_t count) {
        if (!has(count)) return 0;
        uint64_t value = 0;
        for (size_t byte = 0; byte < count; ++byte) value |= uint64_t(at[byte]) << (8 * byte);
        at += count;
        return value;
    }
    uint64_t uleb() {
        uint64_t value = 0;
        for (unsigned shift = 0; has(1); shift += 7) {
            const uint8_t byte = *at++;
            if (shift < 64) value |= uint64_t(byte & 0x7f) << shift;
            if ((byte & 0x80) == 0) break;
        }
        return value;
    }
    std::string text() {
        const void* nul = bad ? nullptr : std::memchr(at, 0, size_t(end - at));
        if (!nul) {
            bad = true;
            return {};
        }
        std::string value(reinterpret_cast<const char*>(at));
        at = static_cast<const uint8_t*>(nul) + 1;
        return value;
    }
    void skip(size_t count) {
        if (has(count)) at += count;
    }
};

std::string stringAt(const Section& strings, uint64_t offset) {
    if (!strings.bytes || offset >= strings.size) return {};
    const void* nul = std::memchr(strings.bytes + offset, 0, strings.size - offset);
    return nul ? std::string(reinterpret_cast<const char*>(strings.bytes + offset)) : std::string();
}

// DWARF constants of the line tables' file and directory entries.
constexpr uint64_t kLinePath = 0x1;
constexpr uint64_t kLineDirectoryIndex = 0x2;
constexpr uint64_t kFormBlock = 0x09, kFormBlock1 = 0x0a, kFormData1 = 0x0b, kFormData2 = 0x05, kFormData4 = 0x06,
                   kFormData8 = 0x07, kFormData16 = 0x1e, kFormString = 0x08, kFormStrp = 0x0e, kFormUdata = 0x0f,
                   kFormLineStrp = 0x1f;

// One value of an entry of a version-5 line table header: a text for the path forms, a number for
// the rest; false for a form the reader does not know.
bool readForm(Reader& in, uint64_t form, bool offset64, const Section& lineStrings, const Section& strings,
              std::string& text, uint64_t& number) {
    switch (form) {
    case kFormString: text = in.text(); return true;
    case kFormLineStrp: text = stringAt(lineStrings, in.fixed(offset64 ? 8 : 4)); return true;
    case kFormStrp: text = stringAt(strings, in.fixed(offset64 ? 8 : 4)); return true;
    case kFormUdata: number = in.uleb(); return true;
    case kFormData1: number = in.fixed(1); return true;
    case kFormData2: number = in.fixed(2); return true;
    case kFormData4: number = in.fixed(4); return true;
    case kFormData8: number = in.fixed(8); return true;
    case kFormData16: in.skip(16); return true;
    case kFormBlock: in.skip(in.uleb()); return true;
    case kFormBlock1: in.skip(in.fixed(1)); return true;
    default: return false;
    }
}

// The files every line table of the program names, as absolute paths (a name relative to its
// directory is joined to it, a directory relative to the unit's first one to that).
std::string readLineTables(const Section& lines, const Section& lineStrings, const Section& strings,
                           std::set<std::string>& files) {
    Reader unit{lines.bytes, lines.bytes + lines.size};
    while (unit.at < unit.end) {
        uint64_t length = unit.fixed(4);
        const bool offset64 = length == 0xffffffff;
        if (offset64) length = unit.fixed(8);
        if (unit.bad || length > uint64_t(unit.end - unit.at)) return "a line table runs past its section";
        Reader in{unit.at, unit.at + length};
        unit.at += length;
        const uint64_t version = in.fixed(2);
        if (version < 2 || version > 5) return "a line table of version " + std::to_string(version);
        if (version == 5) in.skip(2);  // address and segment selector sizes
        in.skip(offset64 ? 8 : 4);     // header length
        in.skip(version >= 4 ? 5 : 4);  // instruction length, (operations), is_stmt, line base, line range
        const uint64_t opcodeBase = in.fixed(1);
        in.skip(opcodeBase > 0 ? opcodeBase - 1 : 0);
        std::vector<std::string> directories;
        const auto absolute = [&](const std::string& name, uint64_t directory) {
            if (!name.empty() && name.front() == '/') return fs::path(name).lexically_normal().string();
            const std::string base = directory < directories.size() ? directories[directory] : std::string();
            return (fs::path(base) / name).lexically_normal().string();
        };
        if (version == 5) {
            for (int table = 0; table < 2; ++table) {
                std::vector<std::pair<uint64_t, uint64_t>> formats(in.fixed(1));
                for (auto& [content, form] : formats) {
                    content = in.uleb();
                    form = in.uleb();
                }
                const uint64_t count = in.uleb();
                for (uint64_t entry = 0; entry < count && !in.bad; ++entry) {
                    std::string path;
                    uint64_t directory = 0;
                    for (const auto& [content, form] : formats) {
                        std::string text;
                        uint64_t number = 0;
                        if (!readForm(in, form, offset64, lineStrings, strings, text, number))
                            return "a line table entry of form " + std::to_string(form);
                        if (content == kLinePath) path = text;
                        if (content == kLineDirectoryIndex) directory = number;
                    }
                    if (table == 0)
                        directories.push_back(directories.empty() ? path : absolute(path, 0));
                    else
                        files.insert(absolute(path, directory));
                }
            }
        } else {
            // Directory 0 is the unit's own, which these versions do not name; system headers
            // are named by absolute directories.
            directories.emplace_back();
            for (std::string directory = in.text(); !in.bad && !directory.empty(); directory = in.text())
                directories.push_back(directory);
            for (std::string name = in.text(); !in.bad && !name.empty(); name = in.text()) {
                const uint64_t directory = in.uleb();
                in.uleb();  // modification time
                in.uleb();  // length
                files.insert(absolute(name, directory));
            }
        }
        if (in.bad) return "a line table header runs past its table";
    }
    return {};
}

MadeWith readProgram(const std::string& path) {
    MadeWith made;
    const MappedFile file(path);
    const uint8_t* base = file.data();
    const auto failed = [&](const std::string& why) {
        made.error = why;
        return made;
    };
    if (!base || file.size() < sizeof(Elf64_Ehdr)) return failed("cannot read " + path);
    Elf64_Ehdr header;
    std::memcpy(&header, base, sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_shentsize != sizeof(Elf64_Shdr) ||
        header.e_shoff > file.size() || header.e_shnum > (file.size() - header.e_shoff) / sizeof(Elf64_Shdr))
        return failed(path + " is no 64-bit little-endian ELF file with its section table");
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    std::memcpy(sections.data(), base + header.e_shoff, sections.size() * sizeof(Elf64_Shdr));
    const auto contents = [&](size_t index) -> Section {
        if (index >= sections.size()) return {};
        const Elf64_Shdr& section = sections[index];
        if (section.sh_type == SHT_NOBITS || section.sh_offset > file.size() ||
            section.sh_size > file.size() - section.sh_offset)
            return {};
        return {base + section.sh_offset, section.sh_size};
    };
    const Section names = contents(header.e_shstrndx);
    std::map<std::string, size_t> byName;
    for (size_t index = 0; index < sections.size(); ++index)
        byName[stringAt(names, sections[index].sh_name)] = index;

    bool dynamic = false;
    for (size_t index = 0; index < sections.size(); ++index) {
        if (sections[index].sh_type != SHT_DYNAMIC) continue;
        dynamic = true;
        const Section entries = contents(index);
        const Section strings = contents(sections[index].sh_link);
        for (size_t at = 0; at + sizeof(Elf64_Dyn) <= entries.size; at += sizeof(Elf64_Dyn)) {
            Elf64_Dyn entry;
            std::memcpy(&entry, entries.bytes + at, sizeof entry);
            if (entry.d_tag == DT_NULL) break;
            if (entry.d_tag == DT_NEEDED) made.needed.push_back(stringAt(strings, entry.d_un.d_val));
        }
    }
    if (!dynamic) made.error = path + " has no dynamic section";

    const auto named = [&](const char* name) { return byName.count(name) ? contents(byName[name]) : Section{}; };
    const Section texts = named(".rodata");
    const std::regex library(R"(lib[A-Za-z0-9_+-]+(\.[A-Za-z0-9_+-]+)*\.so(\.[0-9]+)*)");
    for (size_t at = 0; at < texts.size;) {
        const auto* start = reinterpret_cast<const char*>(texts.bytes + at);
        const size_t length = strnlen(start, texts.size - at);
        const std::string_view text(start, length);
        if (text.size() < 100 && text.rfind("lib", 0) == 0 && text.find(".so") != std::string_view::npos &&
            std::regex_match(text.begin(), text.end(), library))
            made.loaded.emplace(start, length);
        at += length + 1;
    }
    const auto line = byName.find(".debug_line");
    if (line == byName.end()) {
        made.error = path + " has no line tables (built without debugging information)";
    } else if (sections[line->second].sh_flags & SHF_COMPRESSED) {
        made.error = path + " has compressed debugging information";
    } else if (const std::string error = readLineTables(named(".debug_line"), named(".debug_line_str"),
                                                        named(".debug_str"), made.headers);
               !error.empty()) {
        made.error = path + ": " + error;
    }
    return made;
}

// The installed packages' files and source packages, from the package manager's records.
class Packages {
public:
    Packages() {
        std::ifstream status("/var/lib/dpkg/status");
        std::string line, package;
        while (std::getline(status, line)) {
            if (line.rfind("Package: ", 0) == 0) {
                package = line.substr(9);
                source_[package] = package;
            } else if (line.rfind("Source: ", 0) == 0 && !package.empty()) {
                source_[package] = line.substr(8, line.find(' ', 8) - 8);
            }
        }
        std::error_code failed;
        for (const auto& entry : fs::directory_iterator("/var/lib/dpkg/info", failed)) {
            const std::string name = entry.path().filename().string();
            if (entry.path().extension() != ".list") continue;
            // "zlib1g:amd64.list" or "rapidjson-dev.list".
            std::string owner = name.substr(0, name.size() - 5);
            owner = owner.substr(0, owner.find(':'));
            std::ifstream list(entry.path());
            for (std::string path; std::getline(list, path);) {
                if (path.rfind("/usr/", 0) == 0 || path.rfind("/lib", 0) == 0) owner_[path] = owner;
            }
        }
    }

    bool found() const { return !source_.empty() && !owner_.empty(); }

    // The package that installed the file, trying the /usr and the root spelling of a merged
    // /usr; none for a file no package installed.
    std::optional<std::string> ownerOf(const std::string& path) const {
        for (std::string spelling : {path, path.rfind("/usr/", 0) == 0 ? path.substr(4) : "/usr" + path}) {
            if (const auto found = owner_.find(spelling); found != owner_.end()) return found->second;
        }
        return std::nullopt;
    }

    std::optional<std::string> sourceOf(const std::string& package) const {
        if (const auto found = source_.find(package); found != source_.end()) return found->second;
        return std::nullopt;
    }

private:
    std::map<std::string, std::string> source_;
    std::map<std::string, std::string> owner_;
};

// The file a needed library name stands for, in the places the system's loader looks.
std::optional<std::string> libraryFile(const std::string& soname) {
    for (const char* folder : {"/lib/x86_64-linux-gnu/", "/usr/lib/x86_64-linux-gnu/", "/lib64/", "/lib/", "/usr/lib/"}) {
        const std::string path = folder + soname;
        if (::access(path.c_str(), F_OK) == 0) return path;
    }
    return std::nullopt;
}

// The operating system's own: its C library and the kernel's headers.
bool isSystemSource(const std::string& source) { return source == "glibc" || source == "linux"; }

// The packages whose notices the page holds: the targets of its list of libraries.
std::vector<std::string> packagesOnThePage(const std::string& page) {
    std::vector<std::string> packages;
    const std::regex item(R"re(<li><a href="#([^"]+)">)re");
    for (auto match = std::sregex_iterator(page.begin(), page.end(), item); match != std::sregex_iterator(); ++match) {
        const std::string package = (*match)[1];
        if (page.find("<h2 id=\"" + package + "\">") != std::string::npos) packages.push_back(package);
    }
    return packages;
}

TEST(LegalNotices, thePageListsEveryLibraryTheProgramIsMadeWithAndNoOther) {
    const Packages packages;
    ASSERT_TRUE(packages.found()) << "the package manager's records (/var/lib/dpkg) cannot be read";
    const MadeWith made = readProgram(QORDOZORE_BINARY);
    ASSERT_EQ(made.error, "");
    ASSERT_FALSE(made.needed.empty());

    // Each source package the program is made with, with the first file that showed it.
    std::map<std::string, std::string> sources;
    std::vector<std::string> unowned;
    const auto note = [&](const std::string& file, const std::string& why) {
        const std::optional<std::string> package = packages.ownerOf(file);
        const std::optional<std::string> source = package ? packages.sourceOf(*package) : std::nullopt;
        if (!source) {
            unowned.push_back(why + " " + file);
            return;
        }
        if (!isSystemSource(*source)) sources.emplace(*source, why + " " + file + " (package " + *package + ")");
    };
    for (const std::string& soname : made.needed) {
        const std::optional<std::string> file = libraryFile(soname);
        if (file)
            note(*file, "links");
        else
            unowned.push_back("links " + soname + ", found nowhere");
    }
    for (const std::string& soname : made.loaded) {
        if (const std::optional<std::string> file = libraryFile(soname)) note(*file, "loads");
    }
    for (const std::string& header : made.headers) {
        // The program's own files and the build's are its own.
        if (header.rfind(ZQ_SOURCE_DIR, 0) == 0 || header.rfind(ZQ_BINARY_DIR, 0) == 0) continue;
        if (header.rfind("/usr/", 0) == 0) note(header, "compiles in");
    }
    EXPECT_TRUE(unowned.empty()) << "files of the program that no package installed, whose library cannot be "
                                    "traced: "
                                 << ::testing::PrintToString(unowned);
    // The page's libraries; a source package counts as listed when any of its packages is.
    std::ifstream in(std::string(ZQ_SHIPPED_RESOURCES) + "/LegalNotices.html");
    std::stringstream text;
    text << in.rdbuf();
    const std::string page = text.str();
    ASSERT_NE(page.find("uses the following libraries"), std::string::npos);
    std::map<std::string, std::string> listed;  // source package -> the page's package
    for (const std::string& package : packagesOnThePage(page)) {
        const std::optional<std::string> source = packages.sourceOf(package);
        EXPECT_TRUE(source) << "the page lists " << package << ", which is not installed here";
        if (source) listed[*source] = package;
    }
    ASSERT_FALSE(listed.empty());
    for (const auto& [source, why] : sources)
        EXPECT_TRUE(listed.count(source))
            << "the program " << why << " of the source package " << source
            << ", whose notices the Legal Notices page lacks (add it to resources/src/legal_notices.py and write the "
               "page again)";
    for (const auto& [source, package] : listed)
        EXPECT_TRUE(sources.count(source)) << "the page lists " << package << ", which the program is not made with";
}

}  // namespace
